// TIBCBlockWriter: rows of a select written in EXECUTE BLOCK statements of many rows each.
#include "dataaccess/ibc_batch.h"

#include <algorithm>
#include <cstring>

#include "dataaccess/ibc_api.h"
#include "dataaccess/ibc_sql_parse.h"

namespace {

constexpr unsigned short kSegmentSize = 32768;

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// Bytes the value takes in a message (and a null flag), generously aligned.
size_t MessageBytes(const XSQLVAR& var) {
  size_t size = static_cast<size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
  return Align8(size) + 8;
}

String Numeric(const char16_t* plain, int precision, int scale) {
  if (scale >= 0) return plain;
  return Format(u"NUMERIC(%d,%d)", {precision, -scale});
}

}  // namespace

struct TIBCBlockWriter::TSlot {
  int Field = -1;          // source field index
  TValueKind Kind = vkRaw;
  String TypeText;         // the declared PSQL type
  XSQLVAR Var{};           // how the value travels
  size_t SourceOffset = 0; // in the fetched row
  size_t ConvOffset = 0;   // of a copied blob's id in a converted row
  bool TextBlob = false;
};

TIBCBlockWriter::TIBCBlockWriter(TIBCStatement& source, TIBCConnection& dest, TIBCTransaction& destTransaction,
                                 const String& rowSQL, const std::vector<TIBCBlockValue>& values,
                                 int maxRowsPerBlock)
    : FSource(source), FDest(dest), FDestTransaction(destTransaction) {
  XSQLDA* out = SqldaOf(source.FOutSqlda);
  if (!source.Prepared() || !out || !source.Connection())
    throw EIBCError(0, Format(u"Statement \"%s\" is not prepared", {source.Name}));
  FFieldCount = static_cast<size_t>(out->sqld);
  FRowSize = source.FOutBuffer.size();

  // The row statement cut at its parameters; each paired name gets one slot.
  TIBCParsedSQL parsed = ParseSQLParams(rowSQL);
  std::vector<int> slotOfValue(values.size(), -1);
  size_t from = 0;
  for (size_t i = 0; i < parsed.Positions.size(); ++i) {
    FRowParts.push_back(parsed.Text.substr(from, parsed.Offsets[i] - from));
    from = parsed.Offsets[i] + 1;
    int slot = -1;
    for (size_t v = 0; v < values.size(); ++v) {
      if (!SameText(values[v].ParamName, parsed.Positions[i]) || values[v].SourceField < 0) continue;
      if (values[v].SourceField >= static_cast<int>(FFieldCount))
        throw EIBCError(0, Format(u"Statement \"%s\" has no field %d", {source.Name, values[v].SourceField}));
      if (slotOfValue[v] < 0) {
        slotOfValue[v] = static_cast<int>(FSlots.size());
        TSlot s;
        s.Field = values[v].SourceField;
        FSlots.push_back(s);
      }
      slot = slotOfValue[v];
      break;
    }
    FRowParams.push_back(slot);
  }
  FRowParts.push_back(parsed.Text.substr(from));
  if (FSlots.empty()) return;

  // How each value travels: as the select fetched it, text in its character set and blobs
  // copied as they are read, declared with the source's types; the server converts them
  // to the destination's columns exactly as it converts the values of a one-row statement.
  bool needCharsets = false;
  for (TSlot& s : FSlots) {
    const XSQLVAR& v = out->sqlvar[s.Field];
    s.SourceOffset = static_cast<size_t>(v.sqldata - source.FOutBuffer.data());
    s.Var = v;
    s.Var.sqltype = static_cast<short>(v.sqltype | 1);
    switch (v.sqltype & ~1) {
      case SQL_TEXT:
        needCharsets = true;
        s.Kind = (v.sqlsubtype & 0xFF) == 1 ? vkRaw : vkRawChar;  // OCTETS pads with data
        break;
      case SQL_VARYING:
        needCharsets = true;
        s.Kind = vkRaw;
        break;
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TIMESTAMP:
      case SQL_BOOLEAN:
        s.Kind = vkRaw;
        break;
      case SQL_BLOB:
        s.Kind = vkBlob;
        s.TextBlob = v.sqlsubtype == 1;
        needCharsets = needCharsets || s.TextBlob;
        break;
      default:
        return;  // arrays and anything newer: one statement per row
    }
  }
  if (needCharsets) LoadCharsets();

  // Declared types, converted slots, the size of a row in the message and what a row
  // takes in the block's memory on the server (its variables and its record).
  size_t messageRow = 0;
  size_t memoryRow = 0;
  for (TSlot& s : FSlots) {
    const XSQLVAR& v = out->sqlvar[s.Field];
    const int type = v.sqltype & ~1;
    switch (s.Kind) {
      case vkRaw:
      case vkRawChar:
        switch (type) {
          case SQL_TEXT:
          case SQL_VARYING: {
            const TCharset* cs = FindCharset(v.sqlsubtype & 0xFF);
            if (!cs) return;
            const int chars = v.sqllen / std::max(cs->BytesPerChar, 1);
            s.TypeText = Format(u"%s(%d) CHARACTER SET %s",
                                {String(type == SQL_TEXT ? u"CHAR" : u"VARCHAR"), chars, cs->Name});
            memoryRow += static_cast<size_t>(chars * std::max(cs->BytesPerChar, 1)) + 2;
            break;
          }
          case SQL_SHORT: s.TypeText = Numeric(u"SMALLINT", 4, v.sqlscale); break;
          case SQL_LONG: s.TypeText = Numeric(u"INTEGER", 9, v.sqlscale); break;
          case SQL_INT64: s.TypeText = Numeric(u"BIGINT", 18, v.sqlscale); break;
          case SQL_FLOAT: s.TypeText = u"FLOAT"; break;
          case SQL_DOUBLE:
          case SQL_D_FLOAT: s.TypeText = u"DOUBLE PRECISION"; break;
          case SQL_TYPE_DATE: s.TypeText = u"DATE"; break;
          case SQL_TYPE_TIME: s.TypeText = u"TIME"; break;
          case SQL_TIMESTAMP: s.TypeText = u"TIMESTAMP"; break;
          case SQL_BOOLEAN: s.TypeText = u"BOOLEAN"; break;
          default: break;
        }
        if (type != SQL_TEXT && type != SQL_VARYING) memoryRow += static_cast<size_t>(v.sqllen);
        break;
      case vkBlob: {
        s.TypeText = Format(u"BLOB SUB_TYPE %d", {static_cast<int>(v.sqlsubtype)});
        if (s.TextBlob) {
          const TCharset* charset = FindCharset(v.sqlscale & 0xFF);
          if (!charset) return;
          s.TypeText += u" CHARACTER SET " + charset->Name;
        }
        s.ConvOffset = FConvRowSize;
        FConvRowSize += Align8(sizeof(ISC_QUAD));
        memoryRow += sizeof(ISC_QUAD);
        break;
      }
    }
    messageRow += MessageBytes(s.Var);
  }

  // Rows per block within the limits; the text of the last row is the longest.
  const int slots = static_cast<int>(FSlots.size());
  // Firebird 3 is the server of on-disk structure 12 and later.
  const bool firebird3 = dest.ODSMajorVersion() >= 12;
  const size_t maxMessage = firebird3 ? kMaxMessageBytes3 : kMaxMessageBytes;
  const size_t maxStatement = firebird3 ? kMaxStatementBytes3 : kMaxStatementBytes;
  // A block whose memory outgrows the server's pooled blocks is mapped and unmapped on
  // every execution, which costs more than the round trips a larger block saves.
  const int byMemory = std::max(kMinRowsByMemory, static_cast<int>(kBlockMemoryBytes / std::max<size_t>(2 * memoryRow, 1)));
  int rows = std::min({maxRowsPerBlock, static_cast<int>(maxMessage / std::max<size_t>(messageRow, 1)),
                       32767 / slots, byMemory});
  if (rows < 1) return;
  // Names of later rows have more digits: P12_3 against P1_3.
  const TIBCCharsetCodec& codec = dest.Codec();
  const size_t fixed = codec.Encode(BlockSQL(0)).size();
  const size_t names = FSlots.size() + static_cast<size_t>(std::count_if(FRowParams.begin(), FRowParams.end(),
                                                                         [](int j) { return j >= 0; }));
  const size_t perRow = codec.Encode(BlockSQL(1)).size() - fixed + 1 + names * (IntToStr(rows - 1).size() - 1);
  if (fixed >= maxStatement) return;
  rows = std::min<int>(rows, static_cast<int>((maxStatement - fixed) / std::max<size_t>(perRow, 1)));
  if (rows < 2) return;
  FRowsPerBlock = rows;

  for (TBatch& batch : FBatches) Allocate(batch);
}

