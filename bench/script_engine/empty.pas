{ Process start-up baseline for the native side. }
program empty;
{$mode delphiunicode}
uses SysUtils, fsprelude;
begin
  WriteMsg('0');
end.
