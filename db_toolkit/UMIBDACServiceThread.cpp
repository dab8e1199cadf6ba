// The restore service thread and the operations that run it.
#include "db_toolkit/UMIBDACServiceThread.h"

#include "db_toolkit/UMDBUtilsConst.h"
#include "db_toolkit/UMIBDACDBLoginDlg.h"
#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "platform/files.h"
#include "rtl/scope_guard.h"

using namespace platform;

namespace {

// Whether path lies below folder (both without "." or ".." parts).
bool IsBelow(const String& path, const String& folder) {
  const String prefix = IncludeTrailingPathDelimiter(folder);
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  const String rest = path.substr(prefix.size());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(u'/', start);
    if (end == String::npos) end = rest.size();
    const String part = rest.substr(start, end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// ---- Custom service thread --------------------------------------------------------------

TMIBDACCustomServiceThread::TMIBDACCustomServiceThread(TIBCConnection* AConnection, IMDBProgress* ACBProgress)
    : TMIBDACConnectionThread(AConnection, ACBProgress) {}

TMIBDACCustomServiceThread::~TMIBDACCustomServiceThread() {
  BeforeDestruction();
  FService.reset();
}

void TMIBDACCustomServiceThread::BeforeRegistration() { CheckThreadDoesntExists(Connection()); }

// ---- Restore service thread -------------------------------------------------------------

TMIBDACRestoreServiceThread::TMIBDACRestoreServiceThread(TIBCConnection* AConnection, IMDBProgress* ACBProgress)
    : TMIBDACCustomServiceThread(AConnection, ACBProgress) {
  auto service = std::make_unique<TIBCRestoreService>(u"IBCRestoreService");
  AssignConnectionToService(*service, *AConnection);
  service->LoginPrompt = false;
  service->FixFssCharset.clear();
  service->Verbose = true;
  service->PageSize = 8192;
  service->Attach();
  FService = std::move(service);

  FCheckConnection = std::make_unique<TIBCConnection>(u"IBCRestoreCheck");
  FCheckConnection->ClientLibrary = AConnection->ClientLibrary;
  FCheckConnection->Protocol = AConnection->Protocol;
  FCheckConnection->Server = AConnection->Server;
  FCheckConnection->Port = AConnection->Port;
  FCheckConnection->Database = AConnection->Database;
  FCheckConnection->Username = AConnection->Username;
  FCheckConnection->Password = AConnection->Password;
  FCheckConnection->Role = AConnection->Role;
}

TMIBDACRestoreServiceThread::~TMIBDACRestoreServiceThread() { BeforeDestruction(); }

void TMIBDACRestoreServiceThread::PrepareExtractedFiles(const String& AWorkDir, const TStringList& AFiles) {
  for (int i = 0; i < AFiles.Count(); ++i) {
    const String& file = AFiles[i];
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (!IsBelow(file, AWorkDir) || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
      throw EMIBDACError(Format(SMDBRestoreUnsafeFile, {file}));
    GrantReadToEveryone(file);
    for (String dir = ExtractFileDir(file); dir.size() > AWorkDir.size(); dir = ExtractFileDir(dir))
      GrantReadToEveryone(dir);
  }
}

void TMIBDACRestoreServiceThread::CheckRestoredDatabase() {
  TIBCConnection& connection = *FCheckConnection;
  connection.Connect();
  struct TClose {
    TIBCConnection* Connection;
    ~TClose() { Connection->Disconnect(); }
  } close{&connection};
  // A restore the server gave up on can end without an error and leaves the database in
  // single-user maintenance, where the server puts it while restoring.
  if (GetServerVersion(connection) >= TFBDBVersion(2, 1)) {
    const Variant mode = QueryValue(connection, u"select MON$SHUTDOWN_MODE from MON$DATABASE", 0);
    if (!mode.IsNull() && mode.AsInteger() != 0) {
      String database;
      for (const String& name : DBService().Database) database += name;
      throw EMIBDACError(Format(SMDBRestoreIncomplete, {database}));
    }
  }
}

void TMIBDACRestoreServiceThread::Execute() {
  SetReturnValue(0);
  bool restoreStarted = false;
  try {
    String workDir;
    std::unique_ptr<TStringList> extracted;
    struct TCleanup {
      TMIBDACRestoreServiceThread* Self;
      String* WorkDir;
      ~TCleanup() {
        // The extracted backup goes whatever happened; the service is let go.
        if (!WorkDir->empty()) RemoveDirectoryTree(*WorkDir);
        Self->DBService().Detach();
      }
    } cleanup{this, &workDir};

    if (FCompressor) {
      extracted = std::make_unique<TStringList>();
      ShowProgress(pkShowProgressBar, Variant(true), String());
      ShowProgress(pkMsgProgress, Variant(0), SMDBRestoreExtracting);
      // A folder of this restore alone: nobody else can place or swap files in it.
      workDir = CreatePrivateDirectory(GetTempDir(), u"instkit-restore-");
      TIntfPtr<IMDBProgress> saved = FCompressor->GetCBProgress();
      FCompressor->SetCBProgress(this);
      {
        TFinally restore([&] { FCompressor->SetCBProgress(saved.Get()); });
        FCompressor->ExtractFiles(FBackupFilename, workDir, extracted.get(), nullptr);
      }
      PrepareExtractedFiles(workDir, *extracted);
      DBService().BackupFile.clear();
      for (int i = 0; i < extracted->Count(); ++i) DBService().BackupFile.push_back((*extracted)[i]);
    } else {
      DBService().BackupFile = {FBackupFilename};
    }
    ShowProgress(pkShowProgressBar, Variant(false), String());
    String database;
    for (const String& name : DBService().Database) database += name + u"\r\n";
    ShowProgress(pkMsgProgress, Variant(0), Format(SMDBRestoreDatabase, {Trim(database)}));

    restoreStarted = true;
    DBService().ServiceStart();
    {
      struct TDeactivate {
        TIBCRestoreService* Service;
        ~TDeactivate() { Service->Detach(); }
      } deactivate{&DBService()};
      try {
        while (!DBService().Eof()) {
          const String line = DBService().GetNextLine();
          if (line.empty() && DBService().Eof()) break;
          AddMsgToBuffer(pkMsg, Variant(0), line);
          CheckCBProgressResult(FCurrentFBDBProgressResult);
        }
      } catch (const EIBCError& e) {
        // The server may drop the service connection as a restore it gave up on ends; a
        // database left in maintenance then says more than the lost connection. Anything
        // else still fails with the connection's own error.
        if (!IsConnectionLostError(e.ErrorCode)) throw;
        try {
          CheckRestoredDatabase();
        } catch (const EMIBDACError&) {
          throw;
        } catch (const std::exception&) {
        }
        throw;
      }
    }
    SendMsgBuffer(0);
    // A restore the server calls finished is no success until the database opens.
    CheckRestoredDatabase();
  } catch (const std::exception& e) {
    String message = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                        : Utf8ToString(e.what());
    if (restoreStarted && (DBService().Options & RestoreOption(roReplace)) && message != SMDBCanceledByUser) {
      String database;
      for (const String& name : DBService().Database) database += name;
      message = Format(SMDBRestoreReplaceFailed, {message, database});
    }
    SetError(message);
    return;
  }
  ShowProgress(pkMsg, Variant(0), SMDBRestoreSucceeded);
  SendMsgBuffer(0);
}

// ---- Operations -------------------------------------------------------------------------

void AssignConnectionToService(TIBCService& AService, const TIBCConnection& AConnection) {
  const TDatabaseLocation location = DatabaseLocation(AConnection);
  AService.ClientLibrary = AConnection.ClientLibrary;
  AService.Protocol = AConnection.Protocol;
  AService.Server = location.Server;
  AService.Port = location.Port;
  AService.Username = AConnection.Username;
  AService.Password = AConnection.Password;
  if (auto* restore = dynamic_cast<TIBCRestoreService*>(&AService)) restore->Database = {location.Path};
}

void RestoreFromBackup(TIBCConnection& AConnection, const String& AUserName, const String& ABackupFile,
                       TIBCRestoreOptions AOptions, IMDBCompressor* ACompressor, IMDBProgress* ACBProgress,
                       int32_t APageSize, const String& AFixFssCharset) {
  if (AConnection.Connected()) {
    if (APageSize < 1) APageSize = AConnection.PageSize();
    AConnection.Disconnect();
  }
  RunRestoreService(AConnection, AUserName, ABackupFile, AOptions, ACompressor, ACBProgress, APageSize,
                    AFixFssCharset);
}

void RunRestoreService(TIBCConnection& AConnection, const String& AUserName, const String& ABackupFile,
                       TIBCRestoreOptions AOptions, IMDBCompressor* ACompressor, IMDBProgress* ACBProgress,
                       int32_t APageSize, const String& AFixFssCharset) {
  CheckDisconnected(AConnection);
  if (AConnection.Username != AUserName || Trim(AConnection.Password).empty()) {
    if (!ExecuteDBLoginDialog(AConnection, String(), AUserName, String()))
      throw EMFBDBServiceError(String(SMDBCanceledByUser));
    CheckConnectionLogin(AConnection, nullptr);
  }
  std::unique_ptr<TMIBDACRestoreServiceThread> thread =
      NewMIBDACThread<TMIBDACRestoreServiceThread>(true, &AConnection, ACBProgress);
  thread->FBackupFilename = ABackupFile;
  thread->FCompressor = ACompressor;
  thread->DBService().Options = AOptions;
  thread->DBService().FixFssCharset = AFixFssCharset;
  if (APageSize > 0) thread->DBService().PageSize = APageSize;
  thread->Start();
  WaitForThread(*thread);
  thread->CheckThreadReturnValue();
}
