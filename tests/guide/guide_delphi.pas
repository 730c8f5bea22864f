{ The guide's Delphi block, included as it stands, in a console program:
    guide_delphi.exe FILE PORT
  uploads FILE by name and by ordinal, then through the block's own
  UploadAndProbe (66 bytes, 3 records) with a probe of COM<PORT>, and calls
  kyVerifySAMDC. FILE reaches the program in the ANSI code page, as any
  command line does, and goes on unconverted. In the build that checks
  the stack (esp_check.py --pascal), each statement that calls the DLLs is
  put between KyEspSave and KyEspCheck: a convention that the block gets
  wrong leaves ESP moved at the end of the statement. }
program guide_delphi;

{$asmmode intel}

var
  KyEspBefore: LongWord;

procedure KyEspFail;
begin
  Writeln('ESP CHECK: the stack moved across a call of Tarvex.dll or Morbel.dll: the caller ',
    'and the callee disagree on the calling convention');
  Halt(3);
end;

{ ESP as the statement sees it: above the return address of these calls. }
procedure KyEspSave; assembler; nostackframe;
asm
  push eax
  lea eax, [esp + 8]
  mov KyEspBefore, eax
  pop eax
end;

procedure KyEspCheck; assembler; nostackframe;
asm
  push eax
  lea eax, [esp + 8]
  cmp eax, KyEspBefore
  pop eax
  je @same
  call KyEspFail
@same:
end;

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
