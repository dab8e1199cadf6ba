// Run-time libraries through the dynamic loader.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>

#include "platform/module.h"

namespace platform {

TModuleHandle LoadModule(const String& fileName, String& error) {
  dlerror();
  void* handle = dlopen(StringToUtf8(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = Utf8ToString(reason ? reason : "dlopen failed");
  }
  return handle;
}

void* GetModuleSymbol(TModuleHandle module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void UnloadModule(TModuleHandle module) noexcept {
  if (module) dlclose(module);
}

String OwnModuleFileName() {
  Dl_info info{};
  link_map* object = nullptr;
  // Any function of this file names the object it was linked into.
  if (!dladdr1(reinterpret_cast<void*>(&platform::OwnModuleFileName), &info, reinterpret_cast<void**>(&object),
               RTLD_DL_LINKMAP) ||
      !object)
    return String();
  if (object->l_name && object->l_name[0]) return Utf8ToString(object->l_name);
  // The program itself has no name in the loader's list.
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return String();
  path.resize(static_cast<size_t>(n));
  return Utf8ToString(path);
}

}  // namespace platform
