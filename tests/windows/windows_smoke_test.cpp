// Proves the Windows test harness: the registry, child processes and their exit codes,
// windows and messages on Wine's null graphics driver, a DLL's __stdcall exports found by
// their plain names, and the cross-built bzip2, pugixml and 7z.dll.
#include <windows.h>

#include <bzlib.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <string>

namespace {

// The folder this test program lies in; the helper programs and the DLL are built beside it.
std::wstring ProgramDir() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring result(path, length);
  return result.substr(0, result.find_last_of(L"\\/") + 1);
}

// Closes a registry key on every path out of a test.
struct TKey {
  HKEY Handle = nullptr;
  ~TKey() {
    if (Handle != nullptr) RegCloseKey(Handle);
  }
};

const wchar_t kSmokeKey[] = L"Software\\instkit-smoke";

TEST(WindowsRegistry, ValuesWrittenReadBackUnchanged) {
  TKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSmokeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key.Handle, nullptr),
            ERROR_SUCCESS);
  const std::wstring text = L"Příliš žluťoučký kůň";
  ASSERT_EQ(RegSetValueExW(key.Handle, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const DWORD number = 0x80000001u;
  ASSERT_EQ(RegSetValueExW(key.Handle, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof(number)),
            ERROR_SUCCESS);

  wchar_t buffer[64] = {};
  DWORD type = 0, size = sizeof(buffer);
  ASSERT_EQ(RegQueryValueExW(key.Handle, L"Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(buffer), text);

  DWORD readNumber = 0;
  size = sizeof(readNumber);
  ASSERT_EQ(RegQueryValueExW(key.Handle, L"Number", nullptr, &type, reinterpret_cast<BYTE*>(&readNumber),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(readNumber, number);

  size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueExW(key.Handle, L"Missing", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kSmokeKey), ERROR_SUCCESS);
}

// The library reads the 32-bit view; in a 64-bit prefix that is Wow6432Node, whichever build
// asks.
TEST(WindowsRegistry, ThirtyTwoBitViewIsWow6432Node) {
  {
    TKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSmokeKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key.Handle, nullptr),
              ERROR_SUCCESS);
  }
  TKey redirected;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\instkit-smoke", 0,
                          KEY_READ | KEY_WOW64_64KEY, &redirected.Handle),
            ERROR_SUCCESS);
  TKey native;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSmokeKey, 0, KEY_READ | KEY_WOW64_64KEY, &native.Handle),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSmokeKey, KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
}

class WindowsProcess : public ::testing::TestWithParam<DWORD> {};

TEST_P(WindowsProcess, ChildExitCodeComesThrough) {
  std::wstring commandLine = L"\"" + ProgramDir() + L"smoke_child.exe\" " + std::to_wstring(GetParam());
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &process))
      << "error " << GetLastError();
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD exitCode = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exitCode));
  EXPECT_EQ(exitCode, GetParam());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// 1234 does not fit the 8 bits a POSIX exit status keeps.
INSTANTIATE_TEST_SUITE_P(Codes, WindowsProcess, ::testing::Values(0u, 7u, 1234u));

LRESULT CALLBACK SmokeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Pumps messages until WM_QUIT or the deadline; true when WM_QUIT came.
bool PumpUntilQuit(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return true;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT);
  }
  return false;
}

TEST(WindowsWindows, FoundByClassTextSetAndClosedByMessage) {
  const wchar_t className[] = L"InstkitSmokeWindow";
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = SmokeWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  HWND window = CreateWindowExW(0, className, L"smoke", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  HWND log = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_MULTILINE, 0, 0, 200, 100, window, nullptr,
                             windowClass.hInstance, nullptr);
  ASSERT_NE(log, nullptr);

  EXPECT_EQ(FindWindowW(className, nullptr), window);

  // The log box grows as the library appends lines: text set, caret to the end, replaced.
  SendMessageW(log, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"první"));
  const LRESULT end = SendMessageW(log, WM_GETTEXTLENGTH, 0, 0);
  SendMessageW(log, EM_SETSEL, end, end);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"\r\ndruhá"));
  wchar_t text[64] = {};
  GetWindowTextW(log, text, 64);
  EXPECT_EQ(std::wstring(text), L"první\r\ndruhá");
  EXPECT_EQ(SendMessageW(log, EM_GETLINECOUNT, 0, 0), 2);

  ASSERT_TRUE(PostMessageW(FindWindowW(className, nullptr), WM_CLOSE, 0, 0));
  EXPECT_TRUE(PumpUntilQuit(10000));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindowW(className, nullptr), nullptr);
  UnregisterClassW(className, windowClass.hInstance);
}

