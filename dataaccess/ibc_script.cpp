// Script execution: split, then one statement at a time.
#include "dataaccess/ibc_script.h"

#include "rtl/scope_guard.h"

namespace {

// The words of a short client command, upper-cased and separated by single blanks.
String NormalizedCommand(const String& text) {
  String result;
  bool blank = false;
  for (char16_t c : text) {
    if (c <= u' ') {
      blank = !result.empty();
      continue;
    }
    if (blank) result += u' ';
    blank = false;
    result += c;
  }
  return UpperCase(result);
}

}  // namespace

TIBCScript::TIBCScript(TIBCConnection* connection, String name) : Name(std::move(name)), Connection(connection) {}

bool TIBCScript::RunClientCommand(const String& text, TIBCTransaction& transaction) {
  if (text.size() > 64) return false;
  String cmd = NormalizedCommand(text);
  if (cmd == u"COMMIT" || cmd == u"COMMIT WORK") {
    if (transaction.Active()) transaction.Commit();
    return true;
  }
  if (cmd == u"ROLLBACK" || cmd == u"ROLLBACK WORK") {
    if (transaction.Active()) transaction.Rollback();
    return true;
  }
  if (cmd == u"SET AUTODDL ON" || cmd == u"SET AUTODDL") {
    AutoDDL = true;
    return true;
  }
  if (cmd == u"SET AUTODDL OFF") {
    AutoDDL = false;
    return true;
  }
  for (const char16_t* ignored : {u"SET NAMES ", u"SET SQL DIALECT ", u"SET ECHO", u"SET BAIL", u"SET LIST",
                                   u"SET STATS", u"SET COUNT", u"SET PLAN", u"SET HEADING", u"SET WARNINGS"}) {
    if (cmd.rfind(ignored, 0) == 0) return true;
  }
  return false;
}

void TIBCScript::Execute() {
  FError = TIBCScriptStatement();
  if (!Connection) throw EIBCError(0, Format(u"Script \"%s\" has no connection", {Name}));
  Connection->CheckConnected();
  TIBCTransaction& transaction = Transaction ? *Transaction : Connection->ActiveDefaultTransaction();
  std::vector<TIBCScriptStatement> statements = SplitSQLScript(SQL);
  TIBCSQL command(Connection, Name + u"_SQL");
  command.AutoCommit = false;
  command.ParamCheck = false;
  command.SetTransaction(&transaction);
  for (const TIBCScriptStatement& statement : statements) {
    TOnFailure remember([&] { FError = statement; });
    if (BeforeExecute) BeforeExecute(statement);
    if (RunClientCommand(statement.Text, transaction)) continue;
    command.SetSQL(statement.Text);
    command.Prepare();
    if ((command.SQLType() == stSelect || command.SQLType() == stSelectForUpdate) && DataSet) {
      command.UnPrepare();
      DataSet->Close();
      DataSet->SetSQL(statement.Text);
      DataSet->Open();
      continue;
    }
    command.Execute();
    if (command.SQLType() == stDDL && AutoDDL && transaction.Active()) transaction.Commit();
  }
}
