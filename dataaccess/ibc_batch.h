// TIBCBlockWriter: runs the statement of one row (an INSERT, UPDATE OR INSERT or UPDATE
// with :NAME parameters) for many rows of an open select at once, as EXECUTE BLOCK
// statements that carry as many rows each as the server's limits allow. Firebird 3's
// client API has no batch interface, and one statement per row costs a round trip per
// row. A block is written on a thread of the writer's own while the caller reads the next
// rows; the writer is used from one thread and joins its own before it is gone.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "dataaccess/ibc_statement.h"

// One parameter of the row statement and the source field whose value it takes (-1: the
// parameter gets NULL, as an unassigned parameter would).
struct TIBCBlockValue {
  String ParamName;
  int SourceField = -1;
};

class TIBCBlockWriter {
 public:
  // Limits Firebird 2.5 accepts: statement text and message of 64 KB, and fewer
  // statements than the 255 contexts one request may hold. Firebird 3 takes longer texts
  // and messages; text of a UTF8 connection counts four bytes a character in a message.
  static constexpr size_t kMaxStatementBytes = 65535;
  static constexpr size_t kMaxMessageBytes = 65535;
  static constexpr size_t kMaxStatementBytes3 = size_t(1) << 20;
  static constexpr size_t kMaxMessageBytes3 = size_t(1) << 20;
  static constexpr int kMaxRowsPerBlock = 200;
  // What the rows of one block may take in the server's memory (variables and records):
  // below its pool's 64 KB blocks, but no fewer rows than kMinRowsByMemory for it, since
  // wider rows have not been shown to gain from still smaller blocks.
  static constexpr size_t kBlockMemoryBytes = 56 * 1024;
  static constexpr int kMinRowsByMemory = 100;

  // source: a prepared select whose current row AddRow takes. The values travel in the
  // form the select fetched them, text in its character set, as TIBCParam::AssignRawValue
  // sends them in a statement of one row; the server does every conversion. CHAR values
  // lose their trailing blanks, as field values do.
  TIBCBlockWriter(TIBCStatement& source, TIBCConnection& dest, TIBCTransaction& destTransaction,
                  const String& rowSQL, const std::vector<TIBCBlockValue>& values,
                  int maxRowsPerBlock = kMaxRowsPerBlock);
  ~TIBCBlockWriter();  // frees the server statements; never throws
  TIBCBlockWriter(const TIBCBlockWriter&) = delete;
  TIBCBlockWriter& operator=(const TIBCBlockWriter&) = delete;

  // Rows one block carries; 0 when a value has a type blocks cannot carry (arrays) or a
  // row alone comes near the limits.
  int RowsPerBlock() const { return FRowsPerBlock; }
  bool Usable() const { return FRowsPerBlock >= 2; }

  // Takes the source's current row, with its record number for the caller.
  void AddRow(int64_t recordNumber);
  bool Full() const { return FBatches[FFilling].Count >= FRowsPerBlock; }
  // Waits for the block being written, then starts writing the rows taken so far while the
  // caller reads on (the source and the destination are different attachments). False when
  // the earlier block failed: it was undone as a whole and stays as the failed block, and
  // nothing new starts until the caller has dealt with it (ClearFailed) and sends again.
  bool Send();
  // Sends what is left and waits for it; false when a block failed, as for Send.
  bool Finish();
  // Rows of blocks written.
  int64_t Written() const { return FWritten; }

  // The failed block: its rows, their record numbers, and each row put back as the
  // source's current row (its fields read it again).
  int FailedRows() const { return FFailed < 0 ? 0 : FBatches[FFailed].Count; }
  int64_t FailedRecordNumber(int index) const;
  void RestoreFailedRow(int index);
  void ClearFailed();

 private:
  enum TValueKind { vkRaw, vkRawChar, vkBlob };
  struct TSlot;  // how one value travels (ibc_batch.cpp)
  struct TCharset {
    int Id = 0;
    String Name;
    int BytesPerChar = 1;
  };

  // The rows taken for one block: fetched rows, copied blobs, their descriptors.
  struct TBatch {
    std::vector<char> Rows;
    std::vector<short> RowNulls;
    std::vector<char> Conv;
    std::vector<short> ConvNulls;
    std::vector<char> Sqlda;
    std::vector<int64_t> RecordNumbers;
    int Count = 0;
  };

  void LoadCharsets();
  const TCharset* FindCharset(int id) const;
  String BlockSQL(int rows) const;
  void Allocate(TBatch& batch);
  // Writes a batch; runs on the writing thread.
  void Write(TBatch& batch);
  void Convert(TBatch& batch, int row);
  TIBCQuad CopyBlob(const TIBCQuad& sourceId);
  TIBCHandle& Statement(int rows);
  void FreeStatement(TIBCHandle& handle) noexcept;
  void WriterLoop();
  void WaitInFlight();

  TIBCStatement& FSource;
  TIBCConnection& FDest;
  TIBCTransaction& FDestTransaction;
  std::vector<TCharset> FCharsets;
  std::vector<TSlot> FSlots;
  // The row statement cut at its parameters: FRowParts[i] precedes parameter i, whose slot
  // is FRowParams[i] (-1: NULL); the last part follows the last parameter.
  std::vector<String> FRowParts;
  std::vector<int> FRowParams;

  int FRowsPerBlock = 0;
  size_t FRowSize = 0;  // bytes of one fetched row
  size_t FFieldCount = 0;
  size_t FConvRowSize = 0;
  TBatch FBatches[2];
  int FFilling = 0;     // the batch AddRow fills
  int FInFlight = -1;   // the batch being written
  int FFailed = -1;     // the batch whose block failed
  int64_t FWritten = 0;
  // Only the writing thread uses these while a batch is in flight.
  TIBCHandle FFullStatement = 0;
  TIBCHandle FTailStatement = 0;
  int FTailRows = 0;
  TIBCStatusVector FStatus{};
  // The writing thread: takes one batch at a time.
  std::thread FWriter;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FJob = false;
  bool FStop = false;
  std::exception_ptr FError;
};
