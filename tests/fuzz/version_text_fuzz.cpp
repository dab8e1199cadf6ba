// The version-text parser: any text either reads as a version or is refused with a
// message, and a version read prints as a text that reads back as the same version.
#include "db_toolkit/common/UMIBDACTypes.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Parse(StringView text) {
  TFBDBVersion version;
  try {
    version = TFBDBVersion::FromString(text);
  } catch (const EConvertError&) {
    return;
  }
  for (int count = 1; count <= 4; ++count) {
    String printed = version.ToString(count);
    TFBDBVersion back = TFBDBVersion::FromString(printed);
    TFBDBVersion expected = version;
    if (count < 4) expected.SetBuild(0);
    if (count < 3) expected.SetRelease(0);
    if (count < 2) expected.SetMinor(0);
    fuzz::Check(back == expected, "a printed version reads back differently", printed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::Bytes(data, size);
  Parse(Utf8ToString(bytes));
  Parse(fuzz::Utf16Units(bytes));
  return 0;
}
