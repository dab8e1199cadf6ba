// Discovery of the installed server, the alias file, the startup mode, start and stop
// with bounded waits, the server's tools and the root-directory change.
#include "server_control/uServerConfig.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "rtl/filesystem.h"
#include "server_control/FB_Consts.h"
#include "server_control/uDialogs.h"
#include "server_control/uExec.h"
#include "server_control/uFileVersion.h"
#include "server_control/uService.h"

using namespace platform;

namespace {

const char16_t* const FirebirdInstancesKey = u"\\Software\\Firebird Project\\Firebird Server\\Instances";
const char16_t* const InterBaseKey = u"\\Software\\Borland\\InterBase\\CurrentVersion";
const char16_t* const RunKey = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char16_t* const AutoRunName = u"Firebird";

// root + delimiter + relative, where relative uses '/' between its parts; the result has the
// system's delimiter throughout, since it reaches the installer and the tools' command lines.
String BelowRoot(StringView root, StringView relative) {
  String below(relative);
  for (char16_t& c : below)
    if (c == u'/') c = PathDelim;
  return IncludeTrailingPathDelimiter(root) + below;
}

// The path in double quotes, a quote inside doubled.
String DoubleQuoted(StringView path) { return QuotedStr(path, u'"'); }

// A program path as the first token of a command line: quoted when it holds a blank, so
// that a root such as "/opt/Fire bird" never runs "/opt/Fire" instead.
String ProgramToken(StringView path) {
  if (path.find_first_of(u" \t") == StringView::npos) return String(path);
  return u"\"" + String(path) + u"\"";
}

// First token of a command line: blanks separate, tabs count as white space, a part in
// double or single quotes stays together with its quotes.
String FirstToken(StringView line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  String token;
  char16_t quote = 0;
  for (; i < line.size(); ++i) {
    char16_t c = line[i];
    if (quote == 0 && (c == u' ' || c == u'\t')) break;
    if (quote == 0 && (c == u'"' || c == u'\'')) quote = c;
    else if (c == quote) quote = 0;
    token += c;
  }
  return token;
}

// Removes enclosing double quotes; a doubled quote inside stands for one.
String DequotedStr(StringView s) {
  if (s.empty() || s.front() != u'"') return String(s);
  String result;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == u'"') {
      if (i + 1 < s.size() && s[i + 1] == u'"') {
        result += u'"';
        ++i;
      } else {
        break;
      }
    } else {
      result += s[i];
    }
  }
  return result;
}

// Windows' "open for reading and writing without sharing": fails for a file another
// process holds, or one marked read-only.
bool CanOpenExclusive(StringView path) {
  if (!IsPathWritable(path)) return false;
  TExclusiveFile file;
  return file.Open(path);
}

// Sleeps in slices while the condition holds and the limit has not passed; the elapsed
// time is the unsigned tick difference, so the tick counter may wrap.
template <typename TCondition>
void WaitWhile(TCondition condition, DWORD limitMs) {
  DWORD start = GetTickCount();
  while (condition() && static_cast<DWORD>(GetTickCount() - start) <= limitMs)
    Sleep(ServerControlTimings().WindowPollInterval);
}

}  // namespace

// ---- TAliasList ------------------------------------------------------------------------

TAliasList::TAliasList() {
  OnChange = [this](TStringList&) { FModified = true; };
}

void TAliasList::LoadFromFile(StringView fileName) {
  // A file without a mark that is valid UTF-8 stays UTF-8: read in the ANSI code page, its
  // Czech paths would be misread and new lines written in another encoding.
  TDecodedText decoded =
      DecodeText(ReadFileBytes(fileName, FileSystem::kConfigFileLimit), DefaultAnsiCodePage(), true);
  SetText(decoded.Text);
  SetEncoding(decoded.Encoding, decoded.HasBOM);
  FModified = false;
  if (!CanOpenExclusive(fileName)) FReadOnly = true;
}

