{ WriteMsg for programs compiled by fpc: the engine's host offers it as a global. }
unit fsprelude;
{$mode delphiunicode}
interface
procedure WriteMsg(const Msg: string);
implementation
procedure WriteMsg(const Msg: string);
begin
  WriteLn(Msg);
end;
end.
