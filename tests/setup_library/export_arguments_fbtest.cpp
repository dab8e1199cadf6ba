// Every string argument of every export, handed a null pointer, an empty text, a text of
// 1 MB and invalid UTF-16 (lone surrogates): a clear error of reasonable size or the
// specified result, never a crash, and nothing quoted whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "tests/setup_library/db_test_support.h"
#include "tests/setup_library/host_support.h"
#include "tests/setup_library/instkit_loader.h"

namespace {

TInstkit& Lib() { return InitializedInstkit(); }

std::u16string LastError() {
  THostVariant v(Lib());
  Lib().setup_get_last_err_string(&v);
  return VariantText(v.V);
}

// One export with every string argument but one filled with a usable value.
struct TExportCall {
  const char* Name;
  int Arguments;  // string arguments
  std::function<uint32_t(const std::vector<const char16_t*>& args)> Call;
};

class ExportArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    Lib();
    Library = Utf8ToString(PrivateClientLibrary());
    User = Users.NewName(u"badarg_");
  }
  void TearDown() override { Lib().setup_db_disconnect(0); }
  TTestServerUsers Users;
  std::u16string Library, User;
};

TEST_F(ExportArguments, BadTextsGiveAClearErrorOrTheResultAndNeverACrash) {
  TTempPrefix prefix;
  TAppDatabase db(u"badargs");
  db.Close();
  TScriptDir dir;
  const std::u16string script = Utf8ToString(dir.Write("u.xml", ScriptXml({})));
  const std::u16string backup = Utf8ToString(dir.Write("app.fbk", "not a backup"));
  const std::u16string sysdba = TestSysdbaPassword();
  const std::u16string database = db.ServerName();
  const std::u16string newDatabase = TestDatabaseDir() + u"/badargs_new_" + IntToStr(getpid()) + u".fdb";
  const uint32_t logBox = Lib().instkit_host_create_window(u"EDIT");

  const std::u16string huge(1 << 20, u'x');
  const std::u16string surrogates = std::u16string(1, u'\xD800') + u"x" + std::u16string(1, u'\xDC00');
  const struct {
    const char* Name;
    const char16_t* Value;
  } bad[] = {{"null", nullptr}, {"empty", u""}, {"1 MB", huge.c_str()}, {"lone surrogates", surrogates.c_str()}};

  InstkitVariant v{};
  uint8_t b = 0;
  int64_t i64 = 0;
  int32_t o[8];
  const TExportCall calls[] = {
      {"setup_fbserver_alias_info", 1, [&](auto& a) { return Lib().setup_fbserver_alias_info(a[0], &v, &b); }},
      {"setup_fbserver_register_alias", 2,
       [&](auto& a) { return Lib().setup_fbserver_register_alias(a[0], a[1], &b); }},
      {"setup_fbserver_start", 1, [&](auto& a) { return Lib().setup_fbserver_start(a[0], 0, 0, 0, 0, 0); }},
      {"setup_compare_versions", 2, [&](auto& a) { return Lib().setup_compare_versions(a[0], a[1], &i64); }},
      {"setup_db_connect", 4,
       [&](auto& a) {
         const uint32_t r = Lib().setup_db_connect(a[0], a[1], a[2], a[3], &o[0], &o[1], &o[2], &o[3], &o[4], &o[5],
                                                   &o[6], &o[7], 0);
         Lib().setup_db_disconnect(0);
         return r;
       }},
      {"setup_create_db_copy", 2, [&](auto& a) { return Lib().setup_create_db_copy(a[0], a[1]); }},
      {"setup_db_xml_script", 4,
       [&](auto& a) { return Lib().setup_db_xml_script(a[0], a[1], a[2], a[3], logBox, 0, 0); }},
      {"setup_fbserver_adduser", 6,
       [&](auto& a) { return Lib().setup_fbserver_adduser(a[0], a[1], a[2], a[3], a[4], a[5]); }},
      {"setup_fbserver_restore_database", 3,
       [&](auto& a) { return Lib().setup_fbserver_restore_database(a[0], a[1], a[2], 0, logBox, 0); }},
      {"setup_db_copy_data", 2, [&](auto& a) { return Lib().setup_db_copy_data(a[0], a[1], logBox, 0); }},
  };
  // Usable values per export, in argument order.
  const std::map<std::string, std::vector<std::u16string>> usable = {
      {"setup_fbserver_alias_info", {u"DEMO"}},
      {"setup_fbserver_register_alias", {u"DEMO", u"/data/demo.fdb"}},
      {"setup_fbserver_start", {u"/nonexistent"}},
      {"setup_compare_versions", {u"1.0", u"1.1"}},
      {"setup_db_connect", {Library, database, u"SYSDBA", sysdba}},
      {"setup_create_db_copy", {db.Path(), newDatabase}},
      {"setup_db_xml_script", {database, u"SYSDBA", sysdba, script}},
      {"setup_fbserver_adduser", {sysdba, User, u"Jan", u"", u"Novák", u"heslo"}},
      {"setup_fbserver_restore_database", {backup, newDatabase, u"SYSDBA"}},
      {"setup_db_copy_data", {database, newDatabase}},
  };

  for (const TExportCall& call : calls) {
    for (int position = 0; position < call.Arguments; ++position) {
      for (const auto& value : bad) {
        SCOPED_TRACE(std::string(call.Name) + " argument " + std::to_string(position + 1) + ": " + value.Name);
        std::vector<const char16_t*> args;
        for (const std::u16string& u : usable.at(call.Name)) args.push_back(u.c_str());
        args[position] = value.Value;
        Lib().setup_compare_versions(u"x", u"1", &i64);  // a known last error before the call
        const std::u16string before = LastError();
        const uint32_t result = call.Call(args);
        Lib().instkit_variant_clear(&v);
        ASSERT_TRUE(result == 0 || result == 1) << result;
        const std::u16string error = LastError();
        if (result == 0) {
          EXPECT_NE(error, before) << "a failure without its own message";
          EXPECT_FALSE(error.empty());
        }
        EXPECT_LT(error.size(), 2000u) << StringToUtf8(error.substr(0, 300));
        std::remove(StringToUtf8(newDatabase).c_str());
      }
    }
  }
  // A file name with a lone surrogate is refused rather than written as another name.
  EXPECT_EQ(Lib().setup_create_db_copy(db.Path().c_str(), surrogates.c_str()), 0u);
  EXPECT_NE(LastError().find(u"není platný text UTF-16"), std::u16string::npos) << StringToUtf8(LastError());
  EXPECT_NE(access("\xEF\xBF\xBDx\xEF\xBF\xBD", F_OK), 0);
  ForgetSysdbaPassword(Lib());
  Lib().instkit_host_destroy_window(logBox);
}

}  // namespace
