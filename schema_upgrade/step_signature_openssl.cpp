// The libcrypto backend of step_signature_crypto.h.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "schema_upgrade/step_signature_crypto.h"

namespace {

// Wraps libcrypto's EVP interface: a DER public key becomes an owned EVP_PKEY, and raw signatures
// are checked against it. ImportP256PublicKey is the gate that lets only P-256 keys into the
// wrapper class. VerifyP256Sha256 casts its key back to that class unchecked, so the key must come
// from this backend's import, and DerSignature re-encodes the signature before libcrypto sees it.
constexpr size_t kCoordinateSize = 32;

class TOpenSSLP256PublicKey : public TP256PublicKey {
 public:
  // Takes over the caller's reference, which the destructor frees; a copy would free it twice.
  explicit TOpenSSLP256PublicKey(EVP_PKEY* key) : FKey(key) {}
  ~TOpenSSLP256PublicKey() override { EVP_PKEY_free(FKey); }
  TOpenSSLP256PublicKey(const TOpenSSLP256PublicKey&) = delete;
  TOpenSSLP256PublicKey& operator=(const TOpenSSLP256PublicKey&) = delete;
  EVP_PKEY* Key() const { return FKey; }

 private:
  EVP_PKEY* FKey;
};

bool IsP256(EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64];
  size_t length = 0;
  return EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 && std::strcmp(group, "prime256v1") == 0;
}

// libcrypto verifies the DER form of the signature; the portable form is r || s.
std::string DerSignature(std::string_view raw) {
  // Needs exactly 64 bytes in raw, which VerifyP256Sha256 checks beforehand. DER integers are
  // signed and of minimal length, so the result varies: with the top bit set in both halves each
  // integer takes 2 + 33 bytes, 72 in all with the sequence header.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (!sig) return std::string();
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  BIGNUM* r = BN_bin2bn(bytes, kCoordinateSize, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + kCoordinateSize, kCoordinateSize, nullptr);
  std::string der;
  if (r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // the signature owns them now
    // A null pointer makes i2d allocate the buffer, hence OPENSSL_free below.
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &out);
    if (length > 0) der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
  }
  // Frees the numbers only where ECDSA_SIG_set0 did not take them; BN_free accepts null.
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

}  // namespace

std::unique_ptr<const TP256PublicKey> ImportP256PublicKey(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  ERR_clear_error();
  if (!key) return nullptr;
  // d2i_PUBKEY moved p past what it parsed, so stopping short of end means trailing bytes.
  if (p != end || !IsP256(key)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::make_unique<TOpenSSLP256PublicKey>(key);
}

bool VerifyP256Sha256(const TP256PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 2 * kCoordinateSize) return false;
  const std::string der = DerSignature(signature);
  if (der.empty()) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool valid = false;
  // A mismatch gives 0 and an error may give a negative value, so only 1 counts as valid.
  if (context &&
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr,
                           static_cast<const TOpenSSLP256PublicKey&>(key).Key()) == 1)
    valid = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  ERR_clear_error();
  return valid;
}

std::string Sha256(std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}
