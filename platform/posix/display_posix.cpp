// Probing the X display: one connection through libxcb, loaded only when asked, so that a
// toolkit is never started against a display that is not there (it would abort).
#include <dlfcn.h>

#include <cstdlib>

#include "platform/windows.h"

namespace platform {

namespace {

struct xcb_connection_t;
using TConnect = xcb_connection_t* (*)(const char*, int*);
using THasError = int (*)(xcb_connection_t*);
using TDisconnect = void (*)(xcb_connection_t*);

}  // namespace

bool DesktopAvailable(StringView displayName) {
  std::string name = StringToUtf8(displayName);
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return false;
    name = env;
  }
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  auto connect = reinterpret_cast<TConnect>(dlsym(library, "xcb_connect"));
  auto hasError = reinterpret_cast<THasError>(dlsym(library, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<TDisconnect>(dlsym(library, "xcb_disconnect"));
  bool reachable = false;
  if (connect && hasError && disconnect) {
    xcb_connection_t* connection = connect(name.c_str(), nullptr);
    if (connection) {
      reachable = hasError(connection) == 0;
      disconnect(connection);
    }
  }
  dlclose(library);
  return reachable;
}

}  // namespace platform
