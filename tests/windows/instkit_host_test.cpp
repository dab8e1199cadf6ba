// instkit.dll as an installer uses it: loaded with LoadLibraryW, its exports found by their
// plain names and called through __stdcall pointers declared here (not through instkit.h),
// strings read the way the installer's runtime reads its own, and the installer's controls
// real Win32 windows of this process.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server_control/win32/simulated_install.h"
#include "tests/support/utf8.h"

namespace {

// The 16-byte variant of the installer's runtime: type at 0, the string pointer at 8.
struct THostVariant {
  uint16_t Type = 0;
  uint16_t Reserved[3] = {};
  uint64_t Value = 0;
};
static_assert(sizeof(THostVariant) == 16);
constexpr uint16_t kVarUString = 0x0102;

// The fields before a runtime string's first character.
struct THostString {
  uint16_t CodePage;
  uint16_t ElemSize;
  int32_t RefCount;
  int32_t Length;
  const wchar_t* Text;
};

THostString ReadString(const THostVariant& v) {
  const auto* text = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(v.Value));
  THostString s{};
  s.Text = text;
  if (text == nullptr) return s;
  const char* p = reinterpret_cast<const char*>(text);
  std::memcpy(&s.CodePage, p - 12, 2);
  std::memcpy(&s.ElemSize, p - 10, 2);
  std::memcpy(&s.RefCount, p - 8, 4);
  std::memcpy(&s.Length, p - 4, 4);
  return s;
}

using SetupInit = uint32_t(__stdcall*)(uint32_t);
using SetupGetLastErrString = void(__stdcall*)(THostVariant*);
using SetupCompareVersions = uint32_t(__stdcall*)(const wchar_t*, const wchar_t*, int64_t*);
using SetupFbserverInfo = uint32_t(__stdcall*)(THostVariant*, uint8_t*, uint8_t*, uint8_t*, int32_t*, int32_t*);
using SetupFbserverAliasInfo = uint32_t(__stdcall*)(const wchar_t*, THostVariant*, uint8_t*);
using SetupDbCopyData = uint32_t(__stdcall*)(const wchar_t*, const wchar_t*, uint32_t, uint32_t);
using SetupFbserverRegisterAlias = uint32_t(__stdcall*)(const wchar_t*, const wchar_t*, uint8_t*);
using SetupFbserverStart = uint32_t(__stdcall*)(const wchar_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
using SetupFbserverStop = uint32_t(__stdcall*)();

const char* const kExports[] = {
    "setup_init",           "setup_get_last_err_string", "setup_fbserver_info",
    "setup_fbserver_alias_info", "setup_fbserver_register_alias", "setup_fbserver_start",
    "setup_fbserver_stop",  "setup_fbserver_adduser",    "setup_fbserver_restore_database",
    "setup_compare_versions", "setup_db_connect",        "setup_db_disconnect",
    "setup_create_db_copy", "setup_db_xml_script",       "setup_db_copy_data",
};

// For failure messages: the tests' one conversion, over the wide text Windows hands out.
std::string Utf8(const std::wstring& text) {
  return U8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

class InstkitDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Module = LoadLibraryW(L"instkit.dll");
    ASSERT_NE(Module, nullptr) << "LoadLibraryW(instkit.dll): error " << GetLastError();
    ASSERT_EQ(Export<SetupInit>("setup_init")(0), 1u);
  }
  static void TearDownTestSuite() {
    if (Module != nullptr) FreeLibrary(Module);
    Module = nullptr;
  }
  template <typename F>
  static F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Module, name)));
  }
  static std::wstring Text(const THostVariant& v) {
    const THostString s = ReadString(v);
    return s.Text ? std::wstring(s.Text, static_cast<size_t>(s.Length)) : std::wstring();
  }
  static std::wstring LastError() {
    THostVariant v;
    Export<SetupGetLastErrString>("setup_get_last_err_string")(&v);
    return Text(v);
  }
  static HMODULE Module;
};
HMODULE InstkitDll::Module = nullptr;

TEST_F(InstkitDll, ExportsEverySetupFunctionByItsPlainName) {
  for (const char* name : kExports) EXPECT_NE(GetProcAddress(Module, name), nullptr) << name;
  EXPECT_EQ(Export<SetupInit>("setup_init")(0), 1u);
}

