// libinstkit.so as an installer sees it: loaded with dlopen, driven through its exports
// and the host interface, without a Firebird installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "rtl/ustring.h"
#include "tests/setup_library/host_support.h"
#include "tests/support/instkit_loader.h"

namespace {

constexpr uint32_t kWM_SETTEXT = 0x000C;
constexpr uint32_t kPBM_SETPOS = 0x0402;
constexpr uint32_t kPBM_GETPOS = 0x0408;

class InstkitHost : public ::testing::Test {
 protected:
  void SetUp() override { Lib.Load(); }
  void TearDown() override { Lib.Unload(); }

  // A failure of this library's own: the client library is missing under the root.
  void FailOnce() { ASSERT_EQ(Lib.setup_fbserver_start(u"/nonexistent/firebird", 0, 0, 0, 0, 0), 0u); }

  std::u16string LastError() { return ::LastError(Lib); }

  TTempPrefix Prefix;
  TInstkit Lib;
};

TEST_F(InstkitHost, ExportsExactlyTheSetupFunctionsAndTheHostInterface) {
  const std::set<std::string> expected = {
      "setup_init", "setup_get_last_err_string", "setup_fbserver_info", "setup_fbserver_alias_info",
      "setup_fbserver_register_alias", "setup_fbserver_start", "setup_fbserver_stop",
      "setup_fbserver_adduser", "setup_fbserver_restore_database", "setup_compare_versions",
      "setup_db_connect", "setup_db_disconnect", "setup_create_db_copy", "setup_db_xml_script",
      "setup_db_copy_data", "instkit_host_create_window", "instkit_host_destroy_window",
      "instkit_host_send_message", "instkit_host_post_message", "instkit_host_get_window_text",
      "instkit_host_is_window_visible", "instkit_host_set_window_listener",
      "instkit_host_set_idle_handler", "instkit_host_set_message_box_handler", "instkit_variant_clear"};
  FILE* nm = popen(("nm -D --defined-only '" + InstkitLibraryPath() + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (fgets(line, sizeof line, nm)) {
    char address[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", address, type, name) == 3) exported.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(exported, expected);
}

TEST_F(InstkitHost, LastErrorBeforeAnyFailureIsAnEmptyStringNotNull) {
  THostVariant v(Lib);
  Lib.setup_get_last_err_string(&v);
  EXPECT_EQ(v.V.vt, INSTKIT_VT_USTRING);
  EXPECT_EQ(v.V.value, 0u);
}

// All but the version comparison and the disconnect need the module.
TEST_F(InstkitHost, EveryExportBeforeSetupInitFailsWithALastError) {
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
      {"setup_fbserver_info", [&] { return Lib.setup_fbserver_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"setup_fbserver_alias_info", [&] { return Lib.setup_fbserver_alias_info(u"db", nullptr, nullptr); }},
      {"setup_fbserver_register_alias", [&] { return Lib.setup_fbserver_register_alias(u"db", u"/x.fdb", nullptr); }},
      {"setup_fbserver_start", [&] { return Lib.setup_fbserver_start(u"/opt/fb", 1, 1, 1, 0, 0); }},
      {"setup_fbserver_stop", [&] { return Lib.setup_fbserver_stop(); }},
      {"setup_fbserver_adduser", [&] { return Lib.setup_fbserver_adduser(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"setup_fbserver_restore_database", [&] { return Lib.setup_fbserver_restore_database(nullptr, nullptr, nullptr, 0, 0, 0); }},
      {"setup_db_connect", [&] { return Lib.setup_db_connect(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }},
      {"setup_create_db_copy", [&] { return Lib.setup_create_db_copy(nullptr, nullptr); }},
      {"setup_db_xml_script", [&] { return Lib.setup_db_xml_script(nullptr, nullptr, nullptr, nullptr, 0, 0, 0); }},
      {"setup_db_copy_data", [&] { return Lib.setup_db_copy_data(nullptr, nullptr, 0, 0); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), 0u);
    EXPECT_FALSE(LastError().empty());
  }
  // The module-bound exports name the missing step.
  Lib.setup_fbserver_stop();
  EXPECT_NE(LastError().find(u"setup_init"), std::u16string::npos) << U8(LastError());
}

TEST_F(InstkitHost, SetupInitTwiceSucceedsBothTimes) {
  EXPECT_EQ(Lib.setup_init(0), 1u);
  EXPECT_EQ(Lib.setup_init(12345), 1u);
  // Still the one module: an export that needs it works and nothing failed.
  EXPECT_EQ(Lib.setup_fbserver_stop(), 1u);
  EXPECT_EQ(LastError(), u"");
}

TEST_F(InstkitHost, LastErrorKeepsTheLatestFailureThroughLaterSuccesses) {
  ASSERT_EQ(Lib.setup_init(0), 1u);
  ASSERT_EQ(Lib.setup_fbserver_start(u"/nonexistent/firebird", 0, 0, 0, 0, 0), 0u);
  const std::u16string failure = LastError();
  EXPECT_EQ(failure, u"Klientská knihovna \"/nonexistent/firebird/bin/fbclient.dll\" nenalezena");

  EXPECT_EQ(Lib.setup_init(0), 1u);
  EXPECT_EQ(Lib.setup_fbserver_stop(), 1u);
  EXPECT_EQ(LastError(), failure);

  ASSERT_EQ(Lib.setup_fbserver_start(u"/other", 0, 0, 0, 0, 0), 0u);
  EXPECT_NE(LastError(), failure);
}

TEST_F(InstkitHost, StringOutArgumentReleasesTheStringItAlreadyHolds) {
  ASSERT_EQ(Lib.setup_init(0), 1u);
  FailOnce();
  THostVariant v(Lib);
  Lib.setup_get_last_err_string(&v);
  ASSERT_NE(v.V.value, 0u);
  // The host shares the string (count 2); the library drops only its own reference.
  InstkitVariant shared = v.V;
  auto* count = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(v.V.value) - 8);
  *count = 2;
  Lib.setup_get_last_err_string(&v);
  EXPECT_NE(v.V.value, shared.value);
  EXPECT_EQ(*count, 1);
  EXPECT_EQ(VariantText(shared), VariantText(v.V));
  Lib.instkit_variant_clear(&shared);
  EXPECT_EQ(shared.vt, INSTKIT_VT_EMPTY);
}

TEST_F(InstkitHost, NullStringArgumentsAreEmptyStrings) {
  ASSERT_EQ(Lib.setup_init(0), 1u);
  THostVariant path(Lib);
  uint8_t exists = 1;
  EXPECT_EQ(Lib.setup_fbserver_alias_info(nullptr, &path, &exists), 1u);
  EXPECT_EQ(path.V.vt, INSTKIT_VT_NULL);
  EXPECT_EQ(exists, 0);

  // An empty root has no client library, and no tool runs.
  EXPECT_EQ(Lib.setup_fbserver_start(nullptr, 1, 1, 1, 0, 0), 0u);
  EXPECT_EQ(LastError(), u"Klientská knihovna \"/bin/fbclient.dll\" nenalezena");
}

TEST_F(InstkitHost, ServerInfoWithoutFirebirdSucceedsWithANullRoot) {
  ASSERT_EQ(Lib.setup_init(0), 1u);
  FailOnce();
  const std::u16string before = LastError();
  THostVariant root(Lib);
  uint8_t running = 7, service = 1, guardian = 1;
  int32_t major = 9, minor = 9;
  EXPECT_EQ(Lib.setup_fbserver_info(&root, &running, &service, &guardian, &major, &minor), 1u);
  EXPECT_EQ(root.V.vt, INSTKIT_VT_NULL);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
  // The booleans stay as the caller passed them.
  EXPECT_EQ(running, 7);
  EXPECT_EQ(service, 1);
  EXPECT_EQ(guardian, 1);
  EXPECT_EQ(LastError(), before);
}

TEST_F(InstkitHost, RegisteringAnAliasWithoutAKnownServerFailsAndWritesNothing) {
  ASSERT_EQ(Lib.setup_init(0), 1u);
  uint8_t exists = 7;
  EXPECT_EQ(Lib.setup_fbserver_register_alias(u"app", u"/data/app.fdb", &exists), 0u);
  EXPECT_EQ(LastError(), u"Adresář serveru Firebird není znám, alias \"app\" nelze zaregistrovat");
  EXPECT_EQ(exists, 7);
}

TEST_F(InstkitHost, UnknownWindowHandleIsANoOp) {
  const uint32_t unknown = 4242;
  EXPECT_EQ(Lib.instkit_host_send_message(unknown, kWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"x")), 0);
  EXPECT_EQ(Lib.instkit_host_post_message(unknown, kWM_SETTEXT, 0, 0), 0);
  EXPECT_EQ(Lib.instkit_host_is_window_visible(unknown), 0);
  InstkitVariant text{INSTKIT_VT_NULL, {}, 0};
  Lib.instkit_host_get_window_text(unknown, &text);
  EXPECT_EQ(text.vt, INSTKIT_VT_NULL);
  Lib.instkit_host_set_window_listener(unknown, [](void*, uint32_t, uint32_t) {}, nullptr);
  Lib.instkit_host_destroy_window(unknown);
  EXPECT_EQ(Lib.instkit_host_create_window(u"BUTTON"), 0u);
  EXPECT_EQ(Lib.instkit_host_create_window(nullptr), 0u);
}

TEST_F(InstkitHost, HostControlsAnswerTheirMessagesAndReportChanges) {
  const uint32_t edit = Lib.instkit_host_create_window(u"EDIT");
  const uint32_t bar = Lib.instkit_host_create_window(u"msctls_progress32");
  ASSERT_NE(edit, 0u);
  ASSERT_NE(bar, 0u);
  std::vector<uint32_t> changes;
  Lib.instkit_host_set_window_listener(
      edit, [](void* ctx, uint32_t, uint32_t msg) { static_cast<std::vector<uint32_t>*>(ctx)->push_back(msg); },
      &changes);
  Lib.instkit_host_send_message(edit, kWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"řádek"));
  THostVariant text(Lib);
  Lib.instkit_host_get_window_text(edit, &text);
  EXPECT_EQ(VariantText(text.V), u"řádek");
  EXPECT_EQ(changes, std::vector<uint32_t>{kWM_SETTEXT});

  Lib.instkit_host_send_message(bar, kPBM_SETPOS, 40, 0);
  EXPECT_EQ(Lib.instkit_host_send_message(bar, kPBM_GETPOS, 0, 0), 40);
  EXPECT_EQ(Lib.instkit_host_is_window_visible(bar), 1);

  Lib.instkit_host_destroy_window(edit);
  EXPECT_EQ(Lib.instkit_host_send_message(edit, kWM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"x")), 0);
}

TEST_F(InstkitHost, UnloadingFreesTheModuleAndTheLastError) {
  ASSERT_EQ(Lib.setup_init(0), 1u);
  FailOnce();
  ASSERT_FALSE(LastError().empty());
  Lib.Unload();
  EXPECT_FALSE(TInstkit::IsLoaded());
  Lib.Load();
  EXPECT_EQ(LastError(), u"");
  // A fresh library has no module again.
  EXPECT_EQ(Lib.setup_fbserver_stop(), 0u);
}

}  // namespace
