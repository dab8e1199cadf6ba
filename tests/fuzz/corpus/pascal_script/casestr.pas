{ case with ordinal and string labels, ranges and else; while, repeat, downto. }
program casestr;
{$mode objfpc}{$H+}
uses SysUtils, fsprelude;

function Kind(const s: string): string;
begin
  case s of
    'apple', 'pear': Result := 'fruit';
    'carrot': Result := 'vegetable';
    'x'..'z': Result := 'x-z';
  else
    Result := 'unknown';
  end;
end;

function Grade(n: Integer): string;
begin
  case n of
    0: Result := 'zero';
    1..3, 5: Result := 'small';
    4, 6..9: Result := 'medium';
  else
    Result := 'large';
  end;
end;

var
  i, n: Integer;
  s: string;
  c: Char;
begin
  WriteMsg(Kind('apple') + ' ' + Kind('carrot') + ' ' + Kind('y') + ' ' + Kind('yy') + ' ' + Kind('zz') + ' ' + Kind('Apple'));
  s := '';
  for i := 0 to 11 do
    s := s + Grade(i) + ',';
  WriteMsg(s);
  s := '';
  for c := 'a' to 'e' do
    case c of
      'a', 'e': s := s + UpperCase(c);
      'b'..'d': s := s + c;
    end;
  WriteMsg(s);
  s := '';
  for i := 5 downto 1 do
    s := s + IntToStr(i);
  WriteMsg(s);
  n := 0;
  i := 0;
  while i < 10 do
  begin
    Inc(i);
    if i mod 3 = 0 then
      Continue;
    n := n + i;
  end;
  WriteMsg(IntToStr(n));
  i := 0;
  repeat
    Inc(i, 4);
  until i > 10;
  WriteMsg(IntToStr(i));
  if (i > 5) and not (i = 7) then
    WriteMsg('yes')
  else
    WriteMsg('no');
  c := 'k';
  if c in ['a'..'f', 'k', 'z'] then
    WriteMsg('in set');
  if not (5 in [1, 2, 3]) then
    WriteMsg('not in set');
end.
