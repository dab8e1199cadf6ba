// Statements over a connection: TIBCQuery (a forward-only result set) and TIBCSQL (a
// command), with named parameters and typed fields. Buffers are allocated at prepare and
// reused for every execute and fetch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "dataaccess/ibc_connection.h"
#include "rtl/datetime.h"
#include "rtl/variant.h"

enum TFieldType {
  ftUnknown,
  ftSmallint,
  ftInteger,
  ftLargeint,
  ftFloat,        // FLOAT, DOUBLE PRECISION and scaled NUMERIC/DECIMAL
  ftDate,
  ftTime,
  ftDateTime,
  ftWideString,   // VARCHAR, and text blobs under the connection's mapping rule
  ftFixedWideChar,  // CHAR (trailing blanks trimmed)
  ftWideMemo,     // BLOB SUB_TYPE TEXT
  ftBlob,         // other blobs
  ftBytes,        // CHAR/VARCHAR CHARACTER SET OCTETS
  ftBoolean,
};

// Firebird's statement types (isc_info_sql_stmt_type).
enum TIBCSQLType {
  stUnknown = 0,
  stSelect = 1,
  stInsert = 2,
  stUpdate = 3,
  stDelete = 4,
  stDDL = 5,
  stGetSegment = 6,
  stPutSegment = 7,
  stExecProcedure = 8,
  stStartTrans = 9,
  stCommit = 10,
  stRollback = 11,
  stSelectForUpdate = 12,
  stSetGenerator = 13,
  stSavePoint = 14,
};

// Reaches the descriptor areas, which only ibc_statement.cpp and its peers can name.
struct TIBCStatementAccess;

class TIBCStatement;
class TIBCBlockWriter;

// One output column. Values are converted from the fetch buffer when read.
class TIBCField {
 public:
  const String& FieldName() const { return FName; }
  TFieldType DataType() const { return FDataType; }
  // Characters for text fields, bytes for others.
  int Size() const { return FSize; }
  int Scale() const { return FScale; }  // negative for NUMERIC/DECIMAL
  int SQLType() const { return FSQLType; }
  int SQLSubType() const { return FSQLSubType; }
  const String& RelationName() const { return FRelation; }
  const String& OriginName() const { return FOrigin; }
  int Index() const { return FIndex; }

  bool IsNull() const;
  Variant Value() const;
  String AsString() const;  // Null gives ""
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  // The integer a NUMERIC or DECIMAL column stores (the value times 10^-Scale()), exact
  // where Value() and AsFloat() give a double; 0 for null.
  int64_t AsScaledInteger() const;
  // Whether the column is a NUMERIC or DECIMAL stored as an integer (AsScaledInteger exact).
  bool IsScaledInteger() const;
  // Text, OCTETS and blobs: the bytes as the server sent them (CHAR with its padding, a
  // blob's content), in CharsetId(); empty for null. Other types raise.
  std::string AsRawBytes() const;
  // The character set of those bytes: the connection's, or the column's own for NONE (0)
  // and OCTETS (1) columns; 0 for binary blobs and non-text types.
  int CharsetId() const;

 private:
  friend class TIBCStatement;
  friend struct TIBCStatementAccess;
  String BlobText() const;
  std::string ReadBlob() const;

  TIBCStatement* FOwner = nullptr;
  int FIndex = 0;
  String FName;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FScale = 0;
  int FSQLType = 0;
  int FSQLSubType = 0;
  String FRelation;
  String FOrigin;
  // Text blobs are read once per row.
  mutable uint64_t FCachedRow = 0;
  mutable String FCachedText;
};

