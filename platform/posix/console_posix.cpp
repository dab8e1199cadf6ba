// POSIX console modes over termios: echo and canonical (line) input.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/console.h"
#include "platform/sysinfo.h"
#include "rtl/posix/errno_posix.h"

namespace platform {

namespace {

// Standard handles carry the descriptor plus one, so that none of them is null.
int DescriptorOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1; }

}  // namespace

HANDLE GetStdHandle(DWORD stdHandle) {
  int fd;
  switch (stdHandle) {
    case STD_INPUT_HANDLE: fd = STDIN_FILENO; break;
    case STD_OUTPUT_HANDLE: fd = STDOUT_FILENO; break;
    case STD_ERROR_HANDLE: fd = STDERR_FILENO; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd + 1));
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
  struct termios t;
  if (!console || tcgetattr(DescriptorOf(console), &t) != 0) {
    SetLastError(console ? static_cast<DWORD>(WindowsErrorFromErrno(errno)) : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD m = 0;
  if (t.c_lflag & ECHO) m |= ENABLE_ECHO_INPUT;
  if (t.c_lflag & ICANON) m |= ENABLE_LINE_INPUT;
  if (mode) *mode = m;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  struct termios t;
  const int fd = DescriptorOf(console);
  if (!console || tcgetattr(fd, &t) != 0) {
    SetLastError(console ? static_cast<DWORD>(WindowsErrorFromErrno(errno)) : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t.c_lflag = (mode & ENABLE_ECHO_INPUT) ? (t.c_lflag | ECHO) : (t.c_lflag & ~static_cast<tcflag_t>(ECHO));
  t.c_lflag = (mode & ENABLE_LINE_INPUT) ? (t.c_lflag | ICANON) : (t.c_lflag & ~static_cast<tcflag_t>(ICANON));
  if (tcsetattr(fd, TCSAFLUSH, &t) != 0) {
    SetLastError(static_cast<DWORD>(WindowsErrorFromErrno(errno)));
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
