{ The guide's Delphi block, included as it stands, in a console program:
    guide_delphi.exe FILE PORT
  uploads FILE by name and by ordinal, then through the block's own
  UploadAndProbe (66 bytes, 3 records) with a probe of COM<PORT>, and calls
  kyVerifySAMDC. FILE reaches the program in the ANSI code page, as any
  command line does, and goes on unconverted. }
program guide_delphi;

{$I tarvex_delphi.inc}

var
  Path: AnsiString;
  Code, Status: Integer;
  PortNumber, Kind: Byte;
  Response: array[0..7] of Byte;
begin
  if ParamCount <> 2 then
  begin
    Writeln('usage: guide_delphi.exe FILE PORT');
    Halt(2);
  end;
  Path := ParamStr(1);
  Val(ParamStr(2), PortNumber, Status);
  Writeln('kyUploadData = ', kyUploadData(PAnsiChar(Path), '66', '3'));
  Writeln('kyUploadDataByOrdinal = ', kyUploadDataByOrdinal(PAnsiChar(Path), '66', '3'));
  UploadAndProbe(Path, PortNumber, Code, Kind);
  Writeln('UploadAndProbe = ', Code, ', fnMorbel(COM', PortNumber, ') = 0x', HexStr(Kind, 2));
  Code := kyVerifySAMDC('SAM1', 7, @Response[0]);
  Writeln('kyVerifySAMDC = 0x', HexStr(Code, 8), ', response[0] = 0x', HexStr(Response[0], 2));
end.
