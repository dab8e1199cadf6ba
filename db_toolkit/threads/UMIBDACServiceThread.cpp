// The restore service thread and the operations that run it.
#include "db_toolkit/threads/UMIBDACServiceThread.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "db_toolkit/common/UMDBUtilsConst.h"
#include "db_toolkit/login/UMIBDACDBLoginDlg.h"
#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "rtl/filesystem.h"
#include "rtl/scope_guard.h"
#include "rtl/textfile.h"

using namespace platform;

namespace {

// Whether path lies below folder, by a path that cannot leave it.
bool IsBelow(const String& path, const String& folder) {
  const String prefix = IncludeTrailingPathDelimiter(folder);
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         IsSafeEntryPath(path.substr(prefix.size()));
}

String Shown(const String& path) { return ShortForMessage(path, kPathQuoteLength); }

enum TDatabaseHeaderKind { dhkDatabase, dhkOther, dhkMissing, dhkUnreadable };

// A database file starts with its header page: page type 1, then at offset 16 the page
// size (a power of two, 1 KiB or more). Missing: a full path with nothing there; an alias
// or a relative name only the server resolves is unreadable, as is what is not ours to read.
TDatabaseHeaderKind ReadDatabaseHeaderKind(const String& path) {
  const bool fullPath = !path.empty() && (path[0] == u'/' || path[0] == u'\\' || (path.size() > 2 && path[1] == u':'));
  switch (FileSystem::GetFileKind(PathToNative(path))) {
    case FileSystem::TFileKind::fkRegular: break;
    case FileSystem::TFileKind::fkMissing: {
      // Nothing there at all, not just nothing we may look at.
      FileSystem::TFileInfo info;
      return fullPath && FileSystem::GetFileInfo(PathToNative(path), info) == ENOENT ? dhkMissing : dhkUnreadable;
    }
    default: return dhkOther;  // a folder, or a FIFO the server would wait on
  }
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) return dhkUnreadable;
  unsigned char header[18] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (in.gcount() != static_cast<std::streamsize>(sizeof header) || header[0] != 1) return dhkOther;
  const unsigned pageSize = header[16] | (header[17] << 8);
  const bool powerOfTwo = pageSize != 0 && (pageSize & (pageSize - 1)) == 0;
  return powerOfTwo && pageSize >= 1024 ? dhkDatabase : dhkOther;
}

// A volume of a backup the server split into files starts with a text header:
// "InterBase/gbak, <date>, file No. <n> of <count>, <name>".
constexpr std::string_view kVolumeMagic = "InterBase/gbak,";
constexpr size_t kVolumeHeaderSize = 100;

// A single backup starts with its description record (rec_burp, then the format attribute).
bool IsBackupStart(std::string_view data) {
  return data.substr(0, kVolumeMagic.size()) == kVolumeMagic || data.substr(0, 3) == std::string_view("\0\2\4", 3);
}

struct TVolumeHeader {
  bool Valid = false;
  std::string Date;
  long Number = 0, Count = 0;
};

TVolumeHeader ReadVolumeHeader(const String& file) {
  TVolumeHeader header;
  std::ifstream in(NativePath(file), std::ios::binary);
  std::string text(kVolumeHeaderSize, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const size_t number = text.find(", file No.");
  const size_t of = text.find(" of ", number == std::string::npos ? 0 : number);
  if (text.rfind(kVolumeMagic, 0) != 0 || number == std::string::npos || of == std::string::npos) return header;
  header.Date = text.substr(kVolumeMagic.size(), number - kVolumeMagic.size());
  header.Number = std::strtol(text.c_str() + number + 10, nullptr, 10);
  header.Count = std::strtol(text.c_str() + of + 4, nullptr, 10);
  header.Valid = true;
  return header;
}

// The server's account may read what is below the work folder; nobody else may.
void GrantServerAccess(const String& path) {
  if (!GrantReadToServerAccount(path))
    throw EMIBDACError(Format(SMDBRestoreServerAccess, {Shown(path), SystemErrorMessage(GetLastError())}));
}

}  // namespace

