// Every error number the POSIX backends can meet reaches the user as the Windows code and
// text a Windows build would show in its place.
#include <gtest/gtest.h>

#include <cerrno>

#include "rtl/posix/errno_posix.h"
#include "rtl/sysutils.h"

namespace {

TEST(OSErrors, EachErrnoReadsAsItsWindowsCodeAndText) {
  struct TCase {
    int Errno;
    int Code;
    const char* Text;
  } cases[] = {
      {ENOENT, 2, "The system cannot find the file specified."},
      {EMFILE, 4, "The system cannot open the file."},
      {ENFILE, 4, "The system cannot open the file."},
      {EACCES, 5, "Access is denied."},
      {EPERM, 5, "Access is denied."},
      {EISDIR, 5, "Access is denied."},
      {EBADF, 6, "The handle is invalid."},
      {ENOTTY, 6, "The handle is invalid."},
      {ENOMEM, 8, "Not enough memory resources are available to process this command."},
      {EXDEV, 17, "The system cannot move the file to a different disk drive."},
      {EROFS, 19, "The media is write protected."},
      {ETXTBSY, 32, "The process cannot access the file because it is being used by another process."},
      {EWOULDBLOCK, 32, "The process cannot access the file because it is being used by another process."},
      {ENOTSUP, 50, "The request is not supported."},
      {EEXIST, 80, "The file exists."},
      {EINVAL, 87, "The parameter is incorrect."},
      {EPIPE, 109, "The pipe has been ended."},
      {ENOSPC, 112, "There is not enough space on the disk."},
      {ENOSYS, 120, "This function is not supported on this system."},
      {ECHILD, 128, "There are no child processes to wait for."},
      {ENOTEMPTY, 145, "The directory is not empty."},
      {EBUSY, 170, "The requested resource is in use."},
      {ENOEXEC, 193, "%1 is not a valid Win32 application."},
      {ENAMETOOLONG, 206, "The filename or extension is too long."},
      {EFBIG, 223, "The file size exceeds the limit allowed and cannot be saved."},
      {ENOTDIR, 267, "The directory name is invalid."},
      {EINTR, 995, "The I/O operation has been aborted because of either a thread exit or an application request."},
      {EIO, 1117, "The request could not be performed because of an I/O device error."},
      {EDQUOT, 1295, "The requested file operation failed because the storage quota was exceeded. To free up disk "
                     "space, move files to a different location or delete unnecessary files. For more information, "
                     "contact your system administrator."},
      {ETIMEDOUT, 1460, "This operation returned because the timeout period expired."},
      {ELOOP, 1921, "The name of the file cannot be resolved by the system."},
      {EHOSTDOWN, 31, "A device attached to the system is not functioning."},  // none of the above
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Errno);
    EXPECT_EQ(WindowsErrorFromErrno(c.Errno), c.Code);
    EXPECT_EQ(StringToUtf8(SysErrorMessage(WindowsErrorFromErrno(c.Errno))), c.Text);
  }
  EXPECT_EQ(WindowsErrorFromErrno(0), 0);
  EXPECT_EQ(StringToUtf8(SysErrorMessage(99999)), "Unknown error 99999");
}

}  // namespace
