// Code that a shared library runs when a process loads it and when it lets it go, before
// the library's static objects are destroyed. Used once per library, at file scope:
//
//   INSTKIT_LIBRARY_HOOKS(OnLoad, OnUnload)
//
// where OnLoad and OnUnload are functions void() that never throw. The load runs on the
// thread that loads the library.
#pragma once

#if defined(_WIN32)
#include "platform/win32/library_hooks_win32.h"
#else
#include "platform/posix/library_hooks_posix.h"
#endif