TEST_F(InstkitDll, ComparesVersionsAndExplainsABadOne) {
  struct TCase {
    const wchar_t* A;
    const wchar_t* B;
    int Sign;
  };
  const TCase cases[] = {
      {L"1.2.3", L"1.10.0", -1}, {L"2.0", L"2.0.0.0", 0}, {L"3.0.11", L"3.0.9", 1}, {L"10", L"9.99", 1}};
  const auto compare = Export<SetupCompareVersions>("setup_compare_versions");
  for (const TCase& c : cases) {
    int64_t difference = 12345;
    ASSERT_EQ(compare(c.A, c.B, &difference), 1u) << Utf8(LastError());
    EXPECT_EQ((difference > 0) - (difference < 0), c.Sign);
  }
  int64_t difference = 0;
  EXPECT_EQ(compare(L"1.x", L"1.0", &difference), 0u);
  EXPECT_EQ(LastError(), L"'x' is not a valid integer value");
}

// The installer's runtime frees a string whose reference count it brings to zero with its
// own memory manager: the library's strings must never get there.
TEST_F(InstkitDll, StringsComeAsConstantsTheHostNeverFrees) {
  int64_t difference = 0;
  ASSERT_EQ(Export<SetupCompareVersions>("setup_compare_versions")(L"bad", L"1", &difference), 0u);

  // The host's own string in the variant is the host's: left as it was, not freed.
  struct {
    uint16_t CodePage = 1200, ElemSize = 2;
    int32_t RefCount = 1, Length = 4;
    wchar_t Text[5] = L"host";
  } hostString;
  THostVariant first;
  first.Type = kVarUString;
  first.Value = reinterpret_cast<uintptr_t>(hostString.Text);
  Export<SetupGetLastErrString>("setup_get_last_err_string")(&first);
  EXPECT_EQ(hostString.RefCount, 1);
  EXPECT_EQ(std::wstring(hostString.Text), L"host");

  ASSERT_EQ(first.Type, kVarUString);
  const THostString s = ReadString(first);
  ASSERT_NE(s.Text, nullptr);
  EXPECT_EQ(s.CodePage, 1200);
  EXPECT_EQ(s.ElemSize, 2);
  EXPECT_EQ(s.RefCount, -1);
  EXPECT_EQ(static_cast<size_t>(s.Length), std::wcslen(s.Text));
  EXPECT_NE(std::wstring(s.Text).find(L"bad"), std::wstring::npos);

  // A later string leaves the earlier one whole: the host may keep both.
  const std::wstring kept(s.Text, static_cast<size_t>(s.Length));
  ASSERT_EQ(Export<SetupCompareVersions>("setup_compare_versions")(L"1", L"worse", &difference), 0u);
  THostVariant second;
  Export<SetupGetLastErrString>("setup_get_last_err_string")(&second);
  EXPECT_NE(ReadString(second).Text, s.Text);
  EXPECT_EQ(std::wstring(s.Text, static_cast<size_t>(s.Length)), kept);
}

// The installer's window with its status label, log box and progress bar.
class TInstallerWindow {
 public:
  TInstallerWindow() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    Frame = CreateWindowExW(0, L"STATIC", L"Installer", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                            nullptr, nullptr);
    Status = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 380, 20, Frame, nullptr, nullptr,
                             nullptr);
    Log = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 0, 30, 380, 150,
                          Frame, nullptr, nullptr, nullptr);
    Progress = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 0, 200, 380, 20, Frame, nullptr, nullptr, nullptr);
  }
  ~TInstallerWindow() { DestroyWindow(Frame); }
  static uint32_t Handle(HWND hwnd) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)); }
  static std::wstring Text(HWND hwnd) {
    std::vector<wchar_t> buffer(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1);
    GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
  }
  HWND Frame, Status, Log, Progress;
};

TEST_F(InstkitDll, WritesItsProgressIntoTheInstallersLogBox) {
  TInstallerWindow window;
  ASSERT_NE(window.Log, nullptr);
  SetWindowTextW(window.Log, L"Installer started\r\n");
  // No client library here: the move fails after announcing its first connection.
  EXPECT_EQ(Export<SetupDbCopyData>("setup_db_copy_data")(L"C:\\data\\old.fdb", L"C:\\data\\new.fdb",
                                                          TInstallerWindow::Handle(window.Log), 0),
            0u);
  EXPECT_EQ(TInstallerWindow::Text(window.Log).rfind(L"Installer started\r\nPřipojuji databázi C:\\data\\old.fdb\r\n", 0),
            0u)
      << TInstallerWindow::Text(window.Log).size();
  EXPECT_FALSE(LastError().empty());
}

