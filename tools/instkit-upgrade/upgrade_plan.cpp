// instkit-upgrade plan: what the runner would do with the database, read without writing.
#include <algorithm>
#include <iostream>

#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "rtl/scope_guard.h"
#include "schema_upgrade/step_signature.h"
#include "server_control/uServerConfig.h"
#include "setup_library/UDM1.h"
#include "tools/console_support/console_support.h"
#include "tools/instkit-upgrade/upgrade_tool.h"

namespace {

// Lines after the first indented to the given column.
std::string Indented(StringView text, size_t column) {
  std::string out;
  for (char c : ConsoleText(text)) {
    out += c;
    if (c == '\n') out.append(column, ' ');
  }
  return out;
}

std::string Padded(StringView text, size_t width) {
  std::string out = ConsoleText(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
  return out;
}

// Before the runner adds RELEASEVERSION the stored version is MAJOR.MINOR.0.0.
TFBDBVersion VersionWithoutRelease(TDM1& dm) {
  const Variant row = QueryValues(*dm.IBCConZARN, u"select MAJORVERSION, MINORVERSION from POPISDB", {},
                                  dm.IBCTrZARN.get());
  if (row.IsNull()) return TFBDBVersion();
  const std::vector<Variant> values = row.AsArray();
  return TFBDBVersion(static_cast<uint16_t>(values[0].AsInteger()), static_cast<uint16_t>(values[1].AsInteger()), 0,
                      0);
}

// The condition is shown for information: the runner runs a due step whatever it says.
String ConditionText(TDM1& dm, const String& condition) {
  if (Trim(condition).empty()) return u"none";
  try {
    // On lines of their own, so that a comment at the end of the condition ends there.
    const Variant count = QueryValue(*dm.IBCConZARN, u"SELECT COUNT(*) FROM RDB$DATABASE WHERE (\n" + condition + u"\n)",
                                     0, dm.IBCTrZARN.get());
    return count.AsInteger() > 0 ? u"holds" : u"does not hold";
  } catch (const Exception& e) {
    return u"cannot be evaluated: " + e.Message();
  }
}

}  // namespace

String DefaultClientLibrary() {
  const String root = FindFirebirdRootDir();
  if (root.empty()) return String();
  const String library = IncludeTrailingPathDelimiter(root) + u"bin/fbclient.dll";
  return FileExists(library) ? library : String();
}

TDM1& PrepareUpgradeModule(const TUpgradeTarget& target) {
  CreateDataModule();
  TDM1& dm = *DM1;
  dm.SetClientLibraryName(target.ClientLibrary);
  // As setup_db_connect leaves the connection for the upgrade export.
  dm.IBCConZARN->CharSet = u"UTF8";
  return dm;
}

int RunPlan(const TUpgradeTarget& target, const String& scriptFile, bool withSql) {
  TDM1& dm = PrepareUpgradeModule(target);
  TFinally freeModule([] { FreeDataModule(); });
  dm.LoadUpdateScript(scriptFile);
  const bool keyed = ConfiguredStepPublicKey() != nullptr;

  TIBCConnection& connection = *dm.IBCConZARN;
  connection.Database = target.Database;
  connection.Username = target.User;
  connection.Password = target.Password;
  dm.IBCTrZARN->ReadOnly = true;  // the plan only reads
  dm.OpenMainConnection();
  TFinally close([&connection] { connection.Disconnect(); });
  dm.IBCTrZARN->StartTransaction();

  const bool hasRelease = dm.HasReleaseVersionColumn();
  const TFBDBVersion stored = hasRelease ? dm.ReadDatabaseVersion() : VersionWithoutRelease(dm);
  const TXMLDBVersions& steps = dm.XMLDBScript1->Versions();

  std::cout << "Database:       " << ConsoleText(target.Database) << '\n'
            << "Stored version: " << ConsoleText(stored.ToString(4)) << '\n'
            << "Update script:  " << ConsoleText(scriptFile) << ", " << steps.Count() << " step(s), "
            << (keyed ? "every signature valid (public key configured)" : "signatures not checked (no public key)")
            << '\n';
  if (!hasRelease) std::cout << "POPISDB has no RELEASEVERSION column yet: the upgrade adds it first.\n";

  size_t width = 0;
  for (int i = 0; i < steps.Count(); ++i) width = std::max(width, steps[i].VersionString().size());
  std::vector<const TXMLDBVersion*> due, skipped;
  for (int i = 0; i < steps.Count(); ++i) (TDM1::IsStepDue(steps[i], stored) ? due : skipped).push_back(&steps[i]);

  std::cout << "\nSteps that would run, in this order:" << (due.empty() ? " none\n" : "\n");
  bool anyCondition = false;
  for (const TXMLDBVersion* step : due) {
    std::cout << "  " << Padded(step->VersionString(), width) << "  " << Padded(step->ScriptLanguage(), 12) << "  "
              << ConsoleText(step->Description()) << '\n';
    if (TDM1::StepLanguage(step->ScriptLanguage()) == TDM1::slUnknown)
      std::cout << "  " << std::string(width, ' ') << "  fails: the runner does not know this script language\n";
    anyCondition = anyCondition || !Trim(step->Condition()).empty();
    std::cout << "  " << std::string(width, ' ') << "  condition: "
              << Indented(ConditionText(dm, step->Condition()), width + 15) << '\n';
  }
  if (anyCondition) std::cout << "(Conditions are shown for information: the upgrade runs every due step.)\n";

  std::cout << "\nSteps skipped:" << (skipped.empty() ? " none\n" : "\n");
  for (const TXMLDBVersion* step : skipped)
    std::cout << "  " << Padded(step->VersionString(), width) << "  "
              << (step->Enabled() ? "at or below the stored version" : "disabled") << '\n';

  if (withSql && !due.empty()) {
    TStringList script;
    dm.GetDueScript(stored, script);
    std::cout << "\nScript of the steps that would run:\n" << ConsoleText(script.Text());
  }
  return 0;
}
