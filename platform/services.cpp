// Portable part of the service control manager: where a service's settings live.
#include "platform/services.h"

namespace platform {

String ServiceKeyPath(StringView serviceName) {
  return u"SYSTEM\\CurrentControlSet\\Services\\" + String(serviceName);
}

}  // namespace platform
