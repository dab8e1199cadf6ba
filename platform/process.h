// Processes: creation from a Windows command line, exit codes, waits, shell launch.
//
// Command lines split by the Windows rules (CommandLineToArgv); the first token is the
// program, searched in the path when it names no folder, else taken relative to this
// process's directory (not the child's). Exit codes are 32-bit values; a tool's
// "exit 255" reads as -1 (0xFFFFFFFF) and a process the system ended reads negative. No
// ended child is left behind: a process handle closed while the child runs hands it to
// the backend to collect. The backend's header comment says how its system's programs,
// exit statuses and signals map onto this.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"
#include "rtl/ustring.h"

namespace platform {

#ifndef STILL_ACTIVE
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

constexpr DWORD STARTF_USESHOWWINDOW = 0x01;
constexpr DWORD STARTF_FORCEONFEEDBACK = 0x40;
constexpr DWORD CREATE_NEW_CONSOLE = 0x10;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
#endif

struct STARTUPINFOW {
  DWORD cb = sizeof(STARTUPINFOW);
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
// inherited); CREATE_NO_WINDOW gives the child none. On failure (program missing, not
// executable, directory missing) answers FALSE with the last error set; the child
// never runs.
BOOL CreateProcessW(const char16_t* applicationName, const char16_t* commandLine,
                   BOOL inheritHandles, DWORD creationFlags,
                   const char16_t* currentDirectory, const STARTUPINFOW* startupInfo,
                   PROCESS_INFORMATION* processInformation);
// STILL_ACTIVE while the process runs, else its exit code as above.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// WAIT_OBJECT_0 when the process ended, WAIT_TIMEOUT after milliseconds (INFINITE: none).
DWORD WaitForSingleObject(HANDLE process, DWORD milliseconds);
BOOL TerminateProcess(HANDLE process, UINT exitCode);  // ended at once; the exit code is the system's
BOOL CloseHandle(HANDLE handle);

// Runs the command line and waits for it, standard streams inherited. Answers the exit
// code (signed, as above). A program that cannot start raises EOSError
// "System Error.  Code: %d.\r\n%s%s" with the error code and its text.
int32_t RunProcessAndWait(StringView commandLine, StringView currentDirectory = {});
// Same, with no standard streams for the child.
int32_t RunProcessQuiet(StringView commandLine, StringView currentDirectory = {});

// Spawns file with params (a Windows-rules command-line tail) detached: apart from this
// process, without standard streams, working directory dir (empty: current), never
// collected as our child. operation "open" or null. Answers a value above 32 on success; on failure
// ERROR_FILE_NOT_FOUND (2) for a missing program, SE_ERR_ACCESSDENIED (5) for one not
// executable, else 31 (no association), with the last error set.
#ifndef SE_ERR_FNF
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;
#endif
intptr_t ShellExecuteW(HWND owner, const char16_t* operation, const char16_t* file,
                      const char16_t* parameters, const char16_t* directory, int showCmd);
// Spawns a whole command line detached as above; answers the process id, or 0 with the last
// error set. Used by the service manager.
DWORD SpawnDetached(StringView commandLine, StringView currentDirectory = {});

// Whether the process lives (and has not merely ended unseen).
bool ProcessAlive(DWORD pid);
// Asks the process to end, as a service stop or a WM_CLOSE does; false when it does not
// exist.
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

  // args[0] is the program (searched as above); environment holds extra NAME=VALUE
  // settings over ours, and NAME alone for a setting of ours the child must not get. False
  // with the last error set when it cannot start.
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

}  // namespace platform
