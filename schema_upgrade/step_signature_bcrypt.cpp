// The Windows backend of step_signature_crypto.h: the system's own cryptography
// (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "schema_upgrade/step_signature_crypto.h"
#include "rtl/win32/bcrypt_provider.h"

namespace {

constexpr size_t kCoordinateSize = 32;

// DER has one encoding of a P-256 key (named curve, uncompressed point): these bytes, then
// the point's X and Y. Anything else (another curve or algorithm, a private key, trailing
// bytes) differs from them somewhere.
constexpr unsigned char kP256KeyPrefix[] = {
    0x30, 0x59,                                                        // SubjectPublicKeyInfo
    0x30, 0x13,                                                        // AlgorithmIdentifier
    0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,              // id-ecPublicKey
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,        // prime256v1
    0x03, 0x42, 0x00,                                                  // BIT STRING
    0x04,                                                              // uncompressed point
};

BCRYPT_ALG_HANDLE EcdsaP256() {
  static const Win32::TBCryptProvider provider(BCRYPT_ECDSA_P256_ALGORITHM);
  return provider.Handle();
}

BCRYPT_ALG_HANDLE Sha256Provider() {
  static const Win32::TBCryptProvider provider(BCRYPT_SHA256_ALGORITHM);
  return provider.Handle();
}

class TBCryptP256PublicKey : public TP256PublicKey {
 public:
  explicit TBCryptP256PublicKey(BCRYPT_KEY_HANDLE key) : FKey(key) {}
  ~TBCryptP256PublicKey() override { BCryptDestroyKey(FKey); }
  TBCryptP256PublicKey(const TBCryptP256PublicKey&) = delete;
  TBCryptP256PublicKey& operator=(const TBCryptP256PublicKey&) = delete;
  BCRYPT_KEY_HANDLE Key() const { return FKey; }

 private:
  BCRYPT_KEY_HANDLE FKey;
};

}  // namespace

std::unique_ptr<const TP256PublicKey> ImportP256PublicKey(std::string_view der) {
  if (der.size() != sizeof kP256KeyPrefix + 2 * kCoordinateSize ||
      std::memcmp(der.data(), kP256KeyPrefix, sizeof kP256KeyPrefix) != 0 || !EcdsaP256())
    return nullptr;
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinateSize);
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinateSize};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, der.data() + sizeof kP256KeyPrefix, 2 * kCoordinateSize);
  BCRYPT_KEY_HANDLE key = nullptr;
  // The system checks that the point lies on the curve.
  if (BCryptImportKeyPair(EcdsaP256(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                          static_cast<ULONG>(blob.size()), 0) < 0)
    return nullptr;
  return std::make_unique<TBCryptP256PublicKey>(key);
}

bool VerifyP256Sha256(const TP256PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 2 * kCoordinateSize) return false;
  std::string digest = Sha256(message);
  if (digest.empty()) return false;
  return BCryptVerifySignature(static_cast<const TBCryptP256PublicKey&>(key).Key(), nullptr,
                               reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                               reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())),
                               static_cast<ULONG>(signature.size()), 0) >= 0;
}

// BCryptCreateHash rather than BCryptHash, which older Windows lacks.
std::string Sha256(std::string_view message) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Sha256Provider() || BCryptCreateHash(Sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0)
    return std::string();
  bool ok = true;
  // ULONG counts the input: a long message goes in parts.
  for (size_t done = 0; ok && done < message.size();) {
    const size_t part = std::min<size_t>(message.size() - done, 1u << 30);
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data() + done)),
                        static_cast<ULONG>(part), 0) >= 0;
    done += part;
  }
  std::string digest(32, '\0');
  ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()), 0) >= 0;
  BCryptDestroyHash(hash);
  return ok ? digest : std::string();
}
