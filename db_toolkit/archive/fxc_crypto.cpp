// The padding and the block bookkeeping of TFxcCipher, the same for every backend.
#include "db_toolkit/archive/fxc_crypto.h"

#include <algorithm>
#include <cstring>

using FxcCrypto::kBlockSize;

// Turns a cipher that takes whole blocks into one for input of any length, and compares secrets
// without stopping at the first difference. Update may be called repeatedly and passes on whole
// blocks, while FHeld carries the rest to the next call; Final comes once at the end and adds or
// checks the padding. If the backend gave no cipher, both answer false.
bool FxcCrypto::Equal(const void* a, const void* b, size_t size) {
  const auto* x = static_cast<const volatile uint8_t*>(a);
  const auto* y = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < size; ++i) diff = static_cast<uint8_t>(diff | (x[i] ^ y[i]));
  return diff == 0;
}

TFxcCipher::TFxcCipher(const uint8_t* key, const uint8_t* iv, bool encrypt)
    : FCipher(FxcCrypto::NewDes3Cbc(key, iv, encrypt)), FEncrypt(encrypt) {}

TFxcCipher::~TFxcCipher() { FxcCrypto::Cleanse(FHeld, sizeof FHeld); }

bool TFxcCipher::Update(const void* in, size_t size, void* out, size_t& written) {
  written = 0;
  if (!FCipher) return false;
  const auto* p = static_cast<const uint8_t*>(in);
  auto* o = static_cast<uint8_t*>(out);
  // Decrypting keeps the last whole block back: it may be the padding, which Final checks.
  const size_t keep = FEncrypt ? 0 : 1;
  if (FHeldSize > 0) {
    const size_t take = std::min(size, kBlockSize - FHeldSize);
    std::memcpy(FHeld + FHeldSize, p, take);
    FHeldSize += take;
    p += take;
    size -= take;
    // When decrypting, a full held block waits until more input proves that it is not the last.
    if (FHeldSize < kBlockSize || (keep && size == 0)) return true;
    if (!FCipher->Process(FHeld, kBlockSize, o)) return false;
    o += kBlockSize;
    written += kBlockSize;
    FHeldSize = 0;
  }
  size_t whole = size / kBlockSize * kBlockSize;
  // Decrypting 16 bytes processes 8 and holds 8; 12 bytes process 8 and hold 4.
  if (keep && whole == size && whole > 0) whole -= kBlockSize;
  if (whole > 0 && !FCipher->Process(p, whole, o)) return false;
  written += whole;
  FHeldSize = size - whole;
  std::memcpy(FHeld, p + whole, FHeldSize);
  return true;
}

bool TFxcCipher::Final(void* out, size_t& written) {
  written = 0;
  if (!FCipher) return false;
  auto* o = static_cast<uint8_t*>(out);
  if (FEncrypt) {
    // FHeldSize is 0 to 7 here, so pad is 1 to 8: five held bytes get three bytes of value 3.
    const auto pad = static_cast<uint8_t>(kBlockSize - FHeldSize);
    std::memset(FHeld + FHeldSize, pad, pad);
    FHeldSize = 0;
    if (!FCipher->Process(FHeld, kBlockSize, o)) return false;
    written = kBlockSize;
    return true;
  }
  // Encrypted data that is empty or not a multiple of 8 bytes long fails here.
  if (FHeldSize != kBlockSize) return false;
  FHeldSize = 0;
  uint8_t plain[kBlockSize];
  bool ok = FCipher->Process(FHeld, kBlockSize, plain);
  const uint8_t pad = plain[kBlockSize - 1];
  ok = ok && pad >= 1 && pad <= kBlockSize;
  for (size_t i = kBlockSize - (ok ? pad : 0); ok && i < kBlockSize; ++i) ok = plain[i] == pad;
  if (ok) {
    written = kBlockSize - pad;
    std::memcpy(o, plain, written);
  }
  FxcCrypto::Cleanse(plain, sizeof plain);
  return ok;
}
