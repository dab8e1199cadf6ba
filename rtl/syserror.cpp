// The one table of system error texts: Windows' own English messages for the Windows error
// codes every layer speaks (the backends translate their own numbers into them), and the
// texts of the file-system unit's own errors.
#include "rtl/filesystem.h"
#include "rtl/sysutils.h"
#include "rtl/system.h"

namespace {

struct TErrorText {
  int Code;
  const char16_t* Text;
};

constexpr TErrorText kErrorTexts[] = {
    {0, u"The operation completed successfully."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {17, u"The system cannot move the file to a different disk drive."},
    {19, u"The media is write protected."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {50, u"The request is not supported."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {110, u"The system cannot open the device or file specified."},
    {112, u"There is not enough space on the disk."},
    {120, u"This function is not supported on this system."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {128, u"There are no child processes to wait for."},
    {145, u"The directory is not empty."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {193, u"%1 is not a valid Win32 application."},
    {206, u"The filename or extension is too long."},
    {223, u"The file size exceeds the limit allowed and cannot be saved."},
    {267, u"The directory name is invalid."},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {1051, u"A stop control has been sent to a service that other running services are dependent on."},
    {1052, u"The requested control is not valid for this service."},
    {1053, u"The service did not respond to the start or control request in a timely fashion."},
    {1054, u"A thread could not be created for the service."},
    {1055, u"The service database is locked."},
    {1056, u"An instance of the service is already running."},
    {1057, u"The account name is invalid or does not exist, or the password is invalid for the account name "
           u"specified."},
    {1058, u"The service cannot be started, either because it is disabled or because it has no enabled devices "
           u"associated with it."},
    {1060, u"The specified service does not exist as an installed service."},
    {1061, u"The service cannot accept control messages at this time."},
    {1062, u"The service has not been started."},
    {1072, u"The specified service has been marked for deletion."},
    {1073, u"The specified service already exists."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1295, u"The requested file operation failed because the storage quota was exceeded. To free up disk space, "
           u"move files to a different location or delete unnecessary files. For more information, contact your "
           u"system administrator."},
    {1400, u"Invalid window handle."},
    {1460, u"This operation returned because the timeout period expired."},
    {1921, u"The name of the file cannot be resolved by the system."},
    {FileSystem::fsErrNotRegularFile, u"Not a regular file"},
    {FileSystem::fsErrFileTooLarge, u"File too large"},
};

}  // namespace

String RuntimeErrorMessage() { return SysErrorMessage(SystemServices::LastRuntimeError()); }

String SysErrorMessage(int errorCode) {
  // Where the system has texts of its own (Windows), they are in the user's language.
  if (errorCode > 0) {
    const std::string own = SystemServices::ErrorText(errorCode);
    if (!own.empty()) return Utf8ToString(own);
  }
  for (const TErrorText& e : kErrorTexts)
    if (e.Code == errorCode) return e.Text;
  return Format(u"Unknown error %d", {errorCode});
}
