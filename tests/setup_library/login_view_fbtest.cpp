// The login dialog's view is a plug-in beside the library: a host that never needs the
// dialog maps no Qt, and a restore that needs it where no one would see it, or without the
// plug-in, fails with a clear message instead of waiting for ever. Each case runs in a
// process of its own, a host without Qt that loads the library afresh and has no password
// remembered, so the restore asks for SYSDBA's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tests/db_toolkit/backup_test_support.h"
#include "tests/setup_library/db_test_support.h"
#include "tests/setup_library/instkit_loader.h"

namespace {

bool Mapped(const char* name) { return ReadFileText("/proc/self/maps").find(name) != std::string::npos; }

// Runs the restore of a fresh backup through the library: whether it failed with the
// expected text in its message, left no database behind, and check() holds afterwards.
bool RestoreFailsClearly(TInstkit& lib, const String& expected, const std::function<bool()>& check) {
  alarm(120);  // a dialog no one sees would wait for ever: fail instead
  bool fine = false;
  {
    TAppDatabase source(u"login_view_src");
    const String backup = MakeBackup(source.Path(), u"login_view");
    const String target = NewTestDatabasePath(u"login_view_dst");
    const uint32_t ok = lib.setup_fbserver_restore_database(backup.c_str(), ServerPath(target).c_str(), u"SYSDBA", 0,
                                                            0, 0);
    THostVariant v(lib);
    lib.setup_get_last_err_string(&v);
    const String error = VariantText(v.V);
    fine = ok == 0 && error.find(expected) != String::npos && access(StringToUtf8(target).c_str(), F_OK) != 0 &&
           check();
    if (!fine) std::fprintf(stderr, "result %u: %s\n", ok, StringToUtf8(error).c_str());
    std::remove(StringToUtf8(backup).c_str());
  }
  return fine;
}

class LoginViewPlugin : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoginViewPlugin, QtIsLoadedOnlyForTheDialogAndAPlatformThatShowsNothingIsRefused) {
  EXPECT_EXIT(
      {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TInstkit& lib = InitializedInstkit();
        if (Mapped("libQt6")) std::_Exit(2);
        const bool fine = RestoreFailsClearly(
            lib,
            u"Přihlašovací dialog nelze zobrazit: není k dispozici žádná grafická obrazovka (platforma Qt "
            u"\"offscreen\" nic nezobrazuje)",
            [] { return Mapped("libinstkit-login-qt.so") && Mapped("libQt6Widgets"); });
        std::_Exit(fine ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoginViewPlugin, WithoutThePluginBesideTheLibraryTheRestoreFailsNamingIt) {
  EXPECT_EXIT(
      {
        bool fine = false;
        {
          TTempFolder dir("instkit-no-login-view");
          const std::string copy = dir.Path("libinstkit.so");
          WriteFileBytes(copy, ReadFileText(InstkitLibraryPath()));
          TInstkit lib;
          lib.Load(copy);
          fine = lib.setup_init(0) == 1 &&
                 RestoreFailsClearly(lib,
                                     Utf8ToString("Přihlašovací dialog nelze zobrazit: jeho knihovnu \"" + dir.Dir() +
                                                  "/libinstkit-login-qt.so\" nelze načíst ("),
                                     [] { return !Mapped("libQt6"); });
        }
        std::_Exit(fine ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