// The archive's one backup entry as the server reads it through the service's standard
// input. A thread of its own decompresses ahead while the server restores (the two take
// about as long each), a few blocks at most. A block goes to the server only once the one
// after it is ready, and the last only once the whole entry has been checked (checksum,
// the decompressor's verdict): a damaged entry never makes a complete restore.
class TMIBDACBackupStream {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  static constexpr size_t kBlocksAhead = 8;

  // Opens the entry in the caller's thread, then decompresses in its own; the compressor
  // reports through the stream meanwhile, and the caller's thread passes the reports on
  // to AProgress as it reads.
  TMIBDACBackupStream(IMDBCompressor& ACompressor, const String& AArchive, const String& AEntryName,
                      IMDBProgress* AProgress)
      : FCompressor(ACompressor), FProgress(AProgress), FReader(ACompressor.OpenEntryReader(AArchive, AEntryName)) {
    FCompressor.SetCBProgress(&FRelay);
    FThread = std::thread([this] { Decompress(); });
  }
  ~TMIBDACBackupStream() { Stop(); }

  // The first bytes of the backup (at most a block); the entry's failure when it has no
  // first block.
  std::string_view Start() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return !FBlocks.empty() || FEnded || FFailure; });
    if (FBlocks.empty() && FFailure) std::rethrow_exception(FFailure);
    return FBlocks.empty() ? std::string_view() : std::string_view(FBlocks.front().data(), FBlocks.front().size());
  }

  // A failure of the entry ends the backup early for the server (which then gives up on
  // its own) and is kept for the caller.
  size_t Read(char* ABuffer, size_t ASize) {
    FRelay.PassOn(FProgress);
    if (FPos == FCurrent.size()) {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [this] { return FBlocks.size() > 1 || FEnded || FFailure; });
      if (FFailure || FBlocks.empty()) return 0;
      FCurrent = std::move(FBlocks.front());
      FBlocks.pop_front();
      FPos = 0;
      FChanged.notify_all();
    }
    const size_t n = std::min(ASize, FCurrent.size() - FPos);
    std::memcpy(ABuffer, FCurrent.data() + FPos, n);
    FPos += n;
    return n;
  }

  bool Failed() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFailure != nullptr;
  }
  [[noreturn]] void RethrowFailure() { std::rethrow_exception(FFailure); }

  // Ends the decompressing thread and gives the compressor its callback back.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStopping = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
    FReader.reset();
    FCompressor.SetCBProgress(FProgress);
    try {
      FRelay.PassOn(FProgress);  // the last percentage too
    } catch (const std::exception&) {
    }
  }

 private:
  // The compressor's reports from the decompressing thread, kept until the caller's thread
  // passes them on; the latest percentage stands for those before it.
  class TRelay : public IMDBProgress {
   public:
    int32_t _AddRef() override { return -1; }
    int32_t _Release() override { return -1; }
    bool IsAborted() override { return !FAnswer; }
    bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) override {
      std::lock_guard<std::mutex> lock(FLock);
      if (AKind == pkProgress && !FPending.empty() && FPending.back().Kind == pkProgress) FPending.pop_back();
      FPending.push_back({AKind, AData, AMsg});
      return FAnswer;
    }
    void PassOn(IMDBProgress* ATarget) {
      std::vector<TMIBDACProgressMsgRecord> pending;
      {
        std::lock_guard<std::mutex> lock(FLock);
        pending.swap(FPending);
      }
      for (const TMIBDACProgressMsgRecord& m : pending)
        if (!CBShowProgress(ATarget, m.Kind, m.Data, m.Msg)) FAnswer = false;
    }

   private:
    struct TMIBDACProgressMsgRecord {
      TMDBProgressKind Kind;
      Variant Data;
      String Msg;
    };
    std::mutex FLock;
    std::vector<TMIBDACProgressMsgRecord> FPending;
    std::atomic<bool> FAnswer{true};
  };

  void Decompress() {
    try {
      for (;;) {
        std::vector<char> block(kBlock);
        size_t filled = 0;
        bool end = false;
        while (!end && filled < block.size()) {
          const size_t n = FReader->Read(block.data() + filled, block.size() - filled);
          end = n == 0;
          filled += n;
        }
        block.resize(filled);
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FBlocks.size() < kBlocksAhead || FStopping; });
        if (FStopping) return;
        if (!block.empty()) FBlocks.push_back(std::move(block));
        FEnded = end;
        FChanged.notify_all();
        if (end) return;
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(FLock);
      FFailure = std::current_exception();
      FChanged.notify_all();
    }
  }

  IMDBCompressor& FCompressor;
  IMDBProgress* FProgress;
  std::unique_ptr<TMDBEntryReader> FReader;
  TRelay FRelay;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::vector<char>> FBlocks;  // decompressed, not yet handed to the server
  bool FEnded = false;                   // the entry was read whole and checked
  bool FStopping = false;
  std::exception_ptr FFailure;
  std::vector<char> FCurrent;            // the block being handed to the server
  size_t FPos = 0;
};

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

