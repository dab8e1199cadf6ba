{ String building and scanning: appends, indexing, Pos, Copy, IntToStr. }
program strings;
{$mode delphiunicode}
uses SysUtils, fsprelude;
var
  s, t: string;
  i, cnt, n: Integer;
begin
  s := '';
  for i := 1 to 1000000 do
    s := s + Chr(65 + i mod 26);
  cnt := 0;
  for i := 1 to Length(s) do
    if s[i] = 'E' then
      Inc(cnt);
  n := 0;
  for i := 1 to 200000 do
  begin
    t := 'row ' + IntToStr(i) + ';';
    n := n + Length(t) + Pos(';', t);
  end;
  t := Copy(s, 1, 100000);
  i := Pos('XYZAB', t);
  WriteMsg(IntToStr(cnt) + ' ' + IntToStr(n) + ' ' + IntToStr(i));
end.
