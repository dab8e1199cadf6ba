// What the console programs share: a password asked on the terminal without echo, and a
// status line for long work on standard error.
#pragma once

#include <string>

#include "db_toolkit/UMDBUtilsIntf.h"
#include "rtl/ustring.h"

// Asks on the terminal (prompt on standard error) with echo off. Raises Exception when
// standard input is no terminal, naming noTerminalHint as the way out.
String AskPasswordWithoutEcho(const char* prompt, const char* noTerminalHint);
// One line of standard input without its line end.
std::string ReadStdinLine();
// UTF-8 for the console, the library's CR LF line breaks as LF.
std::string ConsoleText(StringView text);

// Progress of long work on standard error: on a terminal one line redrawn in place with
// the latest message; elsewhere (a log, a pipe) nothing, so that captured output stays
// short. Not counted: lives on the stack of whoever shows it.
class TConsoleStatus : public IMDBProgress {
 public:
  TConsoleStatus();
  ~TConsoleStatus() override { Finish(); }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  bool IsAborted() override { return false; }
  bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) override;
  void Show(const String& text);
  // Ends the redrawn line.
  void Finish();

 private:
  bool FTerminal = false;
  bool FOpenLine = false;
};
