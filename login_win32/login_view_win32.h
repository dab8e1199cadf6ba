/* The login dialog's native Windows view: the table of login_view.h, linked into the
   library. The controls' identifiers let a caller (or a test) find them in the dialog. */
#ifndef INSTKIT_LOGIN_VIEW_WIN32_H
#define INSTKIT_LOGIN_VIEW_WIN32_H

#include "db_toolkit/login/login_view.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The dialog's window class is the system's dialog class "#32770"; its caption is
   "Přihlášení k databázi". OK and Storno are IDOK and IDCANCEL, so that Enter and Esc
   reach them through the dialog manager. */
enum {
  INSTKIT_LOGIN_WIN32_IMAGE = 100,
  INSTKIT_LOGIN_WIN32_USER_NAME_LABEL = 101,
  INSTKIT_LOGIN_WIN32_USER_NAME = 102,
  INSTKIT_LOGIN_WIN32_PASSWORD_LABEL = 103,
  INSTKIT_LOGIN_WIN32_PASSWORD = 104,
  INSTKIT_LOGIN_WIN32_ROLE_LABEL = 105,
  INSTKIT_LOGIN_WIN32_ROLE = 106
};

const InstkitLoginView *instkit_login_view_win32(void);

#ifdef __cplusplus
}
#endif

#endif
