#include "installer_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Unattended runs close their dialogs after this long, so a picture can still show them.
constexpr int kUnattendedDialogMs = 1500;

// What a library built without server-user administration answers setup_fbserver_adduser.
const char16_t kNotInThisBuild[] = u"není v této verzi knihovny instkit k dispozici";

bool OnGuiThread() { return QThread::currentThread() == qApp->thread(); }

void PrintErr(const QString& text) {
  std::fprintf(stderr, "demo-installer-qt: %s\n", text.toUtf8().constData());
  std::fflush(stderr);
}

// The buttons of a Windows message box type, with the answer each one gives.
struct TBoxButton {
  const char* Text;
  int32_t Id;
  QMessageBox::ButtonRole Role;
};

std::vector<TBoxButton> BoxButtons(uint32_t type) {
  constexpr int32_t kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7;
  switch (type & 0x0F) {
    case 0x01: return {{"OK", kOk, QMessageBox::AcceptRole}, {"Zrušit", kCancel, QMessageBox::RejectRole}};
    case 0x02:
      return {{"Přerušit", kAbort, QMessageBox::RejectRole},
              {"Opakovat", kRetry, QMessageBox::AcceptRole},
              {"Ignorovat", kIgnore, QMessageBox::AcceptRole}};
    case 0x03:
      return {{"Ano", kYes, QMessageBox::YesRole},
              {"Ne", kNo, QMessageBox::NoRole},
              {"Zrušit", kCancel, QMessageBox::RejectRole}};
    case 0x04: return {{"Ano", kYes, QMessageBox::YesRole}, {"Ne", kNo, QMessageBox::NoRole}};
    case 0x05: return {{"Opakovat", kRetry, QMessageBox::AcceptRole}, {"Zrušit", kCancel, QMessageBox::RejectRole}};
    default: return {{"OK", kOk, QMessageBox::AcceptRole}};
  }
}

