// POSIX processes: fork and exec with the execvp-style shell fallback, exit-status
// mapping, waits, reaping, detached launches.
//
// The program is searched in PATH when it holds no '/'. A file the kernel refuses as an
// executable format (ENOEXEC) runs through /bin/sh, as execvp does, so a PE file whose
// first line is a shell command runs as that script. Exit status 0..255 reads as a signed
// 8-bit number (255 -> -1); death by signal N reads as -N (TerminateProcess sends SIGKILL:
// -9). Quiet and detached children get /dev/null as standard streams; a detached one runs
// in a session of its own. TerminateProcessById sends SIGTERM. Children inherit the
// environment with INSTKIT_PREFIX set to this process's prefix.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/emulation/prefix.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "rtl/posix/errno_posix.h"

extern char** environ;

namespace platform {

namespace {

// The errno of a failed call, as the Windows code callers read.
void SetLastErrno(int error) { SetLastError(static_cast<DWORD>(WindowsErrorFromErrno(error))); }

// ---- Process objects ----

struct TProcessObject {
  pid_t Pid = 0;
  std::mutex Lock;
  bool Reaped = false;
  DWORD ExitCode = 0;

  ~TProcessObject() {
    if (Reaped) return;
    // Closed while the child runs: someone still has to collect it.
    pid_t pid = Pid;
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

struct TProcessHandle {
  std::shared_ptr<TProcessObject> Process;
};

std::mutex gHandlesLock;
std::set<TProcessHandle*> gHandles;

std::shared_ptr<TProcessObject> FromHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(gHandlesLock);
  auto* h = static_cast<TProcessHandle*>(handle);
  if (!h || !gHandles.count(h)) return nullptr;
  return h->Process;
}

HANDLE NewHandle(const std::shared_ptr<TProcessObject>& process) {
  auto* h = new TProcessHandle{process};
  std::lock_guard<std::mutex> guard(gHandlesLock);
  gHandles.insert(h);
  return h;
}

DWORD DecodeStatus(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(static_cast<int32_t>(static_cast<int8_t>(WEXITSTATUS(status))));
  if (WIFSIGNALED(status)) return static_cast<DWORD>(-static_cast<int32_t>(WTERMSIG(status)));
  return static_cast<DWORD>(-1);
}

// Collects the child when it has ended; true when it has.
bool Poll(TProcessObject& p) {
  std::lock_guard<std::mutex> guard(p.Lock);
  if (p.Reaped) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(p.Pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  p.Reaped = true;
  p.ExitCode = r == p.Pid ? DecodeStatus(status) : static_cast<DWORD>(-1);
  return true;
}

// ---- Spawning ----

// Everything the child needs, prepared before fork (only async-signal-safe calls after it).
struct TSpawnPlan {
  std::string Program;  // resolved path
  std::vector<std::string> Args;
  std::vector<std::string> Env;
  std::string Directory;
  bool NullStreams = false;
  bool Detached = false;
  int StdIn = -1;   // when set: the child's standard input
  int StdOut = -1;  // when set: the child's standard output and error

  std::vector<char*> Argv, ShArgv, Envp;
  void Freeze() {
    for (auto& a : Args) Argv.push_back(a.data());
    Argv.push_back(nullptr);
    static char sh[] = "/bin/sh";
    ShArgv.push_back(sh);
    ShArgv.push_back(Program.data());
    for (size_t i = 1; i < Args.size(); ++i) ShArgv.push_back(Args[i].data());
    ShArgv.push_back(nullptr);
    for (auto& e : Env) Envp.push_back(e.data());
    Envp.push_back(nullptr);
  }
};

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "INSTKIT_PREFIX=", 15) != 0) env.emplace_back(*e);
  env.push_back("INSTKIT_PREFIX=" + StringToUtf8(PrefixDir()));
  return env;
}

// The program path: as given when it holds a '/', else the first executable in PATH.
// 0 or the errno.
int ResolveProgram(const std::string& name, std::string& path) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) {
    // Relative to our directory, not the child's, as CreateProcess resolves it.
    if (name[0] == '/') {
      path = name;
    } else {
      char cwd[PATH_MAX];
      path = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + name : name;
    }
    return 0;
  }
  const char* envPath = std::getenv("PATH");
  std::string dirs = envPath && *envPath ? envPath : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      path = candidate;
      return 0;
    }
    if (errno == EACCES && access(candidate.c_str(), F_OK) == 0) error = EACCES;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return error;
}

// Reports from the children travel as whole records (one write each, so never interleaved).
enum : int32_t { kReportPid = 1, kReportErrno = 2 };
struct TReport {
  int32_t Tag;
  int32_t Value;
};

