// Version resources of PE files: the fixed version and string tables of good images, and
// "no version data" for anything truncated, damaged or not a PE image at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/version.h"
#include "rtl/ustring.h"
#include "tests/support/test_support.h"

using namespace platform;

namespace fs = std::filesystem;

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

fs::path Fixture(const std::string& name) {
  return fs::path(EnvOr("INSTKIT_SOURCE_DIR", ".")) / "tests/fixtures/platform/pe" / name;
}

String Str(const fs::path& p) { return Utf8ToString(p.string()); }

std::vector<char> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::vector<char>& bytes, size_t count) {
  std::error_code ec;
  fs::remove(p, ec);  // a fresh file: truncating one in place is far slower on some file systems
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(count));
}


// A version block read the way callers read it: size, then a heap buffer of that size.
struct TVersionBlock {
  DWORD Size = 0;
  std::unique_ptr<uint8_t[]> Data;

  explicit TVersionBlock(const fs::path& file) {
    DWORD handle = 123;
    Size = GetFileVersionInfoSizeW(Str(file), &handle);
    EXPECT_EQ(handle, 0u);
    if (Size == 0) return;
    Data.reset(new uint8_t[Size]());
    if (!GetFileVersionInfoW(Str(file), handle, Size, Data.get())) Size = 0;
  }

  std::optional<VS_FIXEDFILEINFO> Fixed() const {
    void* value = nullptr;
    UINT len = 0;
    if (!Data || !VerQueryValueW(Data.get(), u"\\", &value, &len)) return std::nullopt;
    EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    return *static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  std::optional<String> Text(const String& subBlock) const {
    void* value = nullptr;
    UINT len = 0;
    if (!Data || !VerQueryValueW(Data.get(), subBlock, &value, &len)) return std::nullopt;
    return String(static_cast<const char16_t*>(value));
  }

  std::optional<DWORD> Translation() const {
    void* value = nullptr;
    UINT len = 0;
    if (!Data || !VerQueryValueW(Data.get(), u"\\VarFileInfo\\Translation", &value, &len) ||
        len != 4)
      return std::nullopt;
    return *static_cast<const DWORD*>(value);
  }
};

constexpr DWORD Ver(uint16_t high, uint16_t low) { return DWORD{high} << 16 | low; }

// Every query a caller makes, for images whose content does not matter; must not crash.
void QueryEverything(const uint8_t* block) {
  static const char16_t* const kPaths[] = {
      u"\\", u"\\StringFileInfo\\040904E4\\CompanyName", u"StringFileInfo\\040904B0\\FileVersion",
      u"\\VarFileInfo\\Translation", u"\\StringFileInfo", u"\\StringFileInfo\\040904E4"};
  for (const char16_t* path : kPaths) {
    void* value = nullptr;
    UINT len = 0;
    if (VerQueryValueW(block, path, &value, &len) && len > 0) {
      volatile uint8_t sink = static_cast<const uint8_t*>(value)[0];
      (void)sink;
    }
  }
}

TEST(VersionResource, ReadsFixedVersionAndStringTableOfTheServerImage) {
  TVersionBlock v(Fixture("fbserver.exe"));
  ASSERT_GT(v.Size, 0u);
  auto fixed = v.Fixed();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, Ver(2, 5));
  EXPECT_EQ(fixed->dwFileVersionLS, Ver(9, 27139));
  EXPECT_EQ(fixed->dwProductVersionMS, Ver(2, 5));
  EXPECT_EQ(fixed->dwProductVersionLS, Ver(9, 27139));

  const struct {
    const char16_t* Key;
    std::optional<String> Value;
  } kStrings[] = {
      {u"CompanyName", u"Firebird Project"},
      {u"FileDescription", u"Firebird SQL Server"},
      {u"FileVersion", u"WI-V2.5.9.27139 Firebird 2.5"},
      {u"OriginalFilename", u"fbserver.exe"},
      {u"Comments", u"Zkušební server – žluťoučký kůň"},
      {u"LegalTrademarks", std::nullopt},  // not in this file
  };
  for (const auto& s : kStrings)
    EXPECT_EQ(v.Text(String(u"\\StringFileInfo\\040904E4\\") + s.Key), s.Value)
        << StringToUtf8(s.Key);
  EXPECT_EQ(v.Translation(), DWORD{0x04E40409});
}

TEST(VersionResource, PathsCompareWithoutLetterCaseAndNeedNoLeadingBackslash) {
  TVersionBlock v(Fixture("fbserver.exe"));
  for (const char16_t* path : {u"StringFileInfo\\040904E4\\CompanyName",
                               u"\\stringfileinfo\\040904e4\\COMPANYNAME"})
    EXPECT_EQ(v.Text(path), String(u"Firebird Project")) << StringToUtf8(path);
  // A key is matched whole, not as a prefix.
  EXPECT_EQ(v.Text(u"\\StringFileInfo\\040904E4\\Company"), std::nullopt);
}

