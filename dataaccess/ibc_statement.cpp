// TIBCStatement, TIBCQuery and TIBCSQL over the DSQL part of the ISC API.
#include "dataaccess/ibc_statement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dataaccess/ibc_api.h"
#include "dataaccess/ibc_sql_parse.h"
#include "rtl/scope_guard.h"

namespace {

constexpr int kDateOffset = 15018;        // ISC dates count from 1858-11-17, TDateTime from 1899-12-30
constexpr double kTimeUnitsPerDay = 864000000.0;  // ISC times are in 1/10000 s
constexpr int kInSlot = 16;               // bytes per input position for non-text values
constexpr unsigned short kSegmentSize = 32768;

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

XSQLDA* NewSqlda(std::vector<char>& storage, int count) {
  count = std::max(count, 1);
  storage.assign(XSQLDA_LENGTH(count), '\0');
  auto* da = reinterpret_cast<XSQLDA*>(storage.data());
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<short>(count);
  return da;
}

const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

double Scaled(int64_t v, int scale) {
  if (scale >= 0) return static_cast<double>(v);
  int s = std::min(-scale, 18);
  return static_cast<double>(v) / kPow10[s];
}

TDateTime FromIscDate(ISC_DATE d) { return static_cast<double>(d - kDateOffset); }
double FromIscTime(ISC_TIME t) { return static_cast<double>(t) / kTimeUnitsPerDay; }
TDateTime Combine(int days, double time) { return days < 0 && time > 0 ? days - time : days + time; }

void ToIscTimestamp(TDateTime dt, ISC_DATE& date, ISC_TIME& time) {
  double days = std::trunc(dt);
  double frac = std::fabs(dt - days);
  int64_t units = std::llround(frac * kTimeUnitsPerDay);
  if (units >= static_cast<int64_t>(kTimeUnitsPerDay)) units = static_cast<int64_t>(kTimeUnitsPerDay) - 1;
  date = static_cast<ISC_DATE>(static_cast<int64_t>(days) + kDateOffset);
  time = static_cast<ISC_TIME>(units);
}

String DecodeName(const char* text, short length, const TIBCCharsetCodec& codec) {
  return codec.Decode(std::string_view(text, static_cast<size_t>(std::max<short>(length, 0))));
}

int CharBytes(int charsetId) {
  switch (charsetId & 0xFF) {
    case 3: return 3;  // UNICODE_FSS
    case 4: return 4;  // UTF8
    default: return 1;
  }
}

}  // namespace

// ---------------------------------------------------------------- TIBCField

struct TIBCStatementAccess {
  // The output variable a field reads.
  static const XSQLVAR& Var(const TIBCField& field) { return SqldaOf(field.FOwner->FOutSqlda)->sqlvar[field.FIndex]; }
};

bool TIBCField::IsNull() const {
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  return v.sqlind && *v.sqlind == -1;
}

std::string TIBCField::ReadBlob() const {
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  TIBCConnection& connection = FOwner->CheckConnection();
  TIBCTransaction* transaction = FOwner->FExecTransaction;
  if (!transaction || !transaction->Active())
    throw EIBCError(0, Format(u"Blob field \"%s\" cannot be read: its transaction has ended", {FName}));
  const TIBCApi& api = connection.Api();
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  ISC_QUAD id;
  std::memcpy(&id, v.sqldata, sizeof id);
  if (api.isc_open_blob2(status, connection.HandlePtr(), transaction->HandlePtr(), &blob, &id, 0, nullptr))
    connection.RaiseStatus(status);
  std::string data;
  char buffer[kSegmentSize];
  for (;;) {
    unsigned short got = 0;
    ISC_STATUS rc = api.isc_get_segment(status, &blob, &got, kSegmentSize, buffer);
    if (rc == 0 || rc == isc_segment) {
      data.append(buffer, got);
      continue;
    }
    if (rc == isc_segstr_eof) break;
    ISC_STATUS_ARRAY ignored{};
    api.isc_close_blob(ignored, &blob);
    connection.RaiseStatus(status);
  }
  if (api.isc_close_blob(status, &blob)) connection.RaiseStatus(status);
  return data;
}

String TIBCField::BlobText() const {
  if (FCachedRow != FOwner->FRowNumber) {
    FOwner->CheckConnection().Codec().DecodeTo(ReadBlob(), FCachedText);
    FCachedRow = FOwner->FRowNumber;
  }
  return FCachedText;
}

