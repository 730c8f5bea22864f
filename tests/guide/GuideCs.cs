// Runs every declaration of the guide's C# block (Tarvex.cs, compiled with
// it) once and prints what came back, one line each:
//   mono guide_cs.exe FILE CHINESE_FILE PORT
using System;
using System.Text;

static class GuideCs
{
    static int Main(string[] args)
    {
        if (args.Length != 3) {
            Console.Error.WriteLine("usage: guide_cs.exe FILE CHINESE_FILE PORT");
            return 2;
        }
        Console.WriteLine("kyUploadData(string) = " + Tarvex.kyUploadData(args[0], "66", "3"));
        Console.WriteLine("kyUploadDataByOrdinal = " + Tarvex.kyUploadDataByOrdinal(args[0], "66", "3"));
        // The ANSI bytes of the path: on this Linux, the file system's UTF-8.
        byte[] path = Encoding.UTF8.GetBytes(args[0] + "\0");
        Console.WriteLine("kyUploadDataBytes(byte[]) = " + Tarvex.kyUploadDataBytes(path, "66", "3"));
        Console.WriteLine("kyUploadData(Chinese path) = " + Tarvex.kyUploadData(args[1], "66", "3"));

        byte[] response = new byte[8];
        int verify = Tarvex.kyVerifySAMDC("SAM1", 7, response);
        Console.WriteLine(string.Format("kyVerifySAMDC = 0x{0:X8}, response = {1}", verify,
                                        BitConverter.ToString(response)));

        byte port = byte.Parse(args[2]);
        byte kind = Morbel.fnMorbel(ref port);
        Console.WriteLine(string.Format("fnMorbel(ref COM{0}) = 0x{1:X2}", port, kind));
        byte noPort = 0;
        Console.WriteLine(string.Format("fnMorbel(ref 0) = 0x{0:X2}", Morbel.fnMorbel(ref noPort)));

        byte exampleKind;
        int code = Example.UploadAndProbe(args[0], out exampleKind);
        Console.WriteLine(string.Format("Example.UploadAndProbe = {0}, kind 0x{1:X2}", code, exampleKind));
        return 0;
    }
}
