// Fresh prefix per test, simulated installations and clean-up of their processes.
#include "tests/server_control/fbsim_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <signal.h>
#include <sys/wait.h>

#include "platform/emulation/host_windows.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "server_control/uDialogs.h"
#include "server_control/uService.h"
#include "tests/support/test_support.h"

using namespace platform;

namespace fs = std::filesystem;

std::string SourceDir() {
  return SourcePath("");
}

std::string BinaryDir() {
  const char* s = std::getenv("INSTKIT_BINARY_DIR");
  return s && *s ? s : INSTKIT_TEST_BINARY_DIR;
}

std::string Utf8(const String& s) { return StringToUtf8(s); }

String ReadRegString(const String& key, const String& name, bool* exists) {
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  bool found = reg.OpenKeyReadOnly(key) && reg.ValueExists(name);
  if (exists) *exists = found;
  return found ? reg.ReadString(name) : String();
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  for (int waited = 0;; waited += 50) {
    if (cond()) return true;
    if (waited >= timeoutMs) return false;
    Sleep(50);
  }
}

unsigned WindowPid(const std::string& prefix, const std::string& className) {
  std::ifstream in(prefix + "/run/windows/" + className + ".pid");
  unsigned pid = 0;
  in >> pid;
  return pid;
}

void TServerControlTest::SetUp() {
  std::string templ = (fs::temp_directory_path() / "sctest.XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  Dir = templ;
  Prefix = Dir + "/prefix";
  fs::create_directories(Prefix);
  setenv("INSTKIT_PREFIX", Prefix.c_str(), 1);
  unsetenv("INSTKIT_OS_FAMILY");
  PlatformInit();

  TServerControlTimings& t = ServerControlTimings();
  t = TServerControlTimings();
  t.ServicePollInterval = 200;  // ten polls: two seconds instead of ten
  t.ExecPollInterval = 20;

  Boxes.clear();
  SetMessageBoxHandler([this](StringView text, StringView caption, UINT type) {
    Boxes.push_back({String(text), String(caption), type});
    return (type & 0x0F) == MB_OK ? IDOK : BoxAnswer;
  });
}

void TServerControlTest::KillAll() {
  // guardians first would restart nothing; but any order ends in a few rounds
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    for (const char* sub : {"run/windows", "run/services"}) {
      fs::path dir = fs::path(Prefix) / sub;
      if (!fs::is_directory(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        unsigned pid = 0;
        if (in >> pid && pid > 1 && ProcessAlive(pid)) {
          // a process that ignores SIGTERM gets SIGKILL after two seconds
          kill(static_cast<pid_t>(pid), round < 20 ? SIGTERM : SIGKILL);
          any = true;
        }
      }
    }
    if (!any) return;
    Sleep(100);
  }
}

void TServerControlTest::TearDown() {
  KillAll();
  SetMessageBoxHandler({});
  ServerControlTimings() = TServerControlTimings();
  unsetenv("INSTKIT_OS_FAMILY");
  std::error_code ec;
  // read-only files a test left behind must not stop the clean-up
  Shell("chmod -R u+w '" + Dir + "' 2>/dev/null");
  fs::remove_all(Dir, ec);
}

int TServerControlTest::Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

String TServerControlTest::MakeInstall(const std::string& name, const std::string& args) {
  std::string dest = Dir + "/" + name;
  std::string cmd = "'" + SourceDir() + "/scripts/make-fb-install.sh' '" + dest + "' --mkpe '" +
                    BinaryDir() + "/bin/mkpe' --instkit-sys '" + BinaryDir() +
                    "/bin/instkit-sys' " + args + " >/dev/null";
  EXPECT_EQ(Shell(cmd), 0) << cmd;
  return Utf8ToString(dest);
}

void TServerControlTest::UseOsFamily9x(bool on) {
  if (on) setenv("INSTKIT_OS_FAMILY", "9x", 1);
  else unsetenv("INSTKIT_OS_FAMILY");
}