String TIBCField::AsString() const {
  if (IsNull()) return String();
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  const TIBCCharsetCodec& codec = FOwner->FConnection->Codec();
  switch (v.sqltype & ~1) {
    case SQL_TEXT: {
      if (FDataType == ftBytes) break;
      std::string_view s(v.sqldata, static_cast<size_t>(v.sqllen));
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      return codec.Decode(s);
    }
    case SQL_VARYING: {
      if (FDataType == ftBytes) break;
      unsigned short len;
      std::memcpy(&len, v.sqldata, 2);
      return codec.Decode(std::string_view(v.sqldata + 2, len));
    }
    case SQL_BLOB:
      if (v.sqlsubtype == 1) return BlobText();
      break;
    default:
      break;
  }
  return VarToStr(Value());
}

Variant TIBCField::Value() const {
  if (IsNull()) return Variant::Null();
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  const char* d = v.sqldata;
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
      if (FDataType == ftBytes) {
        size_t len = static_cast<size_t>(v.sqllen);
        if ((v.sqltype & ~1) == SQL_VARYING) {
          unsigned short l;
          std::memcpy(&l, d, 2);
          len = l;
          d += 2;
        }
        return Variant::FromBytes(std::vector<uint8_t>(d, d + len));
      }
      return Variant(AsString());
    case SQL_SHORT: {
      int16_t x;
      std::memcpy(&x, d, 2);
      return v.sqlscale < 0 ? Variant(Scaled(x, v.sqlscale)) : Variant(static_cast<int32_t>(x));
    }
    case SQL_LONG: {
      int32_t x;
      std::memcpy(&x, d, 4);
      return v.sqlscale < 0 ? Variant(Scaled(x, v.sqlscale)) : Variant(x);
    }
    case SQL_INT64: {
      int64_t x;
      std::memcpy(&x, d, 8);
      return v.sqlscale < 0 ? Variant(Scaled(x, v.sqlscale)) : Variant(x);
    }
    case SQL_FLOAT: {
      float x;
      std::memcpy(&x, d, 4);
      return Variant(static_cast<double>(x));
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double x;
      std::memcpy(&x, d, 8);
      return Variant(x);
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
      return Variant::FromDateTime(AsDateTime());
    case SQL_BOOLEAN:
      return Variant(*d != 0);
    case SQL_BLOB:
      if (v.sqlsubtype == 1) return Variant(BlobText());
      {
        std::string bytes = ReadBlob();
        return Variant::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      }
    default:
      throw EIBCError(0, Format(u"Field \"%s\" has a data type the layer does not read (%d)", {FName, v.sqltype & ~1}));
  }
}

int32_t TIBCField::AsInteger() const {
  if (IsNull()) return 0;
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  if (v.sqlscale == 0) {
    if ((v.sqltype & ~1) == SQL_LONG) {
      int32_t x;
      std::memcpy(&x, v.sqldata, 4);
      return x;
    }
    if ((v.sqltype & ~1) == SQL_SHORT) {
      int16_t x;
      std::memcpy(&x, v.sqldata, 2);
      return x;
    }
  }
  return Value().AsInteger();
}

int64_t TIBCField::AsLargeInt() const {
  if (IsNull()) return 0;
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  if (v.sqlscale == 0 && (v.sqltype & ~1) == SQL_INT64) {
    int64_t x;
    std::memcpy(&x, v.sqldata, 8);
    return x;
  }
  return Value().AsInt64();
}

double TIBCField::AsFloat() const { return IsNull() ? 0.0 : Value().AsDouble(); }

TDateTime TIBCField::AsDateTime() const {
  if (IsNull()) return 0.0;
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  switch (v.sqltype & ~1) {
    case SQL_TYPE_DATE: {
      ISC_DATE x;
      std::memcpy(&x, v.sqldata, 4);
      return FromIscDate(x);
    }
    case SQL_TYPE_TIME: {
      ISC_TIME x;
      std::memcpy(&x, v.sqldata, 4);
      return FromIscTime(x);
    }
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return Combine(x.timestamp_date - kDateOffset, FromIscTime(x.timestamp_time));
    }
    default:
      return Value().AsDateTime();
  }
}

bool TIBCField::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }

bool TIBCField::IsScaledInteger() const {
  return FScale < 0 && (FSQLType == SQL_SHORT || FSQLType == SQL_LONG || FSQLType == SQL_INT64);
}

int64_t TIBCField::AsScaledInteger() const {
  if (IsNull()) return 0;
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  switch (v.sqltype & ~1) {
    case SQL_SHORT: {
      int16_t x;
      std::memcpy(&x, v.sqldata, 2);
      return x;
    }
    case SQL_LONG: {
      int32_t x;
      std::memcpy(&x, v.sqldata, 4);
      return x;
    }
    case SQL_INT64: {
      int64_t x;
      std::memcpy(&x, v.sqldata, 8);
      return x;
    }
    default:
      return AsLargeInt();
  }
}

