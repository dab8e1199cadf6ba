// The one place where a POSIX error number becomes the Windows error code that every
// layer above the backends speaks. For the backends of rtl/ and platform/ only.
#pragma once

// The Windows code for an errno value; ERROR_GEN_FAILURE (31) for one without a match.
int WindowsErrorFromErrno(int error);
