// Win32 file services with Windows meaning: the read-only attribute, opens without sharing,
// copies, and access lists for the database server's account.
#include <windows.h>
#include <aclapi.h>

#include <cstdlib>

#include "platform/backend.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "rtl/filesystem.h"
#include "rtl/win32/win32_util.h"

namespace platform {

namespace backend {

bool StdinIsTerminal() {
  ::DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace backend

namespace {

// Gives the trustee (a name: an account, a group, "EVERYONE") the rights on the path,
// keeping the rest of its access list. A link is refused: what it names would be opened up.
DWORD GrantRights(StringView path, wchar_t* trustee, DWORD fileRights, DWORD folderRights) {
  const String wide(path);
  const DWORD attributes = ::GetFileAttributesW(Win32::W(wide));
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_RESOLVE_FILENAME;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetNamedSecurityInfoW(Win32::W(wide), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  EXPLICIT_ACCESSW grant{};
  grant.grfAccessPermissions = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? folderRights : fileRights;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = NO_INHERITANCE;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  grant.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  grant.Trustee.ptstrName = trustee;
  PACL updated = nullptr;
  error = ::SetEntriesInAclW(1, &grant, dacl, &updated);
  if (error == ERROR_SUCCESS) {
    error = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(Win32::W(wide)), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, updated, nullptr);
    ::LocalFree(updated);
  }
  ::LocalFree(descriptor);
  return error;
}

}  // namespace

bool IsPathWritable(StringView path) { return FileSystem::IsWritable(StringToUtf8(path)); }

struct TExclusiveFile::THandle {
  HANDLE File;
};

TExclusiveFile::~TExclusiveFile() { Close(); }

bool TExclusiveFile::Open(StringView path) {
  Close();
  const std::string p = StringToUtf8(path);
  if (FileSystem::GetFileKind(p) == FileSystem::TFileKind::fkOther) {
    SetLastError(static_cast<DWORD>(FileSystem::fsErrNotRegularFile));
    return false;
  }
  HANDLE file = ::CreateFileW(Win32::W(String(path)), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetLastError(static_cast<DWORD>(Win32::LastError()));
    return false;
  }
  FHandle = new THandle{file};
  return true;
}

void TExclusiveFile::Close() {
  if (!FHandle) return;
  ::CloseHandle(FHandle->File);
  delete FHandle;
  FHandle = nullptr;
}

BOOL CopyFileW(const char16_t* existingFileName, const char16_t* newFileName, BOOL failIfExists) {
  const std::string source = StringToUtf8(existingFileName ? existingFileName : u"");
  const std::string target = StringToUtf8(newFileName ? newFileName : u"");
  if (int error = FileSystem::CopyFile(source, target, failIfExists != FALSE)) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(const char16_t* fileName) {
  const DWORD attributes = ::GetFileAttributesW(Win32::W(fileName ? fileName : u""));
  if (attributes == INVALID_FILE_ATTRIBUTES) SetLastError(static_cast<DWORD>(Win32::LastError()));
  return attributes;
}

String CreatePrivateDirectory(StringView parent, StringView prefix) {
  std::string path;
  const std::string parentDir = StringToUtf8(ExcludeTrailingPathDelimiter(parent));
  if (int error = FileSystem::CreatePrivateDirectory(parentDir, StringToUtf8(prefix), path))
    RaiseLastOSError(static_cast<DWORD>(error), Utf8ToString(parentDir));
  return Utf8ToString(path);
}

// The server's account (SYSTEM, or the administrators) has full rights in a private folder
// already; other users still may only pass through.
String CreateServerWorkDirectory(StringView parent, StringView prefix) { return CreatePrivateDirectory(parent, prefix); }

bool GrantReadToEveryone(StringView path) {
  if (int error = FileSystem::GrantReadToEveryone(StringToUtf8(path))) {
    SetLastError(static_cast<DWORD>(error));
    return false;
  }
  return true;
}

// The server runs as SYSTEM unless $INSTKIT_SERVER_ACCOUNT names the account it runs as.
bool GrantReadToServerAccount(StringView path) {
  const wchar_t* configured = _wgetenv(L"INSTKIT_SERVER_ACCOUNT");
  std::wstring account = configured && *configured ? configured : L"SYSTEM";
  const DWORD error = GrantRights(path, account.data(), FILE_GENERIC_READ, FILE_TRAVERSE | SYNCHRONIZE);
  if (error != ERROR_SUCCESS) SetLastError(error);
  return error == ERROR_SUCCESS;
}

bool RemoveDirectoryTree(StringView path) {
  const std::string p = StringToUtf8(ExcludeTrailingPathDelimiter(path));
  if (p.empty() || p.back() == ':' || p == "\\") return false;
  return FileSystem::RemoveTree(p) == 0;
}

}  // namespace platform
