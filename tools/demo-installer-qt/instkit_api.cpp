/*
 * Binds the library's exports to typed function pointers at run time and turns the variants it
 * fills into QStrings. Load must return true before anything else here is called, since the text
 * helpers go through the pointers it sets. Both getters hand a fresh variant to the library and
 * leave decoding and clearing to TakeText.
 */
#include "instkit_api.h"

#include <dlfcn.h>

#include <cstring>

namespace {

// F is deduced from the member, so the cast follows the header's prototype; dlsym checks only the
// name, not the signature.
template <typename F>
bool Resolve(void* handle, const char* name, F& out, QString& error) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (!out) error = QStringLiteral("%1 is missing from the library").arg(QLatin1String(name));
  return out != nullptr;
}

}  // namespace

bool InstkitApi::Load(const QString& path, QString& error) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
  Handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    error = QStringLiteral("cannot load %1: %2").arg(path, QString::fromLocal8Bit(dlerror()));
    return false;
  }
  // The chain stops at the first missing name, so error holds that one and the later pointers stay
  // null.
  return Resolve(Handle, "setup_init", Init, error) &&
         Resolve(Handle, "setup_get_last_err_string", LastError, error) &&
         Resolve(Handle, "setup_fbserver_info", ServerInfo, error) &&
         Resolve(Handle, "setup_fbserver_start", ServerStart, error) &&
         Resolve(Handle, "setup_fbserver_stop", ServerStop, error) &&
         Resolve(Handle, "setup_fbserver_register_alias", RegisterAlias, error) &&
         Resolve(Handle, "setup_fbserver_alias_info", AliasInfo, error) &&
         Resolve(Handle, "setup_fbserver_adduser", AddUser, error) &&
         Resolve(Handle, "setup_fbserver_restore_database", Restore, error) &&
         Resolve(Handle, "setup_db_connect", Connect, error) &&
         Resolve(Handle, "setup_db_disconnect", Disconnect, error) &&
         Resolve(Handle, "setup_db_xml_script", XmlScript, error) &&
         Resolve(Handle, "setup_db_copy_data", CopyData, error) &&
         Resolve(Handle, "instkit_host_create_window", CreateWindow, error) &&
         Resolve(Handle, "instkit_host_send_message", SendMessage, error) &&
         Resolve(Handle, "instkit_host_get_window_text", GetWindowText, error) &&
         Resolve(Handle, "instkit_host_is_window_visible", IsWindowVisible, error) &&
         Resolve(Handle, "instkit_host_set_window_listener", SetWindowListener, error) &&
         Resolve(Handle, "instkit_host_set_idle_handler", SetIdleHandler, error) &&
         Resolve(Handle, "instkit_host_set_message_box_handler", SetMessageBoxHandler, error) &&
         Resolve(Handle, "instkit_variant_clear", VariantClear, error);
}

QString InstkitApi::TakeText(InstkitVariant& v) const {
  QString text;
  if (v.vt == INSTKIT_VT_USTRING && v.value != 0) {
    // The length stands 4 bytes before the first character.
    const char* p = reinterpret_cast<const char*>(v.value);
    // The length counts UTF-16 units, not bytes: 4 for "Ahoj", whose characters take 8 bytes.
    uint32_t len;
    std::memcpy(&len, p - 4, 4);
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(p), static_cast<qsizetype>(len));
  }
  // Clearing comes after fromUtf16 has copied the characters, and also runs for variants that hold
  // no string.
  VariantClear(&v);
  return text;
}

QString InstkitApi::LastErrorText() const {
  InstkitVariant v{};
  LastError(&v);
  return TakeText(v);
}

// Zeroed first, so a variant left untouched by the call reads as empty text.
QString InstkitApi::WindowText(uint32_t hwnd) const {
  InstkitVariant v{};
  GetWindowText(hwnd, &v);
  return TakeText(v);
}
