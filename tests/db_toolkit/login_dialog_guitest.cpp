// The login dialog on Qt's offscreen platform: confirming and cancelling, the fixed user
// name, the OK button's rule, the user-name mask, roles, and what happens in a host
// without any display or without a QApplication of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "db_toolkit/UMIBDACDBLoginDlg.h"
#include "tests/db_toolkit/qt_test_support.h"

namespace {

std::string U8(const String& s) { return StringToUtf8(s); }
std::string U8(const QString& s) { return s.toStdString(); }

template <class T>
T* Child(QDialog& dialog, const char* name) {
  T* child = dialog.findChild<T*>(QString::fromLatin1(name));
  if (!child) ADD_FAILURE() << "no " << name;
  return child;
}

TEST(LoginDialog, AFixedUserConfirmsWithAPasswordAndNoRoleRow) {
  HostApplication();
  TIBCConnection connection;
  connection.Role = u"KEEP";
  WhenDialogShown([](QDialog& d) {
    EXPECT_EQ(U8(d.windowTitle()), "Přihlášení k databázi");
    auto* user = Child<QLineEdit>(d, "cxmeUserName");
    auto* password = Child<QLineEdit>(d, "cxtePassword");
    auto* ok = Child<QPushButton>(d, "btnOK");
    auto* cancel = Child<QPushButton>(d, "btnCancel");
    EXPECT_EQ(U8(user->text()), "SYSDBA");
    EXPECT_FALSE(user->isEnabled());
    EXPECT_EQ(d.focusWidget(), password);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Without roles the role row goes and the buttons move up to its place.
    EXPECT_FALSE(Child<QComboBox>(d, "cxlcbRole")->isVisible());
    EXPECT_FALSE(Child<QLabel>(d, "lblRole")->isVisible());
    EXPECT_EQ(ok->y(), 10 + 110);
    EXPECT_EQ(cancel->y(), ok->y());
    EXPECT_EQ(U8(ok->text()), "OK");
    EXPECT_EQ(U8(cancel->text()), "Storno");
    // OK needs a password that is more than blanks.
    EXPECT_FALSE(ok->isEnabled());
    password->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(ok->isEnabled());
    password->setText(QStringLiteral("tajné heslo"));
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_TRUE(ExecuteDBLoginDialog(connection, u"ignored", u"SYSDBA", String()));
  EXPECT_EQ(U8(connection.Username), "SYSDBA");
  EXPECT_EQ(U8(connection.Password), "tajné heslo");
  EXPECT_EQ(U8(connection.Role), "KEEP");  // no role chosen, none given
}

TEST(LoginDialog, CancellingChangesNothingAndTheUserNameIsMasked) {
  HostApplication();
  TIBCConnection connection;
  connection.Username = u"OLD";
  connection.Password = u"old";
  WhenDialogShown([](QDialog& d) {
    auto* user = Child<QLineEdit>(d, "cxmeUserName");
    EXPECT_EQ(U8(user->text()), "NOVAK");  // the default, trimmed, in the edit's capitals
    EXPECT_EQ(d.focusWidget(), Child<QLineEdit>(d, "cxtePassword"));
    user->clear();
    user->setFocus();
    // Capitals; only letters, digits, '/' and '.'; at most 32 of them.
    QTest::keyClicks(user, QStringLiteral("ab-c/d.1 x_"));
    EXPECT_EQ(U8(user->text()), "ABC/D.1X");
    QTest::keyClicks(user, QString(40, QLatin1Char('z')));
    EXPECT_EQ(user->text().size(), 32);
    QTest::keyClicks(Child<QLineEdit>(d, "cxtePassword"), QStringLiteral("x"));
    QTest::mouseClick(Child<QPushButton>(d, "btnCancel"), Qt::LeftButton);
  });
  EXPECT_FALSE(ExecuteDBLoginDialog(connection, u"  novak ", String(), String()));
  EXPECT_EQ(U8(connection.Username), "OLD");
  EXPECT_EQ(U8(connection.Password), "old");
}

TEST(LoginDialog, RolesAreOfferedSortedAndAGivenRoleWins) {
  HostApplication();
  const TMDBUserSecuritySQLRoleArray roles = {
      {u"UCETNI", u"Účetní", {}, {}, nullptr}, {u"ADMIN", u"Administrátor", {}, {}, nullptr},
      {u"SKLAD", u"Skladník", {}, {}, nullptr}};
  for (const String& givenRole : {String(), String(u"REDITEL")}) {
    SCOPED_TRACE(U8(givenRole));
    TIBCConnection connection;
    WhenDialogShown([](QDialog& d) {
      auto* role = Child<QComboBox>(d, "cxlcbRole");
      EXPECT_TRUE(role->isVisible());
      EXPECT_EQ(Child<QPushButton>(d, "btnOK")->y(), 10 + 137);
      ASSERT_EQ(role->count(), 3);
      EXPECT_EQ(U8(role->itemText(0)), "Administrátor");
      EXPECT_EQ(U8(role->itemText(2)), "Účetní");
      EXPECT_EQ(U8(role->currentText()), "Skladník");  // preselected by its key
      Child<QLineEdit>(d, "cxmeUserName")->setText(QStringLiteral("NOVAK"));
      Child<QLineEdit>(d, "cxtePassword")->setText(QStringLiteral("heslo"));
      QTest::keyClick(&d, Qt::Key_Return);  // OK is the default button
    });
    EXPECT_TRUE(ExecuteDBLoginDialog(connection, roles, String(), String(), u"SKLAD", givenRole));
    EXPECT_EQ(U8(connection.Role), givenRole.empty() ? "SKLAD" : "REDITEL");
  }
}

// In processes of their own: no QApplication exists there yet.
class LoginDialogHost : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// No display at all; an X display that does not answer; X asked for without one; Qt
// platforms that show nothing (the dialog would wait for an answer no one can give), also
// with options and in a list. Exits 0 when every one fails with the clear message naming
// the cause and no application was left behind.
[[noreturn]] void TryWithoutDisplays() {
  const struct {
    const char* Platform;
    const char* Display;
    const char16_t* Cause;
  } settings[] = {
      {nullptr, nullptr, u"není nastaveno DISPLAY"},
      {nullptr, ":97", u"X displej $DISPLAY neodpovídá"},
      {"xcb", nullptr, u"X displej $DISPLAY neodpovídá"},
      {"offscreen", ":97", u"platforma Qt \"offscreen\" nic nezobrazuje"},
      {"offscreen:fontengine=freetype", nullptr, u"\"offscreen\""},
      {"minimal", nullptr, u"platforma Qt \"minimal\" nic nezobrazuje"},
      {"xcb;offscreen", ":97", u"\"offscreen\""},
      {"wayland;xcb", ":97", u"X displej $DISPLAY neodpovídá"},
  };
  alarm(60);  // a dialog shown where no one sees it would wait forever: fail instead
  int failures = 0;
  for (const auto& s : settings) {
    unsetenv("WAYLAND_DISPLAY");
    s.Platform ? setenv("QT_QPA_PLATFORM", s.Platform, 1) : unsetenv("QT_QPA_PLATFORM");
    s.Display ? setenv("DISPLAY", s.Display, 1) : unsetenv("DISPLAY");
    TIBCConnection connection;
    try {
      ExecuteDBLoginDialog(connection, String(), u"SYSDBA", String());
      std::fprintf(stderr, "%s: no failure\n", s.Platform ? s.Platform : "(none)");
      ++failures;
    } catch (const EMFBDBLoginError& e) {
      if (e.Message().rfind(u"Přihlašovací dialog nelze zobrazit", 0) != 0 || e.Message().find(s.Cause) == String::npos) {
        std::fprintf(stderr, "%s: %s\n", s.Platform ? s.Platform : "(none)", U8(e.Message()).c_str());
        ++failures;
      }
    }
  }
  std::_Exit(failures == 0 && !QCoreApplication::instance() ? 0 : 1);
}

TEST_F(LoginDialogHost, WithoutAnyDisplayItFailsWithAMessageInsteadOfAbortingTheHost) {
  EXPECT_EXIT(TryWithoutDisplays(), ::testing::ExitedWithCode(0), "");
}

// On a display that shows the dialog (a private X server here), a host without Qt gets an
// application for the dialog's time only.
TEST_F(LoginDialogHost, AHostWithoutQtGetsAnApplicationForTheDialogsTimeOnly) {
  if (!TVirtualDisplay::Available()) GTEST_SKIP() << "no Xvfb";
  EXPECT_EXIT(
      {
        alarm(60);  // a dialog no one cancels fails the test instead of hanging it
        bool confirmed = true;
        bool leftBehind = true;
        {
          const TVirtualDisplay display;
          setenv("QT_QPA_PLATFORM", "xcb", 1);
          setenv("DISPLAY", display.Name().c_str(), 1);
          // Cancels from another thread once the library's application exists.
          static std::atomic<bool> rejected{false};
          std::thread canceller([] {
            while (!rejected) {
              if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [] {
                      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                        rejected = true;
                        d->reject();
                      }
                    },
                    Qt::QueuedConnection);
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
          });
          TIBCConnection connection;
          confirmed = ExecuteDBLoginDialog(connection, String(), u"SYSDBA", String());
          canceller.join();
          leftBehind = QCoreApplication::instance() != nullptr;
        }
        std::_Exit(!confirmed && !leftBehind ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
