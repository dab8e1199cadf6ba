{ A loop of 1,000,000 additions. }
program add1m;
{$mode delphiunicode}
uses SysUtils, fsprelude;
var
  i, s: Integer;
begin
  s := 0;
  for i := 1 to 1000000 do
    s := s + i;
  WriteMsg(IntToStr(s));
end.
