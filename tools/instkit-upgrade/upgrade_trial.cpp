// instkit-upgrade try: the upgrade run by the library's runner on a copy the server makes
// of the database, its log printed as it grows and each step timed.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>

#include "db_toolkit/UMIBDACDBLoginDlg.h"
#include "db_toolkit/UMIBDACServiceThread.h"
#include "platform/files.h"
#include "platform/emulation/host_windows.h"
#include "platform/windows.h"
#include "rtl/scope_guard.h"
#include "setup_library/UDM1.h"
#include "tools/console_support/console_support.h"
#include "tools/instkit-upgrade/upgrade_tool.h"

using namespace platform;

namespace {

using TClock = std::chrono::steady_clock;

bool IsThisMachine(const String& server) {
  return server.empty() || SameText(server, u"localhost") || server == u"127.0.0.1" || server == u"::1" ||
         server == u"[::1]";
}

// The file names in the work folder are not guessable either: other users may create
// files there.
String RandomName() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return Utf8ToString(text);
}

// The step a log line opens, from the runner's title " update na verzi X " framed by
// asterisks; empty for any other line.
String StepOfTitle(StringView line) {
  static constexpr StringView kTitle = u" update na verzi ";
  size_t from = 0, to = line.size();
  while (from < to && line[from] == u'*') ++from;
  while (to > from && line[to - 1] == u'*') --to;
  if (from == 0 || to == line.size()) return String();
  const StringView inner = line.substr(from, to - from);
  if (inner.substr(0, kTitle.size()) != kTitle) return String();
  return Trim(inner.substr(kTitle.size()));
}

// Prints the log box's lines as the runner completes them and notes when each step began.
class TLogMirror {
 public:
  struct TStepTime {
    String Version;
    double Seconds = 0;
  };

  explicit TLogMirror(HWND log) : FLog(log) {
    SetWindowListener(FLog, [this](HWND, UINT) { PrintCompleteLines(); });
  }
  ~TLogMirror() { SetWindowListener(FLog, nullptr); }

  // The rest of the log; the step under way ends now.
  void Finish() {
    PrintCompleteLines();
    const String text = GetWindowTextW(FLog);
    if (FPrinted < text.size()) std::cout << ConsoleText(StringView(text).substr(FPrinted)) << '\n';
    FPrinted = text.size();
    EndStep();
  }
  const std::vector<TStepTime>& Steps() const { return FSteps; }
  bool InStep() const { return FInStep; }

 private:
  void PrintCompleteLines() {
    const String text = GetWindowTextW(FLog);
    for (size_t end; (end = text.find(u"\r\n", FPrinted)) != String::npos; FPrinted = end + 2) {
      const StringView line = StringView(text).substr(FPrinted, end - FPrinted);
      const String step = StepOfTitle(line);
      if (!step.empty()) {
        EndStep();
        FSteps.push_back({step, 0});
        FStart = TClock::now();
        FInStep = true;
      }
      std::cout << ConsoleText(line) << '\n';
    }
    std::cout << std::flush;
  }
  void EndStep() {
    if (!FInStep) return;
    FSteps.back().Seconds = std::chrono::duration<double>(TClock::now() - FStart).count();
    FInStep = false;
  }

  HWND FLog;
  size_t FPrinted = 0;
  std::vector<TStepTime> FSteps;
  TClock::time_point FStart;
  bool FInStep = false;
};

// A connection to the copy with the target's login.
void ConfigureCopyConnection(TIBCConnection& connection, const TUpgradeTarget& target, const String& database) {
  connection.Database = database;
  connection.Username = target.User;
  connection.Password = target.Password;
  connection.ClientLibrary = target.ClientLibrary;
  connection.LoginPrompt = false;
}

