// The server setup exports end to end: a test host loads libinstkit.so and installs,
// configures, starts and stops a simulated Firebird installation; svcswitch, a second
// process on the same prefix, reads back the mode the library stored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/registry.h"
#include "rtl/ustring.h"
#include "server_control/uServerConfig.h"
#include "tests/setup_library/host_support.h"
#include "tests/setup_library/instkit_loader.h"

using namespace platform;

namespace {

constexpr uint32_t kWM_SETTEXT = 0x000C;
constexpr uint32_t kWM_QUIT = 0x0012;
constexpr uint32_t kPBM_SETPOS = 0x0402;
constexpr uint32_t kPBM_GETPOS = 0x0408;

std::string U8(const std::u16string& s) { return StringToUtf8(s); }

struct TRunning {
  bool ServerWindow = false, GuardWindow = false, ServerService = false, GuardService = false;
  bool operator==(const TRunning&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TRunning& r) {
  return os << "{server window " << r.ServerWindow << ", guardian window " << r.GuardWindow
            << ", server service " << r.ServerService << ", guardian service " << r.GuardService << "}";
}

// What runs, as the server-control code of another program sees it.
TRunning Observe() {
  TFBServerConfig config;
  config.Init();
  return {config.IsServerRunning(), config.IsGuardRunning(), config.IsServerRunningSvc(),
          config.IsGuardRunningSvc()};
}

const TRunning kNothing{};

class InstkitServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Prefix.Dir() + "/Firebird 2.5";
    Lib.Load();
    ASSERT_EQ(Lib.setup_init(0), 1u);
  }
  void TearDown() override { Lib.Unload(); }

  // Every Windows machine has the Run key; an empty prefix lacks it.
  void CreateRunKey() {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
  }

  std::u16string LastError() {
    THostVariant v(Lib);
    Lib.setup_get_last_err_string(&v);
    return VariantText(v.V);
  }

  TRunResult Svcswitch(const std::string& arg) { return RunProgram({BinaryDir() + "/bin/svcswitch", arg}); }

  TTempPrefix Prefix;
  TInstkit Lib;
  std::string Root;
};

// The installer's status label and progress bar, recording what the library shows.
struct TInstallerWindow {
  TInstkit& Lib;
  uint32_t Label, Bar;
  std::vector<std::u16string> Statuses;
  std::vector<intptr_t> Positions;
  int Drains = 0;

  explicit TInstallerWindow(TInstkit& lib)
      : Lib(lib), Label(lib.instkit_host_create_window(u"STATIC")), Bar(lib.instkit_host_create_window(u"msctls_progress32")) {
    Lib.instkit_host_set_window_listener(Label, &OnChange, this);
    Lib.instkit_host_set_window_listener(Bar, &OnChange, this);
    Lib.instkit_host_set_idle_handler([](void* ctx) { ++static_cast<TInstallerWindow*>(ctx)->Drains; }, this);
  }
  ~TInstallerWindow() {
    Lib.instkit_host_set_idle_handler(nullptr, nullptr);
    Lib.instkit_host_destroy_window(Label);
    Lib.instkit_host_destroy_window(Bar);
  }

  static void OnChange(void* ctx, uint32_t hwnd, uint32_t msg) {
    auto* self = static_cast<TInstallerWindow*>(ctx);
    if (hwnd == self->Label && msg == kWM_SETTEXT) {
      THostVariant text(self->Lib);
      self->Lib.instkit_host_get_window_text(hwnd, &text);
      self->Statuses.push_back(VariantText(text.V));
    } else if (hwnd == self->Bar && msg == kPBM_SETPOS) {
      self->Positions.push_back(self->Lib.instkit_host_send_message(hwnd, kPBM_GETPOS, 0, 0));
    }
  }
};

struct TModeCase {
  const char* Name;
  bool Service, Guardian, Autostart;
  bool OlderFamily;
  TRunning Expected;
};

