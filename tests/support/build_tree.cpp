// The build tree under test.
#include "tests/support/build_tree.h"

#include <cstdlib>

std::string BinaryDir() {
  const char* dir = std::getenv("INSTKIT_BINARY_DIR");
  return dir && *dir ? dir : INSTKIT_CONFIGURED_BINARY_DIR;
}
