// The interface against the system itself: the registry's 32-bit view, the service
// manager, real windows and another process's window, processes and pipes, own stacks,
// modules, version resources and file access.
#include <filesystem>
#include <stdexcept>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/stack.h"
#include "platform/sysinfo.h"
#include "platform/version.h"
#include "platform/windows.h"
#include "rtl/system.h"
#include "tests/platform/platform_test_util.h"
#include "tests/platform/win32/system_calls.h"

namespace p = platform;

namespace {

String Unique(const char16_t* stem) { return stem + IntToStr(static_cast<int32_t>(p::GetCurrentProcessId())); }

// The folder of the test program, where the helper programs are built.
String ProgramDir() { return ExtractFilePath(p::OwnModuleFileName()); }

template <typename E, typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(Win32Registry, ValuesLiveInThe32BitViewAndReadBackWithoutLetterCase) {
  const String key = u"Software\\" + Unique(u"instkit-test-");
  {
    p::TRegistry reg;
    reg.SetRootKey(p::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(u"Name", u"Firebird \u010C");
    reg.WriteExpandString(u"Path", u"%SystemRoot%\\x");
    reg.WriteInteger(u"Port", 3050);
    struct TCase {
      const char16_t* Name;
      p::TRegDataType Type;
    } cases[] = {{u"NAME", p::rdString}, {u"path", p::rdExpandString}, {u"Port", p::rdInteger}, {u"none", p::rdUnknown}};
    for (const TCase& c : cases) EXPECT_EQ(reg.GetDataType(c.Name), c.Type) << U8(c.Name);
    EXPECT_EQ(reg.ReadString(u"name"), u"Firebird \u010C");
    EXPECT_EQ(reg.ReadString(u"Path"), u"%SystemRoot%\\x") << "read as stored, not expanded";
    EXPECT_EQ(reg.ReadInteger(u"PORT"), 3050);
    EXPECT_EQ(reg.ReadString(u"none"), u"");
    EXPECT_EQ(MessageOf<p::ERegistryException>([&] { reg.ReadInteger(u"none"); }), "Failed to get data for 'none'");
    EXPECT_EQ(MessageOf<p::ERegistryException>([&] { reg.ReadInteger(u"Name"); }), "Invalid data type for 'Name'");
    EXPECT_EQ(reg.GetValueNames().size(), 3u);
    ASSERT_TRUE(reg.OpenKey(u"Sub\\Deeper", true)) << "relative to the open key";
    EXPECT_EQ(reg.CurrentPath(), key + u"\\Sub\\Deeper");
    EXPECT_TRUE(reg.KeyExists(u"\\" + key + u"\\Sub"));
    ASSERT_TRUE(reg.OpenKey(u"\\" + key, false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<String>{u"Sub"});
    EXPECT_TRUE(reg.DeleteValue(u"port"));
    EXPECT_FALSE(reg.ValueExists(u"Port"));
  }
  if (sizeof(void*) == 8) {
    EXPECT_TRUE(KeyInRedirectedView(key)) << "a 64-bit program keeps it where 32-bit ones look";
  }
  p::TRegistry reader(p::KEY_READ);
  reader.SetRootKey(p::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reader.OpenKeyReadOnly(key));
  EXPECT_EQ(MessageOf<p::ERegistryException>([&] { reader.WriteString(u"Name", u"x"); }), "Failed to set data for 'Name'");
  EXPECT_FALSE(reader.DeleteKey(u"\\" + key)) << "a read-only registry object deletes nothing";
  p::TRegistry writer;
  writer.SetRootKey(p::HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(writer.DeleteKey(key)) << "with its subkeys";
  EXPECT_FALSE(writer.KeyExists(key));
  EXPECT_FALSE(writer.OpenKey(key, false));
  EXPECT_EQ(p::GetLastError(), p::ERROR_FILE_NOT_FOUND);
}

// A service that never runs: its configuration, its start type and the refusals.
TEST(Win32Services, ConfigurationStartTypeAndRefusals) {
  const String name = Unique(u"instkit-test-");
  p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr) << p::GetLastError();
  EXPECT_EQ(p::OpenSCManagerW(u"elsewhere", nullptr, p::SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(p::GetLastError(), p::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(p::OpenServiceW(manager, name.c_str(), p::SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(p::GetLastError(), p::ERROR_SERVICE_DOES_NOT_EXIST);

  const String image = u"\"" + p::GetSystemDirectoryW() + u"\\cmd.exe\" /c exit 0";
  p::SC_HANDLE service = p::CreateServiceW(manager, name.c_str(), u"", p::SERVICE_ALL_ACCESS, p::SERVICE_WIN32_OWN_PROCESS,
                                           p::SERVICE_DEMAND_START, p::SERVICE_ERROR_NORMAL, image.c_str());
  ASSERT_NE(service, nullptr) << p::GetLastError();
  p::QUERY_SERVICE_CONFIGW config;
  ASSERT_TRUE(p::QueryServiceConfigW(service, &config));
  EXPECT_EQ(config.lpBinaryPathName, image);
  EXPECT_EQ(config.lpDisplayName, name) << "an empty display name is the service's name";
  EXPECT_EQ(config.dwStartType, p::SERVICE_DEMAND_START);

  ASSERT_TRUE(p::ChangeServiceConfigW(service, p::SERVICE_NO_CHANGE, p::SERVICE_DISABLED, p::SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(p::QueryServiceConfigW(service, &config));
  EXPECT_EQ(config.dwStartType, p::SERVICE_DISABLED);
  EXPECT_EQ(config.lpBinaryPathName, image) << "the rest stays";
  p::TRegistry reg(p::KEY_READ);
  reg.SetRootKey(p::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(p::ServiceKeyPath(name)));
  EXPECT_EQ(reg.ReadInteger(u"Start"), static_cast<int32_t>(p::SERVICE_DISABLED));

  EXPECT_FALSE(p::StartServiceW(service, 0, nullptr));
  EXPECT_EQ(p::GetLastError(), p::ERROR_SERVICE_DISABLED);
  p::SERVICE_STATUS status;
  ASSERT_TRUE(p::QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, p::SERVICE_STOPPED);
  EXPECT_FALSE(p::ControlService(service, p::SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(p::GetLastError(), p::ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_FALSE(p::ControlService(service, p::SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(p::GetLastError(), p::ERROR_INVALID_SERVICE_CONTROL);

  p::SC_HANDLE reader = p::OpenServiceW(manager, name.c_str(), p::SERVICE_QUERY_STATUS);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(p::ChangeServiceConfigW(reader, p::SERVICE_NO_CHANGE, p::SERVICE_AUTO_START, p::SERVICE_NO_CHANGE,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(p::GetLastError(), p::ERROR_ACCESS_DENIED) << "a handle allows only its rights";
  EXPECT_TRUE(p::CloseServiceHandle(reader));

  EXPECT_TRUE(p::DeleteService(service));
  EXPECT_TRUE(p::CloseServiceHandle(service));
  EXPECT_TRUE(p::CloseServiceHandle(manager));
  EXPECT_FALSE(p::CloseServiceHandle(nullptr));
  EXPECT_EQ(p::GetLastError(), p::ERROR_INVALID_HANDLE);
}

// The installer's log box and progress bar, as real controls of this process.
TEST(Win32Windows, TheInstallersControlsAnswerTheirMessages) {
  p::HWND memo = nullptr, progress = nullptr;
  ASSERT_TRUE(CreateLogAndProgressControls(memo, progress));
  EXPECT_TRUE(p::IsWindow(memo));
  EXPECT_EQ(p::GetClassNameW(memo), u"Edit");

  EXPECT_TRUE(p::SetWindowTextW(memo, u"first\r\n"));
  p::SendMessageW(memo, p::EM_SETSEL, 7, 7);
  const String line = u"second \u010D";
  p::SendMessageW(memo, p::EM_REPLACESEL, 0, reinterpret_cast<p::LPARAM>(line.c_str()));
  EXPECT_EQ(p::GetWindowTextW(memo), u"first\r\nsecond \u010D");
  EXPECT_EQ(p::SendMessageW(memo, p::EM_GETLINECOUNT, 0, 0), 2);
  EXPECT_EQ(p::SendMessageW(memo, p::EM_LINEINDEX, 1, 0), 7);
  const String title = u"set";
  p::SendMessageW(memo, p::WM_SETTEXT, 0, reinterpret_cast<p::LPARAM>(title.c_str()));
  EXPECT_EQ(p::GetWindowTextW(memo), u"set");

  p::SendMessageW(progress, p::PBM_SETRANGE32, 0, 500);
  p::SendMessageW(progress, p::PBM_SETPOS, 120, 0);
  EXPECT_EQ(p::SendMessageW(progress, p::PBM_GETPOS, 0, 0), 120);
  EXPECT_EQ(p::SendMessageW(progress, p::PBM_SETPOS, 900, 0), 120) << "answers the previous position";
  EXPECT_EQ(p::SendMessageW(progress, p::PBM_GETPOS, 0, 0), 500) << "clamped to the range";
  EXPECT_EQ(p::SendMessageW(progress, p::PBM_GETRANGE, FALSE, 0), 500);

  EXPECT_TRUE(p::DestroyWindow(memo));
  EXPECT_TRUE(p::DestroyWindow(progress));
  EXPECT_FALSE(p::IsWindow(memo));
  EXPECT_EQ(p::SendMessageW(memo, p::WM_GETTEXTLENGTH, 0, 0), 0) << "a gone window answers 0";
  EXPECT_FALSE(p::PostMessageW(memo, p::WM_CLOSE, 0, 0));
  EXPECT_EQ(p::GetLastError(), p::ERROR_INVALID_WINDOW_HANDLE);
}

// Starts the helper with a window of the class; its handle once the window is there.
p::HWND StartWindowProcess(const String& className, p::PROCESS_INFORMATION& pi) {
  const String line = p::QuoteCommandLineArg(ProgramDir() + u"platform_window_child.exe") + u" " + className;
  if (!p::CreateProcessW(nullptr, line.c_str(), FALSE, 0, nullptr, nullptr, &pi)) return nullptr;
  for (int i = 0; i < 1000; ++i) {
    if (p::HWND found = p::FindWindowW(className.c_str())) return found;
    p::Sleep(10);
  }
  return nullptr;
}

TEST(Win32Windows, AnotherProcesssWindowIsFoundAndClosedByWmClose) {
  struct TCase {
    const char* How;
    std::function<void(p::HWND, p::DWORD)> Close;
  } cases[] = {
      {"WM_CLOSE posted", [](p::HWND hwnd, p::DWORD) { EXPECT_TRUE(p::PostMessageW(hwnd, p::WM_CLOSE, 0, 0)); }},
      {"ended by its id", [](p::HWND, p::DWORD pid) { EXPECT_TRUE(p::TerminateProcessById(pid)); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.How);
    const String className = Unique(u"InstkitTestWindow");
    p::PROCESS_INFORMATION pi;
    const p::HWND hwnd = StartWindowProcess(className, pi);
    ASSERT_NE(hwnd, nullptr) << p::GetLastError();
    EXPECT_TRUE(p::IsWindow(hwnd));
    EXPECT_EQ(p::GetClassNameW(hwnd), className);
    EXPECT_TRUE(p::ProcessAlive(pi.dwProcessId));
    c.Close(hwnd, pi.dwProcessId);
    EXPECT_EQ(p::WaitForSingleObject(pi.hProcess, 10000), p::WAIT_OBJECT_0);
    p::DWORD code = 1;
    EXPECT_TRUE(p::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u) << "the window closed, the program ended by itself";
    EXPECT_FALSE(p::ProcessAlive(pi.dwProcessId));
    EXPECT_EQ(p::FindWindowW(className.c_str()), nullptr);
    p::CloseHandle(pi.hThread);
    p::CloseHandle(pi.hProcess);
  }
  EXPECT_FALSE(p::TerminateProcessById(0));
}

TEST(Win32Processes, ExitCodesDirectoriesAndErrors) {
  const String cmd = p::QuoteCommandLineArg(p::GetSystemDirectoryW() + u"\\cmd.exe");
  struct TCase {
    const char16_t* Tail;
    int32_t Code;
  } cases[] = {{u" /c exit 0", 0}, {u" /c exit 3", 3}, {u" /c exit 255", 255}, {u" /c exit -2", -2}};
  for (const TCase& c : cases) EXPECT_EQ(p::RunProcessQuiet(cmd + c.Tail), c.Code) << U8(c.Tail);

  TTempFolder dir;
  EXPECT_EQ(p::RunProcessQuiet(cmd + u" /c cd > where.txt", Utf8ToString(dir.Dir())), 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("where.txt")), dir.Dir() + "\r\n");

  struct TFailure {
    String Line;
    const char16_t* Directory;
    p::DWORD Error;
  } failures[] = {
      {u"instkit-no-such-program.exe", nullptr, p::ERROR_FILE_NOT_FOUND},
      {cmd + u" /c exit 0", u"C:\\instkit-no-such-folder", p::ERROR_DIRECTORY},
  };
  for (const TFailure& f : failures) {
    p::PROCESS_INFORMATION pi;
    EXPECT_FALSE(p::CreateProcessW(nullptr, f.Line.c_str(), FALSE, 0, f.Directory, nullptr, &pi)) << U8(f.Line);
    EXPECT_EQ(p::GetLastError(), f.Error) << U8(f.Line);
  }
  try {
    p::RunProcessAndWait(u"instkit-no-such-program.exe");
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int>(p::ERROR_FILE_NOT_FOUND));
  }
}

// cmd.exe reads its commands from the pipe: input, output, the environment; then an exit code.
TEST(Win32Processes, APipedChildGetsOurEnvironmentWithTheGivenSettings) {
  SetEnvironment("INSTKIT_TEST_KEPT", "kept");
  SetEnvironment("INSTKIT_TEST_SECRET", "secret");
  SetEnvironment("INSTKIT_TEST_CHANGED", "old");
  p::TPipedProcess child;
  ASSERT_TRUE(child.Start({p::GetSystemDirectoryW() + u"\\cmd.exe", u"/q", u"/k"},
                          {u"INSTKIT_TEST_SECRET", u"INSTKIT_TEST_CHANGED=new"}));
  EXPECT_NE(child.ProcessId(), 0u);
  ASSERT_TRUE(child.WriteInput("echo [%INSTKIT_TEST_KEPT%^|%INSTKIT_TEST_SECRET%^|%INSTKIT_TEST_CHANGED%]\r\nexit\r\n"));
  child.CloseInput();
  std::string output;
  char buffer[256];
  for (ptrdiff_t n; (n = child.ReadOutput(buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  EXPECT_NE(output.find("[kept|%INSTKIT_TEST_SECRET%|new]"), std::string::npos) << output;
  EXPECT_EQ(child.Wait(), 0u);
  p::TPipedProcess failing;
  ASSERT_TRUE(failing.Start({p::GetSystemDirectoryW() + u"\\cmd.exe", u"/c", u"exit", u"7"}));
  EXPECT_EQ(failing.ReadOutput(buffer, sizeof buffer), 0);
  EXPECT_EQ(failing.Wait(), 7u);
  EXPECT_EQ(SystemServices::GetEnvironment("INSTKIT_TEST_SECRET"), "secret") << "ours stays";
  for (const char* name : {"INSTKIT_TEST_KEPT", "INSTKIT_TEST_SECRET", "INSTKIT_TEST_CHANGED"}) ClearEnvironment(name);
}

// Deeper than the thread's own stack allows; what the job raises comes back.
int Depth(int n) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  return n == 0 ? frame[0] : Depth(n - 1) + 1;
}

TEST(Win32Stack, AJobRunsOnAStackOfItsOwnAndItsExceptionComesBack) {
  int result = 0;
  ASSERT_TRUE(p::RunOnOwnStack(64u << 20, [&] { result = Depth(20000); }));
  EXPECT_EQ(result, 20000);
  EXPECT_THROW(p::RunOnOwnStack(1u << 20, [] { throw std::runtime_error("job failed"); }), std::runtime_error);
  EXPECT_TRUE(p::RunOnOwnStack(1u << 20, [] {})) << "the thread is itself again afterwards";
  EXPECT_FALSE(ThreadIsAFiber());
}

TEST(Win32System, DirectoriesCodePageModulesAndVersions) {
  EXPECT_EQ(p::GetTempPathW().back(), u'\\');
  EXPECT_TRUE(DirectoryExists(p::GetSystemDirectoryW()));
  EXPECT_EQ(p::GetACP(), SystemAnsiCodePage());
  EXPECT_TRUE(p::IsNTFamily());
  EXPECT_GT(p::TotalPhysicalMemory(), 64u << 20);
  EXPECT_EQ(p::GetCurrentThreadId(), SystemThreadId()) << "the message calls take the system's ids";
  EXPECT_FALSE(p::SystemErrorMessage(p::ERROR_SERVICE_DOES_NOT_EXIST).empty());
  EXPECT_TRUE(p::DesktopAvailable());
  EXPECT_TRUE(p::OwnModuleFileName().ends_with(u"platform_tests.exe")) << U8(p::OwnModuleFileName());

  String error;
  EXPECT_EQ(p::LoadModule(u"instkit-no-such-library.dll", error), nullptr);
  EXPECT_FALSE(error.empty());
  const String kernel = p::GetSystemDirectoryW() + u"\\kernel32.dll";
  p::TModuleHandle module = p::LoadModule(kernel, error);
  ASSERT_NE(module, nullptr) << U8(error);
  EXPECT_NE(p::GetModuleSymbol(module, "GetTickCount"), nullptr);
  EXPECT_EQ(p::GetModuleSymbol(module, "instkit_no_such_symbol"), nullptr);
  p::UnloadModule(module);

  p::DWORD handle = 1;
  const p::DWORD size = p::GetFileVersionInfoSizeW(kernel, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<uint32_t> block((size + 3) / 4);
  ASSERT_TRUE(p::GetFileVersionInfoW(kernel, 0, size, block.data()));
  void* value = nullptr;
  p::UINT length = 0;
  ASSERT_TRUE(p::VerQueryValueW(block.data(), u"\\", &value, &length));
  EXPECT_EQ(static_cast<p::VS_FIXEDFILEINFO*>(value)->dwSignature, p::VS_FFI_SIGNATURE);
  ASSERT_TRUE(p::VerQueryValueW(block.data(), u"VarFileInfo\\Translation", &value, &length));
  const uint32_t translation = *static_cast<uint32_t*>(value);
  const String strings = Format(u"\\StringFileInfo\\%.4x%.4x\\", {int32_t(translation & 0xFFFF), int32_t(translation >> 16)});
  ASSERT_TRUE(p::VerQueryValueW(block.data(), strings + u"FileVersion", &value, &length));
  EXPECT_GT(length, 1u);
  EXPECT_FALSE(p::VerQueryValueW(block.data(), strings + u"NoSuchName", &value, &length));
  EXPECT_EQ(p::GetFileVersionInfoSizeW(u"C:\\instkit-no-such-file.dll", nullptr), 0u);

  p::DWORD mode = 0;
  EXPECT_FALSE(p::GetConsoleMode(nullptr, &mode));
  EXPECT_EQ(p::GetLastError(), p::ERROR_INVALID_HANDLE);
}

TEST(Win32Files, ReadOnlyExclusiveOpensAndPrivateFolders) {
  TTempFolder dir;
  const String file = Utf8ToString(dir.Write("gds32.dll", "x"));
  p::TExclusiveFile first, second;
  ASSERT_TRUE(first.Open(file));
  EXPECT_FALSE(second.Open(file));
  EXPECT_EQ(p::GetLastError(), p::ERROR_SHARING_VIOLATION);
  first.Close();
  EXPECT_TRUE(second.Open(file));
  second.Close();

  ASSERT_TRUE(MakeReadOnly(file));
  EXPECT_NE(p::GetFileAttributesW(file.c_str()) & p::FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(p::IsPathWritable(file));
  EXPECT_EQ(p::GetFileAttributesW(u"C:\\instkit-no-such-file"), p::INVALID_FILE_ATTRIBUTES);

  const String made = p::CreatePrivateDirectory(Utf8ToString(dir.Dir()), u"restore-");
  EXPECT_TRUE(ExtractFileName(made).starts_with(u"restore-"));
  EXPECT_NE(made, p::CreatePrivateDirectory(Utf8ToString(dir.Dir()), u"restore-"));
  EXPECT_TRUE(p::GrantReadToServerAccount(made));
  EXPECT_TRUE(p::GrantReadToEveryone(made));
  ForceDirectories(made + u"\\a\\b");
  EXPECT_TRUE(p::RemoveDirectoryTree(made));
  EXPECT_FALSE(DirectoryExists(made));
  EXPECT_FALSE(p::RemoveDirectoryTree(u"C:\\"));
}

}  // namespace
