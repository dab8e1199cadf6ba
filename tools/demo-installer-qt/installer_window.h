// The demo installer's window: settings, the list of steps, and the library's status
// label, progress bar and log box mirrored into Qt widgets through the host interface.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "instkit_api.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

struct InstallerOptions {
  QString Library;
  QString Root;
  QString Database;
  QString Alias = QStringLiteral("DEMO");
  QString User = QStringLiteral("SYSDBA");
  QString Password;  // SYSDBA's, also the application user's
  QString AppUser = QStringLiteral("INSTKIT_DEMO");
  QString Backup;  // restored into the database before it is upgraded
  QString Script;
  QString CopyFrom;  // an older installation's database
  QString CopyInto;  // the new release's database its data moves into
  QString CopyIntoBackup;  // restored into CopyInto first
  bool Service = false;
  bool Guardian = true;
  bool Autostart = false;
  bool KeepRunning = false;
  // Unattended: dialogs answer themselves, the program ends when the flow does.
  bool Unattended = false;
};

class InstallerWindow : public QWidget {
 public:
  InstallerWindow(InstkitApi& api, const InstallerOptions& options);
  ~InstallerWindow() override;

  // Runs every remaining step; false when one fails.
  bool RunAll();
  bool Succeeded() const { return FFailed == false && FNext == FSteps.size(); }
  bool Busy() const { return FBusy; }
  // The mirrored widgets' contents, as a person sees them.
  QString StatusText() const;
  int ProgressValue() const;
  QString LogText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TStep {
    QString Title;
    std::function<bool(QString& detail)> Run;
    // Failures that do not stop the flow answer true from here (the detail says why).
    std::function<bool(const QString& error, QString& detail)> Tolerate;
  };

  void BuildUi();
  void BuildSteps();
  bool RunNext();
  void UpdateButtons();
  void LockSettings();
  void SetLibraryStatus(const QString& text);
  void ShowError(const QString& title, const QString& text);
  QString DatabaseText(const QString& path) const;

  // Host interface callbacks (static trampolines to the window in ctx).
  static void OnChanged(void* ctx, uint32_t hwnd, uint32_t msg);
  static void OnIdle(void* ctx);
  static int32_t OnMessageBox(void* ctx, const char16_t* text, const char16_t* caption, uint32_t type);
  void Mirror(uint32_t hwnd);
  int32_t AskMessageBox(const QString& text, const QString& caption, uint32_t type);

  InstkitApi& FApi;
  InstallerOptions FOptions;
  uint32_t FStatus = 0, FProgress = 0, FLog = 0;
  QString FShadowLog;  // the log box's text as last mirrored (LF breaks)
  QString FDbPath;  // the path the alias names
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  bool FBusy = false;
  bool FFailed = false;
  bool FCloseWhenIdle = false;

  QLineEdit* FRootEdit = nullptr;
  QLineEdit* FDatabaseEdit = nullptr;
  QLineEdit* FAliasEdit = nullptr;
  QLineEdit* FPasswordEdit = nullptr;
  QLineEdit* FAppUserEdit = nullptr;
  QRadioButton* FAppMode = nullptr;
  QRadioButton* FServiceMode = nullptr;
  QCheckBox* FGuardianCheck = nullptr;
  QCheckBox* FAutostartCheck = nullptr;
  QWidget* FSettings = nullptr;
  QTreeWidget* FStepList = nullptr;
  QLabel* FStatusLabel = nullptr;
  QProgressBar* FProgressBar = nullptr;
  QPlainTextEdit* FLogBox = nullptr;
  QPushButton* FNextButton = nullptr;
  QPushButton* FRunAllButton = nullptr;
  QPushButton* FCloseButton = nullptr;
};
