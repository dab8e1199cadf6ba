// TDM1's database side: its components, the schema version in POPISDB, the upgrade runner
// and the SQL routines that the runner and Pascal-syntax update steps share.
#include <cstdlib>

#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "rtl/scope_guard.h"
#include "setup_library/UDM1.h"
#include "setup_library/USetupCtrls.h"

using namespace platform;

namespace {

// Width of the frame around a step's title in the log.
constexpr size_t kTitleWidth = 54;

// The savepoint each step runs under; a failure rolls back to it before the connection
// closes (which rolls back the rest of the transaction anyway).
const char16_t* const kStepSavepoint = u"INSTKIT_UPDATE_STEP";

void ConfigureConnection(TIBCConnection& connection) {
  connection.CharSet = u"WIN1250";
  connection.UseUnicode = true;
  connection.Port = u"3050";
  connection.LoginPrompt = false;
}

// " update na verzi 2.1.0.0 " padded with asterisks, alternately in front and behind.
String StepTitle(const TXMLDBVersion& step) {
  String title = u" update na verzi " + step.VersionString() + u" ";
  while (title.size() < kTitleWidth) {
    if (title.size() % 2 == 1)
      title.insert(title.begin(), u'*');
    else
      title += u'*';
  }
  return title;
}

// Whether an exit handler was registered since the client library was last loaded.
bool ExitHandlerAfterClientLoad = false;

// At process exit the client library's own cleanup runs before the handler that frees
// the module (it was registered later, when the library was loaded), and detaching after
// it crashes. This handler, registered after the load, detaches first.
void DetachAtExit() {
  if (!DM1) return;
  DM1->IBCConZARN->Disconnect();
  DM1->IBCConRestruct->Disconnect();
}

}  // namespace

void TDM1::OpenMainConnection() {
  IBCConZARN->Connect();
  if (!ExitHandlerAfterClientLoad) ExitHandlerAfterClientLoad = std::atexit(DetachAtExit) == 0;
}

void TDM1::ClientLibraryUnloaded() { ExitHandlerAfterClientLoad = false; }

void TDM1::CreateDatabaseComponents() {
  IBCConZARN = std::make_unique<TIBCConnection>(u"IBCConZARN");
  ConfigureConnection(*IBCConZARN);
  IBCConRestruct = std::make_unique<TIBCConnection>(u"IBCConRestruct");
  ConfigureConnection(*IBCConRestruct);

  IBCTrZARN = std::make_unique<TIBCTransaction>(u"IBCTrZARN");
  IBCTrZARN->SetDefaultConnection(IBCConZARN.get());
  IBCConZARN->SetDefaultTransaction(IBCTrZARN.get());

  IBCQueryZARN = std::make_unique<TIBCQuery>(IBCConZARN.get(), u"IBCQueryZARN");
  IBCQueryZARN->SetTransaction(IBCTrZARN.get());
  IBCSQLZARN = std::make_unique<TIBCSQL>(IBCConZARN.get(), u"IBCSQLZARN");
  IBCSQLZARN->SetTransaction(IBCTrZARN.get());
  // The SQL routines never commit; committing is the runner's (or the script's) job.
  IBCSQLZARN->AutoCommit = false;

  IBCScript1 = std::make_unique<TIBCScript>(IBCConZARN.get(), u"IBCScript1");
  IBCScript1->AutoDDL = false;
  IBCScript1->Transaction = IBCTrZARN.get();
  IBCScript1->DataSet = IBCQueryZARN.get();

  fsScript1 = std::make_unique<TfsScript>(&fsGlobalUnit());

  XMLDBScript1 = std::make_unique<TXMLDBScript>(u"XMLDBScript1");
  const TDateTime defaultTime = XMLDBStrToDateTime(u"1.11.2016 19:27:32");
  XMLDBScript1->SetCreatedTime(defaultTime);
  XMLDBScript1->SetModifiedTime(defaultTime);
  XMLDBScript1->BeforeVersionScript = [this](TXMLDBScript& sender, TXMLDBVersion& version, TStringList& script,
                                             bool& accept) {
    XMLDBScript1BeforeVersionScript(sender, version, script, accept);
  };

  // Both connections load the module's client library.
  for (TIBCConnection* connection : {IBCConZARN.get(), IBCConRestruct.get()}) {
    AddClientLibraryUser([connection](const String& libraryName) {
      connection->ClientLibrary = libraryName;
      connection->LoginPrompt = false;
    });
  }
}

