// Names of the server's files, window classes and services, by server kind
// (1 InterBase, 2 and 3 Firebird), selected process-wide by discovery.
#pragma once

#include <cstdint>

#include "rtl/ustring.h"

enum TFBNameIndex : uint8_t {
  fbnServerExe = 0,
  fbnGuardExe = 1,
  fbnServerClass = 2,
  fbnGuardClass = 3,
  fbnServerService = 4,
  fbnGuardService = 5,
};

// 0 until discovery picks a kind; any kind without a table yields empty names.
uint8_t GetServerKind();
void SetServerKind(uint8_t kind);
String ServerKindName(TFBNameIndex index);
