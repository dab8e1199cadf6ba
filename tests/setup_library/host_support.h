// Helpers of the tests that act as a host: a private prefix per test, running programs
// with their standard streams captured, building a simulated Firebird installation, and
// removing every process a test left running.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/setup_library/instkit_loader.h"
#include "tests/support/test_support.h"

inline std::string SourceDir() { return SourcePath(""); }

// Command lines of every process whose command line mentions the text (this process
// excluded).
inline std::vector<pid_t> ProcessesMentioning(const std::string& text) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    // A process may end between the listing and the read: it mentions nothing then.
    std::string cmd;
    try {
      cmd = ReadFileBytes("/proc/" + std::string(e->d_name) + "/cmdline");
    } catch (const std::exception&) {
      continue;
    }
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(text) != std::string::npos) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// Ends every process started from below the folder: TERM first, so the stand-ins clean
// up after themselves, KILL for what remains.
inline void KillProcessesUnder(const std::string& dir) {
  for (int round = 0; round < 50; ++round) {
    const auto pids = ProcessesMentioning(dir);
    if (pids.empty()) return;
    for (pid_t pid : pids) kill(pid, round < 30 ? SIGTERM : SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A fresh $INSTKIT_PREFIX for one test; everything started under it dies with it.
class TTempPrefix {
 public:
  TTempPrefix() : FFolder("instkit-setup-test") { setenv("INSTKIT_PREFIX", FFolder.Dir().c_str(), 1); }
  ~TTempPrefix() {
    KillProcessesUnder(FFolder.Dir());
    unsetenv("INSTKIT_PREFIX");
  }
  const std::string& Dir() const { return FFolder.Dir(); }

 private:
  TTempFolder FFolder;
};

struct TRunResult {
  int ExitCode = -1;
  std::string Output;
};

// Runs a program with the given standard input (closed after writing it) and captures its
// standard output.
inline TRunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = std::string()) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  TRunResult result;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.Output.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Builds a simulated installation in DEST with scripts/make-fb-install.sh; answers its root.
inline std::string MakeFbInstall(const std::string& dest, const std::string& options = std::string()) {
  const std::string cmd = "INSTKIT_BINARY_DIR='" + BinaryDir() + "' sh '" + SourceDir() +
                          "/scripts/make-fb-install.sh' '" + dest + "' " + options + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-fb-install.sh failed: " + cmd);
  return dest;
}
