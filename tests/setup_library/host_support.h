// Helpers of the tests that act as a host: running programs with their standard streams
// captured, and building a simulated Firebird installation.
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

#include "tests/support/instkit_loader.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/test_support.h"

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
