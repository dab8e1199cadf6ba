// The cryptography of .fxc archives, kept to what each system's own library offers
// (libcrypto here, bcrypt on Windows): PBKDF2-HMAC-SHA256, triple DES in CBC mode, random
// bytes. A backend does whole blocks only; the padding is done once, in TFxcCipher, so that
// both builds write and accept the very same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace FxcCrypto {

constexpr size_t kKeySize = 24;  // three DES keys
constexpr size_t kBlockSize = 8;

// PBKDF2 with HMAC-SHA256; false when the system refuses.
bool DeriveKey(std::string_view password, const uint8_t* salt, size_t saltSize, uint32_t iterations, uint8_t* out,
               size_t outSize);
// Bytes from the system's cryptographic random source; false when it has none.
bool RandomBytes(uint8_t* out, size_t size);
// Overwrites a secret in a way the compiler does not drop.
void Cleanse(void* data, size_t size);
// Comparison in a time that does not tell where the first difference is.
bool Equal(const void* a, const void* b, size_t size);

// Triple DES in CBC mode over whole blocks, no padding; the chaining value carries from
// one call to the next.
class TBlockCipher {
 public:
  virtual ~TBlockCipher() = default;
  // size is a multiple of kBlockSize; out holds size bytes and is not in.
  virtual bool Process(const uint8_t* in, size_t size, uint8_t* out) = 0;
};
// Null when the system refuses the key.
std::unique_ptr<TBlockCipher> NewDes3Cbc(const uint8_t* key, const uint8_t* iv, bool encrypt);

}  // namespace FxcCrypto

// Triple DES CBC over a stream of any length, with PKCS#7 padding: the padding block is
// added at the end when encrypting, and checked and taken off when decrypting (a wrong key
// or a damaged last block fails there).
class TFxcCipher {
 public:
  TFxcCipher(const uint8_t* key, const uint8_t* iv, bool encrypt);
  ~TFxcCipher();
  TFxcCipher(const TFxcCipher&) = delete;
  TFxcCipher& operator=(const TFxcCipher&) = delete;

  // False when the system refused the key.
  bool Valid() const { return FCipher != nullptr; }
  // Writes up to size + kBlockSize bytes to out and answers how many; false on failure.
  bool Update(const void* in, size_t size, void* out, size_t& written);
  // Writes up to kBlockSize bytes; false on failure or, when decrypting, bad padding.
  bool Final(void* out, size_t& written);

 private:
  std::unique_ptr<FxcCrypto::TBlockCipher> FCipher;
  bool FEncrypt;
  uint8_t FHeld[FxcCrypto::kBlockSize] = {};  // input not yet processed
  size_t FHeldSize = 0;
};