TEST(VersionResource, StringsUnderAnotherCodePageAreNotFound) {
  TVersionBlock v(Fixture("unicode_block.exe"));
  ASSERT_TRUE(v.Fixed());
  EXPECT_EQ(v.Fixed()->dwFileVersionMS, Ver(3, 0));
  EXPECT_EQ(v.Text(u"\\StringFileInfo\\040904E4\\CompanyName"), std::nullopt);
  EXPECT_EQ(v.Text(u"\\StringFileInfo\\040904B0\\CompanyName"), String(u"Firebird Project"));
}

TEST(VersionResource, ReadsPe32PlusImage) {
  TVersionBlock v(Fixture("pe32plus.exe"));
  auto fixed = v.Fixed();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->dwFileVersionMS, Ver(3, 0));
  EXPECT_EQ(fixed->dwFileVersionLS, Ver(11, 33703));
  EXPECT_EQ(fixed->dwProductVersionLS, Ver(11, 0));
  EXPECT_EQ(v.Text(u"\\StringFileInfo\\040904E4\\FileDescription"), String(u"Firebird Server"));
}

TEST(VersionResource, FilesThatAreNotGoodPeImagesHaveNoVersionData) {
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  WriteBytes(dir / "empty.exe", {}, 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
  const fs::path kFiles[] = {
      dir / "missing.exe",
      dir / "empty.exe",
      dir,                           // a directory
      dir / "fifo.exe",              // must not hang
      Fixture("not_pe.txt"),
      Fixture("dos_only.exe"),              // "MZ" and nothing behind it
      Fixture("bad_dir_loop.exe"),          // resource entry points back at the root
      Fixture("bad_dir_offset.exe"),        // resource subdirectory outside the section
  };
  for (const fs::path& file : kFiles) {
    DWORD handle = 7;
    EXPECT_EQ(GetFileVersionInfoSizeW(Str(file), &handle), 0u) << file;
    EXPECT_EQ(handle, 0u);
    uint8_t buffer[256] = {};
    EXPECT_FALSE(GetFileVersionInfoW(Str(file), 0, sizeof buffer, buffer)) << file;
  }
  EXPECT_EQ(GetFileVersionInfoSizeW(u"", nullptr), 0u);
}

// Damage at known places of mkpe's PE32 layout (see tools/mkpe): each leaves no version data.
TEST(VersionResource, DamagedHeadersAndResourceTreesHaveNoVersionData) {
  const struct {
    const char* What;
    size_t Offset;
    std::vector<uint8_t> Bytes;
  } kDamage[] = {
      {"e_lfanew past the end", 0x3C, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"PE signature", 0x81, {'X'}},
      {"65535 sections", 0x86, {0xFF, 0xFF}},
      {"optional header too short", 0x94, {0x10, 0x00}},
      {"unknown optional header magic", 0x98, {0x07, 0x01}},
      {"no resource directory entry", 0xF4, {0x02, 0x00, 0x00, 0x00}},
      {"resource RVA in no section", 0x108, {0x00, 0xF0, 0xFF, 0x7F}},
      {"resource directory size 0", 0x10C, {0, 0, 0, 0}},
      {".rsrc data pointer past the end", 0x1B4, {0x00, 0x00, 0x10, 0x00}},
      {".rsrc without data in the file", 0x1B0, {0, 0, 0, 0}},
      {"65535 entries in the root directory", 0x40E, {0xFF, 0xFF}},
      {"type directory points at itself", 0x414, {0x00, 0x00, 0x00, 0x80}},
      {"name directory points at itself", 0x42C, {0x18, 0x00, 0x00, 0x80}},
      {"language entry is a directory", 0x444, {0x00, 0x00, 0x00, 0x80}},
      {"data entry offset outside the directory", 0x444, {0xF8, 0xFF, 0x00, 0x00}},
      {"data RVA in no section", 0x448, {0x00, 0xFF, 0xFF, 0xFF}},
      {"data larger than the section", 0x44C, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"data shorter than a node header", 0x44C, {0x04, 0x00, 0x00, 0x00}},
      {"version block longer than the data", 0x458, {0xFF, 0xFF}},
      {"version block of length 0", 0x458, {0x00, 0x00}},
      {"root key is not VS_VERSION_INFO", 0x45E, {'X'}},
  };
  const std::vector<char> good = ReadBytes(Fixture("unicode_block.exe"));
  ASSERT_EQ(good.size(), 0x600u);
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  for (const auto& d : kDamage) {
    std::vector<char> bad = good;
    std::memcpy(&bad[d.Offset], d.Bytes.data(), d.Bytes.size());
    const fs::path file = dir / "damaged.exe";
    WriteBytes(file, bad, bad.size());
    EXPECT_EQ(GetFileVersionInfoSizeW(Str(file), nullptr), 0u) << d.What;
  }
}

TEST(VersionResource, DamageInsideTheVersionBlockLosesOnlyWhatItHides) {
  // StringFileInfo claims length 0: the fixed part is still there, the strings are not,
  // and the walk stops instead of looping.
  TVersionBlock v(Fixture("bad_child_length.exe"));
  ASSERT_GT(v.Size, 0u);
  ASSERT_TRUE(v.Fixed());
  EXPECT_EQ(v.Fixed()->dwFileVersionMS, Ver(1, 2));
  EXPECT_EQ(v.Text(u"\\StringFileInfo\\040904E4\\CompanyName"), std::nullopt);
  EXPECT_EQ(v.Translation(), std::nullopt);

  // A wrong signature leaves no fixed part.
  std::vector<char> bytes = ReadBytes(Fixture("unicode_block.exe"));
  std::memset(&bytes[0x480], 0, 4);
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  WriteBytes(dir / "nosig.exe", bytes, bytes.size());
  TVersionBlock noSignature(dir / "nosig.exe");
  ASSERT_GT(noSignature.Size, 0u);
  EXPECT_EQ(noSignature.Fixed(), std::nullopt);
  EXPECT_EQ(noSignature.Text(u"\\StringFileInfo\\040904B0\\CompanyName"),
            String(u"Firebird Project"));
}

TEST(VersionResource, EveryTruncationOfAnImageIsHandled) {
  const std::vector<char> good = ReadBytes(Fixture("fbserver.exe"));
  const DWORD full = TVersionBlock(Fixture("fbserver.exe")).Size;
  ASSERT_GT(full, 0u);
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  const fs::path file = dir / "cut.exe";
  for (size_t length = 0; length < good.size(); ++length) {
    WriteBytes(file, good, length);
    TVersionBlock v(file);
    // All or nothing: a cut image never yields a partial block.
    ASSERT_TRUE(v.Size == 0 || v.Size == full) << "length " << length;
    if (v.Size) {
      ASSERT_TRUE(v.Fixed());
      EXPECT_EQ(v.Fixed()->dwFileVersionLS, Ver(9, 27139));
    }
  }
}

TEST(VersionResource, ShortCopyOfTheBlockIsNeverReadPastItsEnd) {
  const String file = Str(Fixture("fbserver.exe"));
  const DWORD size = GetFileVersionInfoSizeW(file, nullptr);
  ASSERT_GT(size, 0u);
  for (DWORD len = 1; len <= size; ++len) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[len]);  // exact size: ASan sees overreads
    // Too small for even the block's header: refused, as there is nothing to query.
    ASSERT_EQ(GetFileVersionInfoW(file, 0, len, buffer.get()), len >= 6) << len;
    if (len >= 6) QueryEverything(buffer.get());
  }
  // The whole block finds the last string; a copy cut before it does not.
  std::unique_ptr<uint8_t[]> cut(new uint8_t[size - 8]);
  ASSERT_TRUE(GetFileVersionInfoW(file, 0, size - 8, cut.get()));
  void* value;
  UINT len;
  EXPECT_FALSE(VerQueryValueW(cut.get(), u"\\VarFileInfo\\Translation", &value, &len));
}