void TMIBDACRestoreServiceThread::CheckReplaceTarget() {
  if (!(DBService().Options & RestoreOption(roReplace))) return;
  const String server = LowerCase(DBService().Server);
  const bool local = SameText(DBService().Protocol, u"Local") || server.empty() || server == u"localhost" ||
                     server == u"127.0.0.1" || server == u"::1";
  for (const String& name : DBService().Database) {
    const String database = Trim(name);
    // The file as we see it, when we do: the server on this machine sees the same one.
    // Its header says whether it is a database without the server opening it.
    TDatabaseHeaderKind kind = dhkUnreadable;
    if (local) kind = ReadDatabaseHeaderKind(database);
    if (kind == dhkDatabase || kind == dhkMissing) continue;
    if (kind == dhkOther) throw EMIBDACError(Format(SMDBRestoreTargetNotDatabase, {Shown(database), String(SMDBNoDatabaseHeader)}));
    // Not ours to read (the server's own file, an alias, another machine): the server
    // looks, as the account that would overwrite it.
    const TIBCDatabaseProbe probe = DBService().ProbeDatabaseFile(database);
    if (probe.Kind == dfkNotDatabase)
      throw EMIBDACError(Format(SMDBRestoreTargetNotDatabase, {Shown(database), probe.Reason}));
  }
}

void TMIBDACRestoreServiceThread::CheckArchiveEntries(const TStringList& ANames) {
  if (ANames.Count() == 0) throw EMIBDACError(Format(SMDBRestoreArchiveEmpty, {Shown(FBackupFilename)}));
  for (int i = 1; i < ANames.Count(); ++i)
    for (int j = 0; j < i; ++j)
      if (ANames[i] == ANames[j])
        throw EMIBDACError(Format(SMDBRestoreDuplicateEntry, {Shown(FBackupFilename), ShortForMessage(ANames[i])}));
}

void TMIBDACRestoreServiceThread::PrepareStream(const String& AEntryName) {
  FStream = std::make_unique<TMIBDACBackupStream>(*FCompressor, FBackupFilename, AEntryName, this);
  // Checked before the server is asked for anything: a wrong entry (or, for 7-Zip, a
  // wrong password that still gave bytes) must not reach a restore that replaces.
  if (!IsBackupStart(FStream->Start()))
    throw EMIBDACError(Format(SMDBRestoreNotABackup, {ShortForMessage(AEntryName), Shown(FBackupFilename)}));
  DBService().BackupFile.clear();
  DBService().StdinReader = [stream = FStream.get()](char* buffer, size_t size) { return stream->Read(buffer, size); };
}

void TMIBDACRestoreServiceThread::PrepareExtractedFiles(String& AWorkDir) {
  const String temp = GetTempDir();
  try {
    // A folder of this restore alone: nobody else can place or swap files in it.
    AWorkDir = CreatePrivateDirectory(temp, u"instkit-restore-");
  } catch (const EOSError& e) {
    throw EMIBDACError(Format(SMDBRestoreTempDirUnusable, {Shown(temp), SysErrorMessage(e.ErrorCode)}));
  }
  // Closed to everyone but the server's account before anything decrypted lands in it.
  GrantServerAccess(AWorkDir);
  TStringList extracted;
  FCompressor->ExtractFiles(FBackupFilename, AWorkDir, &extracted, nullptr);
  CheckExtractedFiles(AWorkDir, extracted);
  DBService().BackupFile.clear();
  for (int i = 0; i < extracted.Count(); ++i) DBService().BackupFile.push_back(extracted[i]);
}