class InstkitServerModes : public InstkitServer, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(InstkitServerModes, StartStoresTheModeThatSvcswitchReadsBack) {
  const TModeCase& c = GetParam();
  if (c.OlderFamily) setenv("INSTKIT_OS_FAMILY", "9x", 1);
  struct TFamilyReset {
    ~TFamilyReset() { unsetenv("INSTKIT_OS_FAMILY"); }
  } familyReset;
  MakeFbInstall(Root);
  CreateRunKey();
  TInstallerWindow window(Lib);
  // A quit the host posted must not reach the tool waits, which would end the host.
  ASSERT_NE(Lib.instkit_host_post_message(0, kWM_QUIT, 0, 0), 0);

  const std::u16string root = Utf8ToString(Root);
  ASSERT_EQ(Lib.setup_fbserver_start(root.c_str(), c.Autostart, c.Service, c.Guardian, window.Label, window.Bar), 1u)
      << U8(LastError());
  EXPECT_EQ(window.Statuses,
            (std::vector<std::u16string>{u"Instaluji klientskou knihovnu", u"Registruji Firebird server",
                                         u"Instaluji službu Firebird server", u"Nastavuji spouštění serveru",
                                         u"Spouštím server"}));
  EXPECT_EQ(window.Positions, (std::vector<intptr_t>{20, 40, 60, 80, 100}));
  EXPECT_EQ(window.Drains, 15);  // five status texts, five progress steps with two drains each
  if (!c.Service && c.Autostart) {
    // Saving automatic start already launched the server; the export's own start
    // launches a second instance, which the stand-ins (unlike the real programs) do not
    // refuse. Let it announce itself before anything is stopped.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  EXPECT_EQ(Observe(), c.Expected);

  EXPECT_EQ(Lib.setup_fbserver_stop(), 1u) << U8(LastError());
  EXPECT_EQ(Observe(), kNothing);

  const TRunResult start = Svcswitch("start");
  EXPECT_EQ(start.Output, "Starting server\n");
  EXPECT_EQ(start.ExitCode, 0);
  EXPECT_EQ(Observe(), c.Expected);

  const TRunResult stop = Svcswitch("stop");
  EXPECT_EQ(stop.Output, "Stopping server\n");
  EXPECT_EQ(Observe(), kNothing);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InstkitServerModes,
    ::testing::Values(
        TModeCase{"ServiceWithGuardian", true, true, false, false, {false, false, true, true}},
        TModeCase{"ServiceWithGuardianAutostart", true, true, true, false, {false, false, true, true}},
        TModeCase{"ServiceAlone", true, false, false, false, {false, false, true, false}},
        // Without automatic start nothing remembers the guardian of an application.
        TModeCase{"ApplicationWithGuardianAutostart", false, true, true, false, {true, true, false, false}},
        TModeCase{"ApplicationAlone", false, false, false, false, {true, false, false, false}},
        TModeCase{"OlderFamilyWithoutServices", true, false, false, true, {true, false, false, false}}),
    [](const ::testing::TestParamInfo<TModeCase>& info) { return std::string(info.param.Name); });

TEST_F(InstkitServer, InfoReportsTheRegisteredInstallation) {
  MakeFbInstall(Root, "--register --version 2.5.9.27139");
  THostVariant root(Lib);
  uint8_t running = 1, service = 0, guardian = 0;
  int32_t major = 0, minor = 0;
  ASSERT_EQ(Lib.setup_fbserver_info(&root, &running, &service, &guardian, &major, &minor), 1u) << U8(LastError());
  EXPECT_EQ(U8(VariantText(root.V)), Root);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(service, 1);   // the tools installed both services, the guardian automatic
  EXPECT_EQ(guardian, 1);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 5);
}

