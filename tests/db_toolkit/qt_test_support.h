// Qt for the tests that show the login dialog: the offscreen platform, the host's
// QApplication (as an installer written in Qt has one), and acting on a modal dialog once
// it is shown.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "rtl/ustring.h"

// Tests run offscreen unless one of them takes the display away in its own process.
inline const bool kQtOffscreen = (setenv("QT_QPA_PLATFORM", "offscreen", 0), true);

inline QApplication& HostApplication() {
  static int argc = 1;
  static char name[] = "instkit-test-host";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs act on the modal dialog as soon as it is shown (while it runs modally).
inline void WhenDialogShown(std::function<void(QDialog&)> act) {
  auto* timer = new QTimer();
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(*dialog);
  });
  timer->start(5);
}

inline QString ToQString(const String& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Answers the login dialog: with the password, or by cancelling when it is empty.
inline void AnswerLoginDialog(const String& password, bool* shown = nullptr) {
  WhenDialogShown([password, shown](QDialog& dialog) {
    if (shown) *shown = true;
    if (password.empty()) {
      dialog.reject();
      return;
    }
    dialog.findChild<QLineEdit*>(QStringLiteral("cxtePassword"))->setText(ToQString(password));
    dialog.accept();
  });
}

// A private X server (Xvfb) for a test that needs a display a window really appears on;
// stopped with the object. Xvfb picks a free display number and writes it when it is ready.
class TVirtualDisplay {
 public:
  static bool Available() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

  TVirtualDisplay() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      // Descriptor 3 for Xvfb, open across the exec.
      if (ready[1] == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(ready[1], 3);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(ready[1]);
    char number[16] = {};
    size_t got = 0;
    while (got < sizeof number - 1) {
      const ssize_t n = read(ready[0], number + got, sizeof number - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (number[got - 1] == '\n') break;
    }
    close(ready[0]);
    if (got > 1) FName = ":" + std::string(number, got - 1);
  }
  ~TVirtualDisplay() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  TVirtualDisplay(const TVirtualDisplay&) = delete;
  TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

  // ":N", empty when the server did not start.
  const std::string& Name() const { return FName; }

 private:
  pid_t FPid = -1;
  std::string FName;
};
