// Processes: the Windows command-line rules, exit codes, waits, errors, the shell
// fallback for stand-in programs, detached launches and reaping.
#include <dirent.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "platform_test_util.h"

using namespace platform;

namespace {

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct TCase {
    const char16_t* Line;
    std::vector<String> Args;
  } cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"prog", {u"prog"}},
      {u"  prog  a   b ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\Firebird\\bin\\instsvc.exe\" install -g",
       {u"C:\\Program Files\\Firebird\\bin\\instsvc.exe", u"install", u"-g"}},
      {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
      {u"prog a\\\\b", {u"prog", u"a\\\\b"}},                // backslashes without a quote stay
      {u"prog \"a\\\\\" b", {u"prog", u"a\\", u"b"}},          // 2n backslashes + quote: n, quote acts
      {u"prog a\\\"b", {u"prog", u"a\"b"}},                   // 2n+1: n and a literal quote
      {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
      {u"prog \"\"", {u"prog", u""}},                           // an empty quoted argument counts
      {u"prog \"say \"\"hi\"\"\"", {u"prog", u"say \"hi\""}},  // "" inside quotes is a quote
      {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
      {u"prog\ta\tb", {u"prog", u"a", u"b"}},
      {u"c:\\dir\\\"x y\\\" z", {u"c:\\dir\\x y\\", u"z"}},  // the program keeps its backslashes
      {u"install \"C:\\Program Files\\Firebird\" -g -auto",
       {u"install", u"C:\\Program Files\\Firebird", u"-g", u"-auto"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(CommandLineToArgv(c.Line), c.Args) << Utf8Of(c.Line);
}

TEST(CommandLine, QuotingGivesEveryArgumentBack) {
  std::vector<String> args = {u"plain", u"with space", u"", u"quote\"inside", u"trailing\\", u"dir\\ with\\\\",
                              u"tab\there", u"\\\"mixed\\\\\"", u"ends\\\\"};
  String line = u"prog";
  for (const String& a : args) line += u" " + QuoteCommandLineArg(a);
  std::vector<String> back = CommandLineToArgv(line);
  ASSERT_EQ(back.size(), args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]);
}

class ProcessTest : public TPrefixTest {};

TEST_F(ProcessTest, ExitStatusReadsAsSignedByteAndSignalAsNegative) {
  struct TCase {
    const char16_t* Line;
    int32_t Code;
  } cases[] = {
      {u"/bin/sh -c \"exit 0\"", 0},
      {u"/bin/sh -c \"exit 1\"", 1},
      {u"/bin/sh -c \"exit 127\"", 127},
      {u"/bin/sh -c \"exit 128\"", -128},
      {u"/bin/sh -c \"exit 255\"", -1},
      {u"/bin/sh -c \"kill -TERM $$\"", -15},
      {u"/bin/sh -c \"kill -KILL $$\"", -9},
      {u"false", 1},  // found in PATH
  };
  for (const TCase& c : cases) EXPECT_EQ(RunProcessQuiet(c.Line), c.Code) << Utf8Of(c.Line);
}

TEST_F(ProcessTest, APipedChildGetsOurEnvironmentWithTheGivenSettingsAndWithoutTheRemovedOnes) {
  setenv("INSTKIT_TEST_KEPT", "kept", 1);
  setenv("INSTKIT_TEST_SECRET", "secret", 1);
  setenv("INSTKIT_TEST_CHANGED", "old", 1);
  TPipedProcess child;
  ASSERT_TRUE(child.Start({u"/bin/sh", u"-c",
                           u"echo \"$INSTKIT_TEST_KEPT|${INSTKIT_TEST_SECRET-unset}|$INSTKIT_TEST_CHANGED\""},
                          {u"INSTKIT_TEST_SECRET", u"INSTKIT_TEST_CHANGED=new"}));
  child.CloseInput();
  std::string output;
  char buffer[256];
  for (ptrdiff_t n; (n = child.ReadOutput(buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(child.Wait(), 0u);
  EXPECT_EQ(output, "kept|unset|new\n");
  // Ours stays as it was.
  EXPECT_STREQ(std::getenv("INSTKIT_TEST_SECRET"), "secret");
  for (const char* name : {"INSTKIT_TEST_KEPT", "INSTKIT_TEST_SECRET", "INSTKIT_TEST_CHANGED"}) unsetenv(name);
}

TEST_F(ProcessTest, AProgramThatDoesNotExistGivesTheSystemError) {
  struct TCase {
    std::string Line;
    int Code;
    const char* Text;
  } cases[] = {
      {Dir + "/missing.exe install", 2, "The system cannot find the file specified."},
      {"no-such-program-anywhere", 2, "The system cannot find the file specified."},
      {Dir, 5, "Access is denied."},  // a directory
  };
  for (const TCase& c : cases) {
    try {
      RunProcessQuiet(Utf8ToString(c.Line));
      ADD_FAILURE() << c.Line << " ran";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
      EXPECT_EQ(Utf8Of(e.Message()), "System Error.  Code: " + std::to_string(c.Code) + ".\r\n" + c.Text);
    }
  }
  PROCESS_INFORMATION pi;
  String line = Utf8ToString(Dir + "/missing.exe");
  EXPECT_FALSE(CreateProcessW(nullptr, line.c_str(), FALSE, 0, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), 2u);
  String cwd = Utf8ToString(Dir + "/no-such-dir");
  EXPECT_FALSE(CreateProcessW(nullptr, u"true", FALSE, 0, cwd.c_str(), nullptr, &pi)) << "a missing directory";
}

TEST_F(ProcessTest, AStandInImageRunsThroughTheShell) {
  // A file the kernel cannot execute (it starts like a PE image) runs as a shell script.
  WriteFile(Path("bin/instsvc.exe"), "MZ=1; echo \"$@\" > \"$INSTKIT_PREFIX/args.txt\"; exit 3\n\x01\x02", 0755);
  String line = Utf8ToString("\"" + Path("bin/instsvc.exe") + "\" install \"" + Dir + " x\" -g");
  EXPECT_EQ(RunProcessQuiet(line), 3);
  EXPECT_EQ(ReadFile(Path("args.txt")), "install " + Dir + " x -g\n") << "arguments and prefix reach the script";
}

TEST_F(ProcessTest, RunsInTheGivenDirectory) {
  std::filesystem::create_directories(Path("work"));
  EXPECT_EQ(RunProcessQuiet(u"/bin/sh -c \"pwd > here.txt\"", Utf8ToString(Path("work"))), 0);
  EXPECT_EQ(ReadFile(Path("work/here.txt")), Path("work") + "\n");
}

bool HasZombieChildren() {
  DIR* proc = opendir("/proc");
  bool found = false;
  while (struct dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = TPrefixTest::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 4 > stat.size()) continue;
    char state = stat[paren + 2];
    int ppid = std::atoi(stat.c_str() + paren + 4);
    if (ppid == getpid() && state == 'Z') found = true;
  }
  closedir(proc);
  return found;
}

TEST_F(ProcessTest, WaitsWithTimeoutsPollsAndLeavesNoZombies) {
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(nullptr, u"sleep 5", FALSE, 0, nullptr, nullptr, &pi));
  EXPECT_GT(pi.dwProcessId, 0u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hThread, &code));
  EXPECT_EQ(static_cast<int32_t>(code), -9);
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  EXPECT_FALSE(CloseHandle(pi.hProcess)) << "a closed handle is refused";

  // A handle closed while its child runs: the child is still collected when it ends.
  ASSERT_TRUE(CreateProcessW(nullptr, u"sleep 0.2", FALSE, 0, nullptr, nullptr, &pi));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(RunProcessQuiet(u"true"), 0);
  Sleep(600);
  EXPECT_FALSE(HasZombieChildren());
}

TEST_F(ProcessTest, ShellLaunchIsDetachedAndReportsFailure) {
  WriteFile(Path("bin/fbserver.exe"), "MZ=1; echo \"$PWD $*\" > \"$INSTKIT_PREFIX/launched.txt\"\n", 0755);
  std::filesystem::create_directories(Path("root"));
  String file = Utf8ToString(Path("bin/fbserver.exe"));
  String dir = Utf8ToString(Path("root"));
  intptr_t result = ShellExecuteW(0, nullptr, file.c_str(), u"-a", dir.c_str(), SW_SHOWNORMAL);
  EXPECT_GT(result, 32);
  for (int i = 0; i < 100 && !std::filesystem::exists(Path("launched.txt")); ++i) Sleep(20);
  Sleep(50);
  EXPECT_EQ(ReadFile(Path("launched.txt")), Path("root") + " -a\n");
  EXPECT_FALSE(HasZombieChildren());

  String missing = Utf8ToString(Path("bin/missing.exe"));
  EXPECT_EQ(ShellExecuteW(0, u"open", missing.c_str(), u"-a", nullptr, SW_SHOWNORMAL), SE_ERR_FNF);
  EXPECT_EQ(Utf8Of(SystemErrorMessage(GetLastError())), "The system cannot find the file specified.");

  // The detached child lives in its own session and is nobody's zombie here.
  DWORD pid = SpawnDetached(u"sleep 5");
  ASSERT_GT(pid, 0u);
  EXPECT_NE(getsid(static_cast<pid_t>(pid)), getsid(0));
  EXPECT_TRUE(ProcessAlive(pid));
  EXPECT_TRUE(TerminateProcessById(pid));
  for (int i = 0; i < 100 && ProcessAlive(pid); ++i) Sleep(10);
  EXPECT_FALSE(ProcessAlive(pid));
}

}  // namespace
