// POSIX system information: clocks, memory, process id, working and temporary directories.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/sysinfo.h"
#include "rtl/system.h"

namespace platform {

uint64_t TotalPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

DWORD GetTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);
}

void Sleep(DWORD milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

namespace {

std::atomic<DWORD> gNextThreadId{1};

}  // namespace

DWORD GetCurrentThreadId() {
  thread_local DWORD id = gNextThreadId.fetch_add(1);
  return id;
}

String GetCurrentDirectoryW() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return String();
  return Utf8ToString(buffer);
}

// $TMPDIR or /tmp.
String GetTempPathW() {
  const std::string tmp = SystemServices::GetEnvironment("TMPDIR");
  String dir = !tmp.empty() ? Utf8ToString(tmp) : String(u"/tmp");
  return IncludeTrailingPathDelimiter(dir);
}

}  // namespace platform
