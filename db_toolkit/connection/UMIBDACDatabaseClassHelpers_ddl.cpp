// Connection operations that change the database: domains, columns, generators, indices,
// roles, descriptions, trigger states, privileges, and users of the server.
#include <memory>

#include "dataaccess/ibc_connection_string.h"
#include "db_toolkit/connection/UMIBDACDatabaseClassHelpers.h"

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A name the server accepts bare: a letter, then letters, digits, "_" and "$".
bool IsRegularIdentifier(StringView s) {
  if (s.empty() || !IsAsciiLetter(s[0])) return false;
  for (char16_t c : s)
    if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'_' && c != u'$') return false;
  return true;
}

// "..." with every inner quote doubled.
bool IsDelimitedIdentifier(StringView s) {
  if (s.size() < 2 || s.front() != u'"' || s.back() != u'"') return false;
  StringView inner = s.substr(1, s.size() - 2);
  if (inner.empty()) return false;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != u'"') continue;
    if (i + 1 >= inner.size() || inner[i + 1] != u'"') return false;
    ++i;
  }
  return true;
}

// A list of column names separated by commas (outside quoted names), each made safe.
String SqlIdentifierList(const String& columns) {
  std::vector<String> names;
  String current;
  bool quoted = false;
  for (char16_t c : columns) {
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      names.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  names.push_back(current);
  String result;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += u",";
    result += SqlIdentifier(names[i]);
  }
  return result;
}

// The grantee: PUBLIC stays the keyword, every other name is an identifier.
String GranteeName(const String& userName) {
  return SameText(Trim(userName), u"PUBLIC") ? String(u"PUBLIC") : SqlIdentifier(userName);
}

// User codes 0 and 8 are plain users; the others name the kind of grantee.
String UserKeyword(TFBDBObjectType userType) {
  return userType == fbotTable || userType == fbotUser ? String() : ObjectTypeKeyword(userType);
}

// The server knows no "on VIEW": views take their privileges as relations, and so do
// columns (code 9, granted on the table).
String GrantObjectKeyword(TFBDBObjectType objectType) {
  return objectType == fbotTable || objectType == fbotColumn || objectType == fbotView
             ? String()
             : ObjectTypeKeyword(objectType);
}

// Privileges on views and columns are stored with the object type of a relation.
TFBDBObjectType StoredObjectType(TFBDBObjectType objectType) {
  return objectType == fbotView || objectType == fbotColumn ? fbotTable : objectType;
}

// "'text'" for a description, or null that clears it.
String DescriptionValue(const String& description) {
  const String text = Trim(description);
  return text.empty() ? String(u"null") : Format(u"'%s'", {EscapeSqlLiteral(text)});
}

const char16_t* DescriptionKeyword(TFBDBObjectType type) {
  switch (type) {
    case fbotTable: return u"TABLE";
    case fbotView: return u"VIEW";
    case fbotTrigger: return u"TRIGGER";
    case fbotProcedure: return u"PROCEDURE";
    case fbotExpressionIndex:
    case fbotIndex: return u"INDEX";
    case fbotException: return u"EXCEPTION";
    case fbotColumn: return u"COLUMN";
    case fbotRole: return u"ROLE";
    default: return nullptr;
  }
}

// Servers before 2.0 keep descriptions only in the system tables.
const char16_t* DescriptionUpdate(TFBDBObjectType type) {
  switch (type) {
    case fbotTable:
    case fbotView: return u"update RDB$RELATIONS set RDB$DESCRIPTION = %s where RDB$RELATION_NAME = '%s'";
    case fbotTrigger: return u"update RDB$TRIGGERS set RDB$DESCRIPTION = %s where RDB$TRIGGER_NAME = '%s'";
    case fbotProcedure: return u"update RDB$PROCEDURES set RDB$DESCRIPTION = %s where RDB$PROCEDURE_NAME = '%s'";
    case fbotExpressionIndex:
    case fbotIndex: return u"update RDB$INDICES set RDB$DESCRIPTION = %s where RDB$INDEX_NAME = '%s'";
    case fbotException: return u"update RDB$EXCEPTIONS set RDB$DESCRIPTION = %s where RDB$EXCEPTION_NAME = '%s'";
    case fbotColumn:
      return u"update RDB$RELATION_FIELDS set RDB$DESCRIPTION = %s where RDB$RELATION_NAME = '%s' and       "
             u"RDB$FIELD_NAME = '%s'";
    case fbotRole: return u"update RDB$ROLES set RDB$DESCRIPTION = %s where RDB$ROLE_NAME = '%s'";
    default: return nullptr;
  }
}

