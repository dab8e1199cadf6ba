// Console helpers of the programs over the platform's console modes.
#include "tools/console_support/console_support.h"

#include <iostream>

#include "platform/console.h"
#include "rtl/sysutils.h"

using namespace platform;

namespace {
// Long server lines are cut so that the redrawn line stays one line.
constexpr size_t kStatusWidth = 100;
}  // namespace

std::string ReadStdinLine() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string ConsoleText(StringView text) {
  std::string out = StringToUtf8(text);
  size_t to = 0;
  for (size_t from = 0; from < out.size(); ++from)
    if (!(out[from] == '\r' && from + 1 < out.size() && out[from + 1] == '\n')) out[to++] = out[from];
  out.resize(to);
  return out;
}

String AskPasswordWithoutEcho(const char* prompt, const char* noTerminalHint) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode))
    throw Exception(Utf8ToString(std::string("no terminal to ask the password on: ") + noTerminalHint));
  // Echo goes off before the prompt shows, so that nothing typed at once is echoed.
  SetConsoleMode(input, mode & ~ENABLE_ECHO_INPUT);
  std::cerr << prompt << std::flush;
  const std::string line = ReadStdinLine();
  SetConsoleMode(input, mode);
  std::cerr << '\n';
  return Utf8ToString(line);
}

TConsoleStatus::TConsoleStatus() {
  DWORD mode = 0;
  FTerminal = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool TConsoleStatus::ShowProgress(TMDBProgressKind AKind, const Variant& /*AData*/, const String& AMsg) {
  if (AKind == pkMsg || AKind == pkMsgProgress || AKind == pkProgress) Show(AMsg);
  return true;
}

void TConsoleStatus::Show(const String& text) {
  if (!FTerminal) return;
  String line = Trim(text);
  if (line.size() > kStatusWidth) line.resize(kStatusWidth);
  // Clear to the end of the line: the previous message may have been longer.
  std::cerr << '\r' << ConsoleText(line) << "\x1b[K" << std::flush;
  FOpenLine = true;
}

void TConsoleStatus::Finish() {
  if (FOpenLine) std::cerr << '\n';
  FOpenLine = false;
}
