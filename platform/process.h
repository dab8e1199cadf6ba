// Processes: creation from a Windows command line, exit codes, waits, shell launch.
//
// Command lines split by the Windows rules (CommandLineToArgv); the first token is the
// program, searched in PATH when it has no '/', else taken relative to this process's
// directory (not the child's). A file the kernel refuses as an executable
// format (ENOEXEC) runs through /bin/sh, as execvp does, so a PE file whose first line is
// a shell command runs as that script. Exit status 0..255 reads as a signed 8-bit number
// (255 -> -1, as a DWORD 0xFFFFFFFF); death by signal N reads as -N. Children inherit the
// environment with INSTKIT_PREFIX set to this process's prefix. Every child is reaped: a
// process handle closed while the child runs hands it to a reaper, so no zombies remain.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"
#include "rtl/ustring.h"

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

constexpr DWORD STARTF_USESHOWWINDOW = 0x01;
constexpr DWORD STARTF_FORCEONFEEDBACK = 0x40;
constexpr DWORD CREATE_NEW_CONSOLE = 0x10;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;

struct STARTUPINFO {
  DWORD cb = sizeof(STARTUPINFO);
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;  // accepted and ignored: there is no console window to show
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;  // a second handle of the same process
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// Windows rules: blanks and tabs separate arguments outside quotes; '"' toggles quoting
// ("" inside quotes is a literal quote); 2n backslashes before a quote give n backslashes
// and the quote acts, 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. The first token (the program) ends at the first blank outside quotes and keeps
// its backslashes. An empty line gives an empty list.
std::vector<String> CommandLineToArgv(StringView commandLine);
// Quotes one argument so that CommandLineToArgv gives it back unchanged.
String QuoteCommandLineArg(StringView arg);

// applicationName null: the program is the first token of commandLine. currentDirectory
// null: this process's. inheritHandles is ignored (only the standard streams are
// inherited); CREATE_NO_WINDOW puts them on /dev/null. On failure (program missing, not
// executable, directory missing) answers FALSE with the errno as last error; the child
// never runs.
BOOL CreateProcess(const char16_t* applicationName, const char16_t* commandLine,
                   BOOL inheritHandles, DWORD creationFlags,
                   const char16_t* currentDirectory, const STARTUPINFO* startupInfo,
                   PROCESS_INFORMATION* processInformation);
// STILL_ACTIVE while the process runs, else its exit code as above.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// WAIT_OBJECT_0 when the process ended, WAIT_TIMEOUT after milliseconds (INFINITE: none).
DWORD WaitForSingleObject(HANDLE process, DWORD milliseconds);
BOOL TerminateProcess(HANDLE process, UINT exitCode);  // SIGKILL: the exit code reads -9
BOOL CloseHandle(HANDLE handle);

// Runs the command line and waits for it, standard streams inherited. Answers the exit
// code (signed, as above). A program that cannot start raises EOSError
// "System Error.  Code: %d.\r\n%s%s" with the errno and its text.
int32_t RunProcessAndWait(StringView commandLine, StringView currentDirectory = {});
// Same, with the standard streams on /dev/null.
int32_t RunProcessQuiet(StringView commandLine, StringView currentDirectory = {});

// Spawns file with params (a Windows-rules command-line tail) detached: own session,
// standard streams on /dev/null, working directory dir (empty: current), never reaped as
// our child. operation "open" or null. Answers a value above 32 on success; on failure
// ERROR_FILE_NOT_FOUND (2) for a missing program, SE_ERR_ACCESSDENIED (5) for one not
// executable, else 31 (no association), with the errno as last error.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;
intptr_t ShellExecute(HWND owner, const char16_t* operation, const char16_t* file,
                      const char16_t* parameters, const char16_t* directory, int showCmd);
// Spawns a whole command line detached as above; answers the pid, or 0 with the errno as
// last error. Used by the service manager.
DWORD SpawnDetached(StringView commandLine, StringView currentDirectory = {});

// Whether the process lives (and is not a zombie).
bool ProcessAlive(DWORD pid);
// Sends SIGTERM; false when the process does not exist.
bool TerminateProcessById(DWORD pid);

// A child process that reads its standard input from us and writes its standard output and
// error, merged, back to us (CreateProcess with STARTF_USESTDHANDLES over anonymous pipes).
// Arguments are passed as they are, never through a command line, so nothing in them is
// parsed again.
class TPipedProcess {
 public:
  TPipedProcess();
  ~TPipedProcess();  // a child still running is killed and collected
  TPipedProcess(const TPipedProcess&) = delete;
  TPipedProcess& operator=(const TPipedProcess&) = delete;

  // args[0] is the program (searched in PATH when it holds no '/'); environment holds extra
  // NAME=VALUE settings over ours, and NAME alone for a setting of ours the child must not
  // get. False with the errno as last error when it cannot start.
  bool Start(const std::vector<String>& args, const std::vector<String>& environment = {},
             StringView currentDirectory = {});
  // Writes all of data; false when the child no longer reads (no signal is raised).
  bool WriteInput(std::string_view data);
  void CloseInput();
  // Blocks until output arrives: the number of bytes, 0 at the end of the output, -1 on error.
  ptrdiff_t ReadOutput(char* buffer, size_t size);
  // Waits for the exit; the exit code as GetExitCodeProcess reads it.
  DWORD Wait();
  void Kill();
  DWORD ProcessId() const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};