// One named parameter; a name used several times in the text is one parameter.
class TIBCParam {
 public:
  explicit TIBCParam(String name) : FName(std::move(name)) {}
  const String& Name() const { return FName; }
  // The type the server described for the parameter (ftUnknown before prepare).
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType type) { FDataType = type; }

  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& value) {
    FValue = value;
    FBound = true;
    FRaw = rvNone;
  }
  void SetValue(Variant&& value) {
    FValue = std::move(value);
    FBound = true;
    FRaw = rvNone;
  }
  // The current value of a field of another statement as the server sent it, so that no
  // conversion on this side can change it: text as its bytes in the field's character
  // set (CHAR without its trailing blanks, OCTETS as they are), blobs as their content
  // with sub-type and character set. The server converts them to the parameter's type
  // and refuses what that cannot hold. False, and nothing assigned, for other types.
  bool AssignRawValue(const TIBCField& field);
  // The value of another parameter, raw or not (name and data type stay).
  void AssignValue(const TIBCParam& other) {
    FValue = other.FValue;
    FBound = other.FBound;
    FRaw = other.FRaw;
    FRawSubType = other.FRawSubType;
    FRawCharset = other.FRawCharset;
  }
  void SetAsString(const String& v) { SetValue(Variant(v)); }
  void SetAsInteger(int32_t v) { SetValue(Variant(v)); }
  void SetAsLargeInt(int64_t v) { SetValue(Variant(v)); }
  void SetAsFloat(double v) { SetValue(Variant(v)); }
  void SetAsDateTime(TDateTime v) { SetValue(Variant::FromDateTime(v)); }
  void SetAsBoolean(bool v) { SetValue(Variant(v)); }
  void Clear() { SetValue(Variant::Null()); }
  bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
  // False until a value is assigned; an unassigned parameter is sent as NULL.
  bool Bound() const { return FBound; }

 private:
  friend class TIBCStatement;
  enum TRawValue { rvNone, rvText, rvBlob };
  String FName;
  TFieldType FDataType = ftUnknown;
  Variant FValue;
  bool FBound = false;
  // A value of AssignRawValue: FValue holds its bytes.
  TRawValue FRaw = rvNone;
  int FRawSubType = 0;
  int FRawCharset = 0;
};

class TIBCStatement {
 public:
  explicit TIBCStatement(TIBCConnection* connection = nullptr, String name = String());
  virtual ~TIBCStatement();  // frees the server statement; never throws
  TIBCStatement(const TIBCStatement&) = delete;
  TIBCStatement& operator=(const TIBCStatement&) = delete;

  String Name;
  // Commit after a statement that changes data, when it ran in a transaction it started
  // implicitly (never inside one started by StartTransaction).
  bool AutoCommit = true;
  // Find :NAME parameters in the text (off: the text goes to the server unchanged).
  bool ParamCheck = true;

  TIBCConnection* Connection() const { return FConnection; }
  void SetConnection(TIBCConnection* connection);
  // The transaction set on the statement; null means the connection's default.
  TIBCTransaction* Transaction() const { return FTransaction; }
  void SetTransaction(TIBCTransaction* transaction);
  TIBCTransaction& UsedTransaction() const;

  const String& SQL() const { return FSQL; }
  // Replaces the text: unprepares and rebuilds the parameters, keeping the values of
  // parameters whose names stay.
  void SetSQL(const String& sql);

  void Prepare();
  void UnPrepare() noexcept;
  bool Prepared() const { return FHandle != 0; }
  TIBCSQLType SQLType();  // prepares when needed

  int ParamCount() const { return static_cast<int>(FParams.size()); }
  TIBCParam& Params(int index);
  TIBCParam& ParamByName(StringView name);  // raises "Parameter 'X' not found"
  TIBCParam* FindParam(StringView name);

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TIBCField& Fields(int index);
  TIBCField& FieldByName(StringView name);  // without letter case; "Field 'X' not found"
  TIBCField* FindField(StringView name);

  // Rows inserted, updated and deleted (for a select: fetched) by the last execution,
  // -1 before one.
  int64_t RowsAffected();

