// The graphical demo installer: a Qt Widgets window that loads libinstkit.so with dlopen
// and drives an installer's whole flow through the setup_* exports, its status label, log
// box and progress bar being the library's controls mirrored through the host interface.
// --run-all runs the flow unattended and exits 0 or 1; --screenshot saves the window then.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "installer_window.h"

namespace {

[[noreturn]] void Usage(int code = 2) {
  std::fprintf(code == 0 ? stdout : stderr,
               "usage: demo-installer-qt [--root DIR] [--database PATH] [--alias NAME] [--user NAME]\n"
               "                         [--app-user NAME] [--backup FILE] [--script FILE]\n"
               "                         [--copy-from OLD_PATH --copy-into NEW_PATH [--copy-into-backup FILE]]\n"
               "                         [--service] [--no-guardian] [--autostart] [--keep-running]\n"
               "                         [--lib PATH] [--start | --run-all] [--screenshot FILE.png]\n"
               "  --start       run the whole flow as soon as the window shows, then stay open\n"
               "  --run-all     run it unattended (dialogs answer themselves) and exit 0 or 1\n"
               "  --screenshot  with --run-all: save a picture of the window when the flow ends\n"
               "SYSDBA's password comes from $INSTKIT_DEMO_PASSWORD, never from the command line.\n");
  std::exit(code);
}

void PrintSummary(const InstallerWindow& w) {
  std::printf("\n----- status label -----\n%s\n----- progress bar -----\n%d\n----- log box -----\n%s\n-------------------\n",
              w.StatusText().toUtf8().constData(), w.ProgressValue(), w.LogText().toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The options first: --help and mistakes need no display.
  InstallerOptions o;
  bool start = false, runAll = false;
  QString screenshot;
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    auto next = [&]() -> QString {
      if (i + 1 >= args.size()) Usage();
      return args[++i];
    };
    if (a == "--lib") o.Library = next();
    else if (a == "--root") o.Root = next();
    else if (a == "--database") o.Database = next();
    else if (a == "--alias") o.Alias = next();
    else if (a == "--user") o.User = next();
    else if (a == "--app-user") o.AppUser = next();
    else if (a == "--backup") o.Backup = next();
    else if (a == "--script") o.Script = next();
    else if (a == "--copy-from") o.CopyFrom = next();
    else if (a == "--copy-into") o.CopyInto = next();
    else if (a == "--copy-into-backup") o.CopyIntoBackup = next();
    else if (a == "--service") o.Service = true;
    else if (a == "--no-guardian") o.Guardian = false;
    else if (a == "--autostart") o.Autostart = true;
    else if (a == "--keep-running") o.KeepRunning = true;
    else if (a == "--start") start = true;
    else if (a == "--run-all") runAll = true;
    else if (a == "--screenshot") screenshot = next();
    else if (a == "--help" || a == "-h") Usage(0);
    else Usage();
  }
  if (o.CopyFrom.isEmpty() != o.CopyInto.isEmpty()) Usage();
  if (!screenshot.isEmpty()) runAll = true;
  o.Unattended = runAll;
  o.Password = qEnvironmentVariable("INSTKIT_DEMO_PASSWORD");

  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  if (o.Library.isEmpty()) o.Library = QApplication::applicationDirPath() + QStringLiteral("/../lib/libinstkit.so");

  InstkitApi api;
  QString error;
  if (!api.Load(o.Library, error)) {
    std::fprintf(stderr, "demo-installer-qt: %s\n", error.toUtf8().constData());
    if (!runAll) QMessageBox::critical(nullptr, QStringLiteral("Instalace"), error);
    return 1;
  }

  InstallerWindow w(api, o);
  w.show();
  if (start || runAll) {
    QTimer::singleShot(0, &w, [&] {
      const bool ok = w.RunAll();
      if (!runAll) return;
      // Let the last updates paint before the picture is taken.
      QTimer::singleShot(300, &w, [&, ok] {
        bool saved = true;
        if (!screenshot.isEmpty()) {
          saved = w.grab().save(screenshot);
          if (!saved) std::fprintf(stderr, "demo-installer-qt: cannot save %s\n", screenshot.toUtf8().constData());
        }
        QApplication::exit(ok && saved ? 0 : 1);
      });
    });
  }
  const int rc = QApplication::exec();
  PrintSummary(w);
  // A window closed before the flow ended is no success either.
  return rc == 0 && w.Succeeded() ? 0 : 1;
}
