// POSIX file services: whole-file reads, atomic replacement, locks, the owner-write rule,
// exclusive opens and copies.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/backend.h"
#include "platform/files.h"
#include "platform/sysinfo.h"

namespace platform_backend {

namespace {

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WritableByOwnerAndUs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!(st.st_mode & S_IWUSR)) return false;
  return access(path.c_str(), W_OK) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& data, bool& exists) {
  data.clear();
  exists = true;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    exists = errno != ENOENT;
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

int WriteFileAtomic(const std::string& path, const std::string& data) {
  mode_t mode = 0644;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  static std::atomic<unsigned> counter{0};
  std::string temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  if (!WriteAll(fd, data.data(), data.size()) || fsync(fd) != 0 || fchmod(fd, mode) != 0)
    error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) unlink(temp.c_str());
  return error;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

int MakeDirectories(const std::string& path) {
  if (path.empty()) return 0;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool PathWritableOrCreatable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return WritableByOwnerAndUs(path);
  // Missing: creatable when the nearest existing directory above it is writable.
  std::string dir = DirOf(path);
  while (stat(dir.c_str(), &st) != 0) {
    if (dir == "/" || dir == ".") return false;
    dir = DirOf(dir);
  }
  return S_ISDIR(st.st_mode) && WritableByOwnerAndUs(dir);
}

TFileLock::TFileLock(const std::string& path) {
  int dirError = MakeDirectories(DirOf(path));
  if (dirError) {
    FError = dirError;
    return;
  }
  FFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (FFd < 0) {
    FError = errno;
    return;
  }
  while (flock(FFd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    FError = errno;
    close(FFd);
    FFd = -1;
    return;
  }
}

TFileLock::~TFileLock() {
  if (FFd >= 0) close(FFd);  // closing releases the flock
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int CurrentErrno() { return errno; }

}  // namespace platform_backend

bool IsPathWritable(StringView path) {
  std::string p = StringToUtf8(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) && access(p.c_str(), W_OK) == 0;
}

TExclusiveFile::~TExclusiveFile() { Close(); }

bool TExclusiveFile::Open(StringView path) {
  Close();
  std::string p = StringToUtf8(path);
  if (!IsPathWritable(path)) {
    SetLastError(access(p.c_str(), F_OK) == 0 ? EACCES : ENOENT);
    return false;
  }
  int fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(errno));
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    close(fd);
    return false;
  }
  FFd = fd;
  return true;
}

void TExclusiveFile::Close() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

BOOL CopyFile(const char16_t* existingFileName, const char16_t* newFileName, BOOL failIfExists) {
  std::string source = StringToUtf8(existingFileName ? existingFileName : u"");
  std::string target = StringToUtf8(newFileName ? newFileName : u"");
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(static_cast<DWORD>(errno));
    return FALSE;
  }
  struct stat st;
  fstat(in, &st);
  // An existing read-only target refuses the copy, as on Windows.
  struct stat targetStat;
  if (stat(target.c_str(), &targetStat) == 0 && !(targetStat.st_mode & S_IWUSR)) {
    close(in);
    SetLastError(EACCES);
    return FALSE;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  int out = open(target.c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    SetLastError(static_cast<DWORD>(errno));
    close(in);
    return FALSE;
  }
  char buffer[65536];
  int error = 0;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if (!platform_backend::WriteAll(out, buffer, static_cast<size_t>(n))) {
      error = errno;
      break;
    }
  }
  close(in);
  if (close(out) != 0 && !error) error = errno;
  if (error) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributes(const char16_t* fileName) {
  std::string p = StringToUtf8(fileName ? fileName : u"");
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

String CreatePrivateDirectory(StringView parent, StringView prefix) {
  std::string pattern = StringToUtf8(ExcludeTrailingPathDelimiter(parent)) + "/" + StringToUtf8(prefix) + "XXXXXX";
  if (!mkdtemp(pattern.data())) RaiseLastOSError(static_cast<DWORD>(errno), Utf8ToString(pattern));
  // mkdtemp makes it 0700; the server's account needs to pass through.
  if (chmod(pattern.c_str(), 0711) != 0) {
    int error = errno;
    rmdir(pattern.c_str());
    RaiseLastOSError(static_cast<DWORD>(error), Utf8ToString(pattern));
  }
  return Utf8ToString(pattern);
}

bool GrantReadToEveryone(StringView path) {
  std::string p = StringToUtf8(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {  // the server would read whatever it points at
    SetLastError(ELOOP);
    return false;
  }
  if (chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0711 : 0644) != 0) {
    SetLastError(static_cast<DWORD>(errno));
    return false;
  }
  return true;
}

namespace {

bool RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT;
  // A folder we may not enter (0500 after a failed extraction, say) is opened up first.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), st.st_mode | S_IRWXU);
  bool ok = true;
  for (const std::string& name : platform_backend::ListDirectory(path)) ok = RemoveTree(path + "/" + name) && ok;
  return (rmdir(path.c_str()) == 0 || errno == ENOENT) && ok;
}

}  // namespace

bool RemoveDirectoryTree(StringView path) {
  std::string p = StringToUtf8(ExcludeTrailingPathDelimiter(path));
  if (p.empty() || p == "/") return false;
  return RemoveTree(p);
}
