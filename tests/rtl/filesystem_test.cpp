// The file rules every reader and writer of the project shares (registry, alias file, pid
// files, text files): only regular files, bounded reads, replacements that keep the old
// file whole on failure and keep its mode and owner, read-only files and folders.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <future>

#include "rtl/filesystem.h"
#include "rtl/sysutils.h"
#include "rtl/textfile.h"
#include "tests/rtl/rtl_test_util.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Runs body on another thread and fails the test instead of hanging for ever.
template <typename F>
void WithinSeconds(int seconds, F body) {
  auto done = std::async(std::launch::async, body);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(seconds)), std::future_status::ready) << "blocked";
  done.get();
}

#if !defined(_WIN32)
bool IsRoot() { return geteuid() == 0; }

// Things at a path that are not regular files; each made in the test's own folder.
struct TOddFile {
  const char* Name;
  bool NeedsRoot;
  void (*Make)(const std::string& path);
};

const TOddFile kOddFiles[] = {
    {"a FIFO", false, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    {"a link to a FIFO", false,
     [](const std::string& p) {
       ASSERT_EQ(mkfifo((p + ".fifo").c_str(), 0644), 0);
       ASSERT_EQ(symlink((p + ".fifo").c_str(), p.c_str()), 0);
     }},
    // A zero device of our own, so nothing outside the test's folder is at risk.
    {"a link to a device node", true,
     [](const std::string& p) {
       ASSERT_EQ(mknod((p + ".dev").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
       ASSERT_EQ(symlink((p + ".dev").c_str(), p.c_str()), 0);
     }},
    {"a folder", false, [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
};

TEST(FileRules, OnlyRegularFilesAreReadOrReplacedAndTheRefusalNamesTheFile) {
  for (const TOddFile& odd : kOddFiles) {
    SCOPED_TRACE(odd.Name);
    if (odd.NeedsRoot && !IsRoot()) continue;
    TTempDir dir;
    const std::string path = dir.Path("aliases.conf");
    odd.Make(path);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    WithinSeconds(10, [&] {
      const std::string read = MessageOf<EFOpenError>([&] { ReadFileBytes(Utf8ToString(path)); });
      EXPECT_NE(read.find(path), std::string::npos) << read;
    });
    const std::string write = MessageOf<EFCreateError>([&] { WriteFileBytes(Utf8ToString(path), "x=y\r\n"); });
    EXPECT_NE(write.find("Cannot create file \"" + path + "\""), std::string::npos) << write;

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the thing behind the path was replaced";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(FileExists(Utf8ToString(path)));
  }
}

// /proc files report the size 0: all of the text comes after the buffer is full.
TEST(FileRules, AFileLongerThanItsSizeIsReadWholeAndBounded) {
  std::string data;
  ASSERT_EQ(FileSystem::ReadFile("/proc/self/maps", data, FileSystem::kConfigFileLimit), 0);
  EXPECT_GT(data.size(), 0u);
  EXPECT_EQ(data.back(), '\n');
  EXPECT_EQ(FileSystem::ReadFile("/proc/self/maps", data, 100), FileSystem::fsErrFileTooLarge);
  EXPECT_TRUE(data.empty());
}

TEST(FileRules, AReplacementKeepsModeOwnerAndLinks) {
  TTempDir dir;
  const std::string target = dir.Path("real.conf");
  const std::string link = dir.Path("link.conf");
  Spit(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  if (IsRoot()) {
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  WriteFileBytes(Utf8ToString(link), "new");

  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (IsRoot()) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // A new file takes the umask; no temporary file is left beside it.
  const mode_t old = umask(027);
  WriteFileBytes(dir.UPath("new.conf"), "x");
  umask(old);
  ASSERT_EQ(stat(dir.Path("new.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FileSystem::ListDirectory(dir.Path("")).size(), 3u);
}

// A read-only file or folder (owner-write bit clear, also for root), or a disk that fills
// up while the new contents are written: the old file stays whole and the error names it.
TEST(FileRules, AFailedReplacementLeavesTheOldFileWhole) {
  struct TCase {
    const char* Name;
    std::string Expected;
  };
  for (const TCase& c : {TCase{"read-only file", "Access is denied."}, TCase{"read-only folder", "Access is denied."},
                         TCase{"full disk", "The file size exceeds the limit allowed and cannot be saved."}}) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string path = dir.Path("sub/registry.reg");
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    const std::string old = "[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"1\"\n";
    Spit(path, old);
    std::string message;
    const std::string big(1 << 20, 'x');
    if (std::string(c.Name) == "full disk") {
      // A child with a small file-size limit stands for a full disk.
      int pipeFds[2];
      ASSERT_EQ(pipe(pipeFds), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string text;
        try {
          WriteFileBytes(Utf8ToString(path), big);
        } catch (const Exception& e) {
          text = StringToUtf8(e.Message());
        }
        (void)!write(pipeFds[1], text.data(), text.size());
        _exit(0);
      }
      close(pipeFds[1]);
      char buffer[4096];
      ssize_t n;
      while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) message.append(buffer, size_t(n));
      close(pipeFds[0]);
      waitpid(pid, nullptr, 0);
    } else {
      const std::string readOnly = std::string(c.Name) == "read-only file" ? path : dir.Path("sub");
      ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
      message = MessageOf<EFCreateError>([&] { WriteFileBytes(Utf8ToString(path), big); });
      chmod(readOnly.c_str(), 0755);
    }
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    EXPECT_EQ(Slurp(path), old);
    EXPECT_EQ(FileSystem::ListDirectory(dir.Path("sub")), std::vector<std::string>{"registry.reg"});
  }
}

#else  // Windows

std::wstring Wide(const std::string& path) { return std::filesystem::path(Utf8ToString(path)).wstring(); }

// A pipe with a server waiting: a reader would wait for it for ever.
class TPipeServer {
 public:
  TPipeServer() {
    Path = "\\\\.\\pipe\\instkit-rtl-test-" + std::to_string(GetCurrentProcessId());
    FHandle = CreateNamedPipeW(Wide(Path).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                               PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  }
  ~TPipeServer() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  }
  bool Ok() const { return FHandle != INVALID_HANDLE_VALUE; }
  std::string Path;

 private:
  HANDLE FHandle;
};

TEST(FileRules, OnlyRegularFilesAreReadOrReplacedAndTheRefusalNamesTheFile) {
  TTempDir dir;
  TPipeServer pipe;
  ASSERT_TRUE(pipe.Ok()) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.Path("folder")).c_str(), nullptr));
  // The device name stands for the device in every folder.
  for (const std::string& path : {dir.Path("folder"), dir.Path("NUL"), pipe.Path}) {
    SCOPED_TRACE(path);
    WithinSeconds(10, [&] {
      const std::string read = MessageOf<EFOpenError>([&] { ReadFileBytes(Utf8ToString(path)); });
      EXPECT_NE(read.find(path), std::string::npos) << read;
    });
    const std::string write = MessageOf<EFCreateError>([&] { WriteFileBytes(Utf8ToString(path), "x=y\r\n"); });
    EXPECT_NE(write.find("Cannot create file \"" + path + "\""), std::string::npos) << write;
    EXPECT_FALSE(FileExists(Utf8ToString(path)));
  }
  EXPECT_TRUE(DirectoryExists(dir.UPath("folder")));
  EXPECT_EQ(FileSystem::ListDirectory(dir.Path("")), std::vector<std::string>{"folder"});
}

// The attributes the shell shows stay; a link stays a link and its file gets the text.
TEST(FileRules, AReplacementKeepsTheShellsAttributes) {
  TTempDir dir;
  const std::string target = dir.Path("real.conf");
  Spit(target, "old");
  ASSERT_TRUE(SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_HIDDEN));
  WriteFileBytes(Utf8ToString(target), "new");
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(GetFileAttributesW(Wide(target).c_str()) & FILE_ATTRIBUTE_HIDDEN, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(FileSystem::ListDirectory(dir.Path("")), std::vector<std::string>{"real.conf"});
}

TEST(FileRules, AReplacementThroughALinkKeepsTheLink) {
  TTempDir dir;
  const std::string target = dir.Path("real.conf");
  Spit(target, "old");
  const std::string link = dir.Path("link.conf");
  // Links need a privilege on Windows; Wine makes ones that do not resolve.
  const DWORD linkAttributes = CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), 0)
                                   ? GetFileAttributesW(Wide(link).c_str())
                                   : INVALID_FILE_ATTRIBUTES;
  if (linkAttributes == INVALID_FILE_ATTRIBUTES || !(linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no working symbolic links here";
  WriteFileBytes(Utf8ToString(link), "via link");
  EXPECT_EQ(Slurp(target), "via link");
  EXPECT_NE(GetFileAttributesW(Wide(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link was replaced";
}

// A read-only file, or one another program holds open without letting it go: the old
// file stays whole, no temporary file stays beside it and the error names the file.
TEST(FileRules, AFailedReplacementLeavesTheOldFileWhole) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only file" : "file held without sharing");
    TTempDir dir;
    const std::string path = dir.Path("registry.reg");
    const std::string old = "[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"1\"\n";
    Spit(path, old);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (readOnly)
      ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    else
      held = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string message =
        MessageOf<EFCreateError>([&] { WriteFileBytes(Utf8ToString(path), std::string(1 << 20, 'x')); });
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    if (readOnly) {
      EXPECT_NE(message.find(StringToUtf8(SysErrorMessage(ERROR_ACCESS_DENIED))), std::string::npos) << message;
    }
    EXPECT_EQ(Slurp(path), old);
    EXPECT_EQ(FileSystem::ListDirectory(dir.Path("")), std::vector<std::string>{"registry.reg"});
    SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

#endif

TEST(FileRules, ConfigurationReadsAreBounded) {
  TTempDir dir;
  const std::string path = dir.Path("registry.reg");
  Spit(path, "");
  std::filesystem::resize_file(path, FileSystem::kConfigFileLimit + 1);
  std::string data;
  EXPECT_EQ(FileSystem::ReadFile(path, data, FileSystem::kConfigFileLimit), FileSystem::fsErrFileTooLarge);
  EXPECT_TRUE(data.empty());
  std::filesystem::resize_file(path, FileSystem::kConfigFileLimit);
  EXPECT_EQ(FileSystem::ReadFile(path, data, FileSystem::kConfigFileLimit), 0);
  EXPECT_EQ(data.size(), FileSystem::kConfigFileLimit);
}

// Output written in pieces replaces the file only at Commit; given up half way (its
// producer failed), nothing of it remains.
TEST(FileRules, APiecewiseReplacementTakesEffectOnlyAtCommit) {
  TTempDir dir;
  const std::string path = dir.Path("script.xml");
  Spit(path, "old");
  {
    TFileBytesWriter writer(Utf8ToString(path));
    writer.Write("new ");
    EXPECT_EQ(Slurp(path), "old");
  }
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(FileSystem::ListDirectory(dir.Path("")), std::vector<std::string>{"script.xml"});

  TFileBytesWriter writer(Utf8ToString(path));
  writer.Write("new ");
  writer.Write("text");
  writer.Commit();
  EXPECT_EQ(Slurp(path), "new text");
  EXPECT_EQ(FileSystem::ListDirectory(dir.Path("")), std::vector<std::string>{"script.xml"});
}

TEST(FileRules, AVeryLongPathIsShortenedInTheMessage) {
  const String path = u"/nonexistent/" + String(70000, u'a');
  const std::string message = MessageOf<EFCreateError>([&] { WriteFileBytes(path, "x"); });
  EXPECT_LT(message.size(), 400u);
  EXPECT_NE(message.find("70013 characters"), std::string::npos) << message;
}

}  // namespace
