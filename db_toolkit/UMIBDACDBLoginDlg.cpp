// The login dialog in Qt Widgets, laid out as the system's form: controls at fixed
// positions inside a 10-pixel border, named as its components so a test can find them.
#include "db_toolkit/UMIBDACDBLoginDlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>

#include <cstdlib>
#include <memory>

#include "platform/windows.h"

namespace {

QString Q(const String& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
String S(const QString& s) { return String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())); }

constexpr int kBorder = 10;

// The user-name edit: capitals only, and at most 32 letters, digits, '/' and '.'.
class TUserNameValidator : public QRegularExpressionValidator {
 public:
  explicit TUserNameValidator(QObject* parent)
      : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9/.]{0,32}")), parent) {}
  State validate(QString& input, int& pos) const override {
    input = input.toUpper();
    return QRegularExpressionValidator::validate(input, pos);
  }
};

// The images of the dialog and its actions (the system's image lists): the style's own.
struct TDMIBDACUtils {
  QIcon imgList16[2];
  QPixmap imgList32;
  TDMIBDACUtils() {
    QStyle* style = QApplication::style();
    imgList16[0] = style->standardIcon(QStyle::SP_DialogOkButton);
    imgList16[1] = style->standardIcon(QStyle::SP_DialogCancelButton);
    imgList32 = style->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32);
  }
};

class TFormDBLoginDialog : public QDialog {
 public:
  explicit TFormDBLoginDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormDBLoginDialog"));
    setWindowTitle(Q(u"Přihlášení k databázi"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    FormCreate();
  }

  // The form's controls, named as the components.
  QLabel* Image1;
  QLabel* lblUserName;
  QLineEdit* cxmeUserName;
  QLabel* lblPassword;
  QLineEdit* cxtePassword;
  QLabel* lblRole;
  QComboBox* cxlcbRole;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QAction* ActionOK;
  QAction* ActionCancel;
  QStandardItemModel* dxmdRoles;  // ZKRATKA, NAZEV

  void SetRoles(const TMDBUserSecuritySQLRoleArray& ARoles) {
    FRoles = ARoles;
    if (ARoles.empty()) {
      cxlcbRole->hide();
      lblRole->hide();
      btnOK->move(btnOK->x(), btnOK->y() + cxtePassword->y() - cxlcbRole->y());
      btnCancel->move(btnCancel->x(), btnOK->y());
    } else {
      dxmdRoles->removeRows(0, dxmdRoles->rowCount());
      for (const TMDBUserSecuritySQLRole& role : ARoles)
        dxmdRoles->appendRow({new QStandardItem(Q(role.RoleName)), new QStandardItem(Q(role.RoleDescription))});
      dxmdRoles->sort(1);  // the list is sorted by what it shows
      cxlcbRole->setCurrentIndex(-1);
    }
    FitToContent();
  }

  // The key (ZKRATKA) of the chosen role, empty when none is chosen.
  QString RoleValue() const {
    const int row = cxlcbRole->currentIndex();
    return row < 0 ? QString() : dxmdRoles->item(row, 0)->text();
  }
  void SetRoleValue(const QString& key) {
    for (int row = 0; row < dxmdRoles->rowCount(); ++row)
      if (dxmdRoles->item(row, 0)->text() == key) cxlcbRole->setCurrentIndex(row);
  }

  void CenterOnMainForm() {
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = main ? main->frameGeometry()
                            : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                 : QRect(0, 0, 800, 600));
    move(area.center() - rect().center());
  }