TEST(VersionResource, RandomDamageNeverReadsOutsideTheImageOrTheBlock) {
  std::mt19937 random(20161101);
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  const fs::path file = dir / "fuzz.exe";
  const std::vector<char> good = ReadBytes(Fixture("fbserver.exe"));
  ASSERT_FALSE(good.empty()) << Fixture("fbserver.exe");
  for (int i = 0; i < 1500; ++i) {
    std::vector<char> bad = good;
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n)
      bad[random() % bad.size()] = static_cast<char>(random());
    WriteBytes(file, bad, bad.size());
    TVersionBlock v(file);
    if (v.Size) QueryEverything(v.Data.get());
  }

  // The block walk alone, on a buffer whose own length is kept honest.
  TVersionBlock v(Fixture("fbserver.exe"));
  ASSERT_GT(v.Size, 0u);
  for (int i = 0; i < 20000; ++i) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[v.Size]);
    std::memcpy(block.get(), v.Data.get(), v.Size);
    for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n)
      block[2 + random() % (v.Size - 2)] = static_cast<uint8_t>(random());
    QueryEverything(block.get());
  }
}

// Runs a shell command line, returns its standard output and exit status.
std::pair<std::string, int> RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A program of the simulated installation: a PE image whose first line hands over to the
// script beside it when a shell runs the file.
TEST(VersionResource, ServerImageRunsItsShellLineUnderDashAndBash) {
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  const fs::path exe = dir / "fbserver.exe";
  fs::copy_file(Fixture("fbserver.exe"), exe);
  std::ofstream(dir / "fbserver.sh") << "echo \"script got [$1] [$2]\"\nexit 3\n";
  ::chmod((dir / "fbserver.sh").c_str(), 0755);

  // The shell line ends before e_lfanew and holds no NUL, which bash would take as binary.
  const std::vector<char> bytes = ReadBytes(exe);
  const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
  ASSERT_LT(newline - bytes.begin(), 0x3C);
  EXPECT_EQ(std::find(bytes.begin(), newline, '\0'), newline);

  for (const char* shell : {"/bin/dash", "/bin/bash"}) {
    auto [output, status] = RunShell(std::string(shell) + " " + Quoted(exe) + " -a 'x y'");
    EXPECT_EQ(output, "script got [-a] [x y]\n") << shell;
    EXPECT_EQ(status, 3) << shell;
  }
  EXPECT_GT(GetFileVersionInfoSizeW(Str(exe), nullptr), 0u);
}

