// The update-script loader: bytes as a file holds them (byte-order mark or ANSI), read as
// LoadFromFile reads them; a document that loads must be written so that it loads back
// with the same steps.
#include "schema_upgrade/XMLDBVersions.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckSameSteps(const TXMLDBScript& read, const TXMLDBScript& reread) {
  const TXMLDBVersions& a = read.Versions();
  const TXMLDBVersions& b = reread.Versions();
  fuzz::Check(a.Count() == b.Count(), "the written script has another number of steps");
  for (int i = 0; i < a.Count(); ++i) {
    const TXMLDBVersion& x = a[i];
    const TXMLDBVersion& y = b[i];
    fuzz::Check(x.Version() == y.Version(), "a step's version changed", x.VersionString());
    fuzz::Check(x.Script().Text() == y.Script().Text(), "a step's script changed", x.VersionString());
    fuzz::Check(x.Condition() == y.Condition(), "a step's condition changed", x.VersionString());
    fuzz::Check(x.ScriptLanguage() == y.ScriptLanguage(), "a step's language changed", x.VersionString());
    fuzz::Check(x.Description() == y.Description(), "a step's description changed", x.VersionString());
    fuzz::Check(x.Signature() == y.Signature(), "a step's signature changed", x.VersionString());
    fuzz::Check(x.Enabled() == y.Enabled(), "a step's switch changed", x.VersionString());
  }
  fuzz::Check(read.ProjectName() == reread.ProjectName(), "the project name changed");
  fuzz::Check(read.Description() == reread.Description(), "the description changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TStringList lines;
  lines.SetText(DecodeText(fuzz::Bytes(data, size)).Text);
  TXMLDBScript script(u"fuzz");
  try {
    script.SetXML(lines);
  } catch (const Exception&) {
    return 0;  // refused with a message: what bad input should get
  }
  // Written before any script is read, so that the steps' scripts go out as loaded.
  TStringList written;
  script.SaveToStrings(written);
  TStringList combined;
  script.GetScript(combined);

  TXMLDBScript reread(u"fuzz");
  try {
    reread.SetXML(written);
  } catch (const Exception& e) {
    fuzz::Fail("a written update script does not load", e.Message());
  }
  CheckSameSteps(script, reread);
  return 0;
}
