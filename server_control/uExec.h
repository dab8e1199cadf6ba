// ExecAndWait: runs a command line and waits for it while the calling thread's messages
// keep flowing.
#pragma once

#include <cstdint>

#include "rtl/ustring.h"

// Answers the exit code (signed: a tool's "exit 255" reads as -1). Raises EOSError when
// the process cannot be created. A WM_QUIT met while waiting ends this program with the
// quit message's code (the child keeps running).
int32_t ExecAndWait(const String& commandLine, int showCmd);
