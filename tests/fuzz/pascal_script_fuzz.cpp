// The Pascal-syntax compiler and interpreter, with the engine's limits on as a host that
// runs outside scripts would set them: any text either fails to compile with a position
// and a message, or runs to its end, to a script error or to a limit.
#include "script_engine/fs_script.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TfsScript script(&fsGlobalUnit());
  script.TimeLimitMs = 200;
  script.MaxStringLength = 1 << 20;
  script.MaxArrayLength = 1 << 16;
  script.AddMethod(u"procedure WriteMsg(Msg: string)", [](TfsCall&) {});
  script.Lines.SetText(Utf8ToString(fuzz::Bytes(data, size)));
  if (!script.Compile()) {
    fuzz::Check(!script.ErrorMsg.empty() && !script.ErrorPos.empty(), "a compile error without position or message");
    return 0;
  }
  try {
    script.Execute();
  } catch (const Exception&) {
    // a script error or a limit: both end the run with a message
  }
  return 0;
}
