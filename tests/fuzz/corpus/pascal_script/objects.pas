var L: TStringList; i: Integer; v: Variant;
begin
  L := TStringList.Create;
  try
    L.Add('a=1'); L.Add('b=2');
    for i := 0 to L.Count - 1 do WriteMsg(L[i] + ' ' + L.Values['b']);
    v := Null;
    WriteMsg(VarToStr(v) + Format('%d %s %5.2f', [42, 'x', 3.14159]));
    case Copy(L.Text, 1, 1) of
      'a': WriteMsg(IntToStr(Length(L.Text) div 0));
    else
      raise Exception.Create('other');
    end;
  finally
    L.Free;
  end;
end.