void TDM1::ConfigureDataTypeMapping() {
  // BLOB SUB_TYPE TEXT columns come as string fields of 10000 characters, not memos.
  for (TIBCConnection* connection : {IBCConZARN.get(), IBCConRestruct.get()}) {
    connection->TextBlobsAsStrings = true;
    connection->TextBlobSize = 10000;
  }
}

void TDM1::XMLDBScript1BeforeVersionScript(TXMLDBScript& /*Sender*/, TXMLDBVersion& AVersion, TStringList& AScript,
                                           bool& Accept) {
  AScript.SetText(AScript.Text() +
                  Format(u"\r\n/*---------------------------------------------------------*/\r\n"
                         u"/*    Verze %s                                           */\r\n/* %s */",
                         {AVersion.VersionString(), AVersion.Description()}));
  Accept = true;
}

bool TDM1::HasReleaseVersionColumn() {
  return QueryValue(*IBCConZARN,
                    u"SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME = "
                    u"'RELEASEVERSION' AND       RDB$RELATION_NAME = 'POPISDB'",
                    0)
             .AsInteger() != 0;
}

TFBDBVersion TDM1::ReadDatabaseVersion() {
  TFBDBVersion result;
  TIBCQuery& query = *IBCQueryZARN;
  TFinally close([&query] { query.Close(); });
  query.SetSQL(u"select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB");
  query.Open();
  if (!query.Eof()) {
    result.SetMajor(static_cast<uint16_t>(query.FieldByName(u"MAJORVERSION").AsInteger()));
    result.SetMinor(static_cast<uint16_t>(query.FieldByName(u"MINORVERSION").AsInteger()));
    result.SetRelease(static_cast<uint16_t>(query.FieldByName(u"RELEASEVERSION").AsInteger()));
  }
  return result;
}

int TDM1::ExecSQL(const String& sql) { return ExecSQLParams(sql, {}); }

int TDM1::ExecSQLParams(const String& sql, const std::vector<Variant>& values) {
  TIBCSQL& command = *IBCSQLZARN;
  TFinally unprepare([&command] { command.UnPrepare(); });
  // Clearing the text first drops the values of an earlier statement's parameters.
  command.SetSQL(String());
  command.SetSQL(sql);
  command.Prepare();
  if (!values.empty()) {
    if (static_cast<int>(values.size()) != command.ParamCount())
      throw Exception(String(u"Nesprávný počet parametrů pro funkci ExexSQLParams"));
    for (size_t i = 0; i < values.size(); ++i) command.Params(static_cast<int>(i)).SetValue(values[i]);
  }
  const TIBCSQLType type = command.SQLType();
  if (type == stDDL) ++FDDLCount;
  command.Execute();
  if (type >= stSelect && type <= stDelete) return static_cast<int>(command.RowsAffected());
  return 0;
}

void TDM1::AddField(const String& table, const String& field, int position, const String& description,
                    const String& dataType) {
  AppendLogLineFmt(FMemo, u"Přidávám pole %s do tabulky %s na pozici %d", {field, table, position});
  ExecSQL(Format(u"ALTER TABLE %s ADD %s %s", {table, field, dataType}));
  ExecSQL(Format(u"ALTER TABLE %s ALTER %s POSITION %d", {table, field, position}));
  // Firebird 3 refuses writes to system tables: from 2.0 on the description goes through
  // COMMENT ON (not counted as DDL here, so the call still counts its two ALTERs).
  TIBCSQL& command = *IBCSQLZARN;
  TFinally unprepare([&command] { command.UnPrepare(); });
  command.SetSQL(String());
  if (IsFirebird20OrLater(*IBCConZARN))
    command.SetSQL(Format(u"COMMENT ON COLUMN %s.%s IS %s", {table, field, QuotedStr(description)}));
  else
    command.SetSQL(Format(u"UPDATE RDB$RELATION_FIELDS SET RDB$DESCRIPTION = %s WHERE RDB$RELATION_NAME = %s AND "
                          u"RDB$FIELD_NAME = %s",
                          {QuotedStr(description), QuotedStr(table), QuotedStr(field)}));
  command.Execute();
}

void TDM1::RunPascalScript(const String& text) {
  ProcessPendingMessages();
  fsScript1->Parent = &fsGlobalUnit();
  fsScript1->Clear();
  fsScript1->Lines.SetText(text);
  if (!fsScript1->Compile())
    throw Exception(Format(u"Chyba při spuštění pascal scriptu pozice: %s\r\n%s",
                           {fsScript1->ErrorPos, fsScript1->ErrorMsg}));
  fsScript1->Execute();
}

