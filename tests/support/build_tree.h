// Where the tests find the project: the source tree and the build tree under test.
#pragma once

#include <string>

#include "tests/support/test_support.h"

// The build tree: $INSTKIT_BINARY_DIR (CTest sets it), else the tree the tests were built
// in. Programs are in bin/, libraries in lib/.
std::string BinaryDir();

// The source tree (SourcePath of nothing).
inline std::string SourceDir() { return SourcePath(""); }
