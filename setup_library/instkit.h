/* The binary interface of libinstkit.so: the setup_* exports an installer calls and the
   host interface through which a POSIX installer gives the library its controls. Plain C. */
#ifndef INSTKIT_H
#define INSTKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define INSTKIT_API __attribute__((visibility("default")))
#else
#define INSTKIT_API
#endif

/* The setup_* exports' calling convention: the Windows standard one on Windows, where the
   installer calls them as "stdcall" (on 64-bit Windows the word changes nothing); the C
   one elsewhere. */
#ifdef _WIN32
#define INSTKIT_CALL __stdcall
#else
#define INSTKIT_CALL
#endif

/* A UTF-16 code unit: C++'s char16_t, which C99 does not have; the same 16 bits in C. */
#ifdef __cplusplus
typedef char16_t instkit_char16;
#else
typedef uint16_t instkit_char16;
#endif

/* A 16-byte variant out-argument owned by the caller. vt 1 is null; vt 0x0102 is a string
   whose value points at the first UTF-16 character of a block with the code page 1200 at
   -12, element size 2 at -10, reference count at -8 and length at -4; the empty string is
   a null pointer. On Windows the reference count is -1, as for the host runtime's
   constant strings: the host may keep, copy or drop the string and never frees the block.
   Elsewhere it is 1: release it with instkit_variant_clear. */
typedef struct {
  uint16_t vt;
  uint16_t reserved[3];
  uint64_t value;
} InstkitVariant;

#define INSTKIT_VT_EMPTY 0x0000
#define INSTKIT_VT_NULL 0x0001
#define INSTKIT_VT_USTRING 0x0102

/* Exports: 1 on success, 0 on failure (the message is then the last error text). */
INSTKIT_API uint32_t INSTKIT_CALL setup_init(uint32_t unused);
INSTKIT_API void INSTKIT_CALL setup_get_last_err_string(InstkitVariant *err);
INSTKIT_API uint32_t INSTKIT_CALL setup_fbserver_info(InstkitVariant *root_dir, uint8_t *server_running,
                                                      uint8_t *as_service, uint8_t *guardian,
                                                      int32_t *major_version, int32_t *minor_version);
INSTKIT_API uint32_t INSTKIT_CALL setup_fbserver_alias_info(const instkit_char16 *alias, InstkitVariant *db_path,
                                                            uint8_t *db_exists);
INSTKIT_API uint32_t INSTKIT_CALL setup_fbserver_register_alias(const instkit_char16 *alias, const instkit_char16 *db_path,
                                                                uint8_t *db_exists);
INSTKIT_API uint32_t INSTKIT_CALL setup_fbserver_start(const instkit_char16 *root_dir, uint32_t autostart,
                                                       uint32_t as_service, uint32_t guardian,
                                                       uint32_t status_label, uint32_t progress_bar);
INSTKIT_API uint32_t INSTKIT_CALL setup_fbserver_stop(void);
INSTKIT_API uint32_t INSTKIT_CALL setup_fbserver_adduser(const instkit_char16 *sysdba_password, const instkit_char16 *user_name,
                                                         const instkit_char16 *first_name, const instkit_char16 *middle_name,
                                                         const instkit_char16 *last_name, const instkit_char16 *password);
INSTKIT_API uint32_t INSTKIT_CALL setup_fbserver_restore_database(const instkit_char16 *backup, const instkit_char16 *database,
                                                                  const instkit_char16 *user_name, uint32_t replace,
                                                                  uint32_t log_box, uint32_t unused);
INSTKIT_API uint32_t INSTKIT_CALL setup_compare_versions(const instkit_char16 *version_a, const instkit_char16 *version_b,
                                                         int64_t *difference);
INSTKIT_API uint32_t INSTKIT_CALL setup_db_connect(const instkit_char16 *client_library, const instkit_char16 *database,
                                                   const instkit_char16 *user_name, const instkit_char16 *password,
                                                   int32_t *server_major, int32_t *server_minor,
                                                   int32_t *ods_major, int32_t *ods_minor,
                                                   int32_t *db_major, int32_t *db_minor,
                                                   int32_t *db_release, int32_t *db_build,
                                                   uint32_t refuse_other_users);
INSTKIT_API uint32_t INSTKIT_CALL setup_db_disconnect(uint32_t unload_client);
INSTKIT_API uint32_t INSTKIT_CALL setup_create_db_copy(const instkit_char16 *existing_file, const instkit_char16 *new_file);
INSTKIT_API uint32_t INSTKIT_CALL setup_db_xml_script(const instkit_char16 *database, const instkit_char16 *user_name,
                                                      const instkit_char16 *password, const instkit_char16 *script_file,
                                                      uint32_t log_box, uint32_t unused1, uint32_t unused2);
INSTKIT_API uint32_t INSTKIT_CALL setup_db_copy_data(const instkit_char16 *old_database, const instkit_char16 *new_database,
                                                     uint32_t log_box, uint32_t unused);

/* Host interface: the controls whose handles the installer passes, living in the
   library's process. A message to an unknown handle answers 0 and does nothing. */
typedef void (*instkit_window_listener)(void *ctx, uint32_t hwnd, uint32_t msg);
typedef void (*instkit_idle_handler)(void *ctx);
typedef int32_t (*instkit_message_box_handler)(void *ctx, const instkit_char16 *text,
                                               const instkit_char16 *caption, uint32_t type);

/* "STATIC", "EDIT" (multi-line), "msctls_progress32"; 0 for an unknown class. */
INSTKIT_API uint32_t instkit_host_create_window(const instkit_char16 *class_name);
INSTKIT_API void instkit_host_destroy_window(uint32_t hwnd);
INSTKIT_API intptr_t instkit_host_send_message(uint32_t hwnd, uint32_t msg, uintptr_t wparam,
                                               intptr_t lparam);
/* hwnd 0: the library's main-thread queue. */
INSTKIT_API int32_t instkit_host_post_message(uint32_t hwnd, uint32_t msg, uintptr_t wparam,
                                              intptr_t lparam);
INSTKIT_API void instkit_host_get_window_text(uint32_t hwnd, InstkitVariant *text);
INSTKIT_API int32_t instkit_host_is_window_visible(uint32_t hwnd);
INSTKIT_API void instkit_host_set_window_listener(uint32_t hwnd, instkit_window_listener changed,
                                                  void *ctx);
/* Called whenever the library drains its queue. */
INSTKIT_API void instkit_host_set_idle_handler(instkit_idle_handler idle, void *ctx);
INSTKIT_API void instkit_host_set_message_box_handler(instkit_message_box_handler box, void *ctx);
INSTKIT_API void instkit_variant_clear(InstkitVariant *v);

#ifdef __cplusplus
}
#endif

#endif /* INSTKIT_H */