void TIBCBlockWriter::Allocate(TBatch& batch) {
  const int rows = FRowsPerBlock;
  const int slots = static_cast<int>(FSlots.size());
  batch.Rows.assign(FRowSize * rows, '\0');
  batch.RowNulls.assign(FFieldCount * rows, -1);
  batch.Conv.assign(std::max<size_t>(FConvRowSize, 1) * rows, '\0');
  batch.ConvNulls.assign(static_cast<size_t>(slots) * rows, -1);
  batch.RecordNumbers.assign(static_cast<size_t>(rows), 0);
  const int count = slots * rows;
  batch.Sqlda.assign(XSQLDA_LENGTH(count), '\0');
  auto* in = reinterpret_cast<XSQLDA*>(batch.Sqlda.data());
  in->version = SQLDA_VERSION1;
  in->sqln = in->sqld = static_cast<short>(count);
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < slots; ++j) {
      const TSlot& s = FSlots[j];
      XSQLVAR& var = in->sqlvar[r * slots + j];
      var = s.Var;
      if (s.Kind == vkRaw || s.Kind == vkRawChar) {
        var.sqldata = batch.Rows.data() + r * FRowSize + s.SourceOffset;
        var.sqlind = &batch.RowNulls[r * FFieldCount + s.Field];
      } else {
        var.sqldata = batch.Conv.data() + r * FConvRowSize + s.ConvOffset;
        var.sqlind = &batch.ConvNulls[r * slots + j];
      }
    }
  }
}

