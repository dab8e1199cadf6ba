// Test fixture: a fresh emulated machine (prefix) per test, simulated installations made
// by scripts/make-fb-install.sh, captured message boxes, short waits, and no process left
// behind.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/ustring.h"
#include "tests/support/build_tree.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/utf8.h"

struct TCapturedBox {
  String Text;
  String Caption;
  unsigned Type;
};

class TServerControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates an installation under the test's folder; args go to make-fb-install.sh.
  String MakeInstall(const std::string& name, const std::string& args = "");
  // Runs a shell command line with the test's environment; answers its exit status.
  int Shell(const std::string& command);
  void UseOsFamily9x(bool on);
  // Ends every process the test's prefix knows (windows and services).
  void KillAll();

  std::unique_ptr<TTempPrefix> FTempPrefix;
  std::string Dir;     // the test's own folder (prefix below it)
  std::string Prefix;
  std::vector<TCapturedBox> Boxes;
  int BoxAnswer = 7;   // No
};

String ReadRegString(const String& key, const String& name, bool* exists = nullptr);
// Polls cond every 50 ms for up to timeoutMs.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs);
// The pid a window pid file names, 0 when none.
unsigned WindowPid(const std::string& prefix, const std::string& className);
