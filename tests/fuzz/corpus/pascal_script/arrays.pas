{ Open arrays, array of const, dynamic and static arrays, var parameters, nested
  routines, default parameters, recursion. }
program arrays;
{$mode delphiunicode}
uses SysUtils, fsprelude;

type
  TIntArray = array of Integer;
  TFive = array[1..5] of Integer;

function Sum(const A: array of Integer): Integer;
var
  i: Integer;
begin
  Result := 0;
  for i := Low(A) to High(A) do
    Result := Result + A[i];
end;

function Join(const Parts: array of string; const Sep: string = ','): string;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to High(Parts) do
  begin
    if i > 0 then
      Result := Result + Sep;
    Result := Result + Parts[i];
  end;
end;

procedure Swap(var a, b: Integer);
var
  t: Integer;
begin
  t := a;
  a := b;
  b := t;
end;

function Outer(n: Integer): Integer;
var
  acc: Integer;

  procedure Add(k: Integer);
  begin
    acc := acc + k * n;
  end;

begin
  acc := 0;
  Add(1);
  Add(2);
  Result := acc;
end;

function Fact(n: Integer): Int64;
begin
  if n <= 1 then
    Result := 1
  else
    Result := n * Fact(n - 1);
end;

var
  d: TIntArray;
  e: TIntArray;
  s, t: TFive;
  m: array[0..2, 0..2] of Integer;
  i, j, x, y: Integer;
begin
  WriteMsg(IntToStr(Sum([1, 2, 3, 4])) + ' ' + IntToStr(Sum([])));
  WriteMsg(Join(['a', 'b', 'c']) + ' ' + Join(['x', 'y'], ' - ') + ' [' + Join([]) + ']');
  WriteMsg(Format('%s=%d (%s)', ['n', 5, 'ok']));
  SetLength(d, 4);
  for i := 0 to High(d) do
    d[i] := i * i;
  WriteMsg(IntToStr(Length(d)) + ' ' + IntToStr(Sum(d)) + ' ' + IntToStr(High(d)));
  e := d;
  e[0] := 100;
  WriteMsg(IntToStr(d[0]));
  SetLength(d, 2);
  WriteMsg(IntToStr(Length(d)) + ' ' + IntToStr(d[1]) + ' ' + IntToStr(Length(e)));
  for i := 1 to 5 do
    s[i] := i * 10;
  t := s;
  t[1] := -1;
  WriteMsg(IntToStr(s[1]) + ' ' + IntToStr(t[1]) + ' ' + IntToStr(Low(s)) + ' ' + IntToStr(High(s)) + ' ' +
    IntToStr(Sum(s)));
  for i := 0 to 2 do
    for j := 0 to 2 do
      m[i, j] := i * 3 + j;
  WriteMsg(IntToStr(m[2, 1]) + ' ' + IntToStr(m[1][2]));
  x := 1;
  y := 2;
  Swap(x, y);
  WriteMsg(IntToStr(x) + ' ' + IntToStr(y));
  Swap(s[1], s[5]);
  WriteMsg(IntToStr(s[1]) + ' ' + IntToStr(s[5]));
  WriteMsg(IntToStr(Outer(10)) + ' ' + IntToStr(Fact(20)));
end.
