// Signed update steps: canonical form, base64, the key setting and the checked load. The
// cryptography itself is behind step_signature_crypto.h.
#include "schema_upgrade/step_signature.h"

#include <cstdlib>

#include "db_toolkit/common/UMDBUtilsConst.h"
#include "rtl/textfile.h"
#include "step_public_key.h"

namespace {

// Decides whether the steps of an update script may be accepted under a configured public key. The
// key text comes from the environment or the built-in value, and LoadStepPublicKey turns it into a
// key, either directly from PEM or through a file it names. LoadUpdateScriptFile hooks
// CheckStepSignature into the script before loading; the check rebuilds the step's canonical bytes
// and verifies the decoded signature over them. A null key means that no check is wanted, so a key
// that is set but unusable raises an error instead.
const TFBDBVersion kSignedLayout(2, 0, 0, 0);
constexpr size_t kSignatureSize = 64;  // r || s
// A key file is small; anything larger is not one.
constexpr size_t kKeyFileLimit = 64 * 1024;

const char16_t* const SStepKeyUnusable =
    u"Veřejný klíč pro ověřování podpisů aktualizačních skriptů (%s) nelze použít:\r\n%s";
const char16_t* const SStepKeyFromEnvironment = u"proměnná prostředí INSTKIT_SCRIPT_PUBLIC_KEY";
const char16_t* const SStepKeyBuiltIn = u"hodnota vestavěná do knihovny";
const char16_t* const SStepKeyTextNotKey = u"text není veřejný klíč ECDSA P-256 ve formátu PEM";
const char16_t* const SStepKeyFileNotKey = u"soubor %s neobsahuje veřejný klíč ECDSA P-256 ve formátu PEM";
const char16_t* const SStepUnsignedLayout =
    u"Aktualizační skript ve formátu verze %s nenese podpisy kroků, s nastaveným veřejným klíčem jej nelze použít";

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Also the answer for '=' and blanks, so padding and white space have to be dealt with by the
  // callers.
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// CR LF and a lone CR become LF.
std::string WithLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // The LF of a CR LF pair is skipped because the CR has already produced one: "a\r\nb\rc"
      // becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "NAME length LF bytes LF": the length keeps every field apart whatever its bytes are.
void AddField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ' ';
  // The size counts UTF-8 bytes, not characters; an enabled step gives "ENABLED 4", LF, "true",
  // LF.
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

}  // namespace

std::string StepCanonicalForm(const TXMLDBVersion& step) {
  std::string script;
  const TStringList& lines = step.Script();
  for (int i = 0; i < lines.Count(); ++i) {
    // Each line gets its own LF, the last one too, so the line ends used in the file do not affect
    // the signed bytes.
    script += StringToUtf8(lines[i]);
    script += '\n';
  }
  // Signer and checker must produce identical bytes: changing this heading, a field name or the
  // field order invalidates the signatures already made.
  std::string out = "INSTKIT UPDATE STEP 1\n";
  AddField(out, "VERSION", StringToUtf8(step.VersionString()));
  AddField(out, "LANGUAGE", StringToUtf8(step.ScriptLanguage()));
  AddField(out, "ENABLED", step.Enabled() ? "true" : "false");
  // Trimmed: a condition of blanks alone does not survive the document's XML.
  AddField(out, "CONDITION", WithLfLineEnds(StringToUtf8(Trim(step.Condition()))));
  AddField(out, "SCRIPT", script);
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n input bytes fill n + 1 characters and '=' pads the rest: the single byte 4D hex gives
    // "TQ==".
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  // Blanks are not skipped, so callers remove them first. Empty text decodes to no bytes and
  // succeeds; after a failure `bytes` may still hold the groups decoded so far.
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group; an '=' anywhere else fails in Base64Value.
    const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return false;  // "x=y=" is no padding
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded places add zero bits, which keeps the group 24 bits wide. "TQ==" passes the
      // leftover-bit test below, while "TR==" fails it.
      const int value = k < 4 - padding ? Base64Value(text[i + k]) : 0;
      if (value < 0) return false;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // Bits the padding leaves over must be zero, so that each text has one meaning.
    if ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF))) return false;
    for (size_t k = 0; k < 3 - padding; ++k) bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
  }
  return true;
}

