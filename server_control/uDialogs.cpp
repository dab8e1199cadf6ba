// Error and yes/no message boxes with the application title as caption.
#include "server_control/uDialogs.h"

#include <mutex>

#include "platform/windows.h"

using namespace platform;

namespace {

std::mutex TitleLock;
String& Title() {
  static String title = u"instkit";
  return title;
}

String CurrentTitle() {
  std::lock_guard<std::mutex> guard(TitleLock);
  return Title();
}

}  // namespace

String ApplicationTitle() { return CurrentTitle(); }

void SetApplicationTitle(const String& title) {
  std::lock_guard<std::mutex> guard(TitleLock);
  Title() = title;
}

void ShowErrorMessage(const String& text) {
  MessageBoxW(0, text, CurrentTitle(), MB_OK | MB_ICONERROR);
}

int AskYesNo(const String& text) {
  return MessageBoxW(0, text, CurrentTitle(), MB_YESNO | MB_ICONQUESTION);
}