void TAliasList::SaveToFile(StringView fileName) {
  // the list's own save replaces the file, which would succeed over a read-only one
  if (FileExists(fileName) && !IsPathWritable(fileName))
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s",
                               {ShortForMessage(fileName, kPathQuoteLength), SystemErrorMessage(ERROR_ACCESS_DENIED)}));
  TStringList::SaveToFile(fileName);
  FModified = false;
}

bool TAliasList::IsAlias(StringView value) {
  if (value.find(u'#') != StringView::npos) return false;
  size_t eq = value.find(u'=');
  return eq != StringView::npos && eq > 0;
}

bool TAliasList::IsAlias(int index) const { return IsAlias(Strings(index)); }

int TAliasList::IndexOfAlias(const String& name) const {
  for (int i = 0; i < Count(); ++i) {
    const String& line = Strings(i);
    if (!IsAlias(StringView(line))) continue;
    if (SameText(StringView(line).substr(0, line.find(u'=')), name)) return i;
  }
  return -1;
}

String TAliasList::GetAlias(const String& index) const {
  int i = IndexOfAlias(index);
  if (i < 0) return String();
  const String& line = Strings(i);
  return line.substr(line.find(u'=') + 1);
}

void TAliasList::CheckStorable(const String& index, const String& value) const {
  auto refuse = [&](StringView reason) {
    throw Exception(u"The alias %s cannot be stored in aliases.conf: %s", {QuoteForMessage(index), reason});
  };
  if (index.empty()) refuse(u"the name is empty");
  if (index.find(u'=') != String::npos) refuse(u"a name cannot contain \"=\"");
  for (const String* text : {&index, &value}) {
    if (text->find_first_of(StringView(u"\r\n\0", 3)) != String::npos)
      refuse(u"line breaks and NUL characters cannot be stored");
    if (text->find(u'#') != String::npos) refuse(u"\"#\" would make the line a comment");
  }
  const int codePage = Encoding() == TTextEncoding::teAnsi ? DefaultAnsiCodePage() : 65001;
  if (!CanEncode(index, codePage) || !CanEncode(value, codePage)) {
    if (!CanEncode(index, 65001) || !CanEncode(value, 65001)) refuse(u"the text is not valid UTF-16");
    refuse(Format(u"the file is written in code page %d, which cannot hold every character", {codePage}));
  }
}

void TAliasList::SetAlias(const String& index, const String& value) {
  CheckStorable(index, value);
  int i = IndexOfAlias(index);
  if (!value.empty()) {
    String line = index + u"=" + value;
    if (i >= 0) SetStrings(i, line);
    else Add(line);
  } else if (i >= 0) {
    Delete(i);
  }
  FModified = true;
}

// ---- free routines ---------------------------------------------------------------------

String FindFirebirdRootDir() {
  String result;
  {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(FirebirdInstancesKey) && reg.ValueExists(u"DefaultInstance"))
      result = reg.ReadString(u"DefaultInstance");
    reg.CloseKey();
  }
  if (result.empty()) {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(InterBaseKey) && reg.ValueExists(u"RootDirectory"))
      result = reg.ReadString(u"RootDirectory");
    reg.CloseKey();
  }
  return result;
}

String GetSystemDirectoryPath() {
  char16_t buffer[260];
  UINT len = GetSystemDirectoryW(buffer, 260);
  if (len == 0 || len >= 260) return String();
  return String(buffer, len);
}

void SetAutoRunEntry(const String& name, const String& path, const String& params, bool enable,
                     bool allUsers) {
  TRegistry reg;
  reg.SetRootKey(allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
  if (!reg.OpenKey(RunKey, false)) return;
  if (enable) {
    String value = path.find(u' ') != String::npos ? DoubleQuoted(path) : path;
    if (!params.empty()) value += u" " + params;
    reg.WriteString(name, value);
  } else {
    reg.DeleteValue(name);
  }
}

void WriteGuardianOptions(bool write, bool value) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(InterBaseKey, false)) return;
  if (write) reg.WriteString(u"GuardianOptions", value ? u"1" : u"0");
  else reg.DeleteValue(u"GuardianOptions");
}

