// A test host's view of libinstkit.so: loads it with dlopen from $INSTKIT_BINARY_DIR/lib,
// resolves every export and host-interface function, and reads string variants as a host
// runtime would.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "setup_library/instkit.h"

#define INSTKIT_FUNCTIONS(X)                                                                \
  X(setup_init) X(setup_get_last_err_string) X(setup_fbserver_info)                         \
  X(setup_fbserver_alias_info) X(setup_fbserver_register_alias) X(setup_fbserver_start)     \
  X(setup_fbserver_stop) X(setup_fbserver_adduser) X(setup_fbserver_restore_database)       \
  X(setup_compare_versions) X(setup_db_connect) X(setup_db_disconnect)                      \
  X(setup_create_db_copy) X(setup_db_xml_script) X(setup_db_copy_data)                      \
  X(instkit_host_create_window) X(instkit_host_destroy_window) X(instkit_host_send_message) \
  X(instkit_host_post_message) X(instkit_host_get_window_text)                              \
  X(instkit_host_is_window_visible) X(instkit_host_set_window_listener)                     \
  X(instkit_host_set_idle_handler) X(instkit_host_set_message_box_handler)                  \
  X(instkit_variant_clear)

// $INSTKIT_BINARY_DIR, else the build tree the test was built in.
inline std::string BinaryDir() {
  const char* dir = std::getenv("INSTKIT_BINARY_DIR");
#ifdef INSTKIT_TEST_BINARY_DIR
  if (!dir) dir = INSTKIT_TEST_BINARY_DIR;
#endif
  return dir ? dir : "build";
}

inline std::string InstkitLibraryPath() { return BinaryDir() + "/lib/libinstkit.so"; }

struct TInstkit {
#define INSTKIT_DECLARE(name) decltype(&::name) name = nullptr;
  INSTKIT_FUNCTIONS(INSTKIT_DECLARE)
#undef INSTKIT_DECLARE
  void* Handle = nullptr;

  // The build's library, or a copy of it elsewhere.
  void Load(const std::string& path = InstkitLibraryPath()) {
    Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
#define INSTKIT_RESOLVE(name)                                                            \
  name = reinterpret_cast<decltype(name)>(dlsym(Handle, #name));                         \
  if (!name) throw std::runtime_error("missing export " #name);
    INSTKIT_FUNCTIONS(INSTKIT_RESOLVE)
#undef INSTKIT_RESOLVE
  }

  void Unload() {
    if (Handle) dlclose(Handle);
    Handle = nullptr;
  }

  // Whether the library is still mapped in the process.
  static bool IsLoaded() {
    void* h = dlopen(InstkitLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
};

// One library per test process, loaded and initialised on first use and kept loaded, as
// an installer keeps it for a whole run.
inline TInstkit& InitializedInstkit() {
  static TInstkit* lib = [] {
    auto* l = new TInstkit();
    l->Load();
    if (!l->setup_init(0)) throw std::runtime_error("setup_init failed");
    return l;
  }();
  return *lib;
}

// A variant the host owns: starts empty, released through the library.
struct THostVariant {
  InstkitVariant V{};
  const TInstkit* Lib;
  explicit THostVariant(const TInstkit& lib) : Lib(&lib) {}
  ~THostVariant() { Lib->instkit_variant_clear(&V); }
  THostVariant(const THostVariant&) = delete;
  THostVariant& operator=(const THostVariant&) = delete;
  InstkitVariant* operator&() { return &V; }
};

// The header in front of a string's first character, as the host runtime reads it.
struct TStrHeader {
  uint16_t CodePage;
  uint16_t ElemSize;
  int32_t RefCount;
  int32_t Length;
};

inline const char16_t* VariantChars(const InstkitVariant& v) { return reinterpret_cast<const char16_t*>(v.value); }

inline TStrHeader VariantHeader(const InstkitVariant& v) {
  TStrHeader h;
  std::memcpy(&h, reinterpret_cast<const char*>(v.value) - 12, sizeof h);
  return h;
}

// The text of a string variant; throws when the variant is not one or its block is wrong.
inline std::u16string VariantText(const InstkitVariant& v) {
  if (v.vt != INSTKIT_VT_USTRING) throw std::runtime_error("not a string variant: vt " + std::to_string(v.vt));
  if (v.value == 0) return std::u16string();
  const TStrHeader h = VariantHeader(v);
  if (h.CodePage != 1200 || h.ElemSize != 2 || h.RefCount != 1 || h.Length <= 0)
    throw std::runtime_error("bad string block header");
  const char16_t* chars = VariantChars(v);
  if (chars[h.Length] != u'\0') throw std::runtime_error("string block without NUL");
  return std::u16string(chars, static_cast<size_t>(h.Length));
}
