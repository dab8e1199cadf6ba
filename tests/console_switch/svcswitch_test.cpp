// svcswitch as a user runs it: its arguments, its lines on standard output, the wait for
// Enter after a failure, and the exit code that is always 0.
#include <gtest/gtest.h>

#include <poll.h>

#include "server_control/uServerConfig.h"
#include "tests/setup_library/host_support.h"

namespace {

const std::string kNotInstalled = "Firebird Registry Entries not found!\r\nCheck if Firebird is installed!\n";

class Svcswitch : public ::testing::Test {
 protected:
  TRunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BinaryDir() + "/bin/svcswitch"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, "\n");
  }
  TTempPrefix Prefix;
};

struct TArgsCase {
  const char* Name;
  std::vector<std::string> Args;
  bool Installed;
  std::string Output;
};

TEST_F(Svcswitch, ReportsWrongArgumentsAndMissingFirebird) {
  const TArgsCase cases[] = {
      {"no argument", {}, false, "Invalid param count - 0\n"},
      {"two arguments", {"start", "now"}, false, "Invalid param count - 2\n"},
      {"unknown word without Firebird", {"restart"}, false, kNotInstalled},
      {"stop without Firebird", {"stop"}, false, kNotInstalled},
      {"unknown word", {"restart"}, true, "Invalid parameter \"restart\"\n"},
      {"stop with nothing running", {"STOP"}, true, "Stopping server\n"},
  };
  bool installed = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Installed && !installed) {
      MakeFbInstall(Prefix.Dir() + "/fb", "--register");
      installed = true;
    }
    const TRunResult r = Run(c.Args);
    EXPECT_EQ(r.Output, c.Output);
    EXPECT_EQ(r.ExitCode, 0);
  }
}

TEST_F(Svcswitch, WaitsForEnterAfterAFailure) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]), close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl((BinaryDir() + "/bin/svcswitch").c_str(), "svcswitch", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended without waiting for Enter";
  ASSERT_EQ(write(in[1], "\n", 1), 1);
  close(in[1]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Svcswitch, StartsAndStopsInTheRegisteredMode) {
  // The tools register both services, the guardian starting automatically.
  MakeFbInstall(Prefix.Dir() + "/fb", "--register");
  TRunResult r = Run({"START"});
  EXPECT_EQ(r.Output, "Starting server\n");
  {
    TFBServerConfig config;
    config.Init();
    EXPECT_TRUE(config.IsGuardRunningSvc());
    EXPECT_TRUE(config.IsServerRunningSvc());
    EXPECT_FALSE(config.IsServerRunning());
  }
  r = Run({"stop"});
  EXPECT_EQ(r.Output, "Stopping server\n");
  TFBServerConfig config;
  config.Init();
  EXPECT_FALSE(config.IsGuardRunningSvc());
  EXPECT_FALSE(config.IsServerRunningSvc());
}

}  // namespace