QMessageBox::Icon BoxIcon(uint32_t type) {
  switch (type & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QLabel* SectionTitle(const QString& text) {
  auto* label = new QLabel(text);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

}  // namespace

InstallerWindow::InstallerWindow(InstkitApi& api, const InstallerOptions& options)
    : FApi(api), FOptions(options) {
  FStatus = FApi.CreateWindow(u"STATIC");
  FProgress = FApi.CreateWindow(u"msctls_progress32");
  FLog = FApi.CreateWindow(u"EDIT");
  BuildUi();
  BuildSteps();
  // The library writes into its own controls; every change arrives here and is copied
  // into the widgets. Its queue drains run our event loop, so the window keeps painting
  // during long exports.
  for (uint32_t hwnd : {FStatus, FProgress, FLog}) FApi.SetWindowListener(hwnd, &InstallerWindow::OnChanged, this);
  FApi.SetIdleHandler(&InstallerWindow::OnIdle, this);
  FApi.SetMessageBoxHandler(&InstallerWindow::OnMessageBox, this);
  SetLibraryStatus(QStringLiteral("Připraveno k instalaci. Zkontrolujte nastavení a spusťte instalaci."));
  Mirror(FProgress);
  UpdateButtons();
}

InstallerWindow::~InstallerWindow() {
  FApi.SetIdleHandler(nullptr, nullptr);
  FApi.SetMessageBoxHandler(nullptr, nullptr);
  for (uint32_t hwnd : {FStatus, FProgress, FLog}) FApi.SetWindowListener(hwnd, nullptr, nullptr);
}

void InstallerWindow::BuildUi() {
  setWindowTitle(QStringLiteral("Instalace aplikace – demo knihovny instkit"));

  // Banner.
  auto* banner = new QWidget;
  banner->setAutoFillBackground(true);
  QPalette bp = banner->palette();
  bp.setColor(QPalette::Window, QColor(0x24, 0x4a, 0x7a));
  bp.setColor(QPalette::WindowText, Qt::white);
  banner->setPalette(bp);
  auto* bannerLayout = new QVBoxLayout(banner);
  bannerLayout->setContentsMargins(18, 12, 18, 12);
  auto* title = new QLabel(QStringLiteral("Instalace aplikace a databáze Firebird"));
  QFont tf = title->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.45);
  tf.setBold(true);
  title->setFont(tf);
  auto* subtitle = new QLabel(QStringLiteral(
      "Server Firebird se spustí, databáze aplikace se obnoví ze zálohy, aktualizuje na novou verzi "
      "a data starší instalace se přenesou do databáze nové verze."));
  subtitle->setWordWrap(true);
  bannerLayout->addWidget(title);
  bannerLayout->addWidget(subtitle);

  // Settings.
  FSettings = new QGroupBox(QStringLiteral("Nastavení"));
  auto* form = new QFormLayout(FSettings);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  FRootEdit = new QLineEdit(FOptions.Root);
  auto* browse = new QToolButton;
  browse->setText(QStringLiteral("…"));
  browse->setToolTip(QStringLiteral("Vybrat složku instalace Firebirdu"));
  connect(browse, &QToolButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Složka instalace Firebirdu"),
                                                          FRootEdit->text());
    if (!dir.isEmpty()) FRootEdit->setText(dir);
  });
  auto* rootRow = new QHBoxLayout;
  rootRow->addWidget(FRootEdit, 1);
  rootRow->addWidget(browse);
  form->addRow(QStringLiteral("Složka Firebirdu:"), rootRow);
  FDatabaseEdit = new QLineEdit(FOptions.Database);
  form->addRow(QStringLiteral("Databáze:"), FDatabaseEdit);
  FAliasEdit = new QLineEdit(FOptions.Alias);
  form->addRow(QStringLiteral("Alias databáze:"), FAliasEdit);
  FPasswordEdit = new QLineEdit(FOptions.Password);
  FPasswordEdit->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Heslo uživatele %1:").arg(FOptions.User), FPasswordEdit);
  FAppUserEdit = new QLineEdit(FOptions.AppUser);
  form->addRow(QStringLiteral("Uživatel aplikace:"), FAppUserEdit);
  FAppMode = new QRadioButton(QStringLiteral("aplikace"));
  FServiceMode = new QRadioButton(QStringLiteral("služba"));
  (FOptions.Service ? FServiceMode : FAppMode)->setChecked(true);
  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(FAppMode);
  modeRow->addWidget(FServiceMode);
  modeRow->addStretch(1);
  form->addRow(QStringLiteral("Server běží jako:"), modeRow);
  FGuardianCheck = new QCheckBox(QStringLiteral("se strážcem (guardian)"));
  FGuardianCheck->setChecked(FOptions.Guardian);
  FAutostartCheck = new QCheckBox(QStringLiteral("spouštět se systémem"));
  FAutostartCheck->setChecked(FOptions.Autostart);
  auto* flagsRow = new QHBoxLayout;
  flagsRow->addWidget(FGuardianCheck);
  flagsRow->addWidget(FAutostartCheck);
  flagsRow->addStretch(1);
  form->addRow(QString(), flagsRow);

  // Steps.
  auto* stepsBox = new QGroupBox(QStringLiteral("Kroky instalace"));
  auto* stepsLayout = new QVBoxLayout(stepsBox);
  FStepList = new QTreeWidget;
  FStepList->setColumnCount(2);
  FStepList->setHeaderLabels({QStringLiteral("Krok"), QStringLiteral("Výsledek")});
  FStepList->setRootIsDecorated(false);
  FStepList->setUniformRowHeights(true);
  FStepList->setSelectionMode(QAbstractItemView::NoSelection);
  FStepList->setFocusPolicy(Qt::NoFocus);
  FStepList->header()->setStretchLastSection(true);
  FStepList->setTextElideMode(Qt::ElideMiddle);
  stepsLayout->addWidget(FStepList);

  auto* top = new QHBoxLayout;
  top->addWidget(FSettings, 5);
  top->addWidget(stepsBox, 6);

  // Progress: the library's controls.
  auto* progressBox = new QGroupBox(QStringLiteral("Průběh"));
  auto* progressLayout = new QVBoxLayout(progressBox);
  FStatusLabel = new QLabel;
  FStatusLabel->setWordWrap(true);
  FStatusLabel->setMinimumHeight(FStatusLabel->fontMetrics().lineSpacing() * 2 + 4);
  FStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont sf = FStatusLabel->font();
  sf.setBold(true);
  FStatusLabel->setFont(sf);
  FProgressBar = new QProgressBar;
  FProgressBar->setTextVisible(true);
  QSizePolicy keep = FProgressBar->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  FProgressBar->setSizePolicy(keep);
  FLogBox = new QPlainTextEdit;
  FLogBox->setReadOnly(true);
  FLogBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FLogBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FLogBox->setMinimumHeight(FLogBox->fontMetrics().lineSpacing() * 14);
  progressLayout->addWidget(FStatusLabel);
  progressLayout->addWidget(FProgressBar);
  progressLayout->addWidget(SectionTitle(QStringLiteral("Záznam průběhu:")));
  progressLayout->addWidget(FLogBox, 1);

  // Buttons.
  FNextButton = new QPushButton(QStringLiteral("Další krok"));
  FRunAllButton = new QPushButton(QStringLiteral("Spustit instalaci"));
  FRunAllButton->setDefault(true);
  FCloseButton = new QPushButton(QStringLiteral("Zavřít"));
  for (QPushButton* b : {FNextButton, FRunAllButton, FCloseButton})
    b->setMinimumWidth(b->sizeHint().width() + 24);
  connect(FNextButton, &QPushButton::clicked, this, [this] { RunNext(); });
  connect(FRunAllButton, &QPushButton::clicked, this, [this] { RunAll(); });
  connect(FCloseButton, &QPushButton::clicked, this, [this] { close(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FNextButton);
  buttons->addWidget(FRunAllButton);
  buttons->addWidget(FCloseButton);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 10, 12, 12);
  body->addLayout(top);
  body->addWidget(progressBox, 1);
  body->addLayout(buttons);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(banner);
  outer->addLayout(body, 1);
  resize(1040, 800);
}