String GetFileVersionText(const String& fileName) {
  TFileVersionData data;
  data.SetWorkFileName(fileName);
  return data.FileDescription() + u" " + data.FileVersion();
}

void CopyFileIfExists(const String& fileName, const String& sourceDir, const String& destDir) {
  String source = sourceDir + fileName;
  if (!FileExists(source)) return;
  String dest = destDir + fileName;
  bool copied = false;
  DWORD error = ERROR_ACCESS_DENIED;
  // a read-only target refuses the copy, as on Windows
  if (!FileExists(dest) || IsPathWritable(dest)) {
    copied = CopyFileW(source.c_str(), dest.c_str(), FALSE) != FALSE;
    error = GetLastError();
  }
  if (!copied)
    throw Exception(Format(u"Failed to copy %s", {fileName}) + u"\r\n" + SystemErrorMessage(error));
}

void EnsureGdsInBin(const String& rootDir) {
  String binDir = IncludeTrailingPathDelimiter(BelowRoot(rootDir, u"bin"));
  String sysDir = IncludeTrailingPathDelimiter(GetSystemDirectoryPath());
  if (!FileExists(binDir + u"gds32.dll") && FileExists(sysDir + u"gds32.dll"))
    CopyFileIfExists(u"gds32.dll", sysDir, binDir);
}

bool CanChangeRootDir(const String& rootDir) {
  if (!FileExists(BelowRoot(rootDir, u"bin/instsvc.exe")) ||
      !FileExists(BelowRoot(rootDir, u"bin/instreg.exe")) ||
      !FileExists(BelowRoot(rootDir, u"bin/gds32.dll"))) {
    ShowErrorMessage(u"instreg/instsvc or gds32.dll missing. Can't change root directory.");
    return false;
  }
  String systemGds = IncludeTrailingPathDelimiter(GetSystemDirectoryPath()) + u"gds32.dll";
  if (FileExists(systemGds) && !CanOpenExclusive(systemGds)) {
    ShowErrorMessage(Format(
        u"File is locked, can't replace:\r\n%s\r\n\r\nPlease close all applications and try again.",
        {systemGds}));
    return false;
  }
  return true;
}

// ---- TFBServerConfig: discovery and the alias file -------------------------------------

TFBServerConfig::TFBServerConfig() : FAliasList(std::make_unique<TAliasList>()) {}

// Every change of the alias list is saved by the call that makes it, where a failure
// reaches the caller; a second, silent attempt at destruction would only hide it.
TFBServerConfig::~TFBServerConfig() = default;

void TFBServerConfig::Init() {
  // The root comes from the registry and must exist on disk.
  FFBRootDir = FindFirebirdRootDir();
  FFBBinDir = BelowRoot(FFBRootDir, u"bin");
  if (FFBRootDir.empty())
    throw Exception(u"Firebird Registry Entries not found!\r\nCheck if Firebird is installed!");
  if (!DirectoryExists(FFBRootDir)) throw Exception(u"Path not found: " + FFBRootDir);

  // The kind follows the server executable found: Firebird's first, then InterBase's.
  SetServerKind(2);
  FFBServerExe = BelowRoot(FFBBinDir, ServerKindName(fbnServerExe));
  FServerFound = FileExists(FFBServerExe);
  if (!FServerFound) {
    SetServerKind(1);
    FFBServerExe = BelowRoot(FFBBinDir, ServerKindName(fbnServerExe));
    FServerFound = FileExists(FFBServerExe);
  }
  if (!FServerFound) {
    SetServerKind(0);
    throw Exception(u"File not found:  ibserver.exe/fbserver.exe");
  }

  // The kind's names; on NT the guardian counts only with its service installed.
  FFBGuardExe = BelowRoot(FFBBinDir, ServerKindName(fbnGuardExe));
  FFBGuardianName = ServerKindName(fbnGuardService);
  FFBGuardClass = ServerKindName(fbnGuardClass);
  FFBServerName = ServerKindName(fbnServerService);
  FFBServerClass = ServerKindName(fbnServerClass);
  FGuardFound = FileExists(FFBGuardExe);
  if (FGuardFound && IsWinNT()) {
    String displayName;
    bool enabled = false, automatic = false, running = false;
    ServiceGetConfig(FFBGuardianName, displayName, enabled, automatic, running);
    FGuardFound = !displayName.empty();
  }

  // The alias list of the installation found.
  LoadAliasConf();
  FInitialized = true;
}

