// Key generation and step signing through the system's cryptography (bcrypt.dll). Keys are
// read and written in the PEM forms libcrypto uses, so either build's keys serve the other.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "rtl/win32/bcrypt_provider.h"
#include "schema_upgrade/step_signature.h"
#include "tools/instkit-sign/step_signer.h"

namespace {

constexpr size_t kCoordinateSize = 32;

// PKCS#8 of a P-256 key with its public point, as DER has it: this, d, kPointTag, X, Y.
constexpr unsigned char kPrivatePrefix[] = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00,                                                  // PrivateKeyInfo, v0
    0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,                    // id-ecPublicKey
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,                          // prime256v1
    0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20,                                // ECPrivateKey, d
};
constexpr unsigned char kPointTag[] = {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};
// SubjectPublicKeyInfo of a P-256 key: this, X, Y.
constexpr unsigned char kPublicPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
    0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04,
};

[[noreturn]] void Fail(const char* what) { throw Exception(Utf8ToString(what)); }

BCRYPT_ALG_HANDLE EcdsaP256() {
  static const Win32::TBCryptProvider provider(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!provider.Handle()) Fail("ECDSA P-256 is not available");
  return provider.Handle();
}

std::string Pem(const char* label, const std::string& der) {
  const std::string base64 = Base64Encode(der);
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END " + label + "-----\n";
}

std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// X || Y || d of the key in bcrypt's private blob.
std::string ExportPrivate(BCRYPT_KEY_HANDLE key) {
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateSize);
  ULONG length = 0;
  if (BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()), &length, 0) <
          0 ||
      length != blob.size())
    Fail("cannot export the key");
  std::string xyd = Bytes(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 3 * kCoordinateSize);
  SecureZeroMemory(blob.data(), blob.size());
  return xyd;
}

std::string PublicDer(const std::string& xyd) {
  return Bytes(kPublicPrefix, sizeof kPublicPrefix) + xyd.substr(0, 2 * kCoordinateSize);
}

}  // namespace

struct TStepSigner::TKey {
  BCRYPT_KEY_HANDLE Key = nullptr;
  std::string PublicPem;
  ~TKey() {
    if (Key) BCryptDestroyKey(Key);
  }
};

TStepKeyPair GenerateStepKeyPair() {
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptGenerateKeyPair(EcdsaP256(), &key, 256, 0) < 0) Fail("cannot generate a P-256 key");
  if (BCryptFinalizeKeyPair(key, 0) < 0) {
    BCryptDestroyKey(key);
    Fail("cannot generate a P-256 key");
  }
  std::string xyd;
  try {
    xyd = ExportPrivate(key);
  } catch (...) {
    BCryptDestroyKey(key);
    throw;
  }
  BCryptDestroyKey(key);
  std::string der = Bytes(kPrivatePrefix, sizeof kPrivatePrefix) + xyd.substr(2 * kCoordinateSize) +
                    Bytes(kPointTag, sizeof kPointTag) + xyd.substr(0, 2 * kCoordinateSize);
  TStepKeyPair pair{Pem("PRIVATE KEY", der), Pem("PUBLIC KEY", PublicDer(xyd))};
  SecureZeroMemory(der.data(), der.size());
  SecureZeroMemory(xyd.data(), xyd.size());
  return pair;
}

TStepSigner::TStepSigner(std::string_view privateKeyPem) : FKey(std::make_unique<TKey>()) {
  static constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";
  static constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";
  const size_t begin = privateKeyPem.find(kBegin);
  const size_t end = begin == std::string_view::npos ? begin : privateKeyPem.find(kEnd, begin);
  std::string base64, der;
  if (end != std::string_view::npos)
    for (char c : privateKeyPem.substr(begin + kBegin.size(), end - begin - kBegin.size()))
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t') base64 += c;
  constexpr size_t kPointAt = sizeof kPrivatePrefix + kCoordinateSize;
  if (!Base64Decode(base64, der) || der.size() != kPointAt + sizeof kPointTag + 2 * kCoordinateSize ||
      std::memcmp(der.data(), kPrivatePrefix, sizeof kPrivatePrefix) != 0 ||
      std::memcmp(der.data() + kPointAt, kPointTag, sizeof kPointTag) != 0)
    Fail("the key is not an unencrypted ECDSA P-256 private key in PEM");
  const std::string xyd = der.substr(kPointAt + sizeof kPointTag) + der.substr(sizeof kPrivatePrefix, kCoordinateSize);
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB));
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kCoordinateSize};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), xyd.begin(), xyd.end());
  const bool imported = BCryptImportKeyPair(EcdsaP256(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &FKey->Key, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0) >= 0;
  SecureZeroMemory(blob.data(), blob.size());
  SecureZeroMemory(der.data(), der.size());
  if (!imported) {
    FKey->Key = nullptr;
    Fail("the key is not an unencrypted ECDSA P-256 private key in PEM");
  }
  FKey->PublicPem = Pem("PUBLIC KEY", PublicDer(xyd));
}

TStepSigner::~TStepSigner() = default;

String TStepSigner::Sign(const TXMLDBVersion& step) const {
  std::string digest = Sha256(StepCanonicalForm(step));
  unsigned char raw[2 * kCoordinateSize];
  ULONG length = 0;
  if (digest.empty() ||
      BCryptSignHash(FKey->Key, nullptr, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                     raw, sizeof raw, &length, 0) < 0 ||
      length != sizeof raw)
    Fail("cannot sign the step");
  return Utf8ToString(Base64Encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw)));
}

std::string TStepSigner::PublicPem() const { return FKey->PublicPem; }
