// POSIX backend of the file-system unit: the system calls and their error mapping. A file
// or folder whose owner-write bit is clear is read-only, also for root. A replacement keeps
// the old file's permission bits, owner and group (a new file: 0666 less the umask); new
// folders get 0777 less the umask; private folders 0700 opened to 0711, and what is opened
// up for every user 0644 (files) or 0711 (folders).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtl/filesystem.h"
#include "rtl/posix/errno_posix.h"

namespace FileSystem {

namespace {

// Every error leaves this unit as a Windows error code.
int Err(int error = errno) { return WindowsErrorFromErrno(error); }

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }
  // Closes now; 0 or the error of close.
  int Close() {
    int fd = FFd;
    FFd = -1;
    return fd >= 0 && close(fd) != 0 ? Err() : 0;
  }

 private:
  int FFd;
};

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int KindError(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? Err(EISDIR) : fsErrNotRegularFile;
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

// Permission bits a new file gets from the umask, read without changing it (changing it
// would race with other threads).
mode_t NewFileMode() {
  mode_t mask = 022;
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof(line), f)) {
      if (strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(strtoul(line + 6, nullptr, 8));
        break;
      }
    }
    fclose(f);
  }
  return 0666 & ~mask;
}

bool OwnerWritableAndAccessible(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) && access(path.c_str(), W_OK) == 0;
}

// Opens a regular file for reading without blocking on a FIFO or a device.
int OpenRegularForReading(const std::string& path, TFd& fd, struct stat& st) {
  if (stat(path.c_str(), &st) != 0) return Err();
  if (int error = KindError(st)) return error;
  fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) return Err();
  // The path may have changed between stat and open.
  if (fstat(fd.Get(), &st) != 0) return Err();
  if (int error = KindError(st)) return error;
  int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

}  // namespace

TFileKind GetFileKind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return TFileKind::fkMissing;
  if (S_ISREG(st.st_mode)) return TFileKind::fkRegular;
  if (S_ISDIR(st.st_mode)) return TFileKind::fkDirectory;
  return TFileKind::fkOther;
}

int ReadFile(const std::string& path, std::string& data, size_t limit) {
  data.clear();
  TFd fd;
  struct stat st;
  if (int error = OpenRegularForReading(path, fd, st)) return error;
  if (static_cast<uint64_t>(st.st_size) > limit) return fsErrFileTooLarge;
  // Straight into the result, in the size the file has; it may grow or shrink meanwhile.
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    // Once the buffer is full, more is read into a small piece first: growing the result
    // for a read that finds the end, as nearly every one does, would copy the whole file.
    char piece[4096];
    const bool full = got == data.size();
    char* const into = full ? piece : data.data() + got;
    const size_t room = full ? sizeof piece : data.size() - got;
    ssize_t n = read(fd.Get(), into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = Err();
      data.clear();
      return error;
    }
    if (n == 0) break;
    if (full) {
      if (static_cast<size_t>(n) > limit - got) {
        data.clear();
        return fsErrFileTooLarge;
      }
      data.append(piece, static_cast<size_t>(n));
    }
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return 0;
}

struct TFileReplacement::TState {
  int Handle = -1;  // the temporary file
  static constexpr size_t kWritebackStep = 1 << 20;  // written bytes sent on to the disk at a time
  size_t Written = 0, Flushed = 0;
  bool KeepOwner = false;
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;
};

TFileReplacement::TFileReplacement(const std::string& path) : FTarget(path), FState(std::make_unique<TState>()) {
  if (path.empty()) {
    FError = Err(ENOENT);
    return;
  }
  // Write through a link to the file it names, so the link survives.
  struct stat st;
  if (lstat(FTarget.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(FTarget.c_str(), resolved)) FTarget = resolved;
  }
  FState->Mode = NewFileMode();
  if (stat(FTarget.c_str(), &st) == 0) {
    if ((FError = KindError(st))) return;
    if (!(st.st_mode & S_IWUSR)) {
      FError = Err(EACCES);
      return;
    }
    FState->Mode = st.st_mode & 07777;
    // The replacement keeps the old file's owner and group where we may set them (a
    // server reading a group-readable file must still read it).
    FState->KeepOwner = st.st_uid != geteuid() || st.st_gid != getegid();
    FState->Owner = st.st_uid;
    FState->Group = st.st_gid;
  }
  const std::string dir = DirOf(FTarget);
  // The file is replaced in its folder: a read-only folder refuses it, also for root.
  struct stat dirStat;
  if (stat(dir.c_str(), &dirStat) == 0 && !(dirStat.st_mode & S_IWUSR)) {
    FError = Err(EACCES);
    return;
  }
  const size_t slash = FTarget.rfind('/');
  FTemp = dir + "/." + FTarget.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  FState->Handle = mkostemp(FTemp.data(), O_CLOEXEC);
  if (FState->Handle < 0) {
    FError = Err();
    FTemp.clear();
  }
}

TFileReplacement::~TFileReplacement() {
  if (FState->Handle >= 0) close(FState->Handle);
  if (!FTemp.empty()) unlink(FTemp.c_str());
}

