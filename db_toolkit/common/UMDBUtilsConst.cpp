// The toolkit's message texts.
#include "db_toolkit/common/UMDBUtilsConst.h"

#include <cstdlib>
#include <string>

#include "archive_password.h"
#include "rtl/system.h"

const char16_t* const SMDBCanceledByUser = u"Stornováno uživatelem";
const char16_t* const SMIBDACThreadAlreadyRunning = u"Thread je již spuštěn";

const char16_t* const SMDBNoCompressorForArchive = u"Pro archiv \"%s\" není registrován žádný kompresor";
const char16_t* const SMDBFileNotExists = u"Soubor \"%s\" neexistuje";
const char16_t* const SMDBCompressProgress = u"Komprimuji soubor \"%s\", hotovo %d%%";
const char16_t* const SMDBDecompressProgress = u"Dekomprimuji soubor \"%s\", hotovo %d%%";
const char16_t* const SMDBInvalidArchivePassword = u"Neplatné heslo archivu";
const char16_t* const SMDBNoFilesToExtract = u"Žádné soubory k extrakci";
const char16_t* const SMDBUnsafeArchiveEntry =
    u"Archiv \"%s\" obsahuje položku \"%s\", která by se rozbalila mimo cílovou složku; nic nebylo rozbaleno";
const char16_t* const SMDBCannot7zStart = u"Program 7-Zip (%s) nelze spustit: %s";
const char16_t* const SMDBArchivePasswordLineBreak = u"Heslo archivu nesmí obsahovat konec řádku";
const char16_t* const SMDBPathIsFolder = u"\"%s\" je složka, ne soubor";
const char16_t* const SMDBPathNotRegularFile =
    u"\"%s\" není obyčejný soubor (je to roura, zařízení nebo socket); čtení z něj by mohlo čekat donekonečna";
const char16_t* const SMDBPackInputIsArchive =
    u"Soubor \"%s\" je sám archiv \"%s\", do kterého se balí; archiv nemůže obsahovat sám sebe";
const char16_t* const SMDBPackSameEntryName =
    u"Soubory \"%s\" a \"%s\" by měly v archivu stejný název \"%s\" (archiv ukládá soubory bez složek)";
const char16_t* const SMDBArchiveNotWritable = u"Archiv \"%s\" nelze zapsat: %s";

const char16_t* const SMDBRestoreExtracting = u"Obnovuji databázi ze zálohy, extrakce souborů";
const char16_t* const SMDBRestoreDatabase = u"Obnovuji databázi \"%s\" ze zálohy";
const char16_t* const SMDBRestoreSucceeded = u"Obnovení databáze bylo úspěšné";
const char16_t* const SMDBRestoreUnsafeFile = u"Rozbalený soubor \"%s\" není obyčejný soubor v pracovní složce obnovy";
const char16_t* const SMDBRestoreReplaceFailed =
    u"%s\r\nObnova s nahrazením databáze \"%s\" selhala; původní databáze mohla být již přepsána.";

const char16_t* const SMDBRestoreIncomplete =
    u"Obnovení databáze \"%s\" nebylo dokončeno: server obnovu ukončil a databáze zůstala ve stavu údržby";

const char16_t* const SMDBRestoreNoBackupFile = u"Soubor zálohy není zadán: argument backup je prázdný";
const char16_t* const SMDBRestoreNoDatabase = u"Cílová databáze není zadána: argument database je prázdný";
const char16_t* const SMDBRestoreArchiveEmpty = u"Archiv \"%s\" neobsahuje žádný soubor, ze kterého by šla databáze obnovit";
const char16_t* const SMDBRestoreDuplicateEntry =
    u"Archiv \"%s\" obsahuje soubor \"%s\" vícekrát; každý díl zálohy smí být v archivu jen jednou";
const char16_t* const SMDBRestoreNotAVolume =
    u"Soubory archivu \"%s\" netvoří jednu vícedílnou zálohu: \"%s\" není %d. díl z %d";
const char16_t* const SMDBRestoreNotABackup = u"Soubor \"%s\" z archivu \"%s\" není záloha databáze Firebird";
const char16_t* const SMDBRestoreTargetNotDatabase =
    u"Soubor \"%s\" není databáze Firebird (%s); obnova s nahrazením by jej přepsala, proto nebyla spuštěna";
const char16_t* const SMDBNoDatabaseHeader = u"nezačíná záhlavím databáze";
const char16_t* const SMDBRestoreTempDirUnusable =
    u"V dočasné složce \"%s\" (proměnná TMPDIR) nelze vytvořit pracovní složku obnovy: %s";
const char16_t* const SMDBRestoreServerAccess =
    u"Účtu databázového serveru nelze povolit čtení souboru \"%s\" (proměnná INSTKIT_SERVER_ACCOUNT): %s";

const char16_t* const SMDBNoUserInfo = u"Žádné informace o uživateli \"%s\"";
const char16_t* const SMDBNoDisplayForLogin =
    u"Přihlašovací dialog nelze zobrazit: není k dispozici žádná grafická obrazovka (%s)";
const char16_t* const SMDBNoLoginView = u"Přihlašovací dialog nelze zobrazit: jeho knihovnu %s nelze načíst (%s)";

bool SettingFromEnvironment(const char* name, String& value) {
  // The process's own environment, in UTF-16 on Windows (getenv answers there in the ANSI
  // code page, from the C runtime's copy, which misses what the installer set later).
  const std::optional<std::string> text = SystemServices::FindEnvironment(name);
  if (!text) return false;
  value = Utf8ToString(*text);
  return true;
}

String ArchivePassword() {
  if (String value; SettingFromEnvironment("INSTKIT_ARCHIVE_PASSWORD", value)) return value;
  const auto* builtIn = INSTKIT_ARCHIVE_PASSWORD_BUILT_IN;
  return Utf8ToString(std::string(reinterpret_cast<const char*>(builtIn)));
}
