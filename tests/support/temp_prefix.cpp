// A fresh prefix per test, and the end of every process a test left running below it.
#include "tests/support/temp_prefix.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

TTempPrefix::TTempPrefix(std::string_view tag, std::string_view subdir)
    : FFolder(tag), FPrefix(subdir.empty() ? FFolder.Dir() : FFolder.Path(subdir)) {
  if (!subdir.empty() && mkdir(FPrefix.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + FPrefix);
  setenv("INSTKIT_PREFIX", FPrefix.c_str(), 1);
}

TTempPrefix::~TTempPrefix() {
  KillProcessesUnder(FFolder.Dir());
  unsetenv("INSTKIT_PREFIX");
}

std::vector<pid_t> ProcessesMentioning(const std::string& text) {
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

void KillProcessesUnder(const std::string& dir) {
  for (int round = 0; round < 50; ++round) {
    const auto pids = ProcessesMentioning(dir);
    if (pids.empty()) return;
    for (pid_t pid : pids) kill(pid, round < 30 ? SIGTERM : SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