QString InstallerWindow::DatabaseText(const QString& path) const {
  // The real Firebird 3 server reads its own databases.conf, not the installation's
  // aliases.conf, so the installer connects with the path the alias names.
  return QStringLiteral("localhost:") + path;
}

void InstallerWindow::BuildSteps() {
  const InstallerOptions& o = FOptions;
  auto add = [this](const QString& title, std::function<bool(QString&)> run,
                    std::function<bool(const QString&, QString&)> tolerate = {}) {
    FSteps.push_back({title, std::move(run), std::move(tolerate)});
  };

  add(QStringLiteral("Inicializace knihovny"), [this](QString& detail) {
    detail = QFileInfo(FOptions.Library).fileName();
    return FApi.Init(0) != 0;
  });

  add(QStringLiteral("Zjištění serveru Firebird"), [this](QString& detail) {
    InstkitVariant root{};
    uint8_t running = 0, asService = 0, guardian = 0;
    int32_t major = 0, minor = 0;
    const bool ok = FApi.ServerInfo(&root, &running, &asService, &guardian, &major, &minor) != 0;
    FApi.TakeText(root);
    if (ok)
      detail = major > 0 ? QStringLiteral("verze %1.%2, %3").arg(major).arg(minor).arg(running ? "běží" : "neběží")
                         : QStringLiteral("zatím nenainstalován");
    return ok;
  });

  add(QStringLiteral("Spuštění serveru"), [this](QString& detail) {
    const bool service = FServiceMode->isChecked(), guardian = FGuardianCheck->isChecked();
    detail = QStringLiteral("jako %1, %2")
                 .arg(service ? QStringLiteral("služba") : QStringLiteral("aplikace"),
                      guardian ? QStringLiteral("se strážcem") : QStringLiteral("bez strážce"));
    return FApi.ServerStart(U16(FRootEdit->text()), FAutostartCheck->isChecked(), service, guardian, FStatus,
                            FProgress) != 0;
  });

  add(QStringLiteral("Registrace aliasu databáze"), [this](QString& detail) {
    const QString alias = FAliasEdit->text(), database = FDatabaseEdit->text();
    uint8_t exists = 0;
    if (!FApi.RegisterAlias(U16(alias), U16(database), &exists)) return false;
    InstkitVariant path{};
    FDbPath = database;
    if (FApi.AliasInfo(U16(alias), &path, &exists)) {
      const QString named = FApi.TakeText(path);
      if (!named.isEmpty()) FDbPath = named;
    } else {
      FApi.TakeText(path);
    }
    detail = QStringLiteral("%1 → %2").arg(alias, QFileInfo(FDbPath).fileName());
    return true;
  });

  add(
      QStringLiteral("Uživatel aplikace"),
      [this](QString& detail) {
        const QString password = FPasswordEdit->text(), user = FAppUserEdit->text();
        detail = user;
        // The library remembers SYSDBA's password from here on: the restore needs no login.
        return FApi.AddUser(U16(password), U16(user), u"Demo", u"", u"Instkit", U16(password)) != 0;
      },
      [](const QString& error, QString& detail) {
        if (!error.contains(QString::fromUtf16(kNotInThisBuild))) return false;
        detail = QStringLiteral("tato verze knihovny uživatele nepřidává");
        return true;
      });

  if (!o.Backup.isEmpty()) {
    add(QStringLiteral("Obnova databáze ze zálohy"), [this](QString& detail) {
      detail = QStringLiteral("z archivu %1").arg(QFileInfo(FOptions.Backup).fileName());
      return FApi.Restore(U16(FOptions.Backup), U16(DatabaseText(FDbPath)), U16(FOptions.User), 1, FLog, 0) != 0;
    });
  }

  auto connect = [this](bool unload, QString& detail) {
    int32_t srvMajor = 0, srvMinor = 0, odsMajor = 0, odsMinor = 0, v[4] = {0, 0, 0, 0};
    const QString clientLib = FRootEdit->text() + QStringLiteral("/bin/fbclient.dll");
    if (!FApi.Connect(U16(clientLib), U16(DatabaseText(FDbPath)), U16(FOptions.User), U16(FPasswordEdit->text()),
                      &srvMajor, &srvMinor, &odsMajor, &odsMinor, &v[0], &v[1], &v[2], &v[3], 1))
      return false;
    detail = QStringLiteral("server %1.%2, ODS %3.%4, schéma %5.%6.%7.%8")
                 .arg(srvMajor)
                 .arg(srvMinor)
                 .arg(odsMajor)
                 .arg(odsMinor)
                 .arg(v[0])
                 .arg(v[1])
                 .arg(v[2])
                 .arg(v[3]);
    return FApi.Disconnect(unload) != 0;
  };
  add(QStringLiteral("Připojení k databázi"), [connect](QString& detail) { return connect(false, detail); });

  if (!o.Script.isEmpty()) {
    add(QStringLiteral("Aktualizace databáze"), [this](QString& detail) {
      detail = QStringLiteral("skript %1").arg(QFileInfo(FOptions.Script).fileName());
      return FApi.XmlScript(U16(DatabaseText(FDbPath)), U16(FOptions.User), U16(FPasswordEdit->text()),
                            U16(FOptions.Script), FLog, 0, 0) != 0;
    });
    add(QStringLiteral("Kontrola verze databáze"), [connect](QString& detail) { return connect(true, detail); });
  }

  if (!o.CopyFrom.isEmpty()) {
    // An installer restores the new release's database first and moves the older
    // installation's data into it.
    if (!o.CopyIntoBackup.isEmpty()) {
      add(QStringLiteral("Obnova databáze nové verze"), [this](QString& detail) {
        detail = QStringLiteral("z archivu %1").arg(QFileInfo(FOptions.CopyIntoBackup).fileName());
        return FApi.Restore(U16(FOptions.CopyIntoBackup), U16(DatabaseText(FOptions.CopyInto)), U16(FOptions.User), 1,
                            FLog, 0) != 0;
      });
    }
    add(QStringLiteral("Přenos dat starší instalace"), [this](QString& detail) {
      detail = QStringLiteral("%1 → %2").arg(QFileInfo(FOptions.CopyFrom).fileName(),
                                             QFileInfo(FOptions.CopyInto).fileName());
      return FApi.CopyData(U16(DatabaseText(FOptions.CopyFrom)), U16(DatabaseText(FOptions.CopyInto)), FLog, 0) != 0;
    });
  }

  if (!o.KeepRunning) {
    add(QStringLiteral("Zastavení serveru"), [this](QString& detail) {
      detail = QStringLiteral("server zastaven");
      return FApi.ServerStop() != 0;
    });
  }

  const QIcon pending = style()->standardIcon(QStyle::SP_FileIcon);
  for (size_t i = 0; i < FSteps.size(); ++i) {
    auto* item = new QTreeWidgetItem(FStepList, {QStringLiteral("%1. %2").arg(i + 1).arg(FSteps[i].Title), QString()});
    item->setIcon(0, pending);
    item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
  }
  // Every step in sight, and the titles unclipped.
  FStepList->resizeColumnToContents(0);
  FStepList->setColumnWidth(0, FStepList->columnWidth(0) + 16);
  const int rows = FStepList->sizeHintForRow(0) * static_cast<int>(FSteps.size());
  FStepList->setMinimumHeight(rows + FStepList->header()->sizeHint().height() + 2 * FStepList->frameWidth() + 4);
}

