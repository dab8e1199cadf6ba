// TDM1: the one data module of the library, created by setup_init and freed at unload. It
// owns the server configuration, the password list and, as they arrive, the database
// components, and keeps the client library path they all use.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/windows.h"
#include "rtl/classes.h"
#include "server_control/uServerConfig.h"

class TDM1 {
 public:
  TDM1();   // runs DataModuleCreate
  ~TDM1();  // runs DataModuleDestroy
  TDM1(const TDM1&) = delete;
  TDM1& operator=(const TDM1&) = delete;

  void DataModuleCreate();
  void DataModuleDestroy() noexcept;

  const String& ClientLibraryName() const { return FClientLibraryName; }
  // A new value goes to every component that loads the client library, in the order
  // they were added; the same value again changes nothing.
  void SetClientLibraryName(const String& value);
  // A component that loads the client library: receives every new library path.
  using TClientLibraryUser = std::function<void(const String& libraryName)>;
  void AddClientLibraryUser(TClientLibraryUser user);

  // Passwords the installer handed over, by user name (without letter case).
  void StoreUserPassword(const String& user, const String& password);
  String GetUserPassword(const String& user) const;

  TFBServerConfig& FBServerConfig() { return *FFBServerConfig; }

  int32_t FDDLCount = 0;  // DDL statements issued by update scripts
  String FClientLibraryName;
  std::unique_ptr<TFBServerConfig> FFBServerConfig;
  std::unique_ptr<TStringList> FUserList;  // user=password lines
  HWND FMemo = 0;  // the installer's log box while a long operation runs

 private:
  std::vector<TClientLibraryUser> FClientLibraryUsers;
};

// The module, null until setup_init succeeds.
extern TDM1* DM1;

// The module, or the failure every export that needs it reports before setup_init.
TDM1& DataModule();
// Creates the module when it does not exist yet.
void CreateDataModule();
// Frees the module with everything it owns (library unload); never throws.
void FreeDataModule() noexcept;