void TDM1::UpdateDatabase(const String& database, const String& userName, const String& password,
                          const String& scriptFile, HWND memo) {
  TIBCConnection& connection = *IBCConZARN;
  TIBCTransaction& transaction = *IBCTrZARN;

  // 1. Point the connection at the database; an open one to something else closes first.
  const String usedPassword = password.empty() ? GetUserPassword(userName) : password;
  if (connection.Connected() &&
      (connection.Database != database || connection.Username != userName || connection.Password != usedPassword))
    connection.Disconnect();
  connection.Database = database;
  connection.Username = userName;
  connection.Password = usedPassword;

  // 2.-3. A script that cannot be loaded changes nothing.
  FMemo = memo;
  IBCScript1->AutoDDL = false;
  LoadUpdateScript(scriptFile);

  // 8. Closing ends an active transaction by rollback: a failed step leaves nothing.
  TFinally closing([this, &connection] {
    FMemo = 0;
    connection.Disconnect();
  });

  // 4. Connect.
  AppendLogLine(FMemo, String());
  AppendLogLineFmt(FMemo, u"Připojuji se k databázi \"%s\"", {database});
  OpenMainConnection();
  AppendLogLine(FMemo, String());

  // 5. The version table gets its third column.
  if (!HasReleaseVersionColumn()) {
    AddField(u"POPISDB", u"RELEASEVERSION", 4, u"Číslo release", u"CISLOVERZE NOT NULL");
    if (transaction.Active()) transaction.Commit();
    ExecSQL(u"UPDATE POPISDB SET RELEASEVERSION = 0");
    if (transaction.Active()) transaction.Commit();
  }

  // 6. The stored version, read once.
  const TFBDBVersion stored = ReadDatabaseVersion();

  // 7. The due steps in ascending order, each committed with its version number.
  TXMLDBVersions& steps = XMLDBScript1->Versions();
  for (int i = 0; i < steps.Count(); ++i) {
    TXMLDBVersion& step = steps[i];
    if (!IsStepDue(step, stored)) continue;

    const String frame(kTitleWidth, u'*');
    AppendLogLine(FMemo, frame);
    AppendLogLine(FMemo, StepTitle(step));
    AppendLogLine(FMemo, frame);
    AppendLogLine(FMemo, step.Description() + u"\r\n");

    if (!transaction.Active()) transaction.StartTransaction();
    AppendLogLine(FMemo, u"Vytvářím SAVEPOINT");
    IBCSQLZARN->SetSQL(String(u"SAVEPOINT ") + kStepSavepoint);
    IBCSQLZARN->Execute();
    IBCSQLZARN->UnPrepare();

    try {
      switch (StepLanguage(step.ScriptLanguage())) {
        case slSQL:
          IBCScript1->SQL = step.Script().Text();
          IBCScript1->Execute();
          break;
        case slPascal: RunPascalScript(step.Script().Text()); break;
        case slUnknown: throw Exception(Format(u"Neznámý skriptovací jazyk \"%s\"", {step.ScriptLanguage()}));
      }
    } catch (...) {
      // Undo the step's own work now; the step may have ended the transaction itself, in
      // which case there is no savepoint left and closing does the rest.
      if (transaction.Active() && connection.Connected()) {
        try {
          IBCSQLZARN->SetSQL(String(u"ROLLBACK TO SAVEPOINT ") + kStepSavepoint);
          IBCSQLZARN->Execute();
        } catch (...) {
        }
        IBCSQLZARN->UnPrepare();
      }
      throw;
    }

    AppendLogLine(FMemo, String());
    AppendLogLine(FMemo, String());

    if (!transaction.Active()) transaction.StartTransaction();
    {
      TIBCSQL& command = *IBCSQLZARN;
      TFinally unprepare([&command] { command.UnPrepare(); });
      command.SetSQL(String());
      command.SetSQL(Format(u"update POPISDB set MAJORVERSION = %d, MINORVERSION = %d, RELEASEVERSION = %d",
                            {static_cast<int>(step.Version().Major()), static_cast<int>(step.Version().Minor()),
                             static_cast<int>(step.Version().Release())}));
      command.Execute();
    }
    if (transaction.Active()) transaction.Commit();

    if (FDDLCount > 0) {
      AppendLogLine(FMemo, u"Odpojuji databázi");
      connection.Disconnect();
      AppendLogLine(FMemo, u"Připojuji databázi\r\n");
      OpenMainConnection();
      FDDLCount = 0;
    }
  }
}