void InstallerWindow::LockSettings() {
  // Read-only rather than disabled: the values stay readable for the rest of the run.
  for (QLineEdit* edit : FSettings->findChildren<QLineEdit*>()) edit->setReadOnly(true);
  for (QAbstractButton* button : FSettings->findChildren<QAbstractButton*>()) button->setEnabled(false);
}

void InstallerWindow::SetLibraryStatus(const QString& text) {
  // Through the library's own label, so the widget shows whichever wrote last.
  FApi.SendMessage(FStatus, kWmSetText, 0, reinterpret_cast<intptr_t>(U16(text)));
}

bool InstallerWindow::RunNext() {
  if (FBusy || FFailed || FNext >= FSteps.size()) return false;
  FBusy = true;
  LockSettings();
  UpdateButtons();
  const TStep& step = FSteps[FNext];
  QTreeWidgetItem* item = FStepList->topLevelItem(static_cast<int>(FNext));
  item->setIcon(0, style()->standardIcon(QStyle::SP_MediaPlay));
  item->setForeground(0, palette().brush(QPalette::Active, QPalette::Text));
  FStepList->scrollToItem(item);
  SetLibraryStatus(QStringLiteral("Krok %1 z %2: %3…").arg(FNext + 1).arg(FSteps.size()).arg(step.Title));
  QCoreApplication::processEvents();

  QString detail;
  bool ok = step.Run(detail);
  QString error;
  if (!ok) {
    error = FApi.LastErrorText();
    if (step.Tolerate && step.Tolerate(error, detail)) ok = true;
  }
  // A failed step shows why; the whole text is in its tooltip and the error box.
  if (!ok && !error.isEmpty()) detail = error;
  item->setText(1, detail.section(QLatin1Char('\n'), 0, 0).trimmed());
  item->setToolTip(1, detail);
  item->setIcon(0, style()->standardIcon(ok ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxCritical));
  std::printf("%s: %s%s%s\n", step.Title.toUtf8().constData(), ok ? "OK" : "CHYBA", detail.isEmpty() ? "" : " – ",
              detail.toUtf8().constData());
  std::fflush(stdout);
  ++FNext;
  if (ok) {
    SetLibraryStatus(FNext == FSteps.size()
                         ? QStringLiteral("Instalace dokončena. Poslední krok (%1 z %2): %3 – hotovo.")
                               .arg(FNext)
                               .arg(FSteps.size())
                               .arg(step.Title)
                         : QStringLiteral("Krok %1 z %2: %3 – hotovo.").arg(FNext).arg(FSteps.size()).arg(step.Title));
  } else {
    FFailed = true;
    item->setForeground(0, QColor(0xb0, 0x10, 0x10));
    SetLibraryStatus(QStringLiteral("Instalace se nezdařila v kroku %1 z %2: %3.").arg(FNext).arg(FSteps.size()).arg(step.Title));
  }
  FBusy = false;
  UpdateButtons();
  if (!ok) ShowError(step.Title, error.isEmpty() ? QStringLiteral("Knihovna nevrátila popis chyby.") : error);
  if (FCloseWhenIdle) QTimer::singleShot(0, this, [this] { close(); });
  return ok;
}

