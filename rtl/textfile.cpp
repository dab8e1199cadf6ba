// Whole-file reads and atomic writes, and text in its encoding with byte-order marks.
#include "rtl/textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "rtl/sysutils.h"

namespace {

[[noreturn]] void CreateError(StringView path, int err) {
  throw EFCreateError(u"Cannot create file \"%s\". %s", {path, SysErrorMessage(err)});
}

// Permission bits a new file gets from the process's umask, read without changing it.
mode_t DefaultFileMode() {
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

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string PathToNative(StringView path) { return StringToUtf8(path); }

std::string ReadFileBytes(StringView path) {
  std::string native = PathToNative(path);
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0) throw EFOpenError(u"Cannot open file \"%s\". %s", {path, SysErrorMessage(errno)});
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      throw EFOpenError(u"Cannot open file \"%s\". %s", {path, SysErrorMessage(err)});
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

void WriteFileBytes(StringView path, std::string_view bytes) {
  std::string target = PathToNative(path);
  if (target.empty()) CreateError(path, ENOENT);
  // Write through a link to the file it names, so the link survives.
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved)) target = resolved;
  }
  mode_t mode = DefaultFileMode();
  bool exists = false;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) CreateError(path, EISDIR);
    // A file without its owner-write bit is read-only, also for root.
    if (!(st.st_mode & S_IWUSR)) CreateError(path, EACCES);
    mode = st.st_mode & 07777;
    exists = true;
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + name + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) CreateError(path, errno);
  int err = 0;
  if (!WriteAll(fd, bytes)) err = errno;
  // The replacement keeps the old file's owner and group where we may set them (a
  // server reading a group-readable file must still read it).
  if (!err && exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  if (!err && fchmod(fd, mode) != 0) err = errno;
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    unlink(temp.c_str());
    CreateError(path, err);
  }
}

TDecodedText DecodeText(std::string_view bytes, int ansiCodePage) {
  TDecodedText r;
  auto starts = [&](const char* bom, size_t n) { return bytes.size() >= n && std::memcmp(bytes.data(), bom, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) {
    r.Encoding = TTextEncoding::teUtf8;
    r.HasBOM = true;
    r.Text = Utf8ToString(bytes.substr(3));
  } else if (starts("\xFF\xFE", 2)) {
    r.Encoding = TTextEncoding::teUtf16LE;
    r.HasBOM = true;
    r.Text = AnsiToString(bytes.substr(2), 1200);
  } else if (starts("\xFE\xFF", 2)) {
    r.Encoding = TTextEncoding::teUtf16BE;
    r.HasBOM = true;
    r.Text = AnsiToString(bytes.substr(2), 1201);
  } else {
    r.Encoding = TTextEncoding::teAnsi;
    r.Text = AnsiToString(bytes, ansiCodePage);
  }
  return r;
}

std::string EncodeText(StringView text, TTextEncoding encoding, bool withBOM, int ansiCodePage) {
  const char* bom = "";
  std::string body;
  switch (encoding) {
    case TTextEncoding::teUtf8: bom = "\xEF\xBB\xBF"; body = StringToUtf8(text); break;
    case TTextEncoding::teUtf16LE: bom = "\xFF\xFE"; body = StringToAnsi(text, 1200); break;
    case TTextEncoding::teUtf16BE: bom = "\xFE\xFF"; body = StringToAnsi(text, 1201); break;
    default: return StringToAnsi(text, ansiCodePage);
  }
  if (!withBOM) return body;
  std::string r(bom);
  r.append(body);
  return r;
}
