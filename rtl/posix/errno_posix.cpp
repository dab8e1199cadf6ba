// errno values as the Windows error codes a Windows build would have met in their place.
#include "rtl/posix/errno_posix.h"

#include <cerrno>

namespace {

struct TErrnoCode {
  int Errno;
  int Code;
};

constexpr TErrnoCode kErrnoCodes[] = {
    {ENOENT, 2},         // ERROR_FILE_NOT_FOUND
    {EMFILE, 4},         // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},
    {EACCES, 5},         // ERROR_ACCESS_DENIED
    {EPERM, 5},
    {EISDIR, 5},         // a folder opened as a file
    {EBADF, 6},          // ERROR_INVALID_HANDLE
    {ENOTTY, 6},         // not a console
    {ENOMEM, 8},         // ERROR_NOT_ENOUGH_MEMORY
    {EXDEV, 17},         // ERROR_NOT_SAME_DEVICE
    {EROFS, 19},         // ERROR_WRITE_PROTECT
    {ETXTBSY, 32},       // ERROR_SHARING_VIOLATION
    {EWOULDBLOCK, 32},   // a lock held by another process
    {ENOTSUP, 50},       // ERROR_NOT_SUPPORTED
    {EOPNOTSUPP, 50},
    {EEXIST, 80},        // ERROR_FILE_EXISTS
    {EINVAL, 87},        // ERROR_INVALID_PARAMETER
    {EPIPE, 109},        // ERROR_BROKEN_PIPE
    {ENOSPC, 112},       // ERROR_DISK_FULL
    {ENOSYS, 120},       // ERROR_CALL_NOT_IMPLEMENTED
    {ECHILD, 128},       // ERROR_WAIT_NO_CHILDREN
    {ENOTEMPTY, 145},    // ERROR_DIR_NOT_EMPTY
    {EBUSY, 170},        // ERROR_BUSY
    {ENOEXEC, 193},      // ERROR_BAD_EXE_FORMAT
    {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
    {EFBIG, 223},        // ERROR_FILE_TOO_LARGE
    {ENOTDIR, 267},      // ERROR_DIRECTORY
    {EINTR, 995},        // ERROR_OPERATION_ABORTED
    {EIO, 1117},         // ERROR_IO_DEVICE
    {EDQUOT, 1295},      // ERROR_DISK_QUOTA_EXCEEDED
    {ETIMEDOUT, 1460},   // ERROR_TIMEOUT
    {ELOOP, 1921},       // ERROR_CANT_RESOLVE_FILENAME
};

}  // namespace

int WindowsErrorFromErrno(int error) {
  if (error == 0) return 0;
  for (const TErrnoCode& e : kErrnoCodes)
    if (e.Errno == error) return e.Code;
  return 31;  // ERROR_GEN_FAILURE
}