std::string TIBCField::AsRawBytes() const {
  if (IsNull()) return std::string();
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
      return std::string(v.sqldata, static_cast<size_t>(v.sqllen));
    case SQL_VARYING: {
      unsigned short len;
      std::memcpy(&len, v.sqldata, 2);
      return std::string(v.sqldata + 2, len);
    }
    case SQL_BLOB:
      return ReadBlob();
    default:
      throw EIBCError(0, Format(u"Field \"%s\" is neither text nor a blob", {FName}));
  }
}

int TIBCField::CharsetId() const {
  const XSQLVAR& v = TIBCStatementAccess::Var(*this);
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
      return v.sqlsubtype & 0xFF;
    case SQL_BLOB:
      return v.sqlsubtype == 1 ? v.sqlscale & 0xFF : 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- TIBCParam

bool TIBCParam::AssignRawValue(const TIBCField& field) {
  const XSQLVAR& v = TIBCStatementAccess::Var(field);
  const int type = v.sqltype & ~1;
  if (type != SQL_TEXT && type != SQL_VARYING && type != SQL_BLOB) return false;
  if (field.IsNull()) {
    Clear();
    return true;
  }
  std::string bytes = field.AsRawBytes();
  const int charset = field.CharsetId();
  // CHAR loses its padding as its text would; OCTETS pads with zeros that are data.
  if (type == SQL_TEXT && charset != 1) {
    const size_t last = bytes.find_last_not_of(' ');
    bytes.resize(last == std::string::npos ? 0 : last + 1);
  }
  SetValue(Variant::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  FRaw = type == SQL_BLOB ? rvBlob : rvText;
  FRawSubType = type == SQL_BLOB ? v.sqlsubtype : 0;
  FRawCharset = charset;
  return true;
}

// ---------------------------------------------------------------- TIBCStatement

TIBCStatement::TIBCStatement(TIBCConnection* connection, String name) : Name(std::move(name)) {
  SetConnection(connection);
}

TIBCStatement::~TIBCStatement() {
  UnPrepare();
  if (FTransaction) FTransaction->RemoveStatement(this);
  if (FConnection) FConnection->RemoveStatement(this);
}

void TIBCStatement::SetConnection(TIBCConnection* connection) {
  if (connection == FConnection) return;
  UnPrepare();
  if (FConnection) FConnection->RemoveStatement(this);
  FConnection = connection;
  if (FConnection) FConnection->AddStatement(this);
}

void TIBCStatement::SetTransaction(TIBCTransaction* transaction) {
  if (transaction == FTransaction) return;
  CloseCursor();
  if (FTransaction) FTransaction->RemoveStatement(this);
  FTransaction = transaction;
  if (FTransaction) FTransaction->AddStatement(this);
}

TIBCConnection& TIBCStatement::CheckConnection() const {
  if (!FConnection) throw EIBCError(0, Format(u"Statement \"%s\" has no connection", {Name}));
  FConnection->CheckConnected();
  return *FConnection;
}

TIBCTransaction& TIBCStatement::UsedTransaction() const {
  if (FTransaction) return *FTransaction;
  if (!FConnection) throw EIBCError(0, Format(u"Statement \"%s\" has no connection", {Name}));
  return FConnection->ActiveDefaultTransaction();
}

void TIBCStatement::SetSQL(const String& sql) {
  UnPrepare();
  FSQL = sql;
  BuildParams();
}

void TIBCStatement::BuildParams() {
  std::vector<std::unique_ptr<TIBCParam>> old = std::move(FParams);
  FParams.clear();
  FParamAt.clear();
  std::vector<String> positions;
  if (ParamCheck) {
    TIBCParsedSQL parsed = ParseSQLParams(FSQL);
    FParsedSQL = std::move(parsed.Text);
    positions = std::move(parsed.Positions);
  } else {
    FParsedSQL = FSQL;
  }
  for (const String& name : positions) {
    int index = -1;
    if (!name.empty()) {
      for (size_t i = 0; i < FParams.size(); ++i)
        if (SameText(FParams[i]->Name(), name)) index = static_cast<int>(i);
    }
    if (index < 0) {
      std::unique_ptr<TIBCParam> param;
      for (auto& o : old)
        if (o && !name.empty() && SameText(o->Name(), name)) param = std::move(o);
      if (!param) param = std::make_unique<TIBCParam>(name);
      index = static_cast<int>(FParams.size());
      FParams.push_back(std::move(param));
    }
    FParamAt.push_back(index);
  }
}

TIBCParam& TIBCStatement::Params(int index) {
  if (index < 0 || index >= ParamCount())
    throw EIBCError(0, Format(u"Parameter index out of bounds (%d)", {index}));
  return *FParams[index];
}

TIBCParam* TIBCStatement::FindParam(StringView name) {
  for (auto& p : FParams)
    if (SameText(p->Name(), name)) return p.get();
  return nullptr;
}

TIBCParam& TIBCStatement::ParamByName(StringView name) {
  if (TIBCParam* p = FindParam(name)) return *p;
  throw EIBCError(0, Format(u"Parameter '%s' not found", {name}));
}

TIBCField& TIBCStatement::Fields(int index) {
  if (index < 0 || index >= FieldCount())
    throw EIBCError(0, Format(u"Field index out of bounds (%d)", {index}));
  return *FFields[index];
}

TIBCField* TIBCStatement::FindField(StringView name) {
  for (auto& f : FFields)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TIBCField& TIBCStatement::FieldByName(StringView name) {
  if (TIBCField* f = FindField(name)) return *f;
  throw EIBCError(0, Format(u"Field '%s' not found", {name}));
}

void TIBCStatement::RaiseStatus() {
  // Copy first: dropping a lost attachment reuses this statement's status array.
  ISC_STATUS_ARRAY status;
  std::memcpy(status, FStatus, sizeof status);
  FConnection->RaiseStatus(status);
}

void TIBCStatement::Prepare() {
  if (Prepared()) return;
  TIBCConnection& connection = CheckConnection();
  TIBCTransaction& transaction = UsedTransaction();
  transaction.EnsureActive();
  const TIBCApi& api = connection.Api();
  if (api.isc_dsql_allocate_statement(FStatus, connection.HandlePtr(), &FHandle)) RaiseStatus();
  TOnFailure undo([this] { UnPrepare(); });
  std::string text = connection.Codec().Encode(FParsedSQL);
  XSQLDA* out = NewSqlda(FOutSqlda, 16);
  if (api.isc_dsql_prepare(FStatus, transaction.HandlePtr(), &FHandle, 0, text.c_str(),
                           static_cast<unsigned short>(connection.SQLDialect), out))
    RaiseStatus();
  if (out->sqld > out->sqln) {
    out = NewSqlda(FOutSqlda, out->sqld);
    if (api.isc_dsql_describe(FStatus, &FHandle, SQLDA_VERSION1, out)) RaiseStatus();
  }
  DescribeOutput();
  DescribeInput();
  ReadStatementType();
}

void TIBCStatement::DescribeOutput() {
  XSQLDA* out = SqldaOf(FOutSqlda);
  const TIBCCharsetCodec& codec = FConnection->Codec();
  FFields.clear();
  size_t total = 0;
  for (int i = 0; i < out->sqld; ++i) {
    const XSQLVAR& v = out->sqlvar[i];
    size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    total += Align8(std::max<size_t>(size, 1));
  }
  FOutBuffer.assign(total, '\0');
  FOutNulls.assign(static_cast<size_t>(std::max<short>(out->sqld, 1)), -1);
  size_t offset = 0;
  for (int i = 0; i < out->sqld; ++i) {
    XSQLVAR& v = out->sqlvar[i];
    size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    v.sqldata = FOutBuffer.data() + offset;
    v.sqlind = &FOutNulls[i];
    v.sqltype |= 1;  // always ask for the null indicator
    offset += Align8(std::max<size_t>(size, 1));

    auto field = std::make_unique<TIBCField>();
    field->FOwner = this;
    field->FIndex = i;
    field->FName = DecodeName(v.aliasname, v.aliasname_length, codec);
    field->FRelation = DecodeName(v.relname, v.relname_length, codec);
    field->FOrigin = DecodeName(v.sqlname, v.sqlname_length, codec);
    field->FSQLType = v.sqltype & ~1;
    field->FSQLSubType = v.sqlsubtype;
    field->FScale = v.sqlscale;
    field->FSize = v.sqllen;
    switch (v.sqltype & ~1) {
      case SQL_TEXT:
      case SQL_VARYING:
        if ((v.sqlsubtype & 0xFF) == 1) {
          field->FDataType = ftBytes;
        } else {
          field->FDataType = (v.sqltype & ~1) == SQL_TEXT ? ftFixedWideChar : ftWideString;
          field->FSize = v.sqllen / CharBytes(v.sqlsubtype);
        }
        break;
      case SQL_SHORT: field->FDataType = v.sqlscale < 0 ? ftFloat : ftSmallint; break;
      case SQL_LONG: field->FDataType = v.sqlscale < 0 ? ftFloat : ftInteger; break;
      case SQL_INT64: field->FDataType = v.sqlscale < 0 ? ftFloat : ftLargeint; break;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT: field->FDataType = ftFloat; break;
      case SQL_TYPE_DATE: field->FDataType = ftDate; break;
      case SQL_TYPE_TIME: field->FDataType = ftTime; break;
      case SQL_TIMESTAMP: field->FDataType = ftDateTime; break;
      case SQL_BOOLEAN: field->FDataType = ftBoolean; break;
      case SQL_BLOB:
        if (v.sqlsubtype == 1 && FConnection->TextBlobsAsStrings) {
          field->FDataType = ftWideString;
          field->FSize = FConnection->TextBlobSize;
        } else {
          field->FDataType = v.sqlsubtype == 1 ? ftWideMemo : ftBlob;
        }
        break;
      default: field->FDataType = ftUnknown; break;
    }
    FFields.push_back(std::move(field));
  }
}

void TIBCStatement::DescribeInput() {
  const TIBCApi& api = FConnection->Api();
  XSQLDA* in = NewSqlda(FInSqlda, static_cast<int>(FParamAt.size()));
  if (api.isc_dsql_describe_bind(FStatus, &FHandle, SQLDA_VERSION1, in)) RaiseStatus();
  if (in->sqld > in->sqln) {
    in = NewSqlda(FInSqlda, in->sqld);
    if (api.isc_dsql_describe_bind(FStatus, &FHandle, SQLDA_VERSION1, in)) RaiseStatus();
  }
  // Markers the scanner did not see (ParamCheck off, or text it skipped) become
  // parameters without a name.
  while (static_cast<int>(FParamAt.size()) < in->sqld) {
    FParamAt.push_back(static_cast<int>(FParams.size()));
    FParams.push_back(std::make_unique<TIBCParam>(String()));
  }
  if (static_cast<int>(FParamAt.size()) > in->sqld)
    throw EIBCError(0, Format(u"Statement \"%s\" has %d parameters, the server found %d",
                              {Name, static_cast<int>(FParamAt.size()), static_cast<int>(in->sqld)}));
  size_t n = static_cast<size_t>(in->sqld);
  FInDescribed.assign(reinterpret_cast<const char*>(in->sqlvar), reinterpret_cast<const char*>(in->sqlvar + n));
  FInBuffer.assign(std::max<size_t>(n, 1) * kInSlot, '\0');
  FInNulls.assign(std::max<size_t>(n, 1), -1);
  FInText.assign(n, std::string());
  for (size_t i = 0; i < n; ++i) {
    XSQLVAR& v = in->sqlvar[i];
    v.sqlind = &FInNulls[i];
    v.sqldata = FInBuffer.data() + i * kInSlot;
    TIBCParam& param = *FParams[FParamAt[i]];
    if (param.FDataType == ftUnknown) {
      switch (v.sqltype & ~1) {
        case SQL_TEXT: param.FDataType = ftFixedWideChar; break;
        case SQL_VARYING: param.FDataType = ftWideString; break;
        case SQL_SHORT: param.FDataType = v.sqlscale < 0 ? ftFloat : ftSmallint; break;
        case SQL_LONG: param.FDataType = v.sqlscale < 0 ? ftFloat : ftInteger; break;
        case SQL_INT64: param.FDataType = v.sqlscale < 0 ? ftFloat : ftLargeint; break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: param.FDataType = ftFloat; break;
        case SQL_TYPE_DATE: param.FDataType = ftDate; break;
        case SQL_TYPE_TIME: param.FDataType = ftTime; break;
        case SQL_TIMESTAMP: param.FDataType = ftDateTime; break;
        case SQL_BOOLEAN: param.FDataType = ftBoolean; break;
        case SQL_BLOB: param.FDataType = v.sqlsubtype == 1 ? ftWideMemo : ftBlob; break;
        default: break;
      }
    }
  }
}

void TIBCStatement::ReadStatementType() {
  char item = isc_info_sql_stmt_type;
  char buffer[16] = {};
  if (FConnection->Api().isc_dsql_sql_info(FStatus, &FHandle, 1, &item, sizeof buffer, buffer)) RaiseStatus();
  FSQLType = stUnknown;
  if (buffer[0] == isc_info_sql_stmt_type) {
    int len = static_cast<unsigned char>(buffer[1]) | (static_cast<unsigned char>(buffer[2]) << 8);
    int value = 0;
    for (int i = 0; i < len && i < 4; ++i) value |= static_cast<unsigned char>(buffer[3 + i]) << (8 * i);
    FSQLType = static_cast<TIBCSQLType>(value);
  }
}

TIBCSQLType TIBCStatement::SQLType() {
  Prepare();
  return FSQLType;
}

void TIBCStatement::UnPrepare() noexcept {
  CloseCursor();
  if (FHandle) {
    if (FConnection && FConnection->Connected() && FConnection->Library()->Loaded()) {
      ISC_STATUS_ARRAY ignored{};
      FConnection->Api().isc_dsql_free_statement(ignored, &FHandle, DSQL_drop);
    }
    FHandle = 0;
  }
  FFields.clear();
  FOutSqlda.clear();
  FInSqlda.clear();
  FOutBuffer.clear();
  FOutNulls.clear();
  FInDescribed.clear();
  FSQLType = stUnknown;
  FExecTransaction = nullptr;
  FRowsAffected = -1;
  FRowsKnown = false;
}

ISC_QUAD TIBCStatement::WriteBlob(std::string_view bytes, TIBCTransaction& transaction) {
  const TIBCApi& api = FConnection->Api();
  isc_blob_handle blob = 0;
  ISC_QUAD id{};
  if (api.isc_create_blob2(FStatus, FConnection->HandlePtr(), transaction.HandlePtr(), &blob, &id, 0, nullptr))
    RaiseStatus();
  while (!bytes.empty()) {
    auto n = static_cast<unsigned short>(std::min<size_t>(bytes.size(), kSegmentSize));
    if (api.isc_put_segment(FStatus, &blob, n, bytes.data())) {
      ISC_STATUS_ARRAY ignored{};
      api.isc_cancel_blob(ignored, &blob);
      RaiseStatus();
    }
    bytes.remove_prefix(n);
  }
  if (api.isc_close_blob(FStatus, &blob)) RaiseStatus();
  return id;
}

// The value is sent in the type that fits it; the server converts it to the parameter's
// own type, so "12" reaches an INTEGER and a date reaches a TIMESTAMP unchanged.
void TIBCStatement::BindParam(int position, const TIBCParam& param, TIBCTransaction& transaction) {
  XSQLVAR& var = SqldaOf(FInSqlda)->sqlvar[position];
  const XSQLVAR& described = reinterpret_cast<const XSQLVAR*>(FInDescribed.data())[position];
  const int target = described.sqltype & ~1;
  char* slot = FInBuffer.data() + position * kInSlot;
  var.sqldata = slot;
  var.sqlscale = 0;
  var.sqlsubtype = 0;
  short& null = FInNulls[position];
  const Variant& value = param.FValue;
  null = 0;
  switch (value.VarType()) {
    case varEmpty:
    case varNull:
      null = -1;
      var.sqltype = static_cast<short>(described.sqltype | 1);
      var.sqlscale = described.sqlscale;
      var.sqlsubtype = described.sqlsubtype;
      var.sqllen = described.sqllen;
      if (target == SQL_TEXT || target == SQL_VARYING) {  // a buffer of the described size
        FInText[position].assign(static_cast<size_t>(described.sqllen) + 2, '\0');
        var.sqldata = FInText[position].data();
      }
      return;
    case varBoolean: {
      bool b = value.AsBoolean();
      if (target == SQL_BOOLEAN) {
        var.sqltype = SQL_BOOLEAN | 1;
        var.sqllen = 1;
        *slot = b ? 1 : 0;
      } else {
        int16_t x = b ? 1 : 0;
        var.sqltype = SQL_SHORT | 1;
        var.sqllen = 2;
        std::memcpy(slot, &x, 2);
      }
      return;
    }
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord: {
      int32_t x = value.AsInteger();
      var.sqltype = SQL_LONG | 1;
      var.sqllen = 4;
      std::memcpy(slot, &x, 4);
      return;
    }
    case varLongWord:
    case varInt64:
    case varUInt64: {
      int64_t x = value.AsInt64();
      var.sqltype = SQL_INT64 | 1;
      var.sqllen = 8;
      std::memcpy(slot, &x, 8);
      return;
    }
    case varCurrency: {
      int64_t x = value.AsCurrency().Scaled;
      var.sqltype = SQL_INT64 | 1;
      var.sqlscale = -4;
      var.sqllen = 8;
      std::memcpy(slot, &x, 8);
      return;
    }
    case varSingle:
    case varDouble: {
      double x = value.AsDouble();
      var.sqltype = SQL_DOUBLE | 1;
      var.sqllen = 8;
      std::memcpy(slot, &x, 8);
      return;
    }
    case varDate: {
      ISC_TIMESTAMP ts;
      ToIscTimestamp(value.AsDateTime(), ts.timestamp_date, ts.timestamp_time);
      if (target == SQL_TYPE_DATE) {
        var.sqltype = SQL_TYPE_DATE | 1;
        var.sqllen = 4;
        std::memcpy(slot, &ts.timestamp_date, 4);
      } else if (target == SQL_TYPE_TIME) {
        var.sqltype = SQL_TYPE_TIME | 1;
        var.sqllen = 4;
        std::memcpy(slot, &ts.timestamp_time, 4);
      } else {
        var.sqltype = SQL_TIMESTAMP | 1;
        var.sqllen = sizeof ts;
        std::memcpy(slot, &ts, sizeof ts);
      }
      return;
    }
    case varUString:
    case varBytes: {
      std::string& text = FInText[position];
      const bool bytes = value.VarType() == varBytes;
      if (bytes) {
        const auto& b = value.AsBytes();
        text.assign(b.begin(), b.end());
      } else {
        FConnection->Codec().Encode(value.AsString(), text);
      }
      // The character set the bytes are in, which the server converts from: a raw value's
      // own (a binary blob's bytes are OCTETS), encoded text the connection's as the server
      // describes the parameter, a byte array OCTETS (NONE as a blob).
      int charset = 0;
      switch (param.FRaw) {
        case TIBCParam::rvText:
          charset = param.FRawCharset;
          break;
        case TIBCParam::rvBlob:
          charset = param.FRawSubType == 1 ? param.FRawCharset : 1;
          break;
        case TIBCParam::rvNone:
          if (bytes)
            charset = target == SQL_BLOB ? 0 : 1;
          else if (target == SQL_BLOB)
            charset = described.sqlscale;
          else if (target == SQL_TEXT || target == SQL_VARYING)
            charset = described.sqlsubtype;
          break;
      }
      if (target == SQL_BLOB) {
        ISC_QUAD id = WriteBlob(text, transaction);
        var.sqltype = SQL_BLOB | 1;
        var.sqlsubtype = param.FRaw == TIBCParam::rvBlob ? static_cast<short>(param.FRawSubType) : described.sqlsubtype;
        if (var.sqlsubtype == 1) var.sqlscale = static_cast<short>(charset);
        var.sqllen = sizeof id;
        std::memcpy(slot, &id, sizeof id);
        return;
      }
      if (text.size() > 32767)
        throw EIBCError(0, Format(u"Parameter '%s': the value is longer than 32767 bytes", {param.FName}));
      var.sqltype = SQL_TEXT | 1;
      var.sqllen = static_cast<short>(text.size());
      var.sqlsubtype = static_cast<short>(charset);
      var.sqldata = text.data();
      return;
    }
    default:
      throw EIBCError(0, Format(u"Parameter '%s': a value of type %s cannot be sent",
                                {param.FName, VarTypeAsText(value.VarType())}));
  }
}

void TIBCStatement::BindParams(TIBCTransaction& transaction) {
  for (size_t i = 0; i < FParamAt.size(); ++i)
    BindParam(static_cast<int>(i), *FParams[FParamAt[i]], transaction);
}

void TIBCStatement::ExecuteStatement() {
  TIBCConnection& connection = CheckConnection();
  Prepare();
  CloseCursor();
  TIBCTransaction& transaction = UsedTransaction();
  const bool startedHere = !transaction.Active();
  transaction.EnsureActive();
  try {
    BindParams(transaction);
    const TIBCApi& api = connection.Api();
    XSQLDA* in = FParamAt.empty() ? nullptr : SqldaOf(FInSqlda);
    FRowsKnown = false;
    FRowsAffected = -1;
    FExecTransaction = &transaction;
    if (IsSelect()) {
      ClearRow();
      if (api.isc_dsql_execute(FStatus, transaction.HandlePtr(), &FHandle, SQLDA_VERSION1, in)) RaiseStatus();
      FCursorTransaction = &transaction;
      transaction.AddStatement(this);
    } else if (FSQLType == stExecProcedure && FieldCount() > 0) {
      if (api.isc_dsql_execute2(FStatus, transaction.HandlePtr(), &FHandle, SQLDA_VERSION1, in, SqldaOf(FOutSqlda)))
        RaiseStatus();
      ++FRowNumber;
    } else {
      if (api.isc_dsql_execute(FStatus, transaction.HandlePtr(), &FHandle, SQLDA_VERSION1, in)) RaiseStatus();
    }
  } catch (...) {
    // A transaction this statement opened for itself does not outlive the failure.
    if (startedHere && AutoCommit && transaction.Active() && !transaction.HasOpenCursors()) {
      try {
        transaction.Rollback();
      } catch (...) {
      }
    }
    throw;
  }
}

bool TIBCStatement::FetchNext() {
  if (!FCursorTransaction) return false;
  ISC_STATUS rc = FConnection->Api().isc_dsql_fetch(FStatus, &FHandle, SQLDA_VERSION1, SqldaOf(FOutSqlda));
  if (rc == 0) {
    ++FRowNumber;
    return true;
  }
  if (rc == 100) {
    CloseCursor();
    return false;
  }
  RaiseStatus();
}

void TIBCStatement::CloseCursor() noexcept {
  if (!FCursorTransaction) return;
  TIBCTransaction* transaction = FCursorTransaction;
  FCursorTransaction = nullptr;
  transaction->RemoveStatement(this);
  if (FHandle && transaction->Active() && FConnection && FConnection->Connected()) {
    ISC_STATUS_ARRAY ignored{};
    FConnection->Api().isc_dsql_free_statement(ignored, &FHandle, DSQL_close);
  }
}

void TIBCStatement::ReadRowsAffected() {
  FRowsKnown = true;
  FRowsAffected = -1;
  if (!FHandle || !FConnection || !FConnection->Connected()) return;
  char item = isc_info_sql_records;
  char buffer[64] = {};
  if (FConnection->Api().isc_dsql_sql_info(FStatus, &FHandle, 1, &item, sizeof buffer, buffer)) RaiseStatus();
  if (buffer[0] != isc_info_sql_records) return;
  int64_t total = 0;
  size_t i = 3;
  while (i < sizeof buffer && static_cast<unsigned char>(buffer[i]) != isc_info_end) {
    char tag = buffer[i];
    if (i + 3 > sizeof buffer) break;
    int len = static_cast<unsigned char>(buffer[i + 1]) | (static_cast<unsigned char>(buffer[i + 2]) << 8);
    if (i + 3 + static_cast<size_t>(len) > sizeof buffer) break;
    int64_t value = 0;
    for (int k = 0; k < len && k < 8; ++k) value |= static_cast<int64_t>(static_cast<unsigned char>(buffer[i + 3 + k])) << (8 * k);
    if (tag == isc_info_req_insert_count || tag == isc_info_req_update_count || tag == isc_info_req_delete_count ||
        (tag == isc_info_req_select_count && IsSelect()))
      total += value;
    i += 3 + static_cast<size_t>(len);
  }
  FRowsAffected = total;
}

int64_t TIBCStatement::RowsAffected() {
  if (!FRowsKnown && FExecTransaction) ReadRowsAffected();
  return FRowsAffected;
}

void TIBCStatement::AutoCommitAfterExecute() {
  if (!AutoCommit || IsSelect()) return;
  TIBCTransaction& transaction = UsedTransaction();
  if (!transaction.Active() || transaction.StartedExplicitly()) return;
  if (!FRowsKnown) ReadRowsAffected();  // the counts go with the commit
  if (transaction.HasOpenCursors())
    transaction.CommitRetaining();
  else
    transaction.Commit();
}

void TIBCStatement::ConnectionClosing(bool serverReachable) noexcept {
  if (FCursorTransaction) {
    FCursorTransaction->RemoveStatement(this);
    FCursorTransaction = nullptr;
  }
  if (FHandle && serverReachable && FConnection->Library() && FConnection->Library()->Loaded()) {
    ISC_STATUS_ARRAY ignored{};
    FConnection->Api().isc_dsql_free_statement(ignored, &FHandle, DSQL_drop);
  }
  FHandle = 0;
  UnPrepare();
  Deactivated();
}

void TIBCStatement::ConnectionDestroyed() noexcept {
  FHandle = 0;
  UnPrepare();
  Deactivated();
  FConnection = nullptr;
}

void TIBCStatement::TransactionEnded(TIBCTransaction* transaction) noexcept {
  if (FCursorTransaction == transaction) {
    FCursorTransaction = nullptr;
    transaction->RemoveStatement(this);
    // The server closed the cursor with the transaction; let the client forget it too.
    if (FHandle && FConnection && FConnection->Connected()) {
      ISC_STATUS_ARRAY ignored{};
      FConnection->Api().isc_dsql_free_statement(ignored, &FHandle, DSQL_close);
    }
    Deactivated();
  }
  if (FExecTransaction == transaction) FExecTransaction = nullptr;
}

void TIBCStatement::TransactionDestroyed(TIBCTransaction* transaction) noexcept {
  TransactionEnded(transaction);
  if (FTransaction == transaction) FTransaction = nullptr;
}

// ---------------------------------------------------------------- TIBCQuery

void TIBCQuery::Open() {
  if (FActive) return;
  Prepare();
  if (FieldCount() == 0) throw EIBCError(0, Format(u"Query \"%s\" does not return rows", {Name}));
  TOnFailure close([this] { Close(); });
  ExecuteStatement();
  FActive = true;
  FRecordCount = 0;
  FEof = IsSelect() ? !FetchNext() : false;
  if (!FEof) FRecordCount = 1;
}

void TIBCQuery::Close() noexcept {
  CloseCursor();
  FActive = false;
  FEof = true;
}

void TIBCQuery::Next() {
  if (!FActive) throw EIBCError(0, Format(u"Query \"%s\" is not open", {Name}));
  if (FEof) return;
  {
    TOnFailure close([this] { Close(); });
    FEof = !FetchNext();
  }
  if (!FEof) ++FRecordCount;
}

void TIBCQuery::ExecSQL() {
  Close();
  Prepare();
  if (FieldCount() > 0) {
    Open();
    return;
  }
  ExecuteStatement();
  AutoCommitAfterExecute();
}

// ---------------------------------------------------------------- TIBCSQL

void TIBCSQL::Execute() {
  Prepare();
  ExecuteStatement();
  if (IsSelect()) {
    bool row = FetchNext();
    CloseCursor();
    if (!row) ClearRow();
    return;
  }
  AutoCommitAfterExecute();
}