void Report(int fd, int32_t tag, int32_t value) {
  TReport r{tag, value};
  ssize_t n;
  do {
    n = write(fd, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
}

[[noreturn]] void ExecChild(TSpawnPlan& plan, int errorFd) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) signal(sig, SIG_DFL);
  // Windows children inherit no handles: only the standard streams stay open.
  if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != errorFd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (!plan.Directory.empty() && chdir(plan.Directory.c_str()) != 0) {
    Report(errorFd, kReportErrno, errno);
    _exit(127);
  }
  if (plan.StdIn >= 0 && plan.StdOut >= 0) {
    dup2(plan.StdIn, 0);
    dup2(plan.StdOut, 1);
    dup2(plan.StdOut, 2);
  }
  if (plan.NullStreams) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
  }
  execve(plan.Program.c_str(), plan.Argv.data(), plan.Envp.data());
  if (errno == ENOEXEC) execve("/bin/sh", plan.ShArgv.data(), plan.Envp.data());
  Report(errorFd, kReportErrno, errno);
  _exit(127);
}

// Starts the plan; answers the child's pid, or 0 with the errno in error. A detached child
// is a grandchild in its own session; the intermediate child is collected here.
pid_t Spawn(TSpawnPlan& plan, int& error) {
  error = 0;
  plan.Freeze();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return 0;
  }
  pid_t child = fork();
  if (child < 0) {
    error = errno == EAGAIN ? ENOMEM : errno;  // out of processes, not a lock
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  if (child == 0) {
    close(fds[0]);
    if (!plan.Detached) ExecChild(plan, fds[1]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) ExecChild(plan, fds[1]);
    if (grandchild < 0)
      Report(fds[1], kReportErrno, errno);
    else
      Report(fds[1], kReportPid, grandchild);
    _exit(0);
  }
  close(fds[1]);
  pid_t pid = plan.Detached ? 0 : child;
  for (;;) {
    TReport r;
    ssize_t n = read(fds[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.Tag == kReportPid) pid = r.Value;
    if (r.Tag == kReportErrno) error = r.Value;
  }
  close(fds[0]);
  if (plan.Detached || error) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (error) return 0;
  if (!pid) error = ECHILD;
  return pid;
}

// Fills a plan from a Windows command line; 0 or the errno.
int PlanFromCommandLine(StringView commandLine, StringView directory, TSpawnPlan& plan) {
  std::vector<String> args = CommandLineToArgv(commandLine);
  if (args.empty()) return ENOENT;
  for (const String& a : args) plan.Args.push_back(StringToUtf8(a));
  plan.Directory = StringToUtf8(directory);
  plan.Env = ChildEnvironment();
  return ResolveProgram(plan.Args[0], plan.Program);
}

}  // namespace