TIBCBlockWriter::~TIBCBlockWriter() {
  if (FWriter.joinable()) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FWriter.join();  // after the block in flight, if any
  }
  FreeStatement(FFullStatement);
  FreeStatement(FTailStatement);
}

void TIBCBlockWriter::FreeStatement(isc_stmt_handle& handle) noexcept {
  if (handle && FDest.Connected() && FDest.Library() && FDest.Library()->Loaded()) {
    ISC_STATUS_ARRAY ignored{};
    FDest.Api().isc_dsql_free_statement(ignored, &handle, DSQL_drop);
  }
  handle = 0;
}

void TIBCBlockWriter::LoadCharsets() {
  TIBCQuery query(&FDest, u"CharsetQuery");
  query.AutoCommit = false;
  query.SetTransaction(&FDestTransaction);
  query.SetSQL(u"select RDB$CHARACTER_SET_ID, trim(RDB$CHARACTER_SET_NAME), RDB$BYTES_PER_CHARACTER from "
               u"RDB$CHARACTER_SETS");
  for (query.Open(); !query.Eof(); query.Next())
    FCharsets.push_back({query.Fields(0).AsInteger(), query.Fields(1).AsString(), query.Fields(2).AsInteger()});
  query.Close();
}

const TIBCBlockWriter::TCharset* TIBCBlockWriter::FindCharset(int id) const {
  for (const TCharset& cs : FCharsets)
    if (cs.Id == id) return &cs;
  return nullptr;
}

String TIBCBlockWriter::BlockSQL(int rows) const {
  const int slots = static_cast<int>(FSlots.size());
  String head = u"execute block (";
  String body = u") as begin\n";
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < slots; ++j) {
      if (r > 0 || j > 0) head += u",";
      head += Format(u"P%d_%d %s = ?", {r, j, FSlots[j].TypeText});
    }
    for (size_t i = 0; i < FRowParams.size(); ++i) {
      body += FRowParts[i];
      const int j = FRowParams[i];
      if (j < 0)
        body += u"NULL";
      else if (FSlots[j].Kind == vkRawChar)
        body += Format(u"trim(trailing from :P%d_%d)", {r, j});
      else
        body += Format(u":P%d_%d", {r, j});
    }
    body += FRowParts.back() + u";\n";
  }
  return head + body + u"end";
}

