// TDM1's script function library: the module's connection, transaction and query as the
// globals database, transaction and dataset, and the functions update steps call; and the
// update script itself: its checked loading and which of its steps are due.
#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "rtl/scope_guard.h"
#include "schema_upgrade/MERC.h"
#include "schema_upgrade/script_bindings.h"
#include "schema_upgrade/step_signature.h"
#include "setup_library/UDM1.h"
#include "setup_library/USetupCtrls.h"

namespace {

// The module the registered functions call; the registrations outlive a freed module in
// the global library, so they find none then and do nothing.
TDM1* ScriptModule = nullptr;

const char16_t* const kFunctions[] = {
    u"function UTF8Decode(s:string): string",
    u"function QueryValue(szSQL:string; FieldNo:integer):Variant",
    u"function ExecSQL(SQL:string):integer",
    u"function ExecSQLParams(SQL:string; Args:array):integer",
    u"procedure AddField(TableName, FieldName, DataType, Desc:string; Position:integer)",
    u"function DecodeRC (const dDatumNar:TDateTime; const DatumNar1:string;var RC1:Char):string",
    u"procedure WriteMsg(Msg:string)",
    u"procedure WriteMsgFmt(Msg:string; Args:array)",
    u"procedure ShowProgress(Msg:string; Progress:integer)",
    u"procedure HideProgress()",
};

const char16_t* const kGlobalObjects[] = {u"database", u"transaction", u"dataset"};

// An "array" argument as its list of values.
std::vector<Variant> ArrayArg(const Variant& value) {
  return value.VarType() == varArray ? value.AsArray() : std::vector<Variant>();
}

// Format arguments of the values: numbers, dates and booleans as such, the rest as text.
class TFormatArgs {
 public:
  explicit TFormatArgs(const std::vector<Variant>& values) {
    FTexts.reserve(values.size());  // the records point into the texts
    for (const Variant& v : values) {
      switch (v.VarType()) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord: FRecs.emplace_back(static_cast<int>(v.AsInteger())); break;
        case varLongWord:
        case varInt64:
        case varUInt64: FRecs.emplace_back(static_cast<long long>(v.AsInt64())); break;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate: FRecs.emplace_back(v.AsDouble()); break;
        case varBoolean: FRecs.emplace_back(v.AsBoolean()); break;
        default:
          FTexts.push_back(VarToStr(v));
          FRecs.emplace_back(StringView(FTexts.back()));
      }
    }
  }
  const std::vector<TVarRec>& Recs() const { return FRecs; }

 private:
  std::vector<String> FTexts;
  std::vector<TVarRec> FRecs;
};

}  // namespace

void TDM1::RegisterScriptFunctions() {
  TfsScript& library = fsGlobalUnit();
  fsScript1->Parent = &library;
  ScriptModule = this;
  library.AddObject(kGlobalObjects[0], IBCConZARN.get(), fsConnectionClass());
  library.AddObject(kGlobalObjects[1], IBCTrZARN.get(), fsTransactionClass());
  library.AddObject(kGlobalObjects[2], IBCQueryZARN.get(), fsQueryClass());
  for (const char16_t* declaration : kFunctions)
    library.AddMethod(
        declaration,
        [](TfsCall& call) {
          if (ScriptModule) ScriptModule->CallScriptFunction(call);
        },
        u"XMLDB");
}

void TDM1::ReleaseScriptFunctions() noexcept {
  if (ScriptModule != this) return;
  ScriptModule = nullptr;
  // The global objects are this module's components: scripts now find nil.
  TfsScript& library = fsGlobalUnit();
  library.AddObject(kGlobalObjects[0], nullptr, fsConnectionClass());
  library.AddObject(kGlobalObjects[1], nullptr, fsTransactionClass());
  library.AddObject(kGlobalObjects[2], nullptr, fsQueryClass());
}

void TDM1::CallScriptFunction(TfsCall& call) {
  if (call.Instance) return;
  const String& name = call.Name;
  const std::vector<Variant>& args = call.Args;
  if (name == u"UTF8DECODE") {
    call.Result = Utf8ToString(StringToAnsi(VarToStr(args[0])));
  } else if (name == u"QUERYVALUE") {
    call.Result = QueryValue(*IBCConZARN, VarToStr(args[0]), args[1].AsInteger(), IBCTrZARN.get());
  } else if (name == u"EXECSQL") {
    call.Result = ExecSQL(VarToStr(args[0]));
  } else if (name == u"EXECSQLPARAMS") {
    call.Result = ExecSQLParams(VarToStr(args[0]), ArrayArg(args[1]));
  } else if (name == u"ADDFIELD") {
    AddField(VarToStr(args[0]), VarToStr(args[1]), args[4].AsInteger(), VarToStr(args[3]), VarToStr(args[2]));
  } else if (name == u"DECODERC") {
    // The encoded text counts as at most 255 single-byte characters.
    std::string encoded = StringToAnsi(VarToStr(args[1]));
    if (encoded.size() > 255) encoded.resize(255);
    const TMERCRec rc = DecodeRC(args[0].AsDateTime(), std::string_view(encoded));
    call.Result = rc.Number;
    call.Args[2] = String(1, rc.Marker);
  } else if (name == u"WRITEMSG") {
    AppendLogLine(FMemo, VarToStr(args[0]));
  } else if (name == u"WRITEMSGFMT") {
    const TFormatArgs formatArgs(ArrayArg(args[1]));
    AppendLogLine(FMemo, Format(VarToStr(args[0]), formatArgs.Recs()));
    ProcessPendingMessages();
  }
  // SHOWPROGRESS and HIDEPROGRESS are accepted and do nothing.
}

void TDM1::LoadUpdateScript(const String& fileName) { LoadUpdateScriptFile(*XMLDBScript1, fileName); }

TDM1::TStepLanguage TDM1::StepLanguage(const String& language) {
  if (language == u"SQL") return slSQL;
  if (SameText(language, u"PASCALSCRIPT")) return slPascal;
  return slUnknown;
}

bool TDM1::IsStepDue(const TXMLDBVersion& step, const TFBDBVersion& stored) {
  return step.Enabled() && step.Version() > stored;
}

void TDM1::GetDueScript(const TFBDBVersion& stored, TStringList& script) {
  TXMLDBScript& updateScript = *XMLDBScript1;
  const TXMLDBVersionBefore header = updateScript.BeforeVersionScript;
  TFinally restore([&updateScript, &header] { updateScript.BeforeVersionScript = header; });
  updateScript.BeforeVersionScript = [&header, &stored](TXMLDBScript& sender, TXMLDBVersion& step, TStringList& lines,
                                                        bool& accept) {
    accept = IsStepDue(step, stored);
    if (accept && header) header(sender, step, lines, accept);
  };
  updateScript.GetScript(script);
}