std::shared_ptr<const TP256PublicKey> ParseStepPublicKey(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  static constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  // The first PUBLIC KEY block is used and text around it is ignored. Other armour, such as that
  // of a private key, is not found and gives null, as does each later failure.
  const size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return nullptr;
  const size_t body = begin + kBegin.size();
  const size_t end = pem.find(kEnd, body);
  if (end == std::string_view::npos) return nullptr;
  std::string base64;
  for (char c : pem.substr(body, end - body))
    if (!IsBlank(c)) base64 += c;
  std::string der;
  if (!Base64Decode(base64, der)) return nullptr;
  return ImportP256PublicKey(der);
}

TStepSignatureState CheckStepSignature(const TP256PublicKey& key, const TXMLDBVersion& step, const String& signature) {
  const std::string text = StringToUtf8(Trim(signature));
  if (text.empty()) return ssMissing;
  std::string raw;
  // The 64 bytes of r and s make 88 base64 characters; any other decoded size is reported as
  // malformed before the verification runs.
  if (!Base64Decode(text, raw) || raw.size() != kSignatureSize) return ssMalformed;
  return VerifyP256Sha256(key, StepCanonicalForm(step), raw) ? ssValid : ssMismatch;
}

TStepKeySetting StepKeySetting() {
  // A value found in the environment wins, and the built-in one is then not looked at; the flag
  // lets error messages name the source.
  if (String value; SettingFromEnvironment("INSTKIT_SCRIPT_PUBLIC_KEY", value)) return {value, true};
  const auto* builtIn = INSTKIT_SCRIPT_PUBLIC_KEY_BUILT_IN;
  return {Utf8ToString(reinterpret_cast<const char*>(builtIn)), false};
}

std::shared_ptr<const TP256PublicKey> LoadStepPublicKey(const TStepKeySetting& setting) {
  const String value = Trim(setting.Value);
  // A blank setting switches the check off: the null key makes LoadUpdateScriptFile load without a
  // signature handler.
  if (value.empty()) return nullptr;
  // Only builds the exception; the callers throw it.
  auto unusable = [&setting](const String& reason) {
    return EStepSignatureError(SStepKeyUnusable,
                               {setting.FromEnvironment ? SStepKeyFromEnvironment : SStepKeyBuiltIn, reason});
  };
  // PEM text carries its armour line; anything else names a file.
  if (value.find(u"-----BEGIN") != String::npos) {
    if (auto key = ParseStepPublicKey(StringToUtf8(value))) return key;
    throw unusable(SStepKeyTextNotKey);
  }
  std::string text;
  try {
    text = ReadFileBytes(value, kKeyFileLimit);
  } catch (const Exception& e) {
    // Read errors are wrapped so that the message also says which setting led to the file.
    throw unusable(e.Message());
  }
  if (auto key = ParseStepPublicKey(text)) return key;
  throw unusable(Format(SStepKeyFileNotKey, {QuoteForMessage(value, kPathQuoteLength)}));
}

std::shared_ptr<const TP256PublicKey> ConfiguredStepPublicKey() { return LoadStepPublicKey(StepKeySetting()); }

void LoadUpdateScriptFile(TXMLDBScript& script, StringView fileName, std::shared_ptr<const TP256PublicKey> key) {
  if (!key) {
    // Clears a handler left from an earlier load with a key.
    script.OnCheckSignature = nullptr;
    script.LoadFromFile(fileName);
    return;
  }
  // The handler must be in place before the load that calls it. It holds its own share of the key,
  // so it stays usable after this function returns. Missing, malformed and mismatching signatures
  // all count as not OK.
  script.OnCheckSignature = [key](TXMLDBVersion& step, const String& signature, bool& isOK) {
    isOK = CheckStepSignature(*key, step, signature) == ssValid;
  };
  script.LoadFromFile(fileName);
  // Before 2.0 no signature is read at all, so such a document would bypass the key.
  if (script.ScriptVersion() < kSignedLayout) {
    // The layout version is known only after loading, so the content is dropped again here; the
    // version text is taken first, for the message.
    const String layout = script.ScriptVersionStr();
    script.Clear();
    throw EStepSignatureError(script.Name + u"\r\n" + Format(SStepUnsignedLayout, {layout}));
  }
}

void LoadUpdateScriptFile(TXMLDBScript& script, StringView fileName) {
  // The setting is read anew on each call, and an unusable key throws before the script is
  // touched.
  LoadUpdateScriptFile(script, fileName, ConfiguredStepPublicKey());
}
