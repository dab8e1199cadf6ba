// TDM1: the one data module of the library, created by setup_init and freed at unload. It
// owns the server configuration, the password list and, as they arrive, the database
// components, and keeps the client library path they all use.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dataaccess/ibdac.h"
#include "db_toolkit/UMDBUtilsIntf.h"
#include "db_toolkit/UMIBDACBatchMove.h"
#include "db_toolkit/UMIBDACTypes.h"
#include "platform/windows.h"
#include "rtl/classes.h"
#include "schema_upgrade/XMLDBVersions.h"
#include "script_engine/fs_script.h"
#include "server_control/uServerConfig.h"

// Also the progress receiver of the restore: its lines go to the installer's log box.
class TDM1 : public IMDBProgress {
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
  // The remembered user=password lines.
  const TStringList& UserList() const { return *FUserList; }
  // DDL statements of update steps since the last reconnect (the runner reconnects after such a step).
  int32_t DDLCount() const { return FDDLCount; }
  // The installer's log box while a long operation runs, else 0.
  platform::HWND Memo() const { return FMemo; }

  // Database components (created before DataModuleCreate runs, freed after the rest).
  std::unique_ptr<TIBCConnection> IBCConZARN;
  std::unique_ptr<TIBCConnection> IBCConRestruct;
  std::unique_ptr<TIBCTransaction> IBCTrZARN;
  std::unique_ptr<TIBCQuery> IBCQueryZARN;
  std::unique_ptr<TIBCSQL> IBCSQLZARN;
  std::unique_ptr<TIBCScript> IBCScript1;
  std::unique_ptr<TfsScript> fsScript1;
  std::unique_ptr<TXMLDBScript> XMLDBScript1;

  // Database operations (UDM1_database.cpp).
  // Opens IBCConZARN; a host that exits with it open still detaches cleanly.
  void OpenMainConnection();
  // After the client library was unloaded: the next opening loads it anew.
  void ClientLibraryUnloaded();
  // The schema version stored in POPISDB of the connected database (Build always 0).
  TFBDBVersion ReadDatabaseVersion();
  // Whether POPISDB has its third version column; the runner adds it when not.
  bool HasReleaseVersionColumn();
  // Brings the database to the newest version of the update script; raises on failure.
  void UpdateDatabase(const String& database, const String& userName, const String& password,
                      const String& scriptFile, platform::HWND memo);
  void RunPascalScript(const String& text);
  // How the runner runs a step of this language: "SQL" exactly, "PASCALSCRIPT" in any
  // letter case; anything else fails the step.
  enum TStepLanguage { slSQL, slPascal, slUnknown };
  static TStepLanguage StepLanguage(const String& language);
  // Whether the runner runs the step on a database at the stored version.
  static bool IsStepDue(const TXMLDBVersion& step, const TFBDBVersion& stored);
  // Runs one statement in IBCTrZARN without committing; rows affected for select, insert,
  // update and delete, else 0. An empty value list means no parameter check.
  int ExecSQL(const String& sql);
  int ExecSQLParams(const String& sql, const std::vector<Variant>& values);
  void AddField(const String& table, const String& field, int position, const String& description,
                const String& dataType);

  // Script function library (UDM1_scripts.cpp).
  // Offers the module's components and functions to every update step through the
  // engine's global library; runs once, from DataModuleCreate.
  void RegisterScriptFunctions();
  // Carries out a call of one of the registered functions.
  void CallScriptFunction(TfsCall& call);
  // Loads the update script into XMLDBScript1, its steps checked with the configured
  // public key (step_signature.h).
  void LoadUpdateScript(const String& fileName);
  // The scripts of the loaded steps due on a database at the stored version, in the order
  // the runner runs them, each behind the module's step header.
  void GetDueScript(const TFBDBVersion& stored, TStringList& script);

  // Server users (UDM1_users.cpp).
  // Adds the user to the server, or updates it when it exists, with the administrator
  // password remembered for SYSDBA; then remembers the user's password.
  void AddOrUpdateServerUser(const String& userName, const String& firstName, const String& middleName,
                             const String& lastName, const String& password);
  const TIBCSecurityService& SecurityService() const { return *IBCSecurityService1; }

  // Restore (UDM1_restore.cpp): creates ADatabase from a backup file (".fbk") or an archive
  // of the registered kinds, opened with the archive password; raises on failure.
  void RestoreDatabase(const String& ABackupFile, const String& ADatabase, const String& AUserName, bool AReplace,
                       platform::HWND AMemo, uint32_t AUnused);
  // IMDBProgress: message lines go to FMemo; nothing is ever cancelled. Not counted.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  bool IsAborted() override { return false; }
  bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) override;
  // Data transfer (UDM1_copydata.cpp).
  // Moves the data of the old database into the new one, progress lines into the log box.
  void CopyDatabaseData(const String& oldDatabase, const String& newDatabase, platform::HWND memo);
  // The batch move with the module's settings, made on first use.
  TMIBDACBatchMove& BatchMove();

 private:
  int32_t FDDLCount = 0;
  String FClientLibraryName;
  std::unique_ptr<TFBServerConfig> FFBServerConfig;
  std::unique_ptr<TStringList> FUserList;  // user=password lines
  platform::HWND FMemo = nullptr;

  void MIBDACBatchMove1DBMoveMessage(TMIBDACBatchMove& Sender, const String& AMsg);
  std::unique_ptr<TMIBDACBatchMove> MIBDACBatchMove1;  // freed before the connections it uses

  void CreateSecurityComponents();
  void ReleaseScriptFunctions() noexcept;
  std::unique_ptr<TIBCSecurityService> IBCSecurityService1;  // holds the administrator's login

  void CreateDatabaseComponents();
  void ConfigureDataTypeMapping();
  void XMLDBScript1BeforeVersionScript(TXMLDBScript& Sender, TXMLDBVersion& AVersion, TStringList& AScript,
                                       bool& Accept);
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
