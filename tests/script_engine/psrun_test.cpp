// psrun: output of WriteMsg, exit codes 0, 1 and 2, the message on standard error.
#include <gtest/gtest.h>

#include <cstdlib>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "script_test_util.h"

namespace {

struct TPsrun {
  int Exit;
  std::string Out, Err;
};

TPsrun RunPsrun(const std::string& source) {
  TTempFolder dir("psrun_test");
  const std::string script = dir.Write("s.pas", source);
#if defined(_WIN32)
  // cmd.exe takes the first and the last quote of the line away: the outer pair is its.
  const std::string cmd = "\"\"" + BinaryDir() + "/bin/psrun.exe\" \"" + script + "\" >\"" + dir.Path("out") +
                          "\" 2>\"" + dir.Path("err") + "\"\"";
  const int status = std::system(cmd.c_str());
#else
  const std::string cmd = "'" + BinaryDir() + "/bin/psrun' '" + script + "' >'" + dir.Path("out") + "' 2>'" +
                          dir.Path("err") + "'";
  const int st = std::system(cmd.c_str());
  const int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
  return TPsrun{status, ReadFileBytes(dir.Path("out")), ReadFileBytes(dir.Path("err"))};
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