 private:
  void FormCreate() {
    const TDMIBDACUtils images;
    Image1 = Make<QLabel>(QStringLiteral("Image1"), 0, 0, 32, 32);
    Image1->setPixmap(images.imgList32);
    lblUserName = Make<QLabel>(QStringLiteral("lblUserName"), 0, 43, 115, 16);
    lblUserName->setText(Q(u"Uživatelské jméno:"));
    cxmeUserName = Make<QLineEdit>(QStringLiteral("cxmeUserName"), 120, 40, 161, 21);
    cxmeUserName->setToolTip(Q(u"Vaše přihlašovací uživatelské jméno"));
    cxmeUserName->setValidator(new TUserNameValidator(cxmeUserName));
    lblPassword = Make<QLabel>(QStringLiteral("lblPassword"), 0, 70, 115, 16);
    lblPassword->setText(Q(u"Heslo:"));
    cxtePassword = Make<QLineEdit>(QStringLiteral("cxtePassword"), 120, 67, 161, 21);
    cxtePassword->setToolTip(Q(u"Vaše heslo pro přihlášení k databázi"));
    cxtePassword->setEchoMode(QLineEdit::Password);
    cxtePassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
    lblRole = Make<QLabel>(QStringLiteral("lblRole"), 0, 97, 115, 16);
    lblRole->setText(Q(u"Uživatelská role:"));
    cxlcbRole = Make<QComboBox>(QStringLiteral("cxlcbRole"), 120, 94, 161, 21);
    dxmdRoles = new QStandardItemModel(0, 2, this);
    dxmdRoles->setObjectName(QStringLiteral("dxmdRoles"));
    dxmdRoles->setHorizontalHeaderLabels({QStringLiteral("ZKRATKA"), QStringLiteral("NAZEV")});
    cxlcbRole->setModel(dxmdRoles);
    cxlcbRole->setModelColumn(1);
    btnOK = Make<QPushButton>(QStringLiteral("btnOK"), 48, 137, 85, 35);
    btnCancel = Make<QPushButton>(QStringLiteral("btnCancel"), 147, 137, 85, 35);

    ActionOK = new QAction(images.imgList16[0], QStringLiteral("OK"), this);
    ActionOK->setObjectName(QStringLiteral("ActionOK"));
    ActionCancel = new QAction(images.imgList16[1], QStringLiteral("Storno"), this);
    ActionCancel->setObjectName(QStringLiteral("ActionCancel"));
    Bind(btnOK, ActionOK);
    Bind(btnCancel, ActionCancel);
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    btnCancel->setAutoDefault(false);
    connect(ActionOK, &QAction::triggered, this, [this] { ActionList1Execute(ActionOK); });
    connect(ActionCancel, &QAction::triggered, this, [this] { ActionList1Execute(ActionCancel); });
    connect(cxmeUserName, &QLineEdit::textChanged, this, [this] { ActionList1Update(ActionOK); });
    connect(cxtePassword, &QLineEdit::textChanged, this, [this] { ActionList1Update(ActionOK); });
    ActionList1Update(ActionOK);

    // Tab order: user name, password, role, Cancel, OK.
    setTabOrder(cxmeUserName, cxtePassword);
    setTabOrder(cxtePassword, cxlcbRole);
    setTabOrder(cxlcbRole, btnCancel);
    setTabOrder(btnCancel, btnOK);
    FitToContent();
  }

  template <class T>
  T* Make(const QString& name, int x, int y, int w, int h) {
    T* widget = new T(this);
    widget->setObjectName(name);
    widget->setGeometry(kBorder + x, kBorder + y, w, h);
    return widget;
  }

  // A button shows its action's caption and image, follows its enabled state, runs it.
  void Bind(QPushButton* button, QAction* action) {
    button->setText(action->text());
    button->setIcon(action->icon());
    button->setEnabled(action->isEnabled());
    connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
  }

  bool ActionList1Update(QAction* Action) {
    if (Action == ActionOK) {
      ActionOK->setEnabled(!cxmeUserName->text().trimmed().isEmpty() && !cxtePassword->text().trimmed().isEmpty());
      return true;
    }
    return Action == ActionCancel;
  }

  bool ActionList1Execute(QAction* Action) {
    if (Action == ActionOK) {
      if (ActionOK->isEnabled()) accept();
      return true;
    }
    if (Action == ActionCancel) {
      reject();
      return true;
    }
    return false;
  }

  void FitToContent() {
    setFixedSize(childrenRect().right() + 1 + kBorder, childrenRect().bottom() + 1 + kBorder);
  }

  TMDBUserSecuritySQLRoleArray FRoles;
};

// The QApplication the dialog needs: the host's, or one of our own for the dialog's time.
class TWidgetsSession {
 public:
  TWidgetsSession() {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
      if (!qobject_cast<QApplication*>(existing))
        throw EMFBDBLoginError(SMDBNoDisplayForLogin, {String(u"aplikace hostitele nemá grafické rozhraní")});
      return;
    }
    const std::string platform = ChoosePlatform();
    static std::string platformArg;
    platformArg = platform;
    static char name[] = "instkit";
    static char platformSwitch[] = "-platform";
    static char* argv[] = {name, platformSwitch, platformArg.data(), nullptr};
    static int argc = 3;
    if (platform.empty()) argc = 1;  // $QT_QPA_PLATFORM decides
    FOwned = std::make_unique<QApplication>(argc, argv);
  }
  ~TWidgetsSession() = default;

 private:
  // The platform to start on; raises when there is no display a window could appear on
  // (the toolkit would abort the whole process) or the platform asked for shows nothing (the
  // dialog would wait for an answer no one can give).
  static std::string ChoosePlatform() {
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    if (requested && *requested) {
      CheckRequestedPlatform(requested);
      return std::string();
    }
    if (XDisplayReachable()) return "xcb";
    const char* display = std::getenv("DISPLAY");
    throw EMFBDBLoginError(SMDBNoDisplayForLogin,
                           {String(display && *display ? u"X displej $DISPLAY neodpovídá" : u"není nastaveno DISPLAY")});
  }

  // The toolkit tries the platforms of the list ("wayland;xcb") in order, each named before
  // its options ("offscreen:fontengine=freetype"); the first it can start is the one used.
  static void CheckRequestedPlatform(const std::string& requested) {
    String reason = u"QT_QPA_PLATFORM nenabízí žádnou platformu";
    size_t start = 0;
    while (start <= requested.size()) {
      size_t end = requested.find(';', start);
      if (end == std::string::npos) end = requested.size();
      const std::string entry = requested.substr(start, end - start);
      const std::string name = entry.substr(0, entry.find(':'));
      start = end + 1;
      if (name == "offscreen" || name == "minimal")
        throw EMFBDBLoginError(SMDBNoDisplayForLogin,
                               {Format(u"platforma Qt \"%s\" nic nezobrazuje", {Utf8ToString(name)})});
      if (name.rfind("xcb", 0) == 0) {
        if (XDisplayReachable()) return;
        reason = u"X displej $DISPLAY neodpovídá";
      } else if (name.rfind("wayland", 0) == 0) {
        if (std::getenv("WAYLAND_DISPLAY")) return;
        reason = u"není nastaveno WAYLAND_DISPLAY";
      } else if (!name.empty()) {
        return;  // a platform of its own kind (a frame buffer, a VNC server): it decides
      }
    }
    throw EMFBDBLoginError(SMDBNoDisplayForLogin, {reason});
  }

  std::unique_ptr<QApplication> FOwned;
};

}  // namespace

