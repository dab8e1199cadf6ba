// Times the benchmark programs in the script engine: for each FILE argument, the best of
// several runs (compile and execute) in processor time, so that other load on the machine
// does not count, printed as "name milliseconds output".
#include <cstdio>
#include <ctime>

#include "rtl/textfile.h"
#include "script_engine/fs_script.h"

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    String path = Utf8ToString(argv[i]);
    TfsScript script(&fsGlobalUnit());
    String output;
    script.AddMethod(u"procedure WriteMsg(Msg: string)", [&output](TfsCall& c) { output = c.Args[0].AsString(); });
    try {
      script.Lines.SetText(Utf8ToString(ReadFileBytes(path)));
    } catch (Exception& e) {
      std::fprintf(stderr, "%s\n", StringToUtf8(e.Message()).c_str());
      return 1;
    }
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
      std::clock_t t0 = std::clock();
      if (!script.Compile()) {
        std::fprintf(stderr, "%s: %s %s\n", argv[i], StringToUtf8(script.ErrorPos).c_str(),
                     StringToUtf8(script.ErrorMsg).c_str());
        return 1;
      }
      try {
        script.Execute();
      } catch (Exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[i], StringToUtf8(e.Message()).c_str());
        return 1;
      }
      double ms = 1000.0 * static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
      if (ms < best) best = ms;
    }
    std::string name = StringToUtf8(ChangeFileExt(ExtractFileName(path), u""));
    std::printf("%s %.3f %s\n", name.c_str(), best, StringToUtf8(output).c_str());
  }
  return 0;
}
