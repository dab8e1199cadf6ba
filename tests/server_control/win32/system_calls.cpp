// Processes by program folder through the tool-help snapshot, and file attributes.
#include "tests/server_control/win32/system_calls.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwctype>
#include <functional>
#include <string>

namespace {

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Calls visit with an open handle (terminate and query rights) of every process whose
// program lies below dir; answers how many there were.
int ForEachProcessBelow(const String& dir, const std::function<void(HANDLE)>& visit) {
  std::wstring prefix = Lower(std::wstring(dir.begin(), dir.end()));
  if (!prefix.empty() && prefix.back() != L'\\') prefix += L'\\';
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    if (QueryFullProcessImageNameW(process, 0, image, &size) && Lower(std::wstring(image, size)).starts_with(prefix)) {
      ++count;
      if (visit) visit(process);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

int CountProcessesBelow(const String& dir) { return ForEachProcessBelow(dir, nullptr); }

void EndProcessesBelow(const String& dir) {
  // a guardian may start a server between two rounds: a few rounds end both
  for (int round = 0; round < 10; ++round) {
    if (ForEachProcessBelow(dir, [](HANDLE process) {
          TerminateProcess(process, 1);
          WaitForSingleObject(process, 5000);
        }) == 0)
      return;
  }
}

bool SetReadOnlyAttribute(const String& path, bool readOnly) {
  const std::wstring wide(path.begin(), path.end());
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD wanted = readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(wide.c_str(), wanted) != 0;
}