bool ExecuteDBLoginDialog(TIBCConnection& AConnection, const TMDBUserSecuritySQLRoleArray& ARoles,
                          const String& ADefaultUserName, const String& AFixedUserName, const String& ASelectRole,
                          const String& ARole) {
  TWidgetsSession session;
  QWidget* mainForm = QApplication::activeWindow();
  auto dialog = std::make_unique<TFormDBLoginDialog>(mainForm);
  dialog->SetRoles(ARoles);
  if (!ASelectRole.empty()) dialog->SetRoleValue(Q(ASelectRole));
  QWidget* focus = dialog->cxmeUserName;
  if (!AFixedUserName.empty()) {
    dialog->cxmeUserName->setText(Q(AFixedUserName));
    dialog->cxmeUserName->setEnabled(false);
    focus = dialog->cxtePassword;
  } else if (!Trim(ADefaultUserName).empty()) {
    dialog->cxmeUserName->setText(Q(Trim(ADefaultUserName)));
    focus = dialog->cxtePassword;
  }
  dialog->CenterOnMainForm();
  focus->setFocus();
  const bool confirmed = dialog->exec() == QDialog::Accepted;
  if (confirmed) {
    AConnection.Username = S(dialog->cxmeUserName->text());
    AConnection.Password = S(dialog->cxtePassword->text());
    const QString role = dialog->RoleValue();
    if (!role.isEmpty()) AConnection.Role = S(role);
    if (!ARole.empty()) AConnection.Role = ARole;
  }
  return confirmed;
}

bool ExecuteDBLoginDialog(TIBCConnection& AConnection, const String& ADefaultUserName, const String& AFixedUserName,
                          const String& ARole) {
  return ExecuteDBLoginDialog(AConnection, {}, ADefaultUserName, AFixedUserName, String(), ARole);
}

void CheckServerLogin(const String& AProtocol, const String& AClientLibrary, const String& AServer,
                      const String& AUserName, const String& APassword, TMDBServerUser* AUser) {
  TIBCSecurityService service(u"IBCSecurityService");
  service.LoginPrompt = false;
  service.ClientLibrary = AClientLibrary;
  service.Protocol = AProtocol;
  service.Server = AServer;
  service.Username = AUserName;
  service.Password = APassword;
  service.Attach();
  if (!AUser) return;
  for (const TIBCUserInfo& user : service.DisplayUsers()) {
    // The server keeps unquoted user names in capitals.
    if (!SameText(user.UserName, AUserName)) continue;
    AUser->UserName = user.UserName;
    AUser->FirstName = user.FirstName;
    AUser->MiddleName = user.MiddleName;
    AUser->LastName = user.LastName;
    return;
  }
  throw EMFBDBLoginError(SMDBNoUserInfo, {AUserName});
}

void CheckConnectionLogin(TIBCConnection& AConnection, TMDBServerUser* AUser) {
  const TDatabaseLocation location = DatabaseLocation(AConnection);
  String server = location.Server;
  if (!location.Port.empty() && location.Port != u"3050") server += u"/" + location.Port;
  CheckServerLogin(AConnection.Protocol, AConnection.ClientLibrary, server, AConnection.Username,
                   AConnection.Password, AUser);
}

TDatabaseLocation DatabaseLocation(const TIBCConnection& AConnection) {
  TDatabaseLocation location{AConnection.Server, AConnection.Port, AConnection.Database};
  if (!AConnection.Server.empty()) return location;
  const String& text = AConnection.Database;
  const size_t colon = text.find(u':');
  if (colon == String::npos || colon < 2) return location;  // a path, an alias or a drive
  String host = text.substr(0, colon);
  if (host.find(u'\\') != String::npos || host[0] == u'/' || host[0] == u'.') return location;
  const size_t slash = host.find(u'/');
  if (slash != String::npos) {
    if (host.find(u'/', slash + 1) != String::npos) return location;
    location.Port = host.substr(slash + 1);
    host.resize(slash);
  }
  location.Server = host;
  location.Path = text.substr(colon + 1);
  return location;
}