void TMIBDACRestoreServiceThread::CheckExtractedFiles(const String& AWorkDir, const TStringList& AFiles) {
  TVolumeHeader first;
  for (int i = 0; i < AFiles.Count(); ++i) {
    const String& file = AFiles[i];
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (!IsBelow(file, AWorkDir) || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
      throw EMIBDACError(Format(SMDBRestoreUnsafeFile, {Shown(file)}));
    if (AFiles.Count() > 1) {
      // The server takes several files as the volumes of one backup, in this order.
      const TVolumeHeader header = ReadVolumeHeader(file);
      if (i == 0) first = header;
      if (!header.Valid || header.Number != i + 1 || header.Count != AFiles.Count() || header.Date != first.Date)
        throw EMIBDACError(Format(SMDBRestoreNotAVolume, {Shown(FBackupFilename), ShortForMessage(ExtractFileName(file)),
                                                           i + 1, AFiles.Count()}));
    }
    GrantServerAccess(file);
    for (String dir = ExtractFileDir(file); dir.size() > AWorkDir.size(); dir = ExtractFileDir(dir)) GrantServerAccess(dir);
  }
}

void TMIBDACRestoreServiceThread::DropPartialDatabase() noexcept {
  try {
    FCheckConnection->Connect();
    FCheckConnection->DropDatabase();
  } catch (const std::exception&) {
    // What is left the server reports when it is next opened.
  }
  try {
    FCheckConnection->Disconnect();
  } catch (const std::exception&) {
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
    TIntfPtr<IMDBProgress> savedProgress;
    struct TCleanup {
      TMIBDACRestoreServiceThread* Self;
      String* WorkDir;
      TIntfPtr<IMDBProgress>* Saved;
      ~TCleanup() {
        // The extracted backup goes whatever happened; the service is let go.
        Self->DBService().StdinReader = nullptr;
        Self->FStream.reset();
        if (Self->FCompressor) Self->FCompressor->SetCBProgress(Saved->Get());
        if (!WorkDir->empty()) RemoveDirectoryTree(*WorkDir);
        Self->DBService().Detach();
      }
    } cleanup{this, &workDir, &savedProgress};

    CheckReplaceTarget();
    if (FCompressor) {
      ShowProgress(pkShowProgressBar, Variant(true), String());
      ShowProgress(pkMsgProgress, Variant(0), SMDBRestoreExtracting);
      // The compressor reports through this thread while it works for the restore.
      savedProgress = FCompressor->GetCBProgress();
      FCompressor->SetCBProgress(this);
      TStringList names;
      FCompressor->GetArchiveFilenames(FBackupFilename, &names);
      CheckArchiveEntries(names);
      // One backup file goes to the server straight from the archive, never written
      // anywhere; only the volumes of a split backup must be files the server opens.
      if (names.Count() == 1)
        PrepareStream(names[0]);
      else
        PrepareExtractedFiles(workDir);
    } else {
      // A FIFO would keep the server waiting for ever; a missing file the server reports.
      CheckRegularFile(FBackupFilename, false);
      DBService().BackupFile = {FBackupFilename};
    }
    ShowProgress(pkShowProgressBar, Variant(false), String());
    String database;
    for (const String& name : DBService().Database) database += name + u"\r\n";
    ShowProgress(pkMsgProgress, Variant(0), Format(SMDBRestoreDatabase, {Trim(database)}));

    restoreStarted = true;
    DBService().ServiceStart();
    try {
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
    } catch (...) {
      if (!FStream || !FStream->Failed()) throw;
    }
    if (FStream && FStream->Failed()) {
      // The archive failed, not the server, which gave up when the backup ended early. A
      // database this restore created is no one's: it goes.
      if (!(DBService().Options & RestoreOption(roReplace))) DropPartialDatabase();
      FStream->RethrowFailure();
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
