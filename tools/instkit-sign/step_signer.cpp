// Signing a whole update-script file, whatever signs the steps.
#include "tools/instkit-sign/step_signer.h"

#include "schema_upgrade/step_signature.h"

int SignUpdateScriptFile(const TStepSigner& signer, StringView fileName) {
  TXMLDBScript script(u"XMLDBScript1");
  script.LoadFromFile(fileName);  // no check: the old signatures are replaced

  // Each step is signed once, as the document is written.
  TStringList written;
  script.OnCreateSignature = [&signer](TXMLDBVersion& step, String& signature) {
    signature = signer.Sign(step);
    return true;
  };
  script.SaveToStrings(written);
  script.OnCreateSignature = nullptr;

  // What the library will read must verify: a text the document cannot carry unchanged
  // would otherwise ship a step no installation accepts.
  TXMLDBScript check(script.Name);
  const std::shared_ptr<const TP256PublicKey> key = ParseStepPublicKey(signer.PublicPem());
  if (!key) throw Exception(String(u"cannot read the public key back"));
  check.OnCheckSignature = [&key](TXMLDBVersion& step, const String& signature, bool& isOK) {
    isOK = CheckStepSignature(*key, step, signature) == ssValid;
  };
  check.SetXML(written);

  script.SaveToFile(fileName);
  return script.Versions().Count();
}
