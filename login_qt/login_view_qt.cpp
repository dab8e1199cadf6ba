// The login dialog's view in Qt Widgets: the plug-in libinstkit-login-qt.so, which the
// library loads from beside its own file when it first shows the dialog (login_view.h).
// The form is laid out as the system's: controls at fixed positions inside a 10-pixel
// border, named as its components so that a test can find them. The rules of the form
// (the user-name mask, when OK may be pressed) are the library's, asked through the request.
#include <dlfcn.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QValidator>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "db_toolkit/login_view.h"

namespace {

QString Q(const instkit_login_char* s) { return QString::fromUtf16(s); }

const instkit_login_char* Chars(const QString& s) { return reinterpret_cast<const instkit_login_char*>(s.utf16()); }

void Answer(const InstkitLoginRequest& request, int32_t field, const QString& text) {
  request.answer(request.context, field, Chars(text), static_cast<size_t>(text.size()));
}

constexpr int kBorder = 10;

// Why the dialog cannot be shown where anyone would see it.
struct TNoDisplay {
  QString Reason;
};

// Whether the X display named in $DISPLAY accepts a connection: one connection through
// libxcb, loaded only when asked, so that Qt is never started against a display that is not
// there (it would abort the host).
bool XDisplayReachable() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  struct xcb_connection_t;
  using TConnect = xcb_connection_t* (*)(const char*, int*);
  using THasError = int (*)(xcb_connection_t*);
  using TDisconnect = void (*)(xcb_connection_t*);
  auto connect = reinterpret_cast<TConnect>(dlsym(library, "xcb_connect"));
  auto hasError = reinterpret_cast<THasError>(dlsym(library, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<TDisconnect>(dlsym(library, "xcb_disconnect"));
  bool reachable = false;
  if (connect && hasError && disconnect) {
    if (xcb_connection_t* connection = connect(display, nullptr)) {
      reachable = hasError(connection) == 0;
      disconnect(connection);
    }
  }
  dlclose(library);
  return reachable;
}

// The user-name edit: capitals, within the library's rule.
class TUserNameValidator : public QValidator {
 public:
  TUserNameValidator(const InstkitLoginRequest& request, QObject* parent) : QValidator(parent), FRequest(request) {}
  State validate(QString& input, int& /*pos*/) const override {
    input = input.toUpper();
    return FRequest.user_name_allowed(Chars(input)) ? Acceptable : Invalid;
  }

 private:
  const InstkitLoginRequest& FRequest;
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
  TFormDBLoginDialog(const InstkitLoginRequest& request, QWidget* parent) : QDialog(parent), FRequest(request) {
    setObjectName(QStringLiteral("FormDBLoginDialog"));
    setWindowTitle(QString::fromUtf8("Přihlášení k databázi"));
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

  void SetRoles(const InstkitLoginRole* roles, uint32_t count) {
    if (count == 0) {
      cxlcbRole->hide();
      lblRole->hide();
      btnOK->move(btnOK->x(), btnOK->y() + cxtePassword->y() - cxlcbRole->y());
      btnCancel->move(btnCancel->x(), btnOK->y());
    } else {
      dxmdRoles->removeRows(0, dxmdRoles->rowCount());
      for (uint32_t i = 0; i < count; ++i)
        dxmdRoles->appendRow({new QStandardItem(Q(roles[i].key)), new QStandardItem(Q(roles[i].name))});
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
    lblUserName->setText(QString::fromUtf8("Uživatelské jméno:"));
    cxmeUserName = Make<QLineEdit>(QStringLiteral("cxmeUserName"), 120, 40, 161, 21);
    cxmeUserName->setToolTip(QString::fromUtf8("Vaše přihlašovací uživatelské jméno"));
    cxmeUserName->setValidator(new TUserNameValidator(FRequest, cxmeUserName));
    lblPassword = Make<QLabel>(QStringLiteral("lblPassword"), 0, 70, 115, 16);
    lblPassword->setText(QString::fromUtf8("Heslo:"));
    cxtePassword = Make<QLineEdit>(QStringLiteral("cxtePassword"), 120, 67, 161, 21);
    cxtePassword->setToolTip(QString::fromUtf8("Vaše heslo pro přihlášení k databázi"));
    cxtePassword->setEchoMode(QLineEdit::Password);
    cxtePassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
    lblRole = Make<QLabel>(QStringLiteral("lblRole"), 0, 97, 115, 16);
    lblRole->setText(QString::fromUtf8("Uživatelská role:"));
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
      const QString user = cxmeUserName->text(), password = cxtePassword->text();
      ActionOK->setEnabled(FRequest.can_confirm(Chars(user), Chars(password)) != 0);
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

  const InstkitLoginRequest& FRequest;
};

// The QApplication the dialog needs: the host's (a host with its own application decides
// where its windows go, and may answer the dialog itself), or one of our own for the
// dialog's time, on a platform that shows it to someone.
class TWidgetsSession {
 public:
  TWidgetsSession() {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
      if (!qobject_cast<QApplication*>(existing))
        throw TNoDisplay{QString::fromUtf8("aplikace hostitele nemá grafické rozhraní")};
      return;
    }
    const std::string platform = ChoosePlatform();
    static std::string platformArg;
    platformArg = platform;
    static char name[] = "instkit";
    static char platformSwitch[] = "-platform";
    static char* argv[] = {name, platformSwitch, platformArg.data(), nullptr};
    static int argc = 3;
    argc = platform.empty() ? 1 : 3;  // empty: $QT_QPA_PLATFORM decides
    FOwned = std::make_unique<QApplication>(argc, argv);
  }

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
    throw TNoDisplay{QString::fromUtf8(display && *display ? "X displej $DISPLAY neodpovídá" : "není nastaveno DISPLAY")};
  }

  // The toolkit tries the platforms of the list ("wayland;xcb") in order, each named before
  // its options ("offscreen:fontengine=freetype"); the first it can start is the one used.
  static void CheckRequestedPlatform(const std::string& requested) {
    QString reason = QString::fromUtf8("QT_QPA_PLATFORM nenabízí žádnou platformu");
    size_t start = 0;
    while (start <= requested.size()) {
      size_t end = requested.find(';', start);
      if (end == std::string::npos) end = requested.size();
      const std::string entry = requested.substr(start, end - start);
      const std::string name = entry.substr(0, entry.find(':'));
      start = end + 1;
      if (name == "offscreen" || name == "minimal")
        throw TNoDisplay{QString::fromUtf8("platforma Qt \"%1\" nic nezobrazuje").arg(QString::fromStdString(name))};
      if (name.rfind("xcb", 0) == 0) {
        if (XDisplayReachable()) return;
        reason = QString::fromUtf8("X displej $DISPLAY neodpovídá");
      } else if (name.rfind("wayland", 0) == 0) {
        if (std::getenv("WAYLAND_DISPLAY")) return;
        reason = QString::fromUtf8("není nastaveno WAYLAND_DISPLAY");
      } else if (!name.empty()) {
        return;  // a platform of its own kind (a frame buffer, a VNC server): it decides
      }
    }
    throw TNoDisplay{reason};
  }

  std::unique_ptr<QApplication> FOwned;
};

int32_t ShowLoginDialog(const InstkitLoginRequest* request) noexcept {
  try {
    TWidgetsSession session;
    auto dialog = std::make_unique<TFormDBLoginDialog>(*request, QApplication::activeWindow());
    dialog->SetRoles(request->roles, request->role_count);
    if (*request->selected_role) dialog->SetRoleValue(Q(request->selected_role));
    dialog->cxmeUserName->setText(Q(request->user_name));
    dialog->cxmeUserName->setEnabled(!request->user_name_fixed);
    dialog->CenterOnMainForm();
    (request->focus_password ? dialog->cxtePassword : dialog->cxmeUserName)->setFocus();
    if (dialog->exec() != QDialog::Accepted) return INSTKIT_LOGIN_CANCELLED;
    Answer(*request, INSTKIT_LOGIN_FIELD_USER_NAME, dialog->cxmeUserName->text());
    Answer(*request, INSTKIT_LOGIN_FIELD_PASSWORD, dialog->cxtePassword->text());
    const QString role = dialog->RoleValue();
    if (!role.isEmpty()) Answer(*request, INSTKIT_LOGIN_FIELD_ROLE, role);
    return INSTKIT_LOGIN_CONFIRMED;
  } catch (const TNoDisplay& e) {
    Answer(*request, INSTKIT_LOGIN_FIELD_REASON, e.Reason);
    return INSTKIT_LOGIN_NO_DISPLAY;
  } catch (const std::exception& e) {
    Answer(*request, INSTKIT_LOGIN_FIELD_REASON, QString::fromLocal8Bit(e.what()));
    return INSTKIT_LOGIN_FAILED;
  } catch (...) {
    return INSTKIT_LOGIN_FAILED;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const InstkitLoginView* instkit_login_view(void) {
  static const InstkitLoginView view = {INSTKIT_LOGIN_VIEW_VERSION, ShowLoginDialog};
  return &view;
}
