/* The seam between the login dialog's logic (in the library) and its view: on Linux a
   plug-in library beside it (Qt Widgets), so that the library itself links no toolkit; on
   Windows a native dialog linked in. Plain C: the view fills one table, built with any
   compiler. */
#ifndef INSTKIT_LOGIN_VIEW_H
#define INSTKIT_LOGIN_VIEW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t instkit_login_char; /* a UTF-16 code unit */
#else
typedef uint16_t instkit_login_char;
#endif

#define INSTKIT_LOGIN_VIEW_VERSION 1

/* A role offered in the list: its key (stored in the connection) and the name shown. */
typedef struct {
  const instkit_login_char *key;
  const instkit_login_char *name;
} InstkitLoginRole;

/* The fields the view hands back through answer(). */
enum {
  INSTKIT_LOGIN_FIELD_USER_NAME = 0,
  INSTKIT_LOGIN_FIELD_PASSWORD = 1,
  INSTKIT_LOGIN_FIELD_ROLE = 2,   /* the key of the chosen role; not given when none is */
  INSTKIT_LOGIN_FIELD_REASON = 3  /* why the dialog could not be shown */
};

/* What show() answers. */
enum {
  INSTKIT_LOGIN_CANCELLED = 0,
  INSTKIT_LOGIN_CONFIRMED = 1,  /* user name, password and perhaps the role were answered */
  INSTKIT_LOGIN_NO_DISPLAY = 2, /* nowhere to show it that anyone would see; the reason was answered */
  INSTKIT_LOGIN_FAILED = 3      /* the view failed; its message was answered as the reason */
};

/* One showing of the dialog. Texts are NUL-terminated UTF-16, never null; they and the
   table live until show() returns. */
typedef struct {
  const InstkitLoginRole *roles; /* no roles: the role row is hidden */
  uint32_t role_count;
  const instkit_login_char *user_name;     /* shown in the user-name field */
  uint32_t user_name_fixed;                /* the field cannot be edited */
  uint32_t focus_password;                 /* the password field takes the focus */
  const instkit_login_char *selected_role; /* the key chosen at first, or empty */
  /* The rules of the form, kept in the library: whether a user name typed so far (after
     the view turned its letters to capitals) may stand, and whether OK may be pressed. */
  int32_t (*user_name_allowed)(const instkit_login_char *text);
  int32_t (*can_confirm)(const instkit_login_char *user_name, const instkit_login_char *password);
  /* Hands one field back; the library copies the text at once. */
  void (*answer)(void *context, int32_t field, const instkit_login_char *text, size_t length);
  void *context;
} InstkitLoginRequest;

typedef struct {
  uint32_t version; /* INSTKIT_LOGIN_VIEW_VERSION */
  /* Shows the dialog modally on the calling thread and answers one of the results above. */
  int32_t (*show)(const InstkitLoginRequest *request);
} InstkitLoginView;

/* The plug-in's one export: its table, which lives as long as the plug-in is loaded. */
#define INSTKIT_LOGIN_VIEW_ENTRY "instkit_login_view"
typedef const InstkitLoginView *(*InstkitLoginViewEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
