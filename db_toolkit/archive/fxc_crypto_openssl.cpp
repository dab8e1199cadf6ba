// The libcrypto backend of fxc_crypto.h.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "db_toolkit/archive/fxc_crypto.h"

namespace {

// Provides key derivation, random bytes, memory wiping and triple DES in CBC mode through
// libcrypto. NewDes3Cbc prepares a cipher context and hands it to a TOpenSSLDes3Cbc, which frees
// it; the context itself carries the chaining value from one Process call to the next. Operations
// that clear libcrypto's error queue do so to keep stale entries from later callers on the same
// thread.
class TOpenSSLDes3Cbc : public FxcCrypto::TBlockCipher {
 public:
  explicit TOpenSSLDes3Cbc(EVP_CIPHER_CTX* context) : FContext(context) {}
  ~TOpenSSLDes3Cbc() override { EVP_CIPHER_CTX_free(FContext); }
  TOpenSSLDes3Cbc(const TOpenSSLDes3Cbc&) = delete;
  TOpenSSLDes3Cbc& operator=(const TOpenSSLDes3Cbc&) = delete;

  bool Process(const uint8_t* in, size_t size, uint8_t* out) override {
    while (size > 0) {
      // Lengths are int here. INT_MAX / 2 is 1073741823, rounded down to whole 8-byte blocks
      // 1073741816, so a cut falls between blocks.
      const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX / 2 / FxcCrypto::kBlockSize * FxcCrypto::kBlockSize));
      int n = 0;
      // A trailing partial block would stay inside the context and make n smaller than chunk,
      // which counts as failure.
      if (EVP_CipherUpdate(FContext, out, &n, in, chunk) != 1 || n != chunk) {
        ERR_clear_error();
        return false;
      }
      in += chunk;
      out += chunk;
      size -= static_cast<size_t>(chunk);
    }
    return true;
  }

 private:
  EVP_CIPHER_CTX* FContext;
};

}  // namespace

bool FxcCrypto::DeriveKey(std::string_view password, const uint8_t* salt, size_t saltSize, uint32_t iterations,
                          uint8_t* out, size_t outSize) {
  const bool ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltSize),
                                    static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outSize), out) == 1;
  ERR_clear_error();
  return ok;
}

bool FxcCrypto::RandomBytes(uint8_t* out, size_t size) { return RAND_bytes(out, static_cast<int>(size)) == 1; }

void FxcCrypto::Cleanse(void* data, size_t size) { OPENSSL_cleanse(data, size); }

std::unique_ptr<FxcCrypto::TBlockCipher> FxcCrypto::NewDes3Cbc(const uint8_t* key, const uint8_t* iv, bool encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return nullptr;
  // With padding on, decryption would hold back the last block and Process would see too few
  // bytes.
  if (EVP_CipherInit_ex(context, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    ERR_clear_error();
    return nullptr;
  }
  return std::make_unique<TOpenSSLDes3Cbc>(context);
}
