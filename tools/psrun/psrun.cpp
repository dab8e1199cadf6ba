// psrun FILE: runs a Pascal-syntax script with the standard library and a global
// WriteMsg(Msg) that prints one line. Exit 0 clean, 1 compile error, 2 run-time error.
#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <iostream>

#include "rtl/textfile.h"
#include "script_engine/fs_script.h"

namespace {

// The script's path as given: the wide command line on Windows, whose argv is in the ANSI
// code page; UTF-8 elsewhere.
String ScriptPath([[maybe_unused]] char** argv) {
#if defined(_WIN32)
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  const String path = args && count > 1 ? String(reinterpret_cast<const char16_t*>(args[1])) : String();
  LocalFree(args);
  return path;
#else
  return Utf8ToString(argv[1]);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as elsewhere: UTF-8 lines ending in LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc != 2) {
    std::cerr << "usage: psrun FILE\n";
    return 2;
  }
  TfsScript script(&fsGlobalUnit());
  try {
    std::string bytes = ReadFileBytes(ScriptPath(argv));
    bool bom = bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xEF && bytes.size() >= 3 &&
                                      static_cast<unsigned char>(bytes[1]) == 0xBB) ||
                                     (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                                     (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF));
    // Without a byte-order mark scripts are read as UTF-8, the encoding of files here.
    script.Lines.SetText(bom ? DecodeText(bytes).Text : Utf8ToString(bytes));
  } catch (Exception& e) {
    std::cerr << StringToUtf8(e.Message()) << "\n";
    return 2;
  }
  script.AddMethod(u"procedure WriteMsg(Msg: string)", [](TfsCall& c) {
    std::string line = StringToUtf8(c.Args[0].AsString());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  });
  if (!script.Compile()) {
    std::cerr << "Compile error at " << StringToUtf8(script.ErrorPos) << ": " << StringToUtf8(script.ErrorMsg) << "\n";
    return 1;
  }
  try {
    script.Execute();
  } catch (Exception& e) {
    std::fflush(stdout);
    std::cerr << "Runtime error at " << StringToUtf8(script.ErrorPos) << ": " << StringToUtf8(e.ClassName()) << ": "
              << StringToUtf8(e.Message()) << "\n";
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
