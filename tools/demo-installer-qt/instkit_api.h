// libinstkit.so loaded with dlopen: the setup_* exports and the host interface the demo
// installer calls, resolved once, plus the conversions between QString and the library's
// UTF-16 strings and variants.
#pragma once

#include <QString>

#include "instkit.h"

// Window messages the demo sends to the library's controls.
constexpr uint32_t kWmSetText = 0x000C;
constexpr uint32_t kWmGetTextLength = 0x000E;
constexpr uint32_t kWmShowWindow = 0x0018;
constexpr uint32_t kPbmGetRange = 0x0407;
constexpr uint32_t kPbmGetPos = 0x0408;

struct InstkitApi {
  void* Handle = nullptr;

  decltype(&setup_init) Init = nullptr;
  decltype(&setup_get_last_err_string) LastError = nullptr;
  decltype(&setup_fbserver_info) ServerInfo = nullptr;
  decltype(&setup_fbserver_start) ServerStart = nullptr;
  decltype(&setup_fbserver_stop) ServerStop = nullptr;
  decltype(&setup_fbserver_register_alias) RegisterAlias = nullptr;
  decltype(&setup_fbserver_alias_info) AliasInfo = nullptr;
  decltype(&setup_fbserver_adduser) AddUser = nullptr;
  decltype(&setup_fbserver_restore_database) Restore = nullptr;
  decltype(&setup_db_connect) Connect = nullptr;
  decltype(&setup_db_disconnect) Disconnect = nullptr;
  decltype(&setup_db_xml_script) XmlScript = nullptr;
  decltype(&setup_db_copy_data) CopyData = nullptr;

  decltype(&instkit_host_create_window) CreateWindow = nullptr;
  decltype(&instkit_host_send_message) SendMessage = nullptr;
  decltype(&instkit_host_get_window_text) GetWindowText = nullptr;
  decltype(&instkit_host_is_window_visible) IsWindowVisible = nullptr;
  decltype(&instkit_host_set_window_listener) SetWindowListener = nullptr;
  decltype(&instkit_host_set_idle_handler) SetIdleHandler = nullptr;
  decltype(&instkit_host_set_message_box_handler) SetMessageBoxHandler = nullptr;
  decltype(&instkit_variant_clear) VariantClear = nullptr;

  // Loads the library and resolves every function; false with the reason in error.
  bool Load(const QString& path, QString& error);

  QString LastErrorText() const;
  QString WindowText(uint32_t hwnd) const;
  // The text of a string variant; empty for anything else. Clears the variant.
  QString TakeText(InstkitVariant& v) const;
};

// A NUL-terminated UTF-16 pointer to the QString's characters (valid while it lives).
inline const char16_t* U16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }
