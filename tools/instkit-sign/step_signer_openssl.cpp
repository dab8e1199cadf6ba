// Key generation and step signing through libcrypto.
#include "tools/instkit-sign/step_signer.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

#include "schema_upgrade/step_signature.h"

namespace {

constexpr int kCoordinateSize = 32;

[[noreturn]] void Fail(const char* what) {
  ERR_clear_error();
  throw Exception(Utf8ToString(what));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

// Never ask for a passphrase on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

bool IsP256(EVP_PKEY* key) {
  char group[64];
  size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

}  // namespace

struct TStepSigner::TKey {
  EVP_PKEY* Key = nullptr;
  ~TKey() { EVP_PKEY_free(Key); }
};

TStepKeyPair GenerateStepKeyPair() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) Fail("cannot generate a P-256 key");
  TStepKeyPair pair;
  BIO* privateBio = BIO_new(BIO_s_mem());
  BIO* publicBio = BIO_new(BIO_s_mem());
  const bool written = privateBio && publicBio &&
                       PEM_write_bio_PrivateKey(privateBio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                       PEM_write_bio_PUBKEY(publicBio, key) == 1;
  if (written) {
    pair.PrivatePem = BioText(privateBio);
    pair.PublicPem = BioText(publicBio);
  }
  BIO_free(privateBio);
  BIO_free(publicBio);
  EVP_PKEY_free(key);
  if (!written) Fail("cannot write the generated key");
  return pair;
}

TStepSigner::TStepSigner(std::string_view privateKeyPem) : FKey(std::make_unique<TKey>()) {
  BIO* bio = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
  if (bio) FKey->Key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr);
  BIO_free(bio);
  if (!FKey->Key || !IsP256(FKey->Key)) Fail("the key is not an unencrypted ECDSA P-256 private key in PEM");
}

TStepSigner::~TStepSigner() = default;

String TStepSigner::Sign(const TXMLDBVersion& step) const {
  const std::string message = StepCanonicalForm(step);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string der(128, '\0');
  size_t length = der.size();
  const bool signedOk =
      context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, FKey->Key) == 1 &&
      EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signedOk) Fail("cannot sign the step");
  // libcrypto gives DER; the document carries r || s.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
  if (!sig) Fail("cannot read the signature back");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  unsigned char raw[2 * kCoordinateSize];
  const bool converted = BN_bn2binpad(r, raw, kCoordinateSize) == kCoordinateSize &&
                         BN_bn2binpad(s, raw + kCoordinateSize, kCoordinateSize) == kCoordinateSize;
  ECDSA_SIG_free(sig);
  if (!converted) Fail("cannot convert the signature");
  return Utf8ToString(Base64Encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw)));
}

std::string TStepSigner::PublicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  if (bio && PEM_write_bio_PUBKEY(bio, FKey->Key) == 1) pem = BioText(bio);
  BIO_free(bio);
  if (pem.empty()) Fail("cannot write the public key");
  return pem;
}
