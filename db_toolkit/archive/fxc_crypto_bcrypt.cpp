// The Windows backend of fxc_crypto.h: the system's own cryptography (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "db_toolkit/archive/fxc_crypto.h"
#include "rtl/win32/bcrypt_provider.h"

namespace {

// Derives keys with PBKDF2 over HMAC-SHA-256, fills buffers with random bytes, wipes memory and
// runs triple DES in CBC mode through bcrypt. The algorithm providers are function statics, built
// on first use and shared by later calls. NewDes3Cbc generates a key handle and passes it to a
// TBCryptDes3Cbc, which destroys it at its end. Each Process call starts from the chaining value
// the one before left, so one object serves one stream, in order. Failures come back as false or a
// null pointer.
BCRYPT_ALG_HANDLE HmacSha256() {
  static const Win32::TBCryptProvider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider.Handle();
}

BCRYPT_ALG_HANDLE Des3Cbc() {
  static const Win32::TBCryptProvider provider(BCRYPT_3DES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_CBC);
  return provider.Handle();
}

// bcrypt is given the chaining value with each call, and the next one is taken from the
// ciphertext here: not every bcrypt hands it back in the IV buffer (Wine's does not).
class TBCryptDes3Cbc : public FxcCrypto::TBlockCipher {
 public:
  TBCryptDes3Cbc(BCRYPT_KEY_HANDLE key, const uint8_t* iv, bool encrypt) : FKey(key), FEncrypt(encrypt) {
    std::memcpy(FChain, iv, sizeof FChain);
  }
  ~TBCryptDes3Cbc() override { BCryptDestroyKey(FKey); }
  TBCryptDes3Cbc(const TBCryptDes3Cbc&) = delete;
  TBCryptDes3Cbc& operator=(const TBCryptDes3Cbc&) = delete;

  // No padding flag is passed, so the size must be a whole number of cipher blocks. After a false
  // return the chain has not moved past the failed chunk, and the stream cannot be resumed.
  bool Process(const uint8_t* in, size_t size, uint8_t* out) override {
    // bcrypt takes lengths as ULONG, so longer input goes in pieces of 1 GiB, a multiple of the
    // 8-byte block: a cut falls between blocks.
    constexpr size_t kMaxChunk = 1u << 30;
    while (size > 0) {
      const size_t chunk = std::min(size, kMaxChunk);
      uint8_t iv[FxcCrypto::kBlockSize];
      // bcrypt may write to the IV buffer, so it gets a copy and FChain stays as it was.
      std::memcpy(iv, FChain, sizeof iv);
      uint8_t next[FxcCrypto::kBlockSize] = {};
      // Decrypting in place would overwrite this ciphertext block, so it is saved before the call;
      // when encrypting it exists only afterwards.
      if (!FEncrypt) std::memcpy(next, in + chunk - sizeof next, sizeof next);
      ULONG done = 0;
      auto* input = const_cast<PUCHAR>(in);
      const NTSTATUS status =
          FEncrypt ? BCryptEncrypt(FKey, input, static_cast<ULONG>(chunk), nullptr, iv, sizeof iv, out,
                                   static_cast<ULONG>(chunk), &done, 0)
                   : BCryptDecrypt(FKey, input, static_cast<ULONG>(chunk), nullptr, iv, sizeof iv, out,
                                   static_cast<ULONG>(chunk), &done, 0);
      if (status < 0 || done != chunk) return false;
      if (FEncrypt) std::memcpy(next, out + chunk - sizeof next, sizeof next);
      std::memcpy(FChain, next, sizeof FChain);
      in += chunk;
      out += chunk;
      size -= chunk;
    }
    return true;
  }

 private:
  BCRYPT_KEY_HANDLE FKey;
  bool FEncrypt;
  uint8_t FChain[FxcCrypto::kBlockSize];
};

}  // namespace

bool FxcCrypto::DeriveKey(std::string_view password, const uint8_t* salt, size_t saltSize, uint32_t iterations,
                          uint8_t* out, size_t outSize) {
  BCRYPT_ALG_HANDLE hmac = HmacSha256();
  if (!hmac) return false;
  static uint8_t none = 0;  // an empty password still needs a pointer
  auto* bytes = password.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  return BCryptDeriveKeyPBKDF2(hmac, bytes, static_cast<ULONG>(password.size()), const_cast<PUCHAR>(salt),
                               static_cast<ULONG>(saltSize), iterations, out, static_cast<ULONG>(outSize), 0) >= 0;
}

bool FxcCrypto::RandomBytes(uint8_t* out, size_t size) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

void FxcCrypto::Cleanse(void* data, size_t size) { SecureZeroMemory(data, size); }

std::unique_ptr<FxcCrypto::TBlockCipher> FxcCrypto::NewDes3Cbc(const uint8_t* key, const uint8_t* iv, bool encrypt) {
  BCRYPT_ALG_HANDLE des3 = Des3Cbc();
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (!des3 || BCryptGenerateSymmetricKey(des3, &handle, nullptr, 0, const_cast<PUCHAR>(key),
                                          static_cast<ULONG>(kKeySize), 0) < 0)
    return nullptr;
  return std::make_unique<TBCryptDes3Cbc>(handle, iv, encrypt);
}