// The server writes the backup; its garbage collection stays off, so the database itself
// is only read.
void BackupThroughServer(const TUpgradeTarget& target, const TDatabaseLocation& location, const String& backupFile,
                         TConsoleStatus& status) {
  TIBCConnection source(u"IBCConSource");
  ConfigureCopyConnection(source, target, target.Database);
  TIBCBackupService backup(u"IBCBackupService");
  AssignConnectionToService(backup, source);
  backup.Database = location.Path;
  backup.BackupFile = {backupFile};
  backup.NoGarbageCollect = true;
  backup.Verbose = true;
  backup.Attach();
  backup.ServiceStart();
  while (!backup.Eof()) status.Show(backup.GetNextLine());
  backup.WaitWhileRunning();
  status.Finish();
}

// Dropped through the server, which may still hold the file; the folder goes afterwards.
void DropCopy(const TUpgradeTarget& target, const String& database) noexcept {
  try {
    TIBCConnection copy(u"IBCConCopy");
    ConfigureCopyConnection(copy, target, database);
    copy.Connect();
    copy.DropDatabase();
  } catch (const Exception&) {
  }
}

}  // namespace

int RunTrial(const TUpgradeTarget& target, const String& scriptFile) {
  TDM1& dm = PrepareUpgradeModule(target);
  TFinally freeModule([] { FreeDataModule(); });
  // A script the library would refuse is refused before anything is copied.
  dm.LoadUpdateScript(scriptFile);

  TIBCConnection source;
  source.Database = target.Database;
  const TDatabaseLocation location = DatabaseLocation(source);
  if (!IsThisMachine(location.Server))
    throw Exception(Utf8ToString("try copies the database into a temporary folder of this machine, so the server "
                                 "must run here; the database names the server " +
                                 ConsoleText(location.Server)));
  const String server = (location.Server.empty() ? String(u"localhost") : location.Server) +
                        (location.Port.empty() ? String() : u"/" + location.Port);

  const String work = CreateServerWorkDirectory(GetTempDir(), u"instkit-upgrade-");
  TFinally removeWork([&work] { RemoveDirectoryTree(work); });
  const String name = RandomName();
  const String backupFile = work + u"/" + name + u".fbk";
  const String copyDatabase = server + u":" + work + u"/" + name + u".fdb";

  TConsoleStatus status;
  std::cerr << "Copying " << ConsoleText(target.Database) << " through the server: backup" << std::endl;
  BackupThroughServer(target, location, backupFile, status);
  std::cerr << "Copying " << ConsoleText(target.Database) << " through the server: restore" << std::endl;
  TFinally dropCopy([&target, &copyDatabase] { DropCopy(target, copyDatabase); });
  {
    TIBCConnection copy(u"IBCConCopy");
    ConfigureCopyConnection(copy, target, copyDatabase);
    RestoreFromBackup(copy, target.User, backupFile, RestoreOption(roCreateNewDB), nullptr, &status, 0, String());
    status.Finish();
  }
  DeleteFile(backupFile);

  std::cerr << "Running the upgrade on the copy" << std::endl;
  const HWND log = CreateControl(u"EDIT");
  TFinally destroyLog([log] { DestroyWindow(log); });
  TLogMirror mirror(log);
  String failure;
  try {
    dm.UpdateDatabase(copyDatabase, target.User, target.Password, scriptFile, log);
  } catch (const Exception& e) {
    failure = e.Message();
  }
  const bool failedInStep = !failure.empty() && mirror.InStep();
  mirror.Finish();

  std::cout << "\nStep times:" << (mirror.Steps().empty() ? " no step ran\n" : "\n");
  const auto& steps = mirror.Steps();
  for (size_t i = 0; i < steps.size(); ++i) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%9.3f s", steps[i].Seconds);
    const bool failed = failedInStep && i + 1 == steps.size();
    std::cout << "  " << ConsoleText(steps[i].Version) << "  " << seconds << "  " << (failed ? "FAILED" : "OK") << '\n';
  }
  if (failure.empty()) {
    std::cout << "\nThe upgrade succeeded on the copy; the copy is removed.\n";
    return 0;
  }
  std::cout << "\nThe upgrade failed on the copy"
            << (failedInStep ? " in step " + ConsoleText(steps.back().Version) : std::string()) << ":\n"
            << ConsoleText(failure) << "\nThe copy is removed; the database itself was not changed.\n";
  return 1;
}