// "alter trigger NAME ACTIVE|INACTIVE"; the name is already in its statement form.
void AlterTriggerState(TIBCConnection& connection, const String& triggerName, const String& sqlName, bool active,
                       const TMDBReportProc& report, TIBCTransaction* transaction) {
  if (report)
    report(Format(active ? u"Aktivuji trigger \"%s\"" : u"Deaktivuji trigger \"%s\"", {triggerName}));
  ExecStatement(connection,
                Format(u"alter trigger %s %s", {sqlName, String(active ? u"ACTIVE" : u"INACTIVE")}), transaction);
}

int SetTriggersActive(TIBCConnection& connection, bool active, bool includeDatabaseTriggers,
                      const TMDBStringArray& ignore, const TMDBReportProc& report, TIBCTransaction* transaction) {
  TStringList names;
  GetTriggerNames(connection, names, includeDatabaseTriggers, false, ignore, transaction);
  // The names come from the server as stored: quoted exactly, so that mixed-case names
  // are found too.
  for (int i = 0; i < names.Count(); ++i)
    AlterTriggerState(connection, names[i], QuoteIdentifier(names[i]), active, report, transaction);
  return names.Count();
}

// A security service attached with the connection's settings, or with the administrator's
// login when both name and password are given.
std::unique_ptr<TIBCSecurityService> AttachSecurityService(const TIBCConnection& connection,
                                                           const String& adminName, const String& adminPassword) {
  auto service = std::make_unique<TIBCSecurityService>(u"IBCSecurityService");
  service->ClientLibrary = connection.ClientLibrary;
  service->Protocol = connection.Protocol;
  // Our connections may carry the server in the database text: "host[/port]:path".
  const TIBCDatabaseLocation location =
      ResolveDatabaseLocation(connection.Server, connection.Port, connection.Database);
  service->Server = location.Server;
  service->Port = location.Port;
  service->Username = connection.Username;
  service->Password = connection.Password;
  service->LoginPrompt = false;
  if (!adminName.empty() && !adminPassword.empty()) {
    service->Username = adminName;
    service->Password = adminPassword;
  }
  service->Attach();
  return service;
}

void SetDBAdminRole(TIBCConnection& connection, const TMDBServerUser& user) {
  if (!connection.Connected() || GetServerVersion(connection) < TFBDBVersion::FromString(u"2.5")) return;
  // The security service stores user names in upper case; the grant names the user as
  // stored (its statement quotes the name exactly).
  if (user.DBAdmin)
    GrantRole(connection, UpperCase(Trim(user.UserName)), u"RDB$ADMIN");
  else
    RevokeRole(connection, user.UserName, u"RDB$ADMIN");
}

void StoreServerUser(TIBCConnection& connection, const TMDBServerUser& user, const String& password,
                     const String& adminName, const String& adminPassword, bool add) {
  {
    std::unique_ptr<TIBCSecurityService> service = AttachSecurityService(connection, adminName, adminPassword);
    service->UserInfo = TIBCUserInfo();
    service->UserInfo.UserName = user.UserName;
    service->UserInfo.Password = password;
    service->UserInfo.FirstName = user.FirstName;
    service->UserInfo.MiddleName = user.MiddleName;
    service->UserInfo.LastName = user.LastName;
    if (add)
      service->AddUser();
    else
      service->ModifyUser();
  }
  SetDBAdminRole(connection, user);
}

}  // namespace

// ---------------------------------------------------------------- identifiers

String QuoteIdentifier(const String& name) { return u"\"" + StringReplace(name, u"\"", u"\"\"") + u"\""; }

String SqlIdentifier(const String& name) {
  const String text = Trim(name);
  if (IsDelimitedIdentifier(text)) return text;
  if (IsRegularIdentifier(text)) return QuoteIdentifier(UpperCase(text));
  return QuoteIdentifier(text);
}

String StoredIdentifier(const String& name) {
  const String text = Trim(name);
  if (IsDelimitedIdentifier(text)) return StringReplace(StringView(text).substr(1, text.size() - 2), u"\"\"", u"\"");
  if (IsRegularIdentifier(text)) return UpperCase(text);
  return text;
}

String ObjectTypeKeyword(TFBDBObjectType objectType) {
  switch (objectType) {
    case fbotView: return u"VIEW";
    case fbotTrigger: return u"TRIGGER";
    case fbotProcedure: return u"PROCEDURE";
    case fbotRole: return u"ROLE";
    default:
      throw EMIBDACClassHelperError(
          Format(U("Neznámý typ databázového objektu %d"), {static_cast<int>(objectType)}));
  }
}

