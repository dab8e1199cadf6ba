{ Deep recursion: a chain of 50,000 nested calls, twenty times, and Ackermann(2, 2000)
  whose calls nest 4,000 deep. }
program deeprec;
{$mode delphiunicode}
uses SysUtils, fsprelude;

function Depth(n: Integer): Integer;
begin
  if n = 0 then
    Result := 0
  else
    Result := Depth(n - 1) + 1;
end;

function Ack(m, n: Integer): Integer;
begin
  if m = 0 then
    Result := n + 1
  else if n = 0 then
    Result := Ack(m - 1, 1)
  else
    Result := Ack(m - 1, Ack(m, n - 1));
end;

var
  k, t: Integer;
begin
  t := 0;
  for k := 1 to 20 do
    t := t + Depth(50000);
  WriteMsg(IntToStr(t) + ' ' + IntToStr(Ack(2, 2000)));
end.
