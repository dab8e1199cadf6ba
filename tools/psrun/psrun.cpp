// psrun FILE: runs a Pascal-syntax script with the standard library and a global
// WriteMsg(Msg) that prints one line. Exit 0 clean, 1 compile error, 2 run-time error.
#include <cstdio>
#include <iostream>

#include "rtl/textfile.h"
#include "script_engine/fs_script.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: psrun FILE\n";
    return 2;
  }
  TfsScript script(&fsGlobalUnit());
  try {
    std::string bytes = ReadFileBytes(Utf8ToString(argv[1]));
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
