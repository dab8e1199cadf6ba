{ Recursive calls: fib(27), five times. }
program fib;
{$mode delphiunicode}
uses SysUtils, fsprelude;

function Fib(n: Integer): Integer;
begin
  if n < 2 then
    Result := n
  else
    Result := Fib(n - 1) + Fib(n - 2);
end;

var
  k, t: Integer;
begin
  t := 0;
  for k := 1 to 5 do
    t := t + Fib(27);
  WriteMsg(IntToStr(t));
end.
