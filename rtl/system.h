// The clock and the environment, the two other things the runtime asks of the operating
// system. Portable contract; rtl/posix/ and rtl/win32/ hold the backends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace SystemServices {

// Local calendar time, as the regional settings show it.
struct TLocalTime {
  int Year = 1970, Month = 1, Day = 1;
  int Hour = 0, Minute = 0, Second = 0;
};

// Seconds and microseconds since 1970-01-01 UTC.
void CurrentTime(int64_t& unixSeconds, int& microseconds);
// The local time of a moment; false when the system cannot tell.
bool LocalTime(int64_t unixSeconds, TLocalTime& local);

// The value of an environment variable; empty when it is unset.
std::string GetEnvironment(const char* name);
// The same, telling an unset variable (nullopt) from an empty one.
std::optional<std::string> FindEnvironment(const char* name);

// The Windows error code of the C runtime's last failure (errno), such as a file stream
// that would not open.
int LastRuntimeError();
// The system's own text for a Windows error code, in its language (UTF-8, no trailing line
// break); empty where the system has none, and the runtime's table speaks instead.
std::string ErrorText(int code);

}  // namespace SystemServices
