// An algorithm provider of the system's cryptography (bcrypt.dll), opened once and shared by
// threads, as bcrypt allows; for the Windows backends of the archive and signature code.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cwchar>

namespace Win32 {

class TBCryptProvider {
 public:
  // A null handle when the system lacks the algorithm or the chaining mode.
  explicit TBCryptProvider(const wchar_t* algorithm, ULONG flags = 0, const wchar_t* chainingMode = nullptr) {
    if (BCryptOpenAlgorithmProvider(&FHandle, algorithm, nullptr, flags) < 0) {
      FHandle = nullptr;
      return;
    }
    if (chainingMode &&
        BCryptSetProperty(FHandle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chainingMode)),
                          static_cast<ULONG>((std::wcslen(chainingMode) + 1) * sizeof(wchar_t)), 0) < 0) {
      BCryptCloseAlgorithmProvider(FHandle, 0);
      FHandle = nullptr;
    }
  }
  ~TBCryptProvider() {
    if (FHandle) BCryptCloseAlgorithmProvider(FHandle, 0);
  }
  TBCryptProvider(const TBCryptProvider&) = delete;
  TBCryptProvider& operator=(const TBCryptProvider&) = delete;
  BCRYPT_ALG_HANDLE Handle() const { return FHandle; }

 private:
  BCRYPT_ALG_HANDLE FHandle = nullptr;
};

}  // namespace Win32
