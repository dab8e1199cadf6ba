// Qt for the tests that show the login dialog: the offscreen platform, the host's
// QApplication (as an installer written in Qt has one), and acting on a modal dialog once
// it is shown.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <functional>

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
