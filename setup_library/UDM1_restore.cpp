// TDM1's restore: the main connection pointed at the new database, the compressor for the
// archive's extension with the archive password, the restore worker, and the log box as
// the receiver of its lines.
#include "db_toolkit/UMDBUtilsConst.h"
#include "db_toolkit/UMIBDACServiceThread.h"
#include "setup_library/UDM1.h"
#include "setup_library/USetupCtrls.h"

using namespace platform;

namespace {

constexpr int32_t kRestorePageSize = 8192;

}  // namespace

bool TDM1::ShowProgress(TMDBProgressKind AKind, const Variant& /*AData*/, const String& AMsg) {
  if (AKind == pkMsg || AKind == pkMsgProgress) AppendLogLine(FMemo, AMsg);
  return true;
}

void TDM1::RestoreDatabase(const String& ABackupFile, const String& ADatabase, const String& AUserName,
                           bool AReplace, HWND AMemo, uint32_t /*AUnused*/) {
  if (Trim(ABackupFile).empty()) throw Exception(String(SMDBRestoreNoBackupFile));
  if (Trim(ADatabase).empty()) throw Exception(String(SMDBRestoreNoDatabase));
  FMemo = AMemo;
  TIntfPtr<IMDBCompressor> compressor;
  // While the worker runs, the wait drains our queue the way every export does, so the
  // installer's window keeps handling its events.
  SetProcessMessagesHandler(&ProcessPendingMessages);
  struct TEnd {
    TDM1* Self;
    TIntfPtr<IMDBCompressor>* Compressor;
    ~TEnd() {
      SetProcessMessagesHandler(nullptr);
      Compressor->Reset();
      Self->FMemo = 0;
    }
  } end{this, &compressor};

  const TIBCRestoreOptions options =
      AReplace ? RestoreOption(roReplace) | RestoreOption(roCreateNewDB) : RestoreOption(roCreateNewDB);

  TIBCConnection& connection = *IBCConZARN;
  connection.Database = ADatabase;
  connection.Username = AUserName;
  connection.Password = GetUserPassword(AUserName);
  connection.CharSet = u"UTF8";
  connection.LoginPrompt = false;

  const String extension = ExtractFileExt(ExtractFileName(ABackupFile));
  if (!SameText(extension, u".fbk")) {
    compressor = TMDBCompressor::CreateCompressorForExt(extension, true);
    compressor->SetPassword(ArchivePassword());
  }
  RestoreFromBackup(connection, AUserName, ABackupFile, options, compressor.Get(), this, kRestorePageSize, String());
}
