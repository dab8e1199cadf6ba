// POSIX backend of the clock and the environment.
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "rtl/posix/errno_posix.h"
#include "rtl/system.h"

namespace SystemServices {

void CurrentTime(int64_t& unixSeconds, int& microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  unixSeconds = tv.tv_sec;
  microseconds = static_cast<int>(tv.tv_usec);
}

bool LocalTime(int64_t unixSeconds, TLocalTime& local) {
  time_t secs = static_cast<time_t>(unixSeconds);
  struct tm lt;
  if (!localtime_r(&secs, &lt)) return false;
  local.Year = lt.tm_year + 1900;
  local.Month = lt.tm_mon + 1;
  local.Day = lt.tm_mday;
  local.Hour = lt.tm_hour;
  local.Minute = lt.tm_min;
  local.Second = lt.tm_sec > 59 ? 59 : lt.tm_sec;  // a leap second shows as :59
  return true;
}

std::optional<std::string> FindEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string GetEnvironment(const char* name) { return FindEnvironment(name).value_or(std::string()); }

int LastRuntimeError() {
  // A failure that left no number still failed: ERROR_OPEN_FAILED.
  return errno ? WindowsErrorFromErrno(errno) : 110;
}

// Windows codes mean nothing to this system: the table of syserror.cpp has their texts.
std::string ErrorText(int) { return std::string(); }

}  // namespace SystemServices