void TIBCBlockWriter::AddRow(int64_t recordNumber) {
  TBatch& batch = FBatches[FFilling];
  if (batch.Count >= FRowsPerBlock) throw EIBCError(0, String(u"The block is full"));
  std::memcpy(batch.Rows.data() + batch.Count * FRowSize, FSource.FOutBuffer.data(), FRowSize);
  std::copy(FSource.FOutNulls.begin(), FSource.FOutNulls.begin() + static_cast<std::ptrdiff_t>(FFieldCount),
            batch.RowNulls.begin() + static_cast<std::ptrdiff_t>(batch.Count * FFieldCount));
  batch.RecordNumbers[static_cast<size_t>(batch.Count)] = recordNumber;
  ++batch.Count;
}

int64_t TIBCBlockWriter::FailedRecordNumber(int index) const {
  if (index < 0 || index >= FailedRows()) throw EIBCError(0, Format(u"Row index out of bounds (%d)", {index}));
  return FBatches[FFailed].RecordNumbers[static_cast<size_t>(index)];
}

void TIBCBlockWriter::RestoreFailedRow(int index) {
  if (index < 0 || index >= FailedRows()) throw EIBCError(0, Format(u"Row index out of bounds (%d)", {index}));
  const TBatch& batch = FBatches[FFailed];
  std::memcpy(FSource.FOutBuffer.data(), batch.Rows.data() + index * FRowSize, FRowSize);
  std::copy(batch.RowNulls.begin() + static_cast<std::ptrdiff_t>(index * FFieldCount),
            batch.RowNulls.begin() + static_cast<std::ptrdiff_t>((index + 1) * FFieldCount), FSource.FOutNulls.begin());
  ++FSource.FRowNumber;  // text blobs cached for the row read anew
}

void TIBCBlockWriter::ClearFailed() {
  if (FFailed < 0) return;
  FBatches[FFailed].Count = 0;
  FFailed = -1;
}

void TIBCBlockWriter::WriterLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FJob || FStop; });
    if (!FJob) return;
    lock.unlock();
    std::exception_ptr error;
    try {
      Write(FBatches[FInFlight]);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    FError = error;
    FJob = false;
    FWake.notify_all();
  }
}

void TIBCBlockWriter::WaitInFlight() {
  if (FInFlight < 0) return;
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait(lock, [this] { return !FJob; });
    error = FError;
    FError = nullptr;
  }
  TBatch& batch = FBatches[FInFlight];
  if (error) {
    FFailed = FInFlight;
  } else {
    FWritten += batch.Count;
    batch.Count = 0;
  }
  FInFlight = -1;
}

bool TIBCBlockWriter::Send() {
  if (FFailed >= 0) throw EIBCError(0, String(u"A failed block is still pending"));
  WaitInFlight();
  if (FFailed >= 0) return false;
  if (FBatches[FFilling].Count == 0) return true;
  // The destination's transaction starts here, on the caller's thread.
  FDest.CheckConnected();
  FDestTransaction.EnsureActive();
  if (!FWriter.joinable()) FWriter = std::thread([this] { WriterLoop(); });
  {
    std::lock_guard<std::mutex> lock(FLock);
    FInFlight = FFilling;
    FJob = true;
  }
  FWake.notify_all();
  FFilling ^= 1;
  return true;
}

bool TIBCBlockWriter::Finish() {
  if (!Send()) return false;
  WaitInFlight();
  return FFailed < 0;
}

void TIBCBlockWriter::Convert(TBatch& batch, int row) {
  const int slots = static_cast<int>(FSlots.size());
  auto* in = reinterpret_cast<XSQLDA*>(batch.Sqlda.data());
  for (int j = 0; j < slots; ++j) {
    const TSlot& s = FSlots[j];
    if ((s.Var.sqltype & ~1) == SQL_VARYING) {
      // The message carries each text as long as it is, not as long as its column allows:
      // a message of the declared lengths (four bytes a character in UTF8) costs the client
      // about twice the CPU to build and send.
      XSQLVAR& var = in->sqlvar[row * slots + j];
      unsigned short length = 0;
      if (batch.RowNulls[row * FFieldCount + s.Field] != -1) std::memcpy(&length, var.sqldata, 2);
      var.sqllen = static_cast<short>(std::clamp<int>(length, 1, s.Var.sqllen));
      continue;
    }
    if (s.Kind != vkBlob) continue;
    const short null = batch.RowNulls[row * FFieldCount + s.Field];
    batch.ConvNulls[row * slots + j] = null;
    if (null == -1) continue;
    ISC_QUAD id;
    std::memcpy(&id, batch.Rows.data() + row * FRowSize + s.SourceOffset, sizeof id);
    ISC_QUAD copy = CopyBlob(id);
    std::memcpy(batch.Conv.data() + row * FConvRowSize + s.ConvOffset, &copy, sizeof copy);
  }
}

