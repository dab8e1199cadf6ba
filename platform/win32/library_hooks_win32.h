// The library hooks of module.h for a Windows DLL: its DllMain, on process attach and
// detach (DLL_PROCESS_ATTACH 1, DLL_PROCESS_DETACH 0).
#pragma once

#define INSTKIT_LIBRARY_HOOKS(onLoad, onUnload)                                          \
  extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long reason, void* /*reserved*/) { \
    if (reason == 1) onLoad();                                                           \
    if (reason == 0) onUnload();                                                         \
    return 1;                                                                            \
  }