BOOL CreateProcessW(const char16_t* applicationName, const char16_t* commandLine, BOOL /*inheritHandles*/,
                   DWORD creationFlags, const char16_t* currentDirectory, const STARTUPINFOW* /*startupInfo*/,
                   PROCESS_INFORMATION* processInformation) {
  TSpawnPlan plan;
  String line = commandLine ? String(commandLine) : String();
  if (applicationName && *applicationName) {
    // The program is named apart; the command line still supplies argv[0] and the rest.
    if (line.empty()) line = QuoteCommandLineArg(applicationName);
  }
  int error = PlanFromCommandLine(line, currentDirectory ? StringView(currentDirectory) : StringView(), plan);
  if (applicationName && *applicationName && !plan.Args.empty()) {
    error = ResolveProgram(StringToUtf8(applicationName), plan.Program);
  }
  if (error) {
    SetLastErrno(error);
    return FALSE;
  }
  plan.NullStreams = (creationFlags & CREATE_NO_WINDOW) != 0;
  pid_t pid = Spawn(plan, error);
  if (!pid) {
    SetLastErrno(error);
    return FALSE;
  }
  auto process = std::make_shared<TProcessObject>();
  process->Pid = pid;
  if (processInformation) {
    processInformation->hProcess = NewHandle(process);
    processInformation->hThread = NewHandle(process);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
  auto process = FromHandle(handle);
  if (!process || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = Poll(*process) ? process->ExitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto process = FromHandle(handle);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  DWORD start = GetTickCount();
  DWORD pause = 1;
  for (;;) {
    if (Poll(*process)) return WAIT_OBJECT_0;
    DWORD elapsed = GetTickCount() - start;
    if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
    DWORD slice = pause;
    if (milliseconds != INFINITE && milliseconds - elapsed < slice) slice = milliseconds - elapsed;
    Sleep(slice);
    if (pause < 10) pause *= 2;
  }
}

BOOL TerminateProcess(HANDLE handle, UINT /*exitCode*/) {
  auto process = FromHandle(handle);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(process->Lock);
  if (!process->Reaped && kill(process->Pid, SIGKILL) != 0) {
    SetLastErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  TProcessHandle* h = static_cast<TProcessHandle*>(handle);
  {
    std::lock_guard<std::mutex> guard(gHandlesLock);
    if (!h || !gHandles.erase(h)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (h->Process) Poll(*h->Process);
  delete h;
  return TRUE;
}

DWORD SpawnDetached(StringView commandLine, StringView currentDirectory) {
  TSpawnPlan plan;
  int error = PlanFromCommandLine(commandLine, currentDirectory, plan);
  if (error) {
    SetLastErrno(error);
    return 0;
  }
  plan.NullStreams = true;
  plan.Detached = true;
  pid_t pid = Spawn(plan, error);
  if (!pid) {
    SetLastErrno(error);
    return 0;
  }
  return static_cast<DWORD>(pid);
}

intptr_t ShellExecuteW(HWND /*owner*/, const char16_t* operation, const char16_t* file,
                      const char16_t* parameters, const char16_t* directory, int /*showCmd*/) {
  if (operation && *operation && String(operation) != u"open") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SE_ERR_NOASSOC;
  }
  String line = QuoteCommandLineArg(file ? file : u"");
  if (parameters && *parameters) line += u' ' + String(parameters);
  if (SpawnDetached(line, directory ? StringView(directory) : StringView())) return 42;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    default: return SE_ERR_NOASSOC;
  }
}

bool ProcessAlive(DWORD pid) {
  if (pid == 0 || pid > 0x7FFFFFFF) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; it only waits to be collected.
  std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return true;
  buffer[n] = 0;
  const char* paren = std::strrchr(buffer, ')');
  return !(paren && paren[1] == ' ' && (paren[2] == 'Z' || paren[2] == 'X'));
}

bool TerminateProcessById(DWORD pid) {
  if (pid == 0 || pid > 0x7FFFFFFF) return false;
  return kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

// ---- Piped processes ----

struct TPipedProcess::TState {
  pid_t Pid = 0;
  int Input = -1;   // our end of the child's standard input (a socket: no SIGPIPE on send)
  int Output = -1;  // our end of the child's merged output
  bool Reaped = false;
  DWORD ExitCode = 0;
};

TPipedProcess::TPipedProcess() : FState(std::make_unique<TState>()) {}

TPipedProcess::~TPipedProcess() {
  CloseInput();
  if (FState->Pid && !FState->Reaped) {
    kill(FState->Pid, SIGKILL);
    Wait();
  }
  if (FState->Output >= 0) close(FState->Output);
}

bool TPipedProcess::Start(const std::vector<String>& args, const std::vector<String>& environment,
                          StringView currentDirectory) {
  if (FState->Pid || args.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  TSpawnPlan plan;
  for (const String& a : args) plan.Args.push_back(StringToUtf8(a));
  plan.Directory = StringToUtf8(currentDirectory);
  plan.Env = ChildEnvironment();
  for (const String& setting : environment) {
    std::string e = StringToUtf8(setting);
    const size_t equals = e.find('=');
    const std::string name = e.substr(0, equals) + "=";
    std::erase_if(plan.Env, [&](const std::string& old) { return old.compare(0, name.size(), name) == 0; });
    if (equals != std::string::npos) plan.Env.push_back(e);  // "NAME" alone: the child goes without it
  }
  int error = ResolveProgram(plan.Args[0], plan.Program);
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (!error && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) error = errno;
  if (!error && pipe2(output, O_CLOEXEC) != 0) error = errno;
  pid_t pid = 0;
  if (!error) {
    plan.StdIn = input[1];
    plan.StdOut = output[1];
    pid = Spawn(plan, error);
  }
  for (int fd : {input[1], output[1]})
    if (fd >= 0) close(fd);
  if (!pid) {
    for (int fd : {input[0], output[0]})
      if (fd >= 0) close(fd);
    SetLastErrno(error ? error : ECHILD);
    return false;
  }
  shutdown(input[0], SHUT_RD);
  FState->Pid = pid;
  FState->Input = input[0];
  FState->Output = output[0];
  return true;
}

bool TPipedProcess::WriteInput(std::string_view data) {
  while (!data.empty()) {
    if (FState->Input < 0) return false;
    ssize_t n = send(FState->Input, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void TPipedProcess::CloseInput() {
  if (FState->Input >= 0) close(FState->Input);
  FState->Input = -1;
}

ptrdiff_t TPipedProcess::ReadOutput(char* buffer, size_t size) {
  if (FState->Output < 0) return 0;
  for (;;) {
    ssize_t n = read(FState->Output, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

DWORD TPipedProcess::Wait() {
  if (!FState->Pid) return static_cast<DWORD>(-1);
  if (!FState->Reaped) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(FState->Pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    FState->Reaped = true;
    FState->ExitCode = r == FState->Pid ? DecodeStatus(status) : static_cast<DWORD>(-1);
  }
  return FState->ExitCode;
}

void TPipedProcess::Kill() {
  if (FState->Pid && !FState->Reaped) kill(FState->Pid, SIGKILL);
}

DWORD TPipedProcess::ProcessId() const { return static_cast<DWORD>(FState->Pid); }

}  // namespace platform