// mkpe of this build: under INSTKIT_BINARY_DIR, else beside this test program (both in bin/).
fs::path Mkpe() {
  if (const char* binary = std::getenv("INSTKIT_BINARY_DIR"); binary && *binary)
    return fs::path(binary) / "bin/mkpe";
  return fs::read_symlink("/proc/self/exe").parent_path() / "mkpe";
}

TEST(Mkpe, WritesTheVersionDataItIsGiven) {
  ASSERT_TRUE(fs::exists(Mkpe())) << "build the target mkpe first";
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  const fs::path out = dir / "fbclient.dll";
  auto [output, status] =
      RunShell(Quoted(Mkpe()) + " " + Quoted(out) +
          " --file-version 3.0.11.33703 --block 040504E2 --string 'CompanyName=Firma s.r.o.'"
          " --string 'FileDescription=Klientská knihovna' --string 'Comments=' 2>&1");
  ASSERT_EQ(status, 0) << output;
  TVersionBlock v(out);
  ASSERT_TRUE(v.Fixed());
  EXPECT_EQ(v.Fixed()->dwFileVersionMS, Ver(3, 0));
  EXPECT_EQ(v.Fixed()->dwProductVersionLS, Ver(11, 33703));  // defaults to the file version
  EXPECT_EQ(v.Fixed()->dwFileType, 2u);                       // VFT_DLL
  EXPECT_EQ(v.Text(u"\\StringFileInfo\\040504E2\\FileDescription"), String(u"Klientská knihovna"));
  EXPECT_EQ(v.Text(u"\\StringFileInfo\\040504E2\\Comments"), String());
  EXPECT_EQ(v.Translation(), DWORD{0x04E20405});
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(Mkpe, StubOfTheLongestLengthRunsAndALongerOneIsRefused) {
  ASSERT_TRUE(fs::exists(Mkpe())) << "build the target mkpe first";
  TTempFolder folder("instkit-pe");
  const fs::path dir = folder.Dir();
  const fs::path out = dir / "instsvc.exe";
  std::string stub = "exec echo ";
  stub += std::string(54 - stub.size(), 'z');
  auto [output, status] = RunShell(Quoted(Mkpe()) + " " + Quoted(out) +
                              " --file-version 1.0.0.0 --stub '" + stub + "' 2>&1");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ((fs::status(out).permissions() & fs::perms::all), fs::perms(0755));
  for (const char* shell : {"/bin/dash", "/bin/bash"})
    EXPECT_EQ(RunShell(std::string(shell) + " " + Quoted(out)).first, std::string(44, 'z') + "\n")
        << shell;
  EXPECT_GT(GetFileVersionInfoSizeW(Str(out), nullptr), 0u);

  const std::string kRefused[] = {
      " --file-version 1.0.0.0 --stub '" + stub + "z'",  // one byte too long
      " --stub 'exec true'",                              // no file version
      " --file-version 1.0.0.65536",
      " --file-version 1.0.0.0 --block 0409",
      " --file-version 1.0.0.0 --string NoEquals",
  };
  for (const std::string& arguments : kRefused) {
    auto [message, code] =
        RunShell(Quoted(Mkpe()) + " " + Quoted(dir / "x.exe") + arguments + " 2>&1");
    EXPECT_EQ(code, 2) << arguments;
    EXPECT_NE(message.find("mkpe: "), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "x.exe"));
  }
}

}  // namespace
