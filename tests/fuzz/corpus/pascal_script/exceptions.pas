{ Exception and finally ordering, re-raise, exceptions from routines, Exit and Break
  through finally. }
program exceptions;
{$mode delphiunicode}
uses SysUtils, fsprelude;

procedure Fail(const Msg: string);
begin
  raise Exception.Create(Msg);
end;

function Guarded(n: Integer): string;
begin
  Result := 'start';
  try
    if n = 1 then
      Exit;
    Result := 'middle';
  finally
    Result := Result + '+finally';
  end;
  Result := Result + '+end';
end;

var
  i: Integer;
  log: string;
begin
  try
    try
      WriteMsg('body');
      Fail('boom');
      WriteMsg('not reached');
    finally
      WriteMsg('finally 1');
    end;
  except
    on E: Exception do WriteMsg('caught: ' + E.Message);
  end;
  try
    try
      Fail('inner');
    except
      on E: Exception do
      begin
        WriteMsg('handler: ' + E.Message);
        raise;
      end;
    end;
  except
    on E: Exception do WriteMsg('outer: ' + E.Message);
  end;
  try
    raise EConvertError.Create('conv');
  except
    on E: EDivByZero do WriteMsg('wrong handler');
    on E: EConvertError do WriteMsg('right handler: ' + E.ClassName + ' ' + E.Message);
  end;
  try
    raise EConvertError.CreateFmt('value %d of %s', [3, 'x']);
  except
    on E: Exception do WriteMsg(E.ClassName + ': ' + E.Message);
  end;
  try
    Fail('plain');
  except
    WriteMsg('bare except');
  end;
  WriteMsg(Guarded(1));
  WriteMsg(Guarded(2));
  log := '';
  for i := 1 to 5 do
  begin
    try
      if i = 3 then
        Break;
      log := log + IntToStr(i);
    finally
      log := log + 'f';
    end;
  end;
  WriteMsg(log);
  log := '';
  for i := 1 to 4 do
  begin
    try
      if i mod 2 = 0 then
        Continue;
      log := log + IntToStr(i);
    finally
      log := log + '.';
    end;
  end;
  WriteMsg(log);
  try
    try
      Fail('first');
    finally
      WriteMsg('cleanup runs before the handler');
    end;
  except
    on E: Exception do WriteMsg('then handler: ' + E.Message);
  end;
  try
    try
      Fail('original');
    finally
      try
        Fail('in finally');
      except
        on E: Exception do WriteMsg('handled in finally: ' + E.Message);
      end;
    end;
  except
    on E: Exception do WriteMsg('still: ' + E.Message);
  end;
end.