 protected:
  // Executes the prepared statement; with a result set, opens the cursor (select) or
  // takes the singleton output row (execute procedure).
  void ExecuteStatement();
  bool IsSelect() const { return FSQLType == stSelect || FSQLType == stSelectForUpdate; }
  // Fetches the next row of the open cursor; false at the end (cursor closed then).
  bool FetchNext();
  void CloseCursor() noexcept;
  bool CursorOpen() const { return FCursorTransaction != nullptr; }
  // The open result set went away with its transaction or connection.
  virtual void Deactivated() noexcept {}
  // Every field reads as Null (no current row).
  void ClearRow() { std::fill(FOutNulls.begin(), FOutNulls.end(), static_cast<short>(-1)); }
  // After a change: commit when AutoCommit and the transaction was not started explicitly.
  void AutoCommitAfterExecute();
  TIBCConnection& CheckConnection() const;

 private:
  friend class TIBCConnection;
  friend class TIBCTransaction;
  friend class TIBCField;
  friend struct TIBCStatementAccess;
  friend class TIBCBlockWriter;  // copies fetched rows as they are
  void BuildParams();
  void DescribeOutput();
  void DescribeInput();
  void BindParams(TIBCTransaction& transaction);
  void BindParam(int position, const TIBCParam& param, TIBCTransaction& transaction);
  TIBCQuad WriteBlob(std::string_view bytes, TIBCTransaction& transaction);
  void ReadRowsAffected();
  void ReadStatementType();
  // Notifications from the connection and the transaction.
  void ConnectionClosing(bool serverReachable) noexcept;
  void ConnectionDestroyed() noexcept;
  void TransactionEnded(TIBCTransaction* transaction) noexcept;
  void TransactionDestroyed(TIBCTransaction* transaction) noexcept;
  [[noreturn]] void RaiseStatus();

  TIBCConnection* FConnection = nullptr;
  TIBCTransaction* FTransaction = nullptr;
  TIBCTransaction* FCursorTransaction = nullptr;  // set while a cursor is open
  String FSQL;
  String FParsedSQL;  // FSQL with every parameter replaced by '?'
  std::vector<std::unique_ptr<TIBCParam>> FParams;
  std::vector<int> FParamAt;  // parameter index of each '?' position
  std::vector<std::unique_ptr<TIBCField>> FFields;

  TIBCHandle FHandle = 0;
  TIBCSQLType FSQLType = stUnknown;
  std::vector<char> FOutBuffer;
  std::vector<char> FOutSqlda;
  std::vector<char> FInSqlda;
  std::vector<short> FOutNulls;
  std::vector<char> FInBuffer;         // one 16-byte slot per input position
  std::vector<short> FInNulls;
  std::vector<std::string> FInText;    // encoded text per input position, reused
  std::vector<char> FInDescribed;      // input variables as the server described them
  TIBCTransaction* FExecTransaction = nullptr;  // where the last execution ran (blob reads)
  int64_t FRowsAffected = -1;
  bool FRowsKnown = false;
  uint64_t FRowNumber = 0;           // increments on every fetched row
  TIBCStatusVector FStatus{};
};

// A forward-only result set (or any statement run through ExecSQL).
class TIBCQuery : public TIBCStatement {
 public:
  using TIBCStatement::TIBCStatement;
  // Executes a select and stands on its first row (Eof when there is none).
  void Open();
  void Close() noexcept;
  bool Active() const { return FActive; }
  void Next();
  bool Eof() const { return FEof; }
  // Rows fetched so far.
  int RecordCount() const { return FRecordCount; }
  // Runs the statement: a select opens, anything else executes.
  void ExecSQL();
  void Execute() { ExecSQL(); }

 protected:
  void Deactivated() noexcept override {
    FActive = false;
    FEof = true;
  }

 private:
  bool FActive = false;
  bool FEof = true;
  int FRecordCount = 0;
};

// A command; a select or execute procedure leaves its first/only row in Fields.
class TIBCSQL : public TIBCStatement {
 public:
  using TIBCStatement::TIBCStatement;
  void Execute();
};
