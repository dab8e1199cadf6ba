// Win32 backend of the file-system unit: the wide file calls, their error codes kept as
// they are. The read-only attribute refuses writing (a folder's is the shell's and refuses
// nothing, as on Windows). A replacement is written to a temporary file beside the target,
// flushed (FlushFileBuffers), given the old file's attributes and access list, and moved
// over the target with MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
// Private folders get an access list of their own: the owner, SYSTEM and the
// administrators in full, everyone else may only pass through.
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <climits>
#include <cstring>

#include "rtl/filesystem.h"
#include "rtl/win32/win32_util.h"

namespace Win32 {

std::wstring RandomNameCharacters(size_t count) {
  static const wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1;
  std::wstring name(count, L'0');
  std::string random(count, '\0');
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(random.data()), static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // Without the generator the name is still unique, only guessable: creation never
    // reuses an existing name.
    ULONGLONG seed = GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 32);
    for (char& c : random) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      c = static_cast<char>(seed >> 56);
    }
  }
  for (size_t i = 0; i < count; ++i) name[i] = kAlphabet[static_cast<unsigned char>(random[i]) % kAlphabetSize];
  return name;
}

}  // namespace Win32

namespace FileSystem {

namespace {

using Win32::LastError;
using Win32::S;
using Win32::THandle;
using Win32::W;
using Win32::WidePath;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the root of a path: "C:\", "C:", "\\server\share\", "\" or nothing.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t pos = 2;
    for (int part = 0; part < 2 && pos < path.size(); ++part) {
      while (pos < path.size() && !IsSeparator(path[pos])) ++pos;
      if (pos < path.size()) ++pos;
    }
    return pos;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

size_t LastSeparator(const std::string& path) {
  const size_t pos = path.find_last_of("\\/");
  return pos == std::string::npos || pos < RootLength(path) ? std::string::npos : pos;
}

std::string DirOf(const std::string& path) {
  const size_t root = RootLength(path);
  const size_t pos = LastSeparator(path);
  if (pos == std::string::npos) return root ? path.substr(0, root) : std::string(".");
  return pos < root ? path.substr(0, root) : path.substr(0, pos == 0 ? 1 : pos);
}

std::string NameOf(const std::string& path) {
  const size_t pos = path.find_last_of("\\/:");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// What a path names, links followed: opened for its attributes only, so a device or a
// pipe is told apart from a file without being read.
struct TExamined {
  int Error = 0;  // ERROR_FILE_NOT_FOUND and the like when nothing can be opened there
  bool Directory = false;
  bool Regular = false;
  DWORD Attributes = 0;
};

TExamined Examine(const std::string& path) {
  TExamined r;
  if (path.empty()) {
    r.Error = ERROR_FILE_NOT_FOUND;
    return r;
  }
  THandle h(CreateFileW(W(WidePath(path)), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) {
    r.Error = LastError();
    return r;
  }
  if (GetFileType(h.Get()) != FILE_TYPE_DISK) return r;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.Get(), &info)) {
    r.Error = LastError();
    return r;
  }
  r.Attributes = info.dwFileAttributes;
  r.Directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  r.Regular = !r.Directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  return r;
}

// 0 for a regular file; a folder is refused as a file open would refuse it.
int KindError(const TExamined& e) {
  if (e.Error) return e.Error;
  if (e.Regular) return 0;
  return e.Directory ? ERROR_ACCESS_DENIED : fsErrNotRegularFile;
}

bool MissingError(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool WriteAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Opens a regular file for reading; others may read, write or delete it meanwhile.
int OpenRegularForReading(const std::string& path, THandle& h, uint64_t& size) {
  if (int error = KindError(Examine(path))) return error;
  h.Reset(CreateFileW(W(WidePath(path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return LastError();
  // The path may have changed between the look and the open.
  if (GetFileType(h.Get()) != FILE_TYPE_DISK) return fsErrNotRegularFile;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(h.Get(), &length)) return LastError();
  size = static_cast<uint64_t>(length.QuadPart);
  return 0;
}

// The SID of this process's user in SDDL's text form; empty when it cannot be read.
String CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return String();
  THandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return String();
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return String();
  const String sid = S(text);
  LocalFree(text);
  return sid;
}

}  // namespace

TFileKind GetFileKind(const std::string& path) {
  const TExamined e = Examine(path);
  if (e.Error) return TFileKind::fkMissing;
  if (e.Regular) return TFileKind::fkRegular;
  return e.Directory ? TFileKind::fkDirectory : TFileKind::fkOther;
}

int ReadFile(const std::string& path, std::string& data, size_t limit) {
  data.clear();
  THandle h;
  uint64_t size = 0;
  if (int error = OpenRegularForReading(path, h, size)) return error;
  if (size > limit) return fsErrFileTooLarge;
  // Straight into the result in the size the file has; it may grow or shrink meanwhile.
  data.resize(static_cast<size_t>(size));
  size_t got = 0;
  for (;;) {
    char piece[4096];
    const bool full = got == data.size();
    char* const into = full ? piece : data.data() + got;
    const size_t room = full ? sizeof piece : data.size() - got;
    DWORD n = 0;
    if (!::ReadFile(h.Get(), into, room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room), &n, nullptr)) {
      const int error = LastError();
      data.clear();
      return error;
    }
    if (n == 0) break;
    if (full) {
      if (n > limit - got) {
        data.clear();
        return fsErrFileTooLarge;
      }
      data.append(piece, n);
    }
    got += n;
  }
  data.resize(got);
  return 0;
}

struct TFileReplacement::TState {
  THandle Handle;  // the temporary file
  bool HadTarget = false;
  DWORD Attributes = 0;
};

TFileReplacement::TFileReplacement(const std::string& path) : FTarget(path), FState(std::make_unique<TState>()) {
  if (path.empty()) {
    FError = ERROR_FILE_NOT_FOUND;
    return;
  }
  // Write through a link to the file it names, so the link survives.
  const DWORD own = GetFileAttributesW(W(WidePath(FTarget)));
  if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
    THandle h(CreateFileW(W(WidePath(FTarget)), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    wchar_t resolved[32768];
    const DWORD n = h.Valid() ? GetFinalPathNameByHandleW(h.Get(), resolved, 32768, FILE_NAME_NORMALIZED) : 0;
    if (n > 0 && n < 32768) {
      String text = S(resolved, n);
      if (text.rfind(u"\\\\?\\UNC\\", 0) == 0)
        text = u"\\\\" + text.substr(8);
      else if (text.rfind(u"\\\\?\\", 0) == 0)
        text = text.substr(4);
      FTarget = StringToUtf8(text);
    }
  }
  const TExamined e = Examine(FTarget);
  if (!e.Error) {
    if ((FError = KindError(e))) return;
    if (e.Attributes & FILE_ATTRIBUTE_READONLY) {
      FError = ERROR_ACCESS_DENIED;
      return;
    }
    FState->HadTarget = true;
    FState->Attributes = e.Attributes;
  } else if (!MissingError(e.Error)) {
    FError = e.Error;
    return;
  }
  const std::string dir = DirOf(FTarget);
  const std::string stem = (dir.empty() || IsSeparator(dir.back()) ? dir : dir + "\\") + "." + NameOf(FTarget) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = stem + StringToUtf8(Win32::S(Win32::RandomNameCharacters(6).c_str()));
    FState->Handle.Reset(CreateFileW(W(WidePath(temp)), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (FState->Handle.Valid()) {
      FTemp = temp;
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  FError = LastError();
}

TFileReplacement::~TFileReplacement() {
  FState->Handle.Reset();
  if (!FTemp.empty()) DeleteFileW(W(WidePath(FTemp)));
}

int TFileReplacement::Write(std::string_view data) {
  if (FError) return FError;
  if (!WriteAll(FState->Handle.Get(), data.data(), data.size())) return FError = LastError();
  return 0;
}

int TFileReplacement::Commit() {
  if (FError) return FError;
  if (FState->HadTarget) {
    // The old file's access list, as the owner and mode are kept elsewhere; where it
    // cannot be read or set, the folder's inherited one stands.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(W(WidePath(FTarget)), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      GetSecurityDescriptorControl(descriptor, &control, &revision);
      const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION;
      SetSecurityInfo(FState->Handle.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                      nullptr, dacl, nullptr);
      LocalFree(descriptor);
    }
  }
  if (!FlushFileBuffers(FState->Handle.Get())) FError = LastError();
  FState->Handle.Reset();
  if (FError) return FError;
  const DWORD keep = FState->Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (keep) SetFileAttributesW(W(WidePath(FTemp)), keep);
  if (!MoveFileExW(W(WidePath(FTemp)), W(WidePath(FTarget)), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FError = LastError();  // the destructor removes the temporary file
  FTemp.clear();
  return 0;
}

int ReplaceFile(const std::string& path, std::string_view data) {
  TFileReplacement replacement(path);
  replacement.Write(data);
  return replacement.Commit();
}

int RemoveFile(const std::string& path) {
  if (DeleteFileW(W(WidePath(path)))) return 0;
  const int error = LastError();
  return MissingError(error) ? 0 : error;
}

int CreateDirectories(const std::string& path) {
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  const size_t root = RootLength(path);
  for (size_t pos = root; pos <= path.size(); ++pos) {
    if (pos < path.size() && !IsSeparator(path[pos])) continue;
    const std::string partial = path.substr(0, pos);
    if (partial.size() <= root) continue;
    if (!CreateDirectoryW(W(WidePath(partial)), nullptr)) {
      const int error = LastError();
      // An existing folder is what we wanted; anything else in the way is an error.
      if (GetFileKind(partial) != TFileKind::fkDirectory) {
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return ERROR_DIRECTORY;
        return error;
      }
    }
  }
  return GetFileKind(path) == TFileKind::fkDirectory ? 0 : ERROR_DIRECTORY;
}

int CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  if (int error = KindError(Examine(source))) return error;
  const TExamined existing = Examine(target);
  if (!existing.Error) {
    if (failIfExists) return ERROR_FILE_EXISTS;
    if (int error = KindError(existing)) return error;
    if (existing.Attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  }
  if (!CopyFileW(W(WidePath(source)), W(WidePath(target)), failIfExists)) return LastError();
  return 0;
}

bool IsWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(W(WidePath(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!directory && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
  // Whether the access list lets us write: asked by opening for writing, which changes
  // nothing. A file another process holds without sharing is writable all the same.
  THandle h(CreateFileW(W(WidePath(path)), directory ? FILE_ADD_FILE : FILE_WRITE_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h.Valid() || GetLastError() == ERROR_SHARING_VIOLATION;
}

bool IsWritableOrCreatable(const std::string& path) {
  if (GetFileAttributesW(W(WidePath(path))) != INVALID_FILE_ATTRIBUTES) return IsWritable(path);
  std::string dir = DirOf(path);
  while (GetFileAttributesW(W(WidePath(dir))) == INVALID_FILE_ATTRIBUTES) {
    const std::string up = DirOf(dir);
    if (up == dir) return false;
    dir = up;
  }
  return GetFileKind(dir) == TFileKind::fkDirectory && IsWritable(dir);
}

int GetFileInfo(const std::string& path, TFileInfo& info) {
  info = TFileInfo();
  const DWORD attributes = GetFileAttributesW(W(WidePath(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  info.IsLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.IsDirectory = !info.IsLink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.IsRegular = !info.IsLink && !info.IsDirectory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.OwnerWritable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  return 0;
}

int CreatePrivateDirectory(const std::string& parent, const std::string& prefix, std::string& path) {
  const String user = CurrentUserSid();
  const String sddl = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" + (user.empty() ? String() : u"(A;OICI;FA;;;" + user + u")") +
                      u"(A;;0x100020;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(W(sddl), SDDL_REVISION_1, &descriptor, nullptr))
    return LastError();
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const std::string stem = (parent.empty() || IsSeparator(parent.back()) ? parent : parent + "\\") + prefix;
  int error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
    const std::string candidate = stem + StringToUtf8(S(Win32::RandomNameCharacters(6).c_str()));
    if (CreateDirectoryW(W(WidePath(candidate)), &attributes)) {
      path = candidate;
      error = 0;
    } else {
      error = LastError();
    }
  }
  LocalFree(descriptor);
  return error;
}

int GrantReadToEveryone(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(W(WidePath(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_RESOLVE_FILENAME;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  String wide = WidePath(path);
  DWORD error = GetNamedSecurityInfoW(W(wide), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return static_cast<int>(error);
  // A folder: pass through, not list.
  wchar_t everyone[] = L"EVERYONE";
  EXPLICIT_ACCESSW grant{};
  grant.grfAccessPermissions = directory ? (FILE_TRAVERSE | SYNCHRONIZE) : FILE_GENERIC_READ;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = NO_INHERITANCE;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  grant.Trustee.ptstrName = everyone;
  PACL updated = nullptr;
  error = SetEntriesInAclW(1, &grant, dacl, &updated);
  if (error == ERROR_SUCCESS) {
    error = SetNamedSecurityInfoW(W(wide.data()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  updated, nullptr);
    LocalFree(updated);
  }
  LocalFree(descriptor);
  return static_cast<int>(error);
}

int RemoveTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(W(WidePath(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int error = LastError();
    return MissingError(error) ? 0 : error;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(W(WidePath(path)), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return RemoveFile(path);
  int error = 0;
  // A link to a folder goes as a link: what it points at stays.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    for (const std::string& name : ListDirectory(path))
      if (int e = RemoveTree(path + "\\" + name); e && !error) error = e;
  }
  if (!RemoveDirectoryW(W(WidePath(path)))) {
    const int e = LastError();
    if (!MissingError(e) && !error) error = e;
  }
  return error;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  const std::string pattern = (path.empty() || IsSeparator(path.back()) ? path : path + "\\") + "*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(W(WidePath(pattern)), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const String name = S(found.cFileName);
    if (name != u"." && name != u"..") names.push_back(StringToUtf8(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

TFileLock::TFileLock(const std::string& path) {
  if (int error = CreateDirectories(DirOf(path))) {
    FError = error;
    return;
  }
  const TExamined e = Examine(path);
  if (!e.Error && !e.Regular) {
    FError = KindError(e);
    return;
  }
  THandle h(CreateFileW(W(WidePath(path)), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    FError = LastError();
    return;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    FError = LastError();
    return;
  }
  FHandle = reinterpret_cast<intptr_t>(h.Release());
}

TFileLock::~TFileLock() {
  // Closing releases the lock.
  if (FHandle != -1) CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

}  // namespace FileSystem
