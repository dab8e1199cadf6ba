// Portable part of system information: the last error and its text, thread ids, the
// operating-system family, the code page and start-up.
#include "platform/sysinfo.h"

#include <atomic>

#include "platform/prefix.h"
#include "platform/windows.h"
#include "rtl/system.h"

namespace {

thread_local DWORD gLastError = 0;
std::atomic<DWORD> gNextThreadId{1};

int CodePageProvider() { return static_cast<int>(GetACP()); }

// Installed while the library loads, so conversions use our code page from the start.
const bool gProviderInstalled = (SetAnsiCodePageProvider(&CodePageProvider), true);

struct TErrorText {
  DWORD Code;
  const char16_t* Text;
};

// Texts for the codes the layer sets with their Windows meaning.
constexpr TErrorText kWindowsErrors[] = {
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DEPENDENT_SERVICES_RUNNING,
     u"A stop control has been sent to a service that other running services are dependent on."},
    {ERROR_INVALID_SERVICE_CONTROL, u"The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     u"The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_NO_THREAD, u"A thread could not be created for the service."},
    {ERROR_SERVICE_DATABASE_LOCKED, u"The service database is locked."},
    {ERROR_SERVICE_ALREADY_RUNNING, u"An instance of the service is already running."},
    {ERROR_INVALID_SERVICE_ACCOUNT,
     u"The account name is invalid or does not exist, or the password is invalid for the account name specified."},
    {ERROR_SERVICE_DISABLED,
     u"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, u"The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, u"The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, u"The service has not been started."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, u"The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, u"The specified service already exists."},
    {ERROR_INVALID_WINDOW_HANDLE, u"Invalid window handle."},
};

}  // namespace

void PlatformInit() {
  (void)gProviderInstalled;
  SetAnsiCodePageProvider(&CodePageProvider);
  FormatSettings() = TFormatSettings();  // Czech regional settings
  if (MainThreadId() == 0) SetMainThread();
}

int Win32Platform() {
  if (SameText(Utf8ToString(SystemServices::GetEnvironment("INSTKIT_OS_FAMILY")), u"9x")) return VER_PLATFORM_WIN32_WINDOWS;
  return VER_PLATFORM_WIN32_NT;
}

bool IsNTFamily() { return Win32Platform() == VER_PLATFORM_WIN32_NT; }

UINT GetACP() {
  int32_t value = 0;
  if (TryStrToInt(Trim(Utf8ToString(SystemServices::GetEnvironment("INSTKIT_ACP"))), value) && value > 0)
    return static_cast<UINT>(value);
  return 1250;
}

DWORD GetLastError() { return gLastError; }
void SetLastError(DWORD code) { gLastError = code; }

String SystemErrorMessage(DWORD code) {
  for (const TErrorText& e : kWindowsErrors)
    if (e.Code == code) return e.Text;
  return SysErrorMessage(static_cast<int>(code));
}

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(DWORD code, const String& extra) {
  if (code == 0) throw EOSError(0, u"A call to an OS function failed", extra);
  throw EOSError(static_cast<int>(code), SystemErrorMessage(code), extra);
}

DWORD GetCurrentThreadId() {
  thread_local DWORD id = gNextThreadId.fetch_add(1);
  return id;
}

String GetSystemDirectory() {
  String path = PrefixPath(u"system32");
  if (!DirectoryExists(path)) ForceDirectories(path);
  return path;
}

namespace {

// Copies text into a Windows-style buffer: the length on success, the needed size (with
// the NUL) when the buffer is too small.
UINT CopyToBuffer(const String& text, char16_t* buffer, UINT size) {
  if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return static_cast<UINT>(text.size());
}

}  // namespace

UINT GetSystemDirectory(char16_t* buffer, UINT size) {
  return CopyToBuffer(GetSystemDirectory(), buffer, size);
}

String GetTempPath() {
  const std::string tmp = SystemServices::GetEnvironment("TMPDIR");
  String dir = !tmp.empty() ? Utf8ToString(tmp) : String(u"/tmp");
  return IncludeTrailingPathDelimiter(dir);
}

DWORD GetTempPath(DWORD size, char16_t* buffer) { return CopyToBuffer(GetTempPath(), buffer, size); }
