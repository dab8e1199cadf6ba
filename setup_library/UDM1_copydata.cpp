// TDM1's data transfer: the old database (IBCConRestruct) moved into the new one
// (IBCConZARN) by the module's batch move, its progress in the installer's log box.
#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"
#include "setup_library/UDM1.h"
#include "setup_library/USetupCtrls.h"

using namespace platform;

TMIBDACBatchMove& TDM1::BatchMove() {
  if (!MIBDACBatchMove1) {
    auto move = std::make_unique<TMIBDACBatchMove>(u"MIBDACBatchMove1");
    move->SetDestConnection(IBCConZARN.get());
    move->SetSourceConnection(IBCConRestruct.get());
    move->SetOptions({mdoUseUpdateOrInsert, mdoIgnoreMissingDestParamsWithDefaultValue});
    move->MoveDatabaseOptions().EmptyDestTables = true;
    move->MoveDatabaseOptions().CreateMissingGenerators = false;
    move->OnDBMoveMessage = [this](TMIBDACBatchMove& sender, const String& message) {
      MIBDACBatchMove1DBMoveMessage(sender, message);
    };
    MIBDACBatchMove1 = std::move(move);
  }
  return *MIBDACBatchMove1;
}

void TDM1::MIBDACBatchMove1DBMoveMessage(TMIBDACBatchMove& /*Sender*/, const String& AMsg) {
  AppendLogLine(FMemo, AMsg);
}

void TDM1::CopyDatabaseData(const String& oldDatabase, const String& newDatabase, HWND memo) {
  if (Trim(oldDatabase).empty())
    throw Exception(String(u"Není zadána stará databáze, ze které se mají převést data (první argument "
                           u"setup_db_copy_data je prázdný)"));
  if (Trim(newDatabase).empty())
    throw Exception(String(u"Není zadána nová databáze, do které se mají převést data (druhý argument "
                           u"setup_db_copy_data je prázdný)"));
  TIBCConnection& source = *IBCConRestruct;
  TIBCConnection& dest = *IBCConZARN;
  TMIBDACBatchMove& move = BatchMove();
  // Connections still open elsewhere would keep their old databases.
  source.Disconnect();
  dest.Disconnect();

  dest.Database = newDatabase;
  source.ClientLibrary = dest.ClientLibrary;
  source.Username = dest.Username;
  source.Password = dest.Password;
  source.CharSet = dest.CharSet;
  source.Database = oldDatabase;
  FMemo = memo;

  // Both connections close whatever happens, each announced in the log.
  auto close = [&] {
    AppendLogLineFmt(FMemo, u"Odpojuji databázi %s", {oldDatabase});
    source.Disconnect();
    AppendLogLineFmt(FMemo, u"Odpojuji databázi %s", {newDatabase});
    dest.Disconnect();
  };
  try {
    AppendLogLineFmt(FMemo, u"Připojuji databázi %s", {oldDatabase});
    source.Connect();
    AppendLogLineFmt(FMemo, u"Připojuji databázi %s", {newDatabase});
    if (SameText(Trim(GetCharacterSetName(source)), u"UNICODE_FSS")) {
      source.Disconnect();
      source.CharSet = u"UNICODE_FSS";
      source.Connect();
      AppendLogLineFmt(FMemo, u"Připojuji databázi %s na znakové sadě UNICODE_FSS", {oldDatabase});
    }
    OpenMainConnection();
    // The same database twice (under two names) would be emptied by the move.
    if (SameDatabase(source, dest))
      throw Exception(Format(u"Stará databáze %s a nová databáze %s jsou jedna a tatáž databáze; data se převádějí "
                             u"ze staré databáze do nově obnovené",
                             {oldDatabase, newDatabase}));
    ExecSQL(u"delete from USERS");
    source.ExecSQL(u"update DEN set ZPUSOBOBNOVENI='a' where CISLOEN=9606 and ZPUSOBOBNOVENI is null");
    move.MoveDatabase();
  } catch (...) {
    close();
    throw;
  }
  close();
}
