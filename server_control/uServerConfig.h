// TFBServerConfig: the installed Firebird (or InterBase) server as the installer and
// svcswitch see it: discovery, alias file, startup mode, start/stop, the server's tools
// and the root-directory change. TAliasList keeps aliases.conf line for line.
#pragma once

#include <memory>

#include "platform/wintypes.h"
#include "rtl/classes.h"
#include "rtl/sysutils.h"

// aliases.conf as lines; only the entries set through Aliases change on save.
class TAliasList : public TStringList {
 public:
  TAliasList();
  // the change notification points at this very object
  TAliasList(const TAliasList&) = delete;
  TAliasList& operator=(const TAliasList&) = delete;

  // Loads in the file's own encoding; marks the list ReadOnly when the file cannot be
  // opened for writing without sharing.
  void LoadFromFile(StringView fileName);
  // Writes in the encoding the file was loaded in, every line followed by CR LF.
  // A file that is not writable raises EFCreateError and keeps its contents.
  void SaveToFile(StringView fileName);

  bool Modified() const { return FModified; }
  bool ReadOnly() const { return FReadOnly; }

  String GetAlias(const String& index) const;
  // A non-empty path replaces the first entry of that name or appends one; an empty
  // path deletes the first entry.
  void SetAlias(const String& index, const String& value);
  // A line is an entry when it has no '#' and an '=' after its first character.
  static bool IsAlias(StringView value);
  bool IsAlias(int index) const;
  // Raises when the entry cannot be written to the file as it is: an empty name, "=" in
  // the name, "#", a line break or NUL anywhere, or characters the file's encoding lacks.
  void CheckStorable(const String& index, const String& value) const;

 private:
  int IndexOfAlias(const String& name) const;
  bool FModified = false;
  bool FReadOnly = false;
};

class TFBServerConfig {
 public:
  TFBServerConfig();
  ~TFBServerConfig();
  TFBServerConfig(const TFBServerConfig&) = delete;
  TFBServerConfig& operator=(const TFBServerConfig&) = delete;

  // Discovery: root from the registry, server kind, names, presence, aliases.conf.
  void Init();
  bool IsWinNT() const;
  bool IsAdmin() const;
  bool LoadAliasConf();
  // Refuses to write an alias file that exists but was not read by LoadAliasConf.
  void SaveAliasConf();

  // Startup mode, stored in the services' start types and the registry.
  void LoadStartupSettings(bool& bService, bool& bAutostart, bool& bGuardian);
  void SaveStartupSettings(bool bService, bool bAutostart, bool bGuardian);
  String GetAppAutostart() const;
  bool IsServerRunning() const;
  bool IsGuardRunning() const;
  bool IsServerRunningSvc() const;
  bool IsGuardRunningSvc() const;
  bool StartServer(bool bService, bool bGuardian);
  bool StopServer();

  // The installation's tools, run for the given root; a negative exit code raises.
  void InstallService(const String& aRootDir);
  void UnInstallService(const String& aRootDir);
  void RegisterServer(const String& aRootDir);
  void UnRegisterServer(const String& aRootDir);
  void InstallClient(const String& aRootDir);
  void UnInstallClient(const String& aRootDir);

  bool Initialized() const { return FInitialized; }
  TAliasList& AliasList() { return *FAliasList; }
  const String& FBRootDir() const { return FFBRootDir; }
  // Moves the registration to another installation (asks first; EAbort when refused).
  void SetFBRootDir(const String& value);
  const String& FBBinDir() const { return FFBBinDir; }
  const String& FBServerExe() const { return FFBServerExe; }
  const String& FBGuardExe() const { return FFBGuardExe; }
  const String& FBServerClass() const { return FFBServerClass; }
  const String& FBGuardClass() const { return FFBGuardClass; }
  const String& FBGuardianName() const { return FFBGuardianName; }
  const String& FBServerName() const { return FFBServerName; }
  bool ServerFound() const { return FServerFound; }
  bool GuardFound() const { return FGuardFound; }
  String FBClientLibrary() const;
  // The client library of the installation at root: root\bin\fbclient.dll.
  static String ClientLibraryBelow(StringView root);

 private:
  String AliasConfName() const;
  void CloseWindows();
  void RunTool(const String& aRootDir, StringView toolAndArgs, StringView errorPrefix, bool counts);

  bool FInitialized = false;
  std::unique_ptr<TAliasList> FAliasList;
  String FAliasConfRead;  // the alias file the list was loaded from
  String FFBRootDir;
  String FFBBinDir;
  String FFBServerExe;
  String FFBGuardExe;
  String FFBServerClass;
  String FFBGuardClass;
  String FFBGuardianName;
  String FFBServerName;
  bool FServerFound = false;
  bool FGuardFound = false;
};

// Registry lookup of the installation's root: Firebird's DefaultInstance, else
// InterBase's RootDirectory; empty when neither is there.
String FindFirebirdRootDir();
String GetSystemDirectoryPath();
// Writes (enable) or deletes one value under the Run key; nothing when the key is missing.
void SetAutoRunEntry(const String& name, const String& path, const String& params, bool enable,
                     bool allUsers);
void WriteGuardianOptions(bool write, bool value);
// File description, a blank, and file version of a file's version resource.
String GetFileVersionText(const String& fileName);

// Helpers of the root-directory change. Directories are given with their trailing delimiter.
void CopyFileIfExists(const String& fileName, const String& sourceDir, const String& destDir);
void EnsureGdsInBin(const String& rootDir);
bool CanChangeRootDir(const String& rootDir);
