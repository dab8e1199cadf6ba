// Signing update steps with a P-256 private key: for instkit-sign and the tests. The
// private key never enters the library, which only verifies (step_signature.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "schema_upgrade/XMLDBVersions.h"

struct TStepKeyPair {
  std::string PrivatePem;  // PKCS#8 "PRIVATE KEY", unencrypted
  std::string PublicPem;   // "PUBLIC KEY"
};
TStepKeyPair GenerateStepKeyPair();

class TStepSigner {
 public:
  // Raises Exception when the text is not an unencrypted P-256 private key in PEM.
  explicit TStepSigner(std::string_view privateKeyPem);
  ~TStepSigner();
  TStepSigner(const TStepSigner&) = delete;
  TStepSigner& operator=(const TStepSigner&) = delete;

  // The signature text of the step as it stands: base64 of r || s over its canonical form.
  String Sign(const TXMLDBVersion& step) const;
  std::string PublicPem() const;

 private:
  struct TKey;
  std::unique_ptr<TKey> FKey;
};

// Signs every step of the script and writes it back as the library writes documents;
// before the file is replaced the written text is read back and every signature checked
// with the matching public key. Answers the number of steps signed.
int SignUpdateScriptFile(const TStepSigner& signer, StringView fileName);