std::wstring Wide(const String& s) { return std::wstring(s.begin(), s.end()); }

// The folder of this program, where the build puts the DLL and the helper programs.
std::wstring ProgramDir() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path, length);
  return file.substr(0, file.find_last_of(L"\\/") + 1);
}

void WriteByte(const std::wstring& file) { std::ofstream(std::filesystem::path(file)).put('\0'); }

// The library reads the installation once per load: a suite of its own, with the library
// loaded after the installation was made and unloaded before it goes.
class InstkitDllOnInstallation : public InstkitDll {
 protected:
  static void SetUpTestSuite() {
    Install = MakeSimulatedInstall();
    // What the installer's start runs besides the server: stand-ins that succeed.
    const std::wstring bin = Wide(Install->Root()) + L"\\bin\\";
    for (const wchar_t* tool : {L"instclient.exe", L"instreg.exe", L"instsvc.exe"})
      ASSERT_TRUE(CopyFileW((ProgramDir() + L"smoke_child.exe").c_str(), (bin + tool).c_str(), FALSE));
    WriteByte(bin + L"fbclient.dll");
    InstkitDll::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    InstkitDll::TearDownTestSuite();
    Install.reset();
  }
  static std::unique_ptr<TSimulatedInstall> Install;
};
std::unique_ptr<TSimulatedInstall> InstkitDllOnInstallation::Install;

TEST_F(InstkitDllOnInstallation, ReadsTheServerAndRegistersAnAlias) {
  THostVariant root;
  uint8_t running = 9, asService = 0, guardian = 0;
  int32_t major = 0, minor = 0;
  ASSERT_EQ(Export<SetupFbserverInfo>("setup_fbserver_info")(&root, &running, &asService, &guardian, &major, &minor),
            1u)
      << Utf8(LastError());
  EXPECT_EQ(Text(root), Wide(Install->RegisteredRoot()));
  EXPECT_EQ(ReadString(root).RefCount, -1);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 0);

  THostVariant path;
  uint8_t exists = 9;
  ASSERT_EQ(Export<SetupFbserverAliasInfo>("setup_fbserver_alias_info")(L"DB", &path, &exists), 1u);
  EXPECT_EQ(Text(path), L"C:\\db\\app.fdb");
  EXPECT_EQ(exists, 0);

  const std::wstring database = Wide(Install->Dir()) + L"\\Data\\nová.fdb";
  CreateDirectoryW((Wide(Install->Dir()) + L"\\Data").c_str(), nullptr);
  WriteByte(database);
  ASSERT_EQ(Export<SetupFbserverRegisterAlias>("setup_fbserver_register_alias")(L"NOVA", database.c_str(), &exists),
            1u)
      << Utf8(LastError());
  EXPECT_EQ(exists, 1);
  ASSERT_EQ(Export<SetupFbserverAliasInfo>("setup_fbserver_alias_info")(L"NOVA", &path, &exists), 1u);
  EXPECT_EQ(Text(path), database);
  EXPECT_EQ(exists, 1);
}

TEST_F(InstkitDllOnInstallation, StartsAndStopsTheServerShowingProgressInTheInstallersControls) {
  TInstallerWindow window;
  ASSERT_NE(window.Progress, nullptr);
  const std::wstring root = Wide(Install->Root());
  ASSERT_EQ(Export<SetupFbserverStart>("setup_fbserver_start")(root.c_str(), 0, 0, 0,
                                                                TInstallerWindow::Handle(window.Status),
                                                                TInstallerWindow::Handle(window.Progress)),
            1u)
      << Utf8(LastError());
  EXPECT_EQ(TInstallerWindow::Text(window.Status), L"Spouštím server");
  EXPECT_EQ(SendMessageW(window.Progress, PBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(IsWindowVisible(window.Progress) || !IsWindowVisible(window.Frame));
  EXPECT_NE(FindWindowW(L"FB_Server", nullptr), nullptr);

  ASSERT_EQ(Export<SetupFbserverStop>("setup_fbserver_stop")(), 1u) << Utf8(LastError());
  EXPECT_EQ(FindWindowW(L"FB_Server", nullptr), nullptr);
}

}  // namespace
