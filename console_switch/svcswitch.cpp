// svcswitch: starts or stops the Firebird server in the startup mode the installer stored.
// Usage: svcswitch start|stop. Messages go to standard output; the exit code is always 0.
#include <iostream>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/sysinfo.h"
#include "rtl/sysutils.h"
#include "server_control/uDialogs.h"
#include "server_control/uServerConfig.h"

using namespace platform;

namespace {

// Lines end as the system's console programs end them. On Windows the stream is binary, so
// that the line break inside a message stays CR LF instead of becoming CR CR LF.
#if defined(_WIN32)
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

void WriteLine(const String& text) { std::cout << StringToUtf8(text) << kLineEnd << std::flush; }

// The steps up to the point of failure; raises with the message the user sees.
void Run(int argc, char** argv) {
  auto config = std::make_unique<TFBServerConfig>();
  if (argc - 1 != 1) throw Exception(u"Invalid param count - " + IntToStr(argc - 1));
  const String param = Utf8ToString(argv[1]);
  config->Init();
  if (SameText(param, u"start")) {
    WriteLine(u"Starting server");
    bool bService = false, bAutostart = false, bGuardian = false;
    config->LoadStartupSettings(bService, bAutostart, bGuardian);
    if (!config->StartServer(bService, bGuardian)) throw Exception(String(u"Could not start server."));
  } else if (SameText(param, u"stop")) {
    WriteLine(u"Stopping server");
    if (!config->StopServer()) throw Exception(String(u"Could not stop server."));
  } else {
    throw Exception(u"Invalid parameter %s", {QuoteForMessage(param)});
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  PlatformInit();
  SetApplicationTitle(u"svcswitch");
  String failure;
  bool failed = false;
  // The configuration is gone by the time a message is written (Run's scope).
  try {
    Run(argc, argv);
  } catch (const Exception& e) {
    failed = true;
    failure = e.Message();
  } catch (const std::exception& e) {
    failed = true;
    failure = Utf8ToString(e.what());
  }
  if (failed) {
    WriteLine(failure);
    // Keeps a console window that was opened for this program on screen until Enter.
    std::string line;
    std::getline(std::cin, line);
  }
  return 0;
}