TEST_F(InstkitServer, StartWithoutTheClientLibraryRunsNoTool) {
  MakeFbInstall(Root);
  ASSERT_EQ(std::remove((Root + "/bin/fbclient.dll").c_str()), 0);
  TInstallerWindow window(Lib);
  const std::u16string root = Utf8ToString(Root);
  EXPECT_EQ(Lib.setup_fbserver_start(root.c_str(), 1, 1, 1, window.Label, window.Bar), 0u);
  EXPECT_EQ(U8(LastError()), "Klientská knihovna \"" + Root + "/bin/fbclient.dll\" nenalezena");
  EXPECT_TRUE(window.Statuses.empty());
  EXPECT_EQ(FindFirebirdRootDir(), u"");
}

TEST_F(InstkitServer, AFailingToolEndsTheStartWithItsMessage) {
  MakeFbInstall(Root);
  const std::string system32 = Prefix.Dir() + "/system32";
  ASSERT_EQ(system((("mkdir -p '" + system32 + "' && chmod u-w '" + system32 + "'")).c_str()), 0);
  TInstallerWindow window(Lib);
  const std::u16string root = Utf8ToString(Root);
  EXPECT_EQ(Lib.setup_fbserver_start(root.c_str(), 0, 1, 1, window.Label, window.Bar), 0u);
  EXPECT_EQ(LastError().rfind(u"InstallClient: ", 0), 0u) << U8(LastError());
  // The label and bar keep what they last showed.
  EXPECT_EQ(window.Statuses, std::vector<std::u16string>{u"Instaluji klientskou knihovnu"});
  EXPECT_TRUE(window.Positions.empty());
}

TEST_F(InstkitServer, AServerThatCannotBeLaunchedIsReportedInTheHostsMessageBox) {
  MakeFbInstall(Root);
  CreateRunKey();
  ASSERT_EQ(chmod((Root + "/bin/fbserver.exe").c_str(), 0644), 0);
  struct TBox {
    std::u16string Text, Caption;
    uint32_t Type = 0;
    int Count = 0;
  } box;
  Lib.instkit_host_set_message_box_handler(
      [](void* ctx, const char16_t* text, const char16_t* caption, uint32_t type) -> int32_t {
        auto* b = static_cast<TBox*>(ctx);
        b->Text = text, b->Caption = caption, b->Type = type, ++b->Count;
        return 1;
      },
      &box);
  const std::u16string root = Utf8ToString(Root);
  // The export still succeeds: whether the server runs afterwards is the host's to check.
  EXPECT_EQ(Lib.setup_fbserver_start(root.c_str(), 0, 0, 0, 0, 0), 1u) << U8(LastError());
  EXPECT_EQ(box.Count, 1);
  EXPECT_EQ(U8(box.Text), "Access is denied.");
  EXPECT_EQ(box.Caption, u"instkit");
  EXPECT_EQ(box.Type & 0xF0u, 0x10u);  // the error icon
  EXPECT_EQ(Observe(), kNothing);
  Lib.instkit_host_set_message_box_handler(nullptr, nullptr);
}

TEST_F(InstkitServer, RegisteredAliasIsAppendedAndEverythingElseKept) {
  MakeFbInstall(Root, "--register");
  const std::string confName = Root + "/aliases.conf";
  const std::string before = ReadFileBytes(confName);
  const std::string dbName = Prefix.Dir() + "/data/app.fdb";
  ASSERT_EQ(Lib.setup_fbserver_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);

  uint8_t exists = 1;
  const std::u16string db = Utf8ToString(dbName);
  ASSERT_EQ(Lib.setup_fbserver_register_alias(u"app", db.c_str(), &exists), 1u) << U8(LastError());
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(ReadFileBytes(confName), before + "app=" + dbName + "\r\n");

  ASSERT_EQ(system(("mkdir -p '" + Prefix.Dir() + "/data' && touch '" + dbName + "'").c_str()), 0);
  THostVariant path(Lib);
  ASSERT_EQ(Lib.setup_fbserver_alias_info(u"APP", &path, &exists), 1u);
  EXPECT_EQ(U8(VariantText(path.V)), dbName);
  EXPECT_EQ(exists, 1);
}

}  // namespace
