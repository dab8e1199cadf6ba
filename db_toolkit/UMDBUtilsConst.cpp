// The toolkit's message texts.
#include "db_toolkit/UMDBUtilsConst.h"

#include <cstdlib>
#include <string>

#include "archive_password.h"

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

const char16_t* const SMDBRestoreExtracting = u"Obnovuji databázi ze zálohy, extrakce souborů";
const char16_t* const SMDBRestoreDatabase = u"Obnovuji databázi \"%s\" ze zálohy";
const char16_t* const SMDBRestoreSucceeded = u"Obnovení databáze bylo úspěšné";
const char16_t* const SMDBRestoreUnsafeFile = u"Rozbalený soubor \"%s\" není obyčejný soubor v pracovní složce obnovy";
const char16_t* const SMDBRestoreReplaceFailed =
    u"%s\r\nObnova s nahrazením databáze \"%s\" selhala; původní databáze mohla být již přepsána.";

const char16_t* const SMDBRestoreIncomplete =
    u"Obnovení databáze \"%s\" nebylo dokončeno: server obnovu ukončil a databáze zůstala ve stavu údržby";

const char16_t* const SMDBNoUserInfo = u"Žádné informace o uživateli \"%s\"";
const char16_t* const SMDBNoDisplayForLogin =
    u"Přihlašovací dialog nelze zobrazit: není k dispozici žádná grafická obrazovka (%s)";
const char16_t* const SMDBNoLoginView = u"Přihlašovací dialog nelze zobrazit: jeho knihovnu %s nelze načíst (%s)";

String ArchivePassword() {
  if (const char* value = std::getenv("INSTKIT_ARCHIVE_PASSWORD")) return Utf8ToString(value);
  const auto* builtIn = INSTKIT_ARCHIVE_PASSWORD_BUILT_IN;
  return Utf8ToString(std::string(reinterpret_cast<const char*>(builtIn)));
}
