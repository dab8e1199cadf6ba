{ String building: 200,000 appends of short pieces, then scanning the text back field by
  field with PosEx and Copy. }
program strbuild;
{$mode delphiunicode}
uses SysUtils, StrUtils, fsprelude;
var
  s, field: string;
  i, p, q, n: Integer;
  total: Int64;
begin
  s := '';
  for i := 1 to 200000 do
    s := s + IntToStr(i) + ';';
  n := 0;
  total := 0;
  p := 1;
  q := PosEx(';', s, p);
  while q > 0 do
  begin
    field := Copy(s, p, q - p);
    total := total + StrToInt(field);
    Inc(n);
    p := q + 1;
    q := PosEx(';', s, p);
  end;
  WriteMsg(IntToStr(Length(s)) + ' ' + IntToStr(n) + ' ' + IntToStr(total));
end.
