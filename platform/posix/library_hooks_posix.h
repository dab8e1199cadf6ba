// The library hooks of module.h for ELF shared objects: a constructor and a destructor
// (dlclose runs the destructor before the library's own static objects go).
#pragma once

#define INSTKIT_LIBRARY_HOOKS(onLoad, onUnload)                         \
  __attribute__((constructor)) static void InstkitLibraryLoaded() {     \
    onLoad();                                                           \
  }                                                                     \
  __attribute__((destructor)) static void InstkitLibraryUnloaded() {    \
    onUnload();                                                         \
  }