int TFileReplacement::Write(std::string_view data) {
  if (FError) return FError;
  if (!WriteAll(FState->Handle, data.data(), data.size())) return FError = Err();
  FState->Written += data.size();
  // A large file starts on its way to the disk while the rest is still being made, so
  // that the flush before the rename has less left to wait for.
#ifdef SYNC_FILE_RANGE_WRITE  // Linux
  if (FState->Written - FState->Flushed >= TState::kWritebackStep) {
    (void)sync_file_range(FState->Handle, static_cast<off_t>(FState->Flushed),
                          static_cast<off_t>(FState->Written - FState->Flushed),
                          SYNC_FILE_RANGE_WRITE);
    FState->Flushed = FState->Written;
  }
#endif
  return 0;
}

int TFileReplacement::Commit() {
  if (FError) return FError;
  TFd fd(FState->Handle);
  FState->Handle = -1;
  if (FState->KeepOwner && fchown(fd.Get(), FState->Owner, FState->Group) != 0)
    (void)!fchown(fd.Get(), static_cast<uid_t>(-1), FState->Group);
  if (fchmod(fd.Get(), FState->Mode) != 0) FError = Err();
  if (!FError && fsync(fd.Get()) != 0) FError = Err();
  if (int closeError = fd.Close(); !FError) FError = closeError;
  if (!FError && rename(FTemp.c_str(), FTarget.c_str()) != 0) FError = Err();
  if (FError) return FError;  // the destructor removes the temporary file
  FTemp.clear();
  // The rename itself reaches the disk with the folder.
  TFd dirFd(open(DirOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) fsync(dirFd.Get());
  return 0;
}

int ReplaceFile(const std::string& path, std::string_view data) {
  TFileReplacement replacement(path);
  replacement.Write(data);
  return replacement.Commit();
}

int RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : Err(); }

int CreateDirectories(const std::string& path) {
  if (path.empty()) return Err(ENOENT);
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return Err();
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Err();
  return S_ISDIR(st.st_mode) ? 0 : Err(ENOTDIR);
}

int CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  TFd in;
  struct stat st;
  if (int error = OpenRegularForReading(source, in, st)) return error;
  struct stat targetStat;
  if (stat(target.c_str(), &targetStat) == 0) {
    if (failIfExists) return Err(EEXIST);
    if (int error = KindError(targetStat)) return error;
    if (!(targetStat.st_mode & S_IWUSR)) return Err(EACCES);
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  TFd out(open(target.c_str(), flags, st.st_mode & 0777));
  if (out.Get() < 0) return Err();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err();
    if (n == 0) break;
    if (!WriteAll(out.Get(), buffer, static_cast<size_t>(n))) return Err();
  }
  return out.Close();
}

bool IsWritable(const std::string& path) { return OwnerWritableAndAccessible(path); }

bool IsWritableOrCreatable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return OwnerWritableAndAccessible(path);
  std::string dir = DirOf(path);
  while (stat(dir.c_str(), &st) != 0) {
    if (dir == "/" || dir == ".") return false;
    dir = DirOf(dir);
  }
  return S_ISDIR(st.st_mode) && OwnerWritableAndAccessible(dir);
}

int GetFileInfo(const std::string& path, TFileInfo& info) {
  info = TFileInfo();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Err();
  info.IsLink = S_ISLNK(st.st_mode);
  info.IsDirectory = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.OwnerWritable = (st.st_mode & S_IWUSR) != 0;
  return 0;
}

int CreatePrivateDirectory(const std::string& parent, const std::string& prefix, std::string& path) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) return Err();
  // mkdtemp makes it 0700; the server's account needs to pass through.
  if (chmod(pattern.c_str(), 0711) != 0) {
    const int error = Err();
    rmdir(pattern.c_str());
    return error;
  }
  path = pattern;
  return 0;
}

int GrantReadToEveryone(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Err();
  if (S_ISLNK(st.st_mode)) return Err(ELOOP);
  return chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0711 : 0644) == 0 ? 0 : Err();
}

int RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : Err();
  if (!S_ISDIR(st.st_mode)) return RemoveFile(path);
  // A folder we may not enter (0500 after a failed extraction, say) is opened up first.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), st.st_mode | S_IRWXU);
  int error = 0;
  for (const std::string& name : ListDirectory(path))
    if (int e = RemoveTree(path + "/" + name); e && !error) error = e;
  if (rmdir(path.c_str()) != 0 && errno != ENOENT && !error) error = Err();
  return error;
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

TFileLock::TFileLock(const std::string& path) {
  if (int error = CreateDirectories(DirOf(path))) {
    FError = error;
    return;
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    FError = KindError(st);
    return;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    FError = Err();
    return;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    FError = Err();
    close(fd);
    return;
  }
  FHandle = fd;
}

TFileLock::~TFileLock() {
  if (FHandle != -1) close(static_cast<int>(FHandle));  // closing releases the lock
}

}  // namespace FileSystem
