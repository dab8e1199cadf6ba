// Portable part of processes: the Windows command-line rules, and runs that wait.
#include "platform/process.h"

#include "platform/sysinfo.h"

namespace platform {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<String> CommandLineToArgv(StringView line) {
  std::vector<String> args;
  size_t i = 0;
  size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i >= n) return args;

  // The program name: quotes group, backslashes are plain characters.
  String program;
  bool quoted = false;
  for (; i < n && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == u'"')
      quoted = !quoted;
    else
      program += line[i];
  }
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    String arg;
    quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
          // An even count leaves the quote to act below.
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    args.push_back(arg);
  }
  return args;
}

String QuoteCommandLineArg(StringView arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == StringView::npos) return String(arg);
  String out = u"\"";
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      out.append(slashes * 2 + 1, u'\\');
    } else {
      out.append(slashes, u'\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');
  return out + u'"';
}

namespace {

int32_t RunAndWait(StringView commandLine, StringView directory, bool quiet) {
  String line(commandLine);
  String dir(directory);
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(nullptr, line.c_str(), FALSE, quiet ? CREATE_NO_WINDOW : 0,
                     dir.empty() ? nullptr : dir.c_str(), nullptr, &pi))
    RaiseLastOSError();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int32_t>(code);
}

}  // namespace

int32_t RunProcessAndWait(StringView commandLine, StringView currentDirectory) {
  return RunAndWait(commandLine, currentDirectory, false);
}

int32_t RunProcessQuiet(StringView commandLine, StringView currentDirectory) {
  return RunAndWait(commandLine, currentDirectory, true);
}

}  // namespace platform
