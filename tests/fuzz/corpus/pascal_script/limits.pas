var s: string; i: Integer; a: array of Integer;
function Deep(n: Integer): Integer;
begin
  if n = 0 then Result := 0 else Result := Deep(n - 1) + 1;
end;
begin
  s := 'x';
  for i := 1 to 30 do s := s + s;
  SetLength(a, 100000000);
  WriteMsg(IntToStr(Deep(100000)));
  while True do Inc(i);
end.