// ---------------------------------------------------------------- structure

void CreateDomain(TIBCConnection& connection, const String& domainName, const String& dataType,
                  const String& description, TIBCTransaction* transaction) {
  ExecStatement(connection, Format(u"create Domain %s as %s", {QuoteIdentifier(domainName), dataType}), transaction);
  const String text = Trim(description);
  if (text.empty()) return;
  if (IsFirebird20OrLater(connection))
    ExecStatement(connection,
                  Format(u"comment on domain %0:s is '%1:s'", {QuoteIdentifier(domainName), EscapeSqlLiteral(text)}),
                  transaction);
  else
    ExecStatement(connection,
                  Format(u"update RDB$FIELDS set RDB$DESCRIPTION = '%1:s' where RDB$FIELD_NAME = '%0:s'",
                         {EscapeSqlLiteral(domainName), EscapeSqlLiteral(text)}),
                  transaction);
}

void DropDomain(TIBCConnection& connection, const String& domainName, TIBCTransaction* transaction) {
  ExecStatement(connection, Format(u"drop domain %s", {QuoteIdentifier(domainName)}), transaction);
}

void AddField(TIBCConnection& connection, const String& table, const String& field, const String& dataType,
              const String& description, int position, TIBCTransaction* transaction) {
  ExecStatement(connection,
                Format(u"alter table %s add %s %s", {QuoteIdentifier(table), QuoteIdentifier(field), dataType}),
                transaction);
  ExecStatement(connection,
                Format(u"alter table %s alter %s position %d", {QuoteIdentifier(table), QuoteIdentifier(field), position}),
                transaction);
  if (!Trim(description).empty())
    SetObjectDescription(connection, MakeQualifiedName(table, field), description, fbotColumn, transaction);
}

void DropField(TIBCConnection& connection, const String& table, const String& field, TIBCTransaction* transaction) {
  ExecStatement(connection, Format(u"alter table %s drop %s", {QuoteIdentifier(table), QuoteIdentifier(field)}),
                transaction);
}

void AlterComputedField(TIBCConnection& connection, const String& table, const String& field, const String& newSource,
                        TIBCTransaction* transaction) {
  String description, source;
  int position = 0;
  if (!GetFieldInfo(connection, table, field, description, source, position, transaction))
    RaiseHelperErrorFmt(connection, U("Atribut \"%s\".\"%s\" není typu computed"), {table, field});
  if (IsFirebird25OrLater(connection)) {
    ExecStatement(connection,
                  Format(u"alter table %s alter %s %s", {SqlIdentifier(table), SqlIdentifier(field), newSource}),
                  transaction);
    return;
  }
  // Older servers cannot alter a computed column: it goes and comes back at its place.
  ExecStatement(connection, Format(u"alter table %s drop %s", {SqlIdentifier(table), SqlIdentifier(field)}),
                transaction);
  AddField(connection, table, field, newSource, description, position, transaction);
}

void CreateGenerator(TIBCConnection& connection, const String& generatorName, int64_t startValue,
                     const String& description, TIBCTransaction* transaction) {
  ExecStatement(connection, Format(u"create generator %s", {SqlIdentifier(generatorName)}), transaction);
  SetGenerator(connection, generatorName, startValue, transaction);
  const String text = Trim(description);
  if (text.empty()) return;
  if (IsFirebird20OrLater(connection))
    ExecStatement(connection,
                  Format(u"comment on GENERATOR %s is '%s'", {SqlIdentifier(generatorName), EscapeSqlLiteral(text)}),
                  transaction);
  else
    ExecStatement(connection,
                  Format(u"update RDB$GENERATORS set RDB$DESCRIPTION = '%s' where RDB$GENERATOR_NAME = '%s'",
                         {EscapeSqlLiteral(text), EscapeSqlLiteral(generatorName)}),
                  transaction);
}

void SetGenerator(TIBCConnection& connection, const String& generatorName, int64_t value,
                  TIBCTransaction* transaction) {
  ExecStatement(connection,
                Format(u"set generator %s to %d", {SqlIdentifier(generatorName), static_cast<long long>(value)}),
                transaction);
}

