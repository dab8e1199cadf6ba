// Win32 backend of the clock, the environment and the system's error texts.
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "rtl/system.h"
#include "rtl/win32/win32_util.h"

namespace SystemServices {

namespace {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

}  // namespace

void CurrentTime(int64_t& unixSeconds, int& microseconds) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks =
      (static_cast<int64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) - kUnixEpochTicks;
  unixSeconds = ticks / 10000000;
  microseconds = static_cast<int>((ticks % 10000000) / 10);
}

bool LocalTime(int64_t unixSeconds, TLocalTime& local) {
  const int64_t ticks = unixSeconds * 10000000 + kUnixEpochTicks;
  if (ticks < 0) return false;
  FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utcTime, localTime;
  if (!FileTimeToSystemTime(&utc, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime))
    return false;
  local.Year = localTime.wYear;
  local.Month = localTime.wMonth;
  local.Day = localTime.wDay;
  local.Hour = localTime.wHour;
  local.Minute = localTime.wMinute;
  local.Second = localTime.wSecond;
  return true;
}

// The process's own environment block (not the C runtime's copy), so a value set with
// SetEnvironmentVariableW is seen at once.
std::optional<std::string> FindEnvironment(const char* name) {
  const String wideName = Utf8ToString(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // An empty value also answers 0: only the error code tells it from a missing one.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(Win32::W(wideName), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) return StringToUtf8(Win32::S(buffer.data(), n));
    buffer.resize(n);
  }
}

std::string GetEnvironment(const char* name) { return FindEnvironment(name).value_or(std::string()); }

int LastRuntimeError() {
  // The C runtime keeps the system's code of its last failed call beside errno; a failure
  // that left none still failed: ERROR_OPEN_FAILED.
  return _doserrno ? static_cast<int>(_doserrno) : 110;
}

std::string ErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text) return std::string();
  String message = Win32::S(text, n);
  LocalFree(text);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' '))
    message.pop_back();
  return StringToUtf8(message);
}

}  // namespace SystemServices