bool InstallerWindow::RunAll() {
  while (!FFailed && FNext < FSteps.size() && !FCloseWhenIdle) {
    if (!RunNext()) break;
  }
  return Succeeded();
}

void InstallerWindow::UpdateButtons() {
  const bool canRun = !FBusy && !FFailed && FNext < FSteps.size();
  FNextButton->setEnabled(canRun);
  FRunAllButton->setEnabled(canRun);
  FCloseButton->setEnabled(!FBusy);
  if (!FBusy && (FFailed || FNext >= FSteps.size())) FCloseButton->setDefault(true);
}

void InstallerWindow::ShowError(const QString& title, const QString& text) {
  if (FOptions.Unattended) PrintErr(QStringLiteral("%1: %2").arg(title, text));
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Chyba instalace"),
                  QStringLiteral("Krok „%1“ se nezdařil.").arg(title), QMessageBox::Ok, this);
  box.setInformativeText(text);
  if (FOptions.Unattended) QTimer::singleShot(kUnattendedDialogMs, &box, [&box] { box.accept(); });
  box.exec();
}

void InstallerWindow::closeEvent(QCloseEvent* event) {
  // The library is in the middle of an export: close once it returns.
  if (FBusy) {
    FCloseWhenIdle = true;
    event->ignore();
    return;
  }
  event->accept();
}

