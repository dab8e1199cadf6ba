// Connection texts as the client library reads them: "host[/port]:path" and
// "[ipv6-address][/port]:path". A local path, a drive-letter path ("C:\db.fdb"), a
// "\\server\share\..." name and an alias carry no host.
#pragma once

#include "rtl/ustring.h"

// The port the client library takes when a text names none.
inline constexpr const char16_t* kIBCDefaultPort = u"3050";

struct TIBCDatabaseLocation {
  String Server;  // empty: the local server (or the text names none)
  String Port;    // empty: the default
  String Path;    // the database as that server sees it
};

// Splits a connection text; without a host in front, Path is the whole text.
TIBCDatabaseLocation ParseConnectionString(const String& AText);
// Where a component's settings point: Server and Port when Server is set, else the host in
// front of the database text (the port setting kept when the text names no host).
TIBCDatabaseLocation ResolveDatabaseLocation(const String& AServer, const String& APort, const String& ADatabase);
// "server[/port]": the default port left out, an IPv6 address in brackets, a port without
// a server on localhost.
String FormatServerAddress(const String& AServer, const String& APort);
// "server[/port]:target"; without a server, the target alone.
String FormatConnectionString(const String& AServer, const String& APort, const String& ATarget);
