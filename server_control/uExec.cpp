// Runs a tool as a child process and polls it, pumping the message queue meanwhile.
#include "server_control/uExec.h"

#include <cstdlib>

#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "server_control/uService.h"

using namespace platform;

namespace {

// The text up to the last delimiter when that is an existing directory, else ".". A
// leading quote (a quoted program path) is not part of the directory.
String WorkingDirectoryOf(const String& commandLine) {
  StringView text = commandLine;
  if (!text.empty() && text.front() == u'"') text.remove_prefix(1);
  String dir = ExtractFilePath(text);
  if (!dir.empty() && DirectoryExists(dir)) return dir;
  return u".";
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) std::exit(static_cast<int>(msg.wParam));
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

int32_t ExecAndWait(const String& commandLine, int showCmd) {
  STARTUPINFOW startupInfo;
  startupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  startupInfo.wShowWindow = static_cast<WORD>(showCmd);
  PROCESS_INFORMATION processInfo;
  String dir = WorkingDirectoryOf(commandLine);
  if (!CreateProcessW(nullptr, commandLine.c_str(), FALSE, NORMAL_PRIORITY_CLASS, dir.c_str(),
                     &startupInfo, &processInfo))
    RaiseLastOSError();

  struct THandles {
    PROCESS_INFORMATION& Info;
    ~THandles() {
      CloseHandle(Info.hThread);
      CloseHandle(Info.hProcess);
    }
  } handles{processInfo};

  DWORD exitCode = STILL_ACTIVE;
  do {
    Sleep(ServerControlTimings().ExecPollInterval);
    PumpMessages();
    if (!GetExitCodeProcess(processInfo.hProcess, &exitCode)) RaiseLastOSError();
  } while (exitCode == STILL_ACTIVE);
  return static_cast<int32_t>(exitCode);
}
