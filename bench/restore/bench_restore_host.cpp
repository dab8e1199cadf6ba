// One restore as the installer's export runs it (the data module's RestoreDatabase behind
// setup_fbserver_restore_database), with a log box; prints how long the call took (an
// installer has the library loaded already) and this process's peak resident memory. The
// SYSDBA password comes from $ISC_PASSWORD, as gbak takes it.
//   bench_restore_host BACKUP_OR_ARCHIVE DATABASE_PATH
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/emulation/host_windows.h"
#include "platform/windows.h"
#include "setup_library/UDM1.h"

using namespace platform;

namespace {

// VmHWM of /proc/self/status in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_restore_host BACKUP_OR_ARCHIVE DATABASE_PATH\n");
    return 2;
  }
  const char* password = std::getenv("ISC_PASSWORD");
  try {
    CreateDataModule();
    DM1->StoreUserPassword(u"SYSDBA", Utf8ToString(password ? password : "masterkey"));
    const HWND memo = CreateControl(u"EDIT");
    const auto start = std::chrono::steady_clock::now();
    DM1->RestoreDatabase(Utf8ToString(argv[1]), u"localhost:" + Utf8ToString(argv[2]), u"SYSDBA", true, memo, 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    TStringList lines;
    lines.SetText(GetWindowTextW(memo));
    std::printf("call %lld ms, log lines %d, peak resident %ld KiB\n", static_cast<long long>(ms.count()), lines.Count(),
                PeakResidentKiB());
    FreeDataModule();
  } catch (const Exception& e) {
    std::fprintf(stderr, "restore failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