void CreateIndex(TIBCConnection& connection, const String& indexName, const String& table, const String& columns,
                 const String& description, bool unique, bool descending, TIBCTransaction* transaction) {
  // An omitted keyword leaves its place empty between the blanks.
  const String sql = Format(u"create %s %s index %s on %s (%s)",
                            {String(unique ? u"UNIQUE" : u""), String(descending ? u"DESCENDING" : u""),
                             SqlIdentifier(indexName), SqlIdentifier(table), SqlIdentifierList(columns)});
  ExecStatement(connection, sql, transaction);
  // The description names the index exactly: as the statement above stored it.
  if (!Trim(description).empty())
    SetObjectDescription(connection, StoredIdentifier(indexName), description, fbotIndex, transaction);
}

void CreateRole(TIBCConnection& connection, const String& roleName, const String& description,
                TIBCTransaction* transaction) {
  ExecStatement(connection, Format(u"Create Role %s", {QuoteIdentifier(roleName)}), transaction);
  if (!Trim(description).empty()) SetObjectDescription(connection, roleName, description, fbotRole, transaction);
}

void SetObjectDescription(TIBCConnection& connection, const String& objectName, const String& description,
                          TFBDBObjectType objectType, TIBCTransaction* transaction) {
  const String name = Trim(objectName);
  const String value = DescriptionValue(description);
  const char16_t* keyword = DescriptionKeyword(objectType);
  if (!keyword) RaiseHelperErrorFmt(connection, U("Neznámý typ databázového objektu %d"), {static_cast<int>(objectType)});
  String table, field;
  if (objectType == fbotColumn) SplitQualifiedName(name, table, field, true);
  if (IsFirebird20OrLater(connection)) {
    const String target = objectType == fbotColumn ? QuoteIdentifier(table) + u"." + QuoteIdentifier(field)
                                                   : QuoteIdentifier(name);
    ExecStatement(connection, Format(u"comment on %s %s is %s", {String(keyword), target, value}), transaction);
    return;
  }
  const char16_t* update = DescriptionUpdate(objectType);
  const String sql = objectType == fbotColumn
                         ? Format(update, {value, EscapeSqlLiteral(table), EscapeSqlLiteral(field)})
                         : Format(update, {value, EscapeSqlLiteral(name)});
  ExecStatement(connection, sql, transaction);
}

// ---------------------------------------------------------------- triggers

void SetTriggerActive(TIBCConnection& connection, const String& triggerName, bool active,
                      const TMDBReportProc& report, TIBCTransaction* transaction) {
  AlterTriggerState(connection, triggerName, SqlIdentifier(triggerName), active, report, transaction);
}

int ActivateTriggers(TIBCConnection& connection, bool includeDatabaseTriggers, const TMDBStringArray& ignore,
                     const TMDBReportProc& report, TIBCTransaction* transaction) {
  return SetTriggersActive(connection, true, includeDatabaseTriggers, ignore, report, transaction);
}

int DeactivateTriggers(TIBCConnection& connection, bool includeDatabaseTriggers, const TMDBStringArray& ignore,
                       const TMDBReportProc& report, TIBCTransaction* transaction) {
  return SetTriggersActive(connection, false, includeDatabaseTriggers, ignore, report, transaction);
}

// ---------------------------------------------------------------- privileges

TFBDBPrivileges GetPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                              TFBDBObjectType userType, TFBDBObjectType objectType, TIBCTransaction* transaction) {
  TFBDBPrivileges result;
  CheckConnected(connection);
  CheckObjectExists(connection, objectType, objectName, transaction);
  String object = objectName, field;
  if (objectType == fbotColumn) SplitQualifiedName(objectName, object, field, true);
  TStringList letters;
  QueryStrings(connection, letters,
               u"select Trim(RDB$PRIVILEGE) as RDB_PRIVILEGE from RDB$USER_PRIVILEGES where RDB$USER = :P_USERNAME "
               u"and RDB$RELATION_NAME = :P_OBJECTNAME and       RDB$USER_TYPE = :P_USERTYPE and RDB$OBJECT_TYPE = "
               u":P_OBJECTTYPE and       RDB$FIELD_NAME is not distinct from :P_FIELDNAME group by RDB_PRIVILEGE",
               transaction,
               {Variant(userName), Variant(object), Variant(static_cast<int>(userType)),
                Variant(static_cast<int>(StoredObjectType(objectType))),
                field.empty() ? Variant::Null() : Variant(field)});
  for (int i = 0; i < letters.Count(); ++i) {
    const String& letter = letters[i];
    if (letter == u"S") result.Include(fbpSelect);
    else if (letter == u"I") result.Include(fbpInsert);
    else if (letter == u"U") result.Include(fbpUpdate);
    else if (letter == u"D") result.Include(fbpDelete);
    else if (letter == u"X") result.Include(fbpExecute);
    else if (letter == u"R") result.Include(fbpReferences);
    else if (letter == u"M") result.Include(fbpGrant);
  }
  return result;
}

