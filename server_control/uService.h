// Service control routines over the service control manager, and the waits of the
// server-control code (defaults are the system's limits; tests may shorten them).
#pragma once

#include "platform/wintypes.h"
#include "rtl/ustring.h"

// State codes as the manager reports them, plus 8 when a service cannot be read.
constexpr platform::DWORD SERVICE_STATE_UNKNOWN = 8;

// Poll intervals and limits of the bounded waits of server start and stop.
struct TServerControlTimings {
  platform::DWORD ServicePollInterval = 1000;  // ServiceStart/ServiceStop and the guardian-service wait
  int ServicePollCount = 10;
  platform::DWORD WindowPollInterval = 100;    // application start, window close, stop waits
  platform::DWORD AppStartTimeout = 10000;
  platform::DWORD WindowCloseTimeout = 10000;
  platform::DWORD StopTimeout = 21000;
  platform::DWORD ExecPollInterval = 500;      // ExecAndWait
};
TServerControlTimings& ServerControlTimings();

// The manager of the local machine opens with full access.
bool IsSCManagerAccessible();
platform::DWORD ServiceGetStatus(const String& serviceName);
platform::DWORD ServiceStart(const String& serviceName);
platform::DWORD ServiceStop(const String& serviceName);
// Clears displayName, enabled and automatic; running is left alone when the service
// cannot be opened. Raises EOSError when an opened service cannot be read.
void ServiceGetConfig(const String& serviceName, String& displayName, bool& enabled,
                      bool& automatic, bool& running);
bool ServiceSetStartType(const String& serviceName, bool enabled, bool automatic);
