// Signed update steps: the canonical form a step's signature covers, the public key the
// library checks with (a setting, like the archive password), and the loading of an update
// script that refuses any step without a valid signature while a key is set.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "rtl/sysutils.h"
#include "schema_upgrade/XMLDBVersions.h"
#include "schema_upgrade/step_signature_crypto.h"

RTL_DECLARE_EXCEPTION(EStepSignatureError, Exception);

// The bytes a step's signature covers: what decides what the step does (version, language,
// enabled flag, condition, script text with its line ends made LF). docs/update-script-signatures.md.
std::string StepCanonicalForm(const TXMLDBVersion& step);

// Standard base64 with padding; decoding is strict and answers false for anything else.
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& bytes);

// A P-256 public key from PEM text ("-----BEGIN PUBLIC KEY-----", line breaks anywhere or
// none); null when the text holds no such key.
std::shared_ptr<const TP256PublicKey> ParseStepPublicKey(std::string_view pem);

enum TStepSignatureState { ssValid, ssMissing, ssMalformed, ssMismatch };
// The signature text is base64 of r || s; blanks around it do not count.
TStepSignatureState CheckStepSignature(const TP256PublicKey& key, const TXMLDBVersion& step, const String& signature);

// The public-key setting: $INSTKIT_SCRIPT_PUBLIC_KEY when it is set (SettingFromEnvironment),
// else the value built in (CMake cache INSTKIT_SCRIPT_PUBLIC_KEY, empty by default).
struct TStepKeySetting {
  String Value;  // PEM text, or the path of a PEM file
  bool FromEnvironment = false;
};
TStepKeySetting StepKeySetting();
// The key the setting names; null when it is empty. A setting that is set but cannot be
// used (a file that cannot be read, text that is not a P-256 public key) raises
// EStepSignatureError: it never counts as no key.
std::shared_ptr<const TP256PublicKey> LoadStepPublicKey(const TStepKeySetting& setting);
std::shared_ptr<const TP256PublicKey> ConfiguredStepPublicKey();

// Loads the update-script file into script. With a key every step must carry a valid
// signature (the component's own message names the first that does not) and a document
// of a layout before 2.0, which has no signatures, is refused; without one every signature
// is accepted. A refused document leaves no step of its own in script.
void LoadUpdateScriptFile(TXMLDBScript& script, StringView fileName, std::shared_ptr<const TP256PublicKey> key);
// The same with the configured key.
void LoadUpdateScriptFile(TXMLDBScript& script, StringView fileName);