TFBDBPrivileges GrantPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                                TFBDBObjectType userType, TFBDBObjectType objectType, TFBDBPrivileges privileges,
                                TIBCTransaction* transaction) {
  if (!privileges.IsEmpty()) {
    const String objectKeyword = GrantObjectKeyword(objectType);
    const String userKeyword = UserKeyword(userType);
    String object = objectName;
    String privilegeText = privileges.ToString();
    if (objectType == fbotColumn) {
      String field;
      SplitQualifiedName(objectName, object, field, true);
      privilegeText += u" ( " + SqlIdentifier(field) + u" ) ";
    }
    ExecStatement(connection,
                  Format(u"grant %s on %s %s to %s %s",
                         {privilegeText, objectKeyword, SqlIdentifier(object), userKeyword, GranteeName(userName)}),
                  transaction);
  }
  // Read back under the names the grant stored (bare names fold to upper case).
  String storedObject = StoredIdentifier(objectName);
  if (objectType == fbotColumn) {
    String table, field;
    SplitQualifiedName(objectName, table, field, true);
    storedObject = MakeQualifiedName(StoredIdentifier(table), StoredIdentifier(field));
  }
  const String storedUser = SameText(Trim(userName), u"PUBLIC") ? String(u"PUBLIC") : StoredIdentifier(userName);
  return GetPrivileges(connection, storedUser, storedObject, userType, objectType, transaction);
}

void RevokeAllPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                         TFBDBObjectType userType, TFBDBObjectType objectType, TIBCTransaction* transaction) {
  String objectKeyword;
  String word = u"all";
  if (objectType == fbotProcedure) {
    objectKeyword = u"PROCEDURE";
    word = u"execute";
  } else if (objectType != fbotTable) {
    // Checked for every other code, although views take no keyword on the server.
    objectKeyword = ObjectTypeKeyword(objectType);
    if (objectType == fbotView) objectKeyword.clear();
  }
  const String userKeyword = UserKeyword(userType);
  ExecStatement(connection,
                Format(u"revoke %s on %s %s from %s %s",
                       {word, objectKeyword, SqlIdentifier(objectName), userKeyword, GranteeName(userName)}),
                transaction);
}

void SetPrivileges(TIBCConnection& connection, const String& userName, const String& objectName,
                   TFBDBObjectType userType, TFBDBObjectType objectType, TFBDBPrivileges privileges,
                   TIBCTransaction* transaction) {
  // Codes without a keyword fail before anything runs.
  if (objectType != fbotTable) ObjectTypeKeyword(objectType);
  UserKeyword(userType);
  RevokeAllPrivileges(connection, userName, objectName, userType, objectType, transaction);
  GrantPrivileges(connection, userName, objectName, userType, objectType, privileges, transaction);
}

void GrantRole(TIBCConnection& connection, const String& userName, const String& roleName,
               TIBCTransaction* transaction) {
  ExecStatement(connection, Format(u"grant %s to %s", {QuoteIdentifier(roleName), QuoteIdentifier(userName)}),
                transaction);
}

void RevokeRole(TIBCConnection& connection, const String& userName, const String& roleName,
                TIBCTransaction* transaction) {
  ExecStatement(connection, Format(u"revoke %s from %s", {SqlIdentifier(roleName), SqlIdentifier(userName)}),
                transaction);
}

// ---------------------------------------------------------------- server users

void AddServerUser(TIBCConnection& connection, const TMDBServerUser& user, const String& password,
                   const String& adminName, const String& adminPassword) {
  StoreServerUser(connection, user, password, adminName, adminPassword, true);
}

void ModifyServerUser(TIBCConnection& connection, const TMDBServerUser& user, const String& password,
                      const String& adminName, const String& adminPassword) {
  StoreServerUser(connection, user, password, adminName, adminPassword, false);
}

bool ServerUserExists(TIBCConnection& connection, const TMDBServerUser& user, const String& adminName,
                      const String& adminPassword) {
  std::unique_ptr<TIBCSecurityService> service = AttachSecurityService(connection, adminName, adminPassword);
  // The service stores every user name in upper case, whatever case it was given in.
  for (const TIBCUserInfo& listed : service->DisplayUsers())
    if (SameText(listed.UserName, user.UserName)) return true;
  return false;
}
