{ String functions: 1-based indexing, Copy and Pos edge cases, Delete and Insert. }
program strfuncs;
{$mode delphiunicode}
uses SysUtils, fsprelude;
var
  s, t: string;
  i: Integer;
  c: Char;
begin
  s := 'Hello, World';
  WriteMsg(IntToStr(Length(s)) + ' ' + s[1] + s[Length(s)]);
  WriteMsg('[' + Copy(s, 8, 5) + '][' + Copy(s, 8, 100) + '][' + Copy(s, 0, 3) + '][' + Copy(s, 20, 2) + '][' +
    Copy(s, 3, -1) + ']');
  WriteMsg(IntToStr(Pos('o', s)) + ' ' + IntToStr(Pos('xyz', s)) + ' ' + IntToStr(Pos('', s)) + ' ' +
    IntToStr(Pos('World', s)));
  t := s;
  Delete(t, 6, 7);
  WriteMsg('[' + t + '] [' + s + ']');
  Delete(t, 100, 1);
  Delete(t, 0, 2);
  WriteMsg('[' + t + ']');
  Insert('!!', t, 3);
  WriteMsg('[' + t + ']');
  Insert('<', t, 0);
  Insert('>', t, 100);
  WriteMsg('[' + t + ']');
  WriteMsg(UpperCase('abc Def') + ' ' + LowerCase('ABC dEF') + ' [' + Trim('  x y  ') + '] [' +
    TrimLeft('  x ') + '] [' + TrimRight('  x ') + ']');
  WriteMsg(QuotedStr('it''s') + ' ' + StringReplace('a-b-c', '-', '+', [rfReplaceAll]) + ' ' +
    StringReplace('a-b-c', '-', '+', []) + ' ' + StringReplace('aXbxc', 'x', '_', [rfReplaceAll, rfIgnoreCase]));
  s := '';
  for i := 1 to 5 do
    s := s + IntToStr(i);
  s[2] := 'X';
  WriteMsg(s);
  c := 'a';
  s := c + c;
  WriteMsg(s + ' ' + IntToStr(Ord(s[2])) + ' ' + #65#66 + 'C');
  WriteMsg(BoolToStr('abc' < 'abd', True) + ' ' + BoolToStr('B' > 'a', True) + ' ' + BoolToStr('' = '', True));
  WriteMsg(IntToStr(CompareText('abc', 'ABC')) + ' ' + BoolToStr(SameText('abc', 'ABC'), True) + ' ' +
    IntToStr(StrToIntDef('12x', -1)) + ' ' + IntToStr(StrToInt(' 42')) + ' ' + IntToHex(255, 4));
  WriteMsg(Format('%d|%5d|%-5d|%s|%.3d|%x|%%', [42, 7, 7, 'txt', 5, 255]));
  WriteMsg(StringOfChar('*', 3) + ' ' + UpCase('q'));
  try
    i := StrToInt('abc');
  except
    on E: EConvertError do WriteMsg(E.ClassName);
  end;
end.