ISC_QUAD TIBCBlockWriter::CopyBlob(const ISC_QUAD& sourceId) {
  TIBCConnection& source = *FSource.Connection();
  TIBCTransaction* sourceTransaction = FSource.FExecTransaction;
  if (!sourceTransaction || !sourceTransaction->Active())
    throw EIBCError(0, Format(u"Statement \"%s\": its transaction has ended", {FSource.Name}));
  const TIBCApi& in = source.Api();
  const TIBCApi& out = FDest.Api();
  ISC_STATUS_ARRAY status{};
  isc_blob_handle from = 0;
  isc_blob_handle to = 0;
  ISC_QUAD id = sourceId;
  ISC_QUAD copy{};
  if (in.isc_open_blob2(status, source.HandlePtr(), sourceTransaction->HandlePtr(), &from, &id, 0, nullptr))
    source.RaiseStatus(status);
  auto fail = [&](TIBCConnection& connection) {
    ISC_STATUS_ARRAY saved;
    std::memcpy(saved, status, sizeof saved);
    ISC_STATUS_ARRAY ignored{};
    if (from) in.isc_close_blob(ignored, &from);
    if (to) out.isc_cancel_blob(ignored, &to);
    connection.RaiseStatus(saved);
  };
  if (out.isc_create_blob2(status, FDest.HandlePtr(), FDestTransaction.HandlePtr(), &to, &copy, 0, nullptr))
    fail(FDest);
  char buffer[kSegmentSize];
  for (;;) {
    unsigned short got = 0;
    ISC_STATUS rc = in.isc_get_segment(status, &from, &got, kSegmentSize, buffer);
    if (rc == isc_segstr_eof) break;
    if (rc != 0 && rc != isc_segment) fail(source);
    if (got > 0 && out.isc_put_segment(status, &to, got, buffer)) fail(FDest);
  }
  if (in.isc_close_blob(status, &from)) fail(source);
  from = 0;
  if (out.isc_close_blob(status, &to)) fail(FDest);
  return copy;
}

isc_stmt_handle& TIBCBlockWriter::Statement(int rows) {
  isc_stmt_handle& handle = rows == FRowsPerBlock ? FFullStatement : FTailStatement;
  if (handle && (rows == FRowsPerBlock || FTailRows == rows)) return handle;
  FreeStatement(handle);
  const TIBCApi& api = FDest.Api();
  std::string text = FDest.Codec().Encode(BlockSQL(rows));
  if (api.isc_dsql_allocate_statement(FStatus, FDest.HandlePtr(), &handle)) FDest.RaiseStatus(FStatus);
  if (api.isc_dsql_prepare(FStatus, FDestTransaction.HandlePtr(), &handle, 0, text.c_str(),
                           static_cast<unsigned short>(FDest.SQLDialect), nullptr)) {
    ISC_STATUS_ARRAY saved;
    std::memcpy(saved, FStatus, sizeof saved);
    FreeStatement(handle);
    FDest.RaiseStatus(saved);
  }
  if (rows != FRowsPerBlock) FTailRows = rows;
  return handle;
}

void TIBCBlockWriter::Write(TBatch& batch) {
  for (int r = 0; r < batch.Count; ++r) Convert(batch, r);
  isc_stmt_handle& handle = Statement(batch.Count);
  auto* in = reinterpret_cast<XSQLDA*>(batch.Sqlda.data());
  const short count = static_cast<short>(batch.Count * static_cast<int>(FSlots.size()));
  const short full = in->sqln;
  in->sqln = in->sqld = count;
  ISC_STATUS rc = FDest.Api().isc_dsql_execute(FStatus, FDestTransaction.HandlePtr(), &handle, SQLDA_VERSION1, in);
  in->sqln = in->sqld = full;
  if (rc) {
    ISC_STATUS_ARRAY saved;
    std::memcpy(saved, FStatus, sizeof saved);
    FDest.RaiseStatus(saved);
  }
}