bool TFBServerConfig::IsWinNT() const { return IsNTFamily(); }

bool TFBServerConfig::IsAdmin() const { return IsWinNT() ? IsSCManagerAccessible() : true; }

String TFBServerConfig::AliasConfName() const { return BelowRoot(FFBRootDir, u"aliases.conf"); }

bool TFBServerConfig::LoadAliasConf() {
  String fileName = AliasConfName();
  // Anything at that path but a regular file is refused by the load, not skipped.
  if (FileSystem::GetFileKind(PathToNative(fileName)) == FileSystem::TFileKind::fkMissing) return false;
  FAliasConfRead.clear();
  FAliasList->LoadFromFile(fileName);
  FAliasConfRead = fileName;
  return true;
}

void TFBServerConfig::SaveAliasConf() {
  const String fileName = AliasConfName();
  // A file that is there but was not read would lose every entry it holds.
  if (FAliasConfRead != fileName && FileSystem::GetFileKind(PathToNative(fileName)) != FileSystem::TFileKind::fkMissing)
    throw EFCreateError(u"Cannot create file \"%s\". It was not read before, so its entries would be lost",
                        {ShortForMessage(fileName, kPathQuoteLength)});
  FAliasList->SaveToFile(fileName);
  FAliasConfRead = fileName;
}

String TFBServerConfig::FBClientLibrary() const { return ClientLibraryBelow(FFBRootDir); }
String TFBServerConfig::ClientLibraryBelow(StringView root) { return BelowRoot(root, u"bin/fbclient.dll"); }

// ---- startup settings ------------------------------------------------------------------

String TFBServerConfig::GetAppAutostart() const {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(RunKey, false)) return String();
  if (!reg.ValueExists(AutoRunName)) return String();
  String token = FirstToken(reg.ReadString(AutoRunName));
  // an empty or blank value names nothing
  if (token.empty()) return String();
  if (token.front() == u'"') token = DequotedStr(token);
  return FileExists(token) ? token : String();
}

void TFBServerConfig::SaveStartupSettings(bool bService, bool bAutostart, bool bGuardian) {
  bool kind1 = GetServerKind() == 1;
  bool appStep = true;
  if (IsWinNT()) {
    if (bService) {
      appStep = false;
      SetAutoRunEntry(AutoRunName, String(), String(), false, true);
      if (kind1) WriteGuardianOptions(true, bGuardian);
      if (bGuardian) {
        ServiceSetStartType(FFBServerName, true, false);
        ServiceSetStartType(FFBGuardianName, true, bAutostart);
      } else {
        ServiceSetStartType(FFBGuardianName, false, false);
        ServiceSetStartType(FFBServerName, true, bAutostart);
      }
    } else {
      ServiceSetStartType(FFBServerName, false, false);
      ServiceSetStartType(FFBGuardianName, false, false);
    }
  }
  if (appStep) {
    SetAutoRunEntry(AutoRunName, bGuardian ? FFBGuardExe : FFBServerExe, u"-a", bAutostart, true);
    if (kind1) WriteGuardianOptions(true, bGuardian);
  }
  if (!IsServerRunning() && !IsServerRunningSvc() && !IsGuardRunning() && bAutostart)
    StartServer(bService, bGuardian);
  if (IsAdmin()) SaveAliasConf();
}

