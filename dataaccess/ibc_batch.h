// TIBCBlockWriter: runs the statement of one row (an INSERT or UPDATE OR INSERT with
// :NAME parameters) for many rows of an open select at once, as EXECUTE BLOCK statements
// that carry as many rows each as the server's limits allow. Firebird 3's client API has
// no batch interface, and one statement per row costs a round trip per row.
#pragma once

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
  // Limits every Firebird from 2.5 on accepts: statement text and message of 64 KB, and
  // fewer statements than the 255 contexts one request may hold.
  static constexpr size_t kMaxStatementBytes = 65535;
  static constexpr size_t kMaxMessageBytes = 65535;
  static constexpr int kMaxRowsPerBlock = 200;

  // source: a prepared select whose current row AddRow takes. The values travel in the
  // form the select fetched them: numbers, dates and blobs unchanged, text as well when
  // both connections use the same character set (else decoded and encoded as a statement
  // of one row would do). CHAR values lose their trailing blanks, as field values do.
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

  // Takes the source's current row.
  void AddRow();
  int PendingRows() const { return FPending; }
  bool Full() const { return FPending >= FRowsPerBlock; }
  // Writes the pending rows in one statement. A failure leaves them pending and nothing of
  // them written (the statement is undone as a whole).
  void Flush();
  // Puts pending row `index` back as the source's current row (its fields read it again).
  void RestoreRow(int index);
  void ClearPending() { FPending = 0; }

 private:
  enum TValueKind { vkRaw, vkRawChar, vkText, vkBlob };
  struct TSlot {
    int Field = -1;          // source field index
    TValueKind Kind = vkRaw;
    String TypeText;         // the declared PSQL type
    XSQLVAR Var{};           // how the value travels
    size_t SourceOffset = 0; // in the fetched row
    size_t ConvOffset = 0;   // in a converted row (text, blobs)
    size_t Capacity = 0;     // bytes of converted text
    bool TextBlob = false;
  };
  struct TCharset {
    int Id = 0;
    String Name;
    int BytesPerChar = 1;
  };

  void LoadCharsets();
  const TCharset* FindCharset(int id) const;
  String BlockSQL(int rows) const;
  void Convert(int row);
  ISC_QUAD CopyBlob(const ISC_QUAD& sourceId, bool transcode);
  isc_stmt_handle& Statement(int rows);
  void FreeStatement(isc_stmt_handle& handle) noexcept;

  TIBCStatement& FSource;
  TIBCConnection& FDest;
  TIBCTransaction& FDestTransaction;
  bool FTranscode = false;
  int FDestCharsetId = 0;
  int FDestBytesPerChar = 1;
  std::vector<TCharset> FCharsets;
  std::vector<TSlot> FSlots;
  // The row statement cut at its parameters: FRowParts[i] precedes parameter i, whose slot
  // is FRowParams[i] (-1: NULL); the last part follows the last parameter.
  std::vector<String> FRowParts;
  std::vector<int> FRowParams;

  int FRowsPerBlock = 0;
  int FPending = 0;
  size_t FRowSize = 0;      // bytes of one fetched row
  size_t FFieldCount = 0;
  size_t FConvRowSize = 0;
  std::vector<char> FRows;          // fetched rows taken
  std::vector<short> FRowNulls;
  std::vector<char> FConv;          // converted values
  std::vector<short> FConvNulls;
  std::vector<char> FSqlda;         // input descriptors of a full block
  isc_stmt_handle FFullStatement = 0;
  isc_stmt_handle FTailStatement = 0;
  int FTailRows = 0;
  ISC_STATUS_ARRAY FStatus{};
};
