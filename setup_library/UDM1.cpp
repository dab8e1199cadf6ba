// TDM1: creation, destruction, the client library path and the password list.
#include "setup_library/UDM1.h"

TDM1* DM1 = nullptr;

TDM1::TDM1() {
  CreateDatabaseComponents();
  CreateSecurityComponents();
  DataModuleCreate();
}

TDM1::~TDM1() { DataModuleDestroy(); }

void TDM1::DataModuleCreate() {
  FMemo = 0;
  FDDLCount = 0;
  FUserList = std::make_unique<TStringList>();
  FFBServerConfig = std::make_unique<TFBServerConfig>();
  // The root is still empty here; a missing or unreadable file is no reason to fail.
  try {
    FFBServerConfig->LoadAliasConf();
  } catch (const Exception&) {
  }
  RegisterScriptFunctions();
  ConfigureDataTypeMapping();
}

void TDM1::DataModuleDestroy() noexcept {
  ReleaseScriptFunctions();
  FUserList.reset();
  FFBServerConfig.reset();  // saves a changed aliases.conf
}

void TDM1::SetClientLibraryName(const String& value) {
  if (value == FClientLibraryName) return;
  FClientLibraryName = value;
  for (auto& user : FClientLibraryUsers) user(FClientLibraryName);
}

void TDM1::AddClientLibraryUser(TClientLibraryUser user) { FClientLibraryUsers.push_back(std::move(user)); }

void TDM1::StoreUserPassword(const String& user, const String& password) { FUserList->SetValues(user, password); }

String TDM1::GetUserPassword(const String& user) const { return FUserList->Values(user); }

TDM1& DataModule() {
  if (!DM1) throw Exception(String(u"Knihovna není inicializována, nejprve je třeba zavolat setup_init"));
  return *DM1;
}

void CreateDataModule() {
  if (DM1) return;
  DM1 = new TDM1();
}

void FreeDataModule() noexcept {
  TDM1* dm = DM1;
  DM1 = nullptr;
  delete dm;
}
