// psrun: output of WriteMsg, exit codes 0, 1 and 2, the message on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "script_test_util.h"

namespace {

struct TPsrun {
  int Exit;
  std::string Out, Err;
};

TPsrun RunPsrun(const std::string& source) {
  auto dir = std::filesystem::temp_directory_path() / ("psrun_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "s.pas") << source;
  std::string cmd = "'" + BinaryDir() + "/bin/psrun' '" + (dir / "s.pas").string() + "' >'" + (dir / "out").string() +
                    "' 2>'" + (dir / "err").string() + "'";
  int st = std::system(cmd.c_str());
  auto read = [&](const char* n) {
    std::ifstream f(dir / n);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  TPsrun r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, read("out"), read("err")};
  std::filesystem::remove_all(dir);
  return r;
}

TEST(Psrun, ExitCodesAndMessages) {
  TPsrun ok = RunPsrun("begin\n  WriteMsg('Dobrý den');\n  WriteMsg(IntToStr(6 * 7));\nend.");
  EXPECT_EQ(ok.Exit, 0);
  EXPECT_EQ(ok.Out, "Dobrý den\n42\n");
  EXPECT_EQ(ok.Err, "");
  TPsrun bad = RunPsrun("begin\n  WriteMsg(x);\nend.");
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_EQ(bad.Err, "Compile error at 2:12: Undeclared identifier: 'x'\n");
  TPsrun fail = RunPsrun("begin\n  WriteMsg('before');\n  raise Exception.Create('stop here');\nend.");
  EXPECT_EQ(fail.Exit, 2);
  EXPECT_EQ(fail.Out, "before\n");
  EXPECT_EQ(fail.Err, "Runtime error at 3:3: Exception: stop here\n");
}

}  // namespace
