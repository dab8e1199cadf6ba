// A fresh emulated machine for one test: $INSTKIT_PREFIX pointed at a temporary folder of
// its own, and no process started from below it left running afterwards.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

class TTempPrefix {
 public:
  // The prefix is the folder itself, or the folder's sub-folder subdir (other things the test
  // makes, such as installations, then sit beside it).
  explicit TTempPrefix(std::string_view tag = "instkit-prefix", std::string_view subdir = {});
  // Ends what was started from below the folder, unsets the variable, removes the folder.
  ~TTempPrefix();
  TTempPrefix(const TTempPrefix&) = delete;
  TTempPrefix& operator=(const TTempPrefix&) = delete;

  // The prefix.
  const std::string& Dir() const { return FPrefix; }
  // The test's temporary folder that holds it.
  const TTempFolder& Folder() const { return FFolder; }

 private:
  TTempFolder FFolder;
  std::string FPrefix;
};

// Every process whose command line mentions the text (this process excluded).
std::vector<pid_t> ProcessesMentioning(const std::string& text);
// Ends every process started from below the folder: TERM first, so the stand-ins clean up
// after themselves, KILL for what remains.
void KillProcessesUnder(const std::string& dir);
