{ Integer division and modulo with negative operands, shifts, mixed arithmetic. }
program divmod;
{$mode delphiunicode}
uses SysUtils, fsprelude;
var
  a, b: Integer;
  big: Int64;
  w: Byte;
begin
  WriteMsg(IntToStr(7 div 2) + ' ' + IntToStr(7 mod 2));
  WriteMsg(IntToStr(-7 div 2) + ' ' + IntToStr(-7 mod 2));
  WriteMsg(IntToStr(7 div -2) + ' ' + IntToStr(7 mod -2));
  WriteMsg(IntToStr(-7 div -2) + ' ' + IntToStr(-7 mod -2));
  a := -17;
  b := 5;
  WriteMsg(IntToStr(a div b) + ' ' + IntToStr(a mod b) + ' ' + IntToStr(-a mod b));
  WriteMsg(IntToStr(1 shl 10) + ' ' + IntToStr(1024 shr 3) + ' ' + IntToStr(5 and 3) + ' ' +
    IntToStr(5 or 3) + ' ' + IntToStr(5 xor 3) + ' ' + IntToStr(not 5));
  big := 2147483647;
  big := big * 4;
  WriteMsg(IntToStr(big));
  a := 2147483647;
  a := a + 1;
  WriteMsg(IntToStr(a));
  w := 250;
  w := w + 10;
  WriteMsg(IntToStr(w));
  WriteMsg(IntToStr(Round(2.5)) + ' ' + IntToStr(Round(3.5)) + ' ' + IntToStr(Round(-2.5)) + ' ' +
    IntToStr(Trunc(-2.7)));
  WriteMsg(IntToStr(Abs(-5)) + ' ' + IntToStr(Sqr(7)) + ' ' + IntToStr(Ord('A')) + ' ' + Chr(66));
  WriteMsg(BoolToStr(Odd(3), True) + ' ' + BoolToStr(7 > 3, True) + ' ' + BoolToStr((1 = 2) or (3 = 3), True));
  a := 10;
  Inc(a);
  Inc(a, 5);
  Dec(a, 2);
  WriteMsg(IntToStr(a) + ' ' + IntToStr(High(Byte)) + ' ' + IntToStr(Low(ShortInt)));
  try
    b := 0;
    a := a div b;
    WriteMsg('not reached');
  except
    on E: EDivByZero do WriteMsg(E.ClassName + ': ' + E.Message);
  end;
end.