void TFBServerConfig::LoadStartupSettings(bool& bService, bool& bAutostart, bool& bGuardian) {
  if (IsWinNT()) {
    String displayName;
    bool enabled = false, automatic = false, running = false;
    ServiceGetConfig(FFBGuardianName, displayName, enabled, automatic, running);
    bGuardian = enabled;
    // the mode is read from the services alone: an autostart flag passed in must not
    // turn an application setup into a service one
    bService = enabled;
    bAutostart = automatic;
    ServiceGetConfig(FFBServerName, displayName, enabled, automatic, running);
    if (enabled) bService = true;
    if (automatic) bAutostart = true;
  }
  String p = GetAppAutostart();
  if (!p.empty()) bAutostart = true;
  if (FGuardFound && p.find(ServerKindName(fbnGuardExe)) != String::npos) bGuardian = true;
}

// ---- running state, start and stop -----------------------------------------------------

bool TFBServerConfig::IsServerRunning() const {
  return !FFBServerClass.empty() && FindWindowW(FFBServerClass.c_str()) != 0;
}

bool TFBServerConfig::IsGuardRunning() const {
  return !FFBGuardClass.empty() && FindWindowW(FFBGuardClass.c_str()) != 0;
}

bool TFBServerConfig::IsServerRunningSvc() const {
  return IsWinNT() && ServiceGetStatus(FFBServerName) == SERVICE_RUNNING;
}

bool TFBServerConfig::IsGuardRunningSvc() const {
  return IsWinNT() && ServiceGetStatus(FFBGuardianName) == SERVICE_RUNNING;
}

bool TFBServerConfig::StartServer(bool bService, bool bGuardian) {
  const TServerControlTimings& t = ServerControlTimings();
  if (IsWinNT() && bService) {
    if (FGuardFound && bGuardian) {
      ServiceStart(FFBGuardianName);
      // the guardian starts the server service; the last sleep is not followed by a test
      for (int i = 1; i <= t.ServicePollCount; ++i) {
        Sleep(t.ServicePollInterval);
        if (i < t.ServicePollCount && IsServerRunningSvc()) break;
      }
    } else {
      ServiceStart(FFBServerName);
    }
  } else {
    const String& exe = FGuardFound && bGuardian ? FFBGuardExe : FFBServerExe;
    intptr_t rc = ShellExecuteW(0, nullptr, exe.c_str(), u"-a", FFBRootDir.c_str(), SW_SHOWNORMAL);
    if (rc > 32)
      WaitWhile([this] { return !IsServerRunning(); }, t.AppStartTimeout);
    else
      ShowErrorMessage(SystemErrorMessage(GetLastError()));
  }
  return IsServerRunning() || IsServerRunningSvc();
}

void TFBServerConfig::CloseWindows() {
  const TServerControlTimings& t = ServerControlTimings();
  if (HWND guard = FFBGuardClass.empty() ? 0 : FindWindowW(FFBGuardClass.c_str())) {
    PostMessageW(guard, WM_CLOSE, 0, 0);
    WaitWhile([this] { return IsGuardRunning(); }, t.WindowCloseTimeout);
  }
  if (HWND server = FFBServerClass.empty() ? 0 : FindWindowW(FFBServerClass.c_str())) {
    PostMessageW(server, WM_CLOSE, 0, 0);
    WaitWhile([this] { return IsServerRunning(); }, t.WindowCloseTimeout);
  }
}

bool TFBServerConfig::StopServer() {
  const TServerControlTimings& t = ServerControlTimings();
  if (IsWinNT()) {
    if (IsGuardRunning() || IsGuardRunningSvc()) {
      if (IsGuardRunningSvc()) ServiceStop(FFBGuardianName);
      else CloseWindows();
      WaitWhile([this] { return IsGuardRunning() || IsGuardRunningSvc(); }, t.StopTimeout);
    }
    if (IsServerRunning() || IsServerRunningSvc()) {
      if (IsServerRunningSvc()) ServiceStop(FFBServerName);
      else CloseWindows();
      WaitWhile([this] { return IsServerRunning() || IsServerRunningSvc(); }, t.StopTimeout);
    }
  } else {
    CloseWindows();
  }
  return !IsServerRunning() && !IsServerRunningSvc() && !IsGuardRunning() && !IsGuardRunningSvc();
}

// ---- the installation's tools ----------------------------------------------------------

