// Name tables of the server kinds and the process-wide kind selector.
#include "server_control/FB_Consts.h"

#include <atomic>

namespace {

std::atomic<uint8_t> ServerKind{0};

const char16_t* const InterBaseNames[6] = {
    u"ibserver.exe", u"ibguard.exe", u"IB_Server", u"IB_Guard",
    u"InterBaseServer", u"InterBaseGuardian"};

const char16_t* const FirebirdNames[6] = {
    u"fbserver.exe", u"fbguard.exe", u"FB_Server", u"FB_Guard",
    u"FirebirdServerDefaultInstance", u"FirebirdGuardianDefaultInstance"};

}  // namespace

uint8_t GetServerKind() { return ServerKind.load(); }

void SetServerKind(uint8_t kind) { ServerKind.store(kind); }

String ServerKindName(TFBNameIndex index) {
  if (index > fbnGuardService) return String();
  switch (ServerKind.load()) {
    case 1: return InterBaseNames[index];
    case 2:
    case 3: return FirebirdNames[index];  // Firebird 3 keeps the names of 2
    default: return String();
  }
}