TEST(WindowsLibrary, StdcallExportsFoundByPlainName) {
  HMODULE library = LoadLibraryW((ProgramDir() + L"smoke_dll.dll").c_str());
  ASSERT_NE(library, nullptr) << "error " << GetLastError();

  using TAdd = int(__stdcall*)(int, int);
  using TGreeting = int(__stdcall*)(wchar_t*, int);
  auto add = reinterpret_cast<TAdd>(reinterpret_cast<void*>(GetProcAddress(library, "smoke_add")));
  auto greeting = reinterpret_cast<TGreeting>(reinterpret_cast<void*>(GetProcAddress(library, "smoke_greeting")));
  ASSERT_NE(add, nullptr);
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  wchar_t buffer[64];
  EXPECT_EQ(greeting(buffer, 64), 21);
  EXPECT_EQ(std::wstring(buffer), L"Stornováno uživatelem");
  EXPECT_EQ(greeting(buffer, 21), -1);

  EXPECT_EQ(GetProcAddress(library, "_smoke_add@8"), nullptr);
  EXPECT_EQ(GetProcAddress(library, "smoke_add@8"), nullptr);
  EXPECT_TRUE(FreeLibrary(library));
}

TEST(WindowsThirdParty, Bzip2RoundTrip) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "VERSION_ITEM " + std::to_string(i % 17) + "\n";
  std::string packed(input.size() + input.size() / 100 + 600, '\0');
  unsigned int packedSize = static_cast<unsigned int>(packed.size());
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, input.data(),
                                     static_cast<unsigned int>(input.size()), 9, 0, 0),
            BZ_OK);
  EXPECT_LT(packedSize, input.size() / 10);
  std::string output(input.size(), '\0');
  unsigned int outputSize = static_cast<unsigned int>(output.size());
  ASSERT_EQ(BZ2_bzBuffToBuffDecompress(output.data(), &outputSize, packed.data(), packedSize, 0, 0), BZ_OK);
  EXPECT_EQ(outputSize, input.size());
  EXPECT_EQ(output, input);
}

TEST(WindowsThirdParty, PugixmlReadsUtf8) {
  const char document[] = "<DATABASE_UPDATE><VERSION_ITEM VERSION=\"1.0.0.1\">Zpráva</VERSION_ITEM></DATABASE_UPDATE>";
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_buffer(document, std::strlen(document)));
  const pugi::xml_node item = xml.child("DATABASE_UPDATE").child("VERSION_ITEM");
  EXPECT_STREQ(item.attribute("VERSION").value(), "1.0.0.1");
  EXPECT_STREQ(item.child_value(), "Zpráva");
}

// 7z.dll as the library loads it: by path, then its formats counted through an export.
TEST(WindowsThirdParty, SevenZipLibraryLoads) {
  HMODULE library = LoadLibraryW((ProgramDir() + L"7z.dll").c_str());
  ASSERT_NE(library, nullptr) << "error " << GetLastError()
                              << " (7z.dll is copied here from the prefix of scripts/windows-deps/build.sh)";
  using TGetNumberOfFormats = HRESULT(WINAPI*)(UINT32*);
  auto getNumberOfFormats = reinterpret_cast<TGetNumberOfFormats>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetNumberOfFormats")));
  ASSERT_NE(getNumberOfFormats, nullptr);
  UINT32 formats = 0;
  EXPECT_EQ(getNumberOfFormats(&formats), S_OK);
  EXPECT_GT(formats, 10u);
  EXPECT_NE(GetProcAddress(library, "CreateObject"), nullptr);
  EXPECT_TRUE(FreeLibrary(library));
}

}  // namespace