QString InstallerWindow::StatusText() const { return FStatusLabel->text(); }
int InstallerWindow::ProgressValue() const { return FProgressBar->value(); }
QString InstallerWindow::LogText() const { return FLogBox->toPlainText(); }

// ---- Host interface ---------------------------------------------------------------------

void InstallerWindow::OnChanged(void* ctx, uint32_t hwnd, uint32_t /*msg*/) {
  auto* self = static_cast<InstallerWindow*>(ctx);
  // A worker's change is copied on the GUI thread; widgets are not to be touched elsewhere.
  if (OnGuiThread())
    self->Mirror(hwnd);
  else
    QMetaObject::invokeMethod(self, [self, hwnd] { self->Mirror(hwnd); }, Qt::QueuedConnection);
}

void InstallerWindow::OnIdle(void* /*ctx*/) {
  if (OnGuiThread()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

int32_t InstallerWindow::OnMessageBox(void* ctx, const char16_t* text, const char16_t* caption, uint32_t type) {
  auto* self = static_cast<InstallerWindow*>(ctx);
  const QString t = QString::fromUtf16(text ? text : u""), c = QString::fromUtf16(caption ? caption : u"");
  if (OnGuiThread()) return self->AskMessageBox(t, c, type);
  int32_t answer = 0;
  QMetaObject::invokeMethod(
      self, [self, &t, &c, type] { return self->AskMessageBox(t, c, type); }, Qt::BlockingQueuedConnection, &answer);
  return answer;
}

int32_t InstallerWindow::AskMessageBox(const QString& text, const QString& caption, uint32_t type) {
  const std::vector<TBoxButton> buttons = BoxButtons(type);
  QMessageBox box(BoxIcon(type), caption, text, QMessageBox::NoButton, this);
  std::vector<QPushButton*> made;
  for (const TBoxButton& b : buttons) made.push_back(box.addButton(QString::fromUtf8(b.Text), b.Role));
  // MB_DEFBUTTON2/3 pick the default; an unattended run answers with it.
  size_t def = (type >> 8) & 0x0F;
  if (def >= made.size()) def = 0;
  box.setDefaultButton(made[def]);
  if (FOptions.Unattended) {
    PrintErr(QStringLiteral("message box \"%1\": %2 – answered %3").arg(caption, text, QString::fromUtf8(buttons[def].Text)));
    QTimer::singleShot(kUnattendedDialogMs, &box, [&box, &made, def] { made[def]->click(); });
  }
  box.exec();
  for (size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return buttons[i].Id;
  // Closed by the window's close button: the answer Escape gives.
  for (const TBoxButton& b : buttons)
    if (b.Role == QMessageBox::RejectRole || b.Role == QMessageBox::NoRole) return b.Id;
  return buttons.front().Id;
}

void InstallerWindow::Mirror(uint32_t hwnd) {
  if (hwnd == FStatus) {
    const QString text = FApi.WindowText(hwnd);
    if (text != FStatusLabel->text()) FStatusLabel->setText(text);
  } else if (hwnd == FProgress) {
    const int low = static_cast<int>(FApi.SendMessage(hwnd, kPbmGetRange, 1, 0));
    const int high = static_cast<int>(FApi.SendMessage(hwnd, kPbmGetRange, 0, 0));
    const int pos = static_cast<int>(FApi.SendMessage(hwnd, kPbmGetPos, 0, 0));
    if (FProgressBar->minimum() != low || FProgressBar->maximum() != high) FProgressBar->setRange(low, high);
    if (FProgressBar->value() != pos) FProgressBar->setValue(pos);
    FProgressBar->setVisible(FApi.IsWindowVisible(hwnd) != 0);
  } else if (hwnd == FLog) {
    // Lines are appended far more often than the text is replaced: add only what is new.
    QString text = FApi.WindowText(hwnd);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text == FShadowLog) return;
    if (!FShadowLog.isEmpty() && text.startsWith(FShadowLog)) {
      QTextCursor cursor(FLogBox->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(text.mid(FShadowLog.size()));
    } else {
      FLogBox->setPlainText(text);
    }
    FShadowLog = text;
    FLogBox->verticalScrollBar()->setValue(FLogBox->verticalScrollBar()->maximum());
  }
}
