// Running the installer-author programs of build/bin from their tests: exit code, standard
// output and error apart, given input; and under a terminal, for what a prompt shows.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct TToolRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// The program built beside the test (build*/bin).
inline std::string ToolPath(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

namespace tool_test_detail {
inline void ExecTool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}
inline int ExitCodeOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace tool_test_detail

// Standard input holds input and then ends.
inline TToolRun RunTool(const std::string& name, const std::vector<std::string>& args,
                        const std::string& input = std::string()) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  const std::string tool = ToolPath(name);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    tool_test_detail::ExecTool(tool, args);
  }
  close(in[0]), close(out[1]), close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  TToolRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.Out, &run.Err};
  int open = 2;
  while (open > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  run.ExitCode = tool_test_detail::ExitCodeOf(pid);
  return run;
}

// The program on a terminal of its own: once the terminal shows prompt, typed is typed
// (with Enter). Out is everything the terminal showed, echo included.
inline TToolRun RunToolOnTerminal(const std::string& name, const std::vector<std::string>& args,
                                  const std::string& prompt, const std::string& typed) {
  const std::string tool = ToolPath(name);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) tool_test_detail::ExecTool(tool, args);
  TToolRun run;
  bool answered = false;
  char buffer[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 120000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    run.Out.append(buffer, static_cast<size_t>(n));
    if (!answered && run.Out.find(prompt) != std::string::npos) {
      answered = true;
      const std::string line = typed + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  close(master);
  run.ExitCode = tool_test_detail::ExitCodeOf(pid);
  return run;
}
