// Server setup exports: find the installed server, read and register database aliases,
// install, configure and start the server from an unpacked Firebird folder, stop it.
#include <memory>

#include "platform/registry.h"
#include "platform/version.h"
#include "setup_library/UDM1.h"
#include "setup_library/USetupCtrls.h"
#include "setup_library/UErrors.h"
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"
#include "setup_library/variant_out.h"

using namespace platform;

namespace {

// Most significant half of the file's fixed file version (major << 16 | minor);
// all ones when the file has no version resource.
DWORD FileVersionMS(const String& fileName) {
  const DWORD noVersion = 0xFFFFFFFF;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(fileName, &handle);
  if (size == 0) return noVersion;
  std::unique_ptr<DWORD[]> block(new DWORD[(size + sizeof(DWORD) - 1) / sizeof(DWORD)]);
  if (!GetFileVersionInfoW(fileName, handle, size, block.get())) return noVersion;
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.get(), u"\\", &value, &len) || len < sizeof(VS_FIXEDFILEINFO)) return noVersion;
  return static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionMS;
}

}  // namespace

extern "C" {

uint32_t INSTKIT_CALL setup_fbserver_info(InstkitVariant* root_dir, uint8_t* server_running, uint8_t* as_service,
                                          uint8_t* guardian, int32_t* major_version, int32_t* minor_version) {
  return ExportFrame([&] {
    TFBServerConfig& config = DataModule().FBServerConfig();
    SetIntOut(major_version, 0);
    SetIntOut(minor_version, 0);
    SetVariantNull(root_dir);
    if (!config.Initialized()) {
      try {
        config.Init();
      } catch (const ERegistryException& e) {
        // Treated as no server, but a damaged registry or alias file must not be hidden:
        // the installer can read why.
        StoreLastError(e.Message());
        return;
      } catch (const EFilerError& e) {
        StoreLastError(e.Message());
        return;
      } catch (...) {
        // No server installed: the installer learns it from the null root directory.
        return;
      }
    }
    if (!config.ServerFound()) return;
    SetBoolOut(server_running, config.IsServerRunning() || config.IsServerRunningSvc());
    bool service = GetBoolInOut(as_service);
    bool autostart = false;
    bool guard = GetBoolInOut(guardian);
    config.LoadStartupSettings(service, autostart, guard);
    SetBoolOut(as_service, service);
    SetBoolOut(guardian, guard);
    SetVariantString(root_dir, config.FBRootDir());
    const DWORD versionMS = FileVersionMS(config.FBServerExe());
    SetIntOut(major_version, static_cast<int32_t>(versionMS >> 16));
    SetIntOut(minor_version, static_cast<int32_t>(versionMS & 0xFFFF));
  });
}

uint32_t INSTKIT_CALL setup_fbserver_alias_info(const char16_t* alias, InstkitVariant* db_path, uint8_t* db_exists) {
  return ExportFrame([&] {
    TFBServerConfig& config = DataModule().FBServerConfig();
    const String aliasName = WideArgToString(alias);
    SetVariantNull(db_path);
    const String value = Trim(config.AliasList().GetAlias(aliasName));
    if (!value.empty()) SetVariantString(db_path, value);
    SetBoolOut(db_exists, !value.empty() && FileExists(value));
  });
}

uint32_t INSTKIT_CALL setup_fbserver_register_alias(const char16_t* alias, const char16_t* db_path, uint8_t* db_exists) {
  return ExportFrame([&] {
    TFBServerConfig& config = DataModule().FBServerConfig();
    const String aliasName = WideArgToString(alias);
    const String path = WideArgToString(db_path);
    // Without a known root the alias file would land at the file system's root, where
    // no server reads it; in an installation that discovery rejected, it would replace
    // an alias file that was never read.
    if (config.FBRootDir().empty())
      throw Exception(u"Adresář serveru Firebird není znám, alias %s nelze zaregistrovat", {QuoteForMessage(aliasName)});
    if (!config.Initialized())
      throw Exception(u"V adresáři %s není platná instalace serveru Firebird, alias %s nelze zaregistrovat",
                      {QuoteForMessage(config.FBRootDir(), kPathQuoteLength), QuoteForMessage(aliasName)});
    config.AliasList().SetAlias(aliasName, path);
    config.SaveAliasConf();
    SetBoolOut(db_exists, FileExists(path));
  });
}

uint32_t INSTKIT_CALL setup_fbserver_start(const char16_t* root_dir, uint32_t autostart, uint32_t as_service,
                                           uint32_t guardian, uint32_t status_label, uint32_t progress_bar) {
  return ExportFrame([&] {
    TDM1& dm = DataModule();
    TFBServerConfig& config = dm.FBServerConfig();
    const String root = WidePathArg(root_dir);
    bool bAutostart = BoolArg(autostart);
    bool bService = BoolArg(as_service);
    bool bGuardian = BoolArg(guardian);

    dm.SetClientLibraryName(TFBServerConfig::ClientLibraryBelow(root));
    if (!FileExists(dm.ClientLibraryName()))
      throw Exception(u"Klientská knihovna \"%s\" nenalezena", {ShortForMessage(dm.ClientLibraryName(), kPathQuoteLength)});
    config.LoadAliasConf();

    SetStatusText(HwndFromExport(status_label), u"Instaluji klientskou knihovnu");
    config.InstallClient(root);
    SetProgressPosition(HwndFromExport(progress_bar), 20);

    SetStatusText(HwndFromExport(status_label), u"Registruji Firebird server");
    config.RegisterServer(root);
    SetProgressPosition(HwndFromExport(progress_bar), 40);

    SetStatusText(HwndFromExport(status_label), u"Instaluji službu Firebird server");
    if (config.IsWinNT()) config.InstallService(root);
    SetProgressPosition(HwndFromExport(progress_bar), 60);

    config.Init();

    // Read back what could be stored: that is the mode the server starts in.
    SetStatusText(HwndFromExport(status_label), u"Nastavuji spouštění serveru");
    config.SaveStartupSettings(bService, bAutostart, bGuardian);
    config.LoadStartupSettings(bService, bAutostart, bGuardian);
    SetProgressPosition(HwndFromExport(progress_bar), 80);

    SetStatusText(HwndFromExport(status_label), u"Spouštím server");
    config.StartServer(bService, bGuardian);
    SetProgressPosition(HwndFromExport(progress_bar), 100);
  });
}

uint32_t INSTKIT_CALL setup_fbserver_stop(void) {
  return ExportFrame([] {
    if (DataModule().FBServerConfig().StopServer()) return true;
    // A 0 without a fresh text would leave the host reading an older failure.
    StoreLastError(String(u"Firebird server se nepodařilo zastavit"));
    return false;
  });
}

}  // extern "C"
