{ Integer loop of 10,000,000 iterations. }
program intloop;
{$mode delphiunicode}
uses SysUtils, fsprelude;
var
  i, s: Integer;
begin
  s := 0;
  for i := 1 to 10000000 do
  begin
    s := s + (i and 255);
    if s > 1000000 then
      s := s - 1000000;
  end;
  WriteMsg(IntToStr(s));
end.
