// Parsing and formatting of connection texts, for connections and service attachments.
#include "dataaccess/ibc_connection_string.h"

namespace {

// "host" or "host/port" (one slash at most) of a text "host[/port]:path".
bool SplitHostAndPort(const String& hostAndPort, TIBCDatabaseLocation& location) {
  const size_t slash = hostAndPort.find(u'/');
  if (slash != String::npos && hostAndPort.find(u'/', slash + 1) != String::npos) return false;
  location.Server = hostAndPort.substr(0, slash);
  location.Port = slash == String::npos ? String() : hostAndPort.substr(slash + 1);
  return !location.Server.empty();
}

}  // namespace

TIBCDatabaseLocation ParseConnectionString(const String& AText) {
  const TIBCDatabaseLocation local{String(), String(), AText};
  TIBCDatabaseLocation location;
  if (!AText.empty() && AText[0] == u'[') {
    // "[address]", then "/port" or nothing, then ":path".
    const size_t close = AText.find(u']');
    if (close == String::npos || close < 2) return local;
    const size_t colon = AText.find(u':', close);
    if (colon == String::npos) return local;
    const String port = AText.substr(close + 1, colon - close - 1);
    if (!port.empty() && (port[0] != u'/' || port.find(u'/', 1) != String::npos)) return local;
    location.Server = AText.substr(0, close + 1);
    location.Port = port.empty() ? String() : port.substr(1);
    location.Path = AText.substr(colon + 1);
    return location;
  }
  const size_t colon = AText.find(u':');
  if (colon == String::npos || colon < 2) return local;  // a path, an alias or a drive
  const String host = AText.substr(0, colon);
  if (host.find(u'\\') != String::npos || host[0] == u'/' || host[0] == u'.') return local;
  if (!SplitHostAndPort(host, location)) return local;
  location.Path = AText.substr(colon + 1);
  return location;
}

TIBCDatabaseLocation ResolveDatabaseLocation(const String& AServer, const String& APort, const String& ADatabase) {
  if (!AServer.empty()) return {AServer, APort, ADatabase};
  TIBCDatabaseLocation location = ParseConnectionString(ADatabase);
  if (location.Server.empty()) location.Port = APort;
  return location;
}

String FormatServerAddress(const String& AServer, const String& APort) {
  const bool otherPort = !APort.empty() && APort != kIBCDefaultPort;
  String address = AServer.empty() && otherPort ? String(u"localhost") : AServer;
  if (address.find(u':') != String::npos && address[0] != u'[') address = u"[" + address + u"]";
  if (otherPort) address += u"/" + APort;
  return address;
}

String FormatConnectionString(const String& AServer, const String& APort, const String& ATarget) {
  if (AServer.empty()) return ATarget;
  return FormatServerAddress(AServer, APort) + u":" + ATarget;
}
