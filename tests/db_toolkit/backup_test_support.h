// Backups for the restore tests, made by the server's own gbak (the password goes through
// the environment, never a command line).
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/dataaccess/fb_test_support.h"

// A backup of the database at path, written by the server to a new file in the test folder.
inline String MakeBackup(const String& databasePath, const String& tag = u"backup") {
  const String backup = NewTestDatabasePath(tag) + u".fbk";
  setenv("ISC_USER", "SYSDBA", 1);
  setenv("ISC_PASSWORD", StringToUtf8(TestSysdbaPassword()).c_str(), 1);
  const std::string command = "gbak -b -se localhost:service_mgr '" + StringToUtf8(databasePath) + "' '" +
                              StringToUtf8(backup) + "'";
  const int rc = std::system(command.c_str());
  unsetenv("ISC_PASSWORD");
  unsetenv("ISC_USER");
  if (rc != 0) throw std::runtime_error("backup failed: " + command);
  return backup;
}