void TFBServerConfig::RunTool(const String& aRootDir, StringView toolAndArgs,
                              StringView errorPrefix, bool counts) {
  size_t blank = toolAndArgs.find(u' ');
  String tool = BelowRoot(aRootDir, toolAndArgs.substr(0, blank));
  String commandLine = ProgramToken(tool);
  if (blank != StringView::npos) commandLine += String(toolAndArgs.substr(blank));
  int32_t exitCode = ExecAndWait(commandLine, SW_HIDE);
  if (!counts || exitCode >= 0) return;
  // The thread's last error says nothing about the tool (it reads "success" or is left
  // over from earlier calls): the exit code is what tells the failure.
  throw Exception(String(errorPrefix) +
                  Format(u"%s ended with exit code %d", {ExtractFileName(tool), exitCode}));
}

void TFBServerConfig::InstallService(const String& aRootDir) {
  RunTool(aRootDir, u"bin/instsvc.exe install " + DoubleQuoted(aRootDir) + u" -g -auto",
          u"InstallService: ", false);
  RunTool(aRootDir, u"bin/instsvc.exe install -g -auto", u"InstallService: ", true);
}

void TFBServerConfig::UnInstallService(const String& aRootDir) {
  RunTool(aRootDir, u"bin/instsvc.exe remove -g", u"UninstallService: ", true);
}

void TFBServerConfig::RegisterServer(const String& aRootDir) {
  RunTool(aRootDir, u"bin/instreg.exe install " + DoubleQuoted(aRootDir), u"RegisterServer: ", false);
  RunTool(aRootDir, u"bin/instreg.exe install", u"RegisterServer: ", true);
}

void TFBServerConfig::UnRegisterServer(const String& aRootDir) {
  RunTool(aRootDir, u"bin/instreg.exe remove", u"UnRegisterServer: ", true);
}

void TFBServerConfig::InstallClient(const String& aRootDir) {
  RunTool(aRootDir, u"bin/instclient.exe install fbclient", u"InstallClient: ", true);
}

void TFBServerConfig::UnInstallClient(const String& aRootDir) {
  RunTool(aRootDir, u"bin/instclient.exe remove fbclient", u"UnInstallClient: ", true);
}

// ---- the root-directory change ---------------------------------------------------------

void TFBServerConfig::SetFBRootDir(const String& value) {
  // Only a real change of a complete installation goes on.
  EnsureGdsInBin(FFBRootDir);
  if (!CanChangeRootDir(FFBRootDir)) return;
  if (UpperCase(ExcludeTrailingPathDelimiter(value)) == UpperCase(ExcludeTrailingPathDelimiter(FFBRootDir)))
    return;

  // The new root must hold a server, and the user must agree.
  String newRoot = ExcludeTrailingPathDelimiter(value);
  String candidate = BelowRoot(newRoot, u"bin/fbserver.exe");
  if (!FileExists(candidate)) candidate = BelowRoot(newRoot, u"bin/ibserver.exe");
  if (!FileExists(candidate)) {
    ShowErrorMessage(Format(u"%s is not a valid Firebird root directory", {newRoot}));
    Abort();
  }
  String question = Format(u"Are you sure you want to change Firebird root directory\r\nto %s\r\n(Version %s) ?",
                           {newRoot, GetFileVersionText(candidate)});
  if (AskYesNo(question) != IDYES) Abort();

  // Move the registration; whatever happens, re-read the machine at the end.
  String oldRoot = FFBRootDir;
  try {
    StopServer();
    if (IsServerRunning()) throw Exception(u"Could not stop server.");
    if (IsWinNT()) UnInstallService(oldRoot);
    UnRegisterServer(oldRoot);
    UnInstallClient(oldRoot);
    SetAutoRunEntry(AutoRunName, String(), String(), false, true);
    RegisterServer(newRoot);
    if (IsWinNT()) InstallService(newRoot);
    InstallClient(newRoot);
  } catch (const Exception& e) {
    ShowErrorMessage(e.Message());
  } catch (const std::exception& e) {
    ShowErrorMessage(Utf8ToString(e.what()));
  }
  Init();
}
