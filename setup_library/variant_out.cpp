// Variant out-arguments in the layout the host runtime expects: code page 1200 at -12,
// element size 2 at -10, reference count at -8, length at -4, NUL after the text.
#include "setup_library/variant_out.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t kCodePageUtf16 = 1200;
constexpr uint16_t kElemSize = 2;
constexpr size_t kHeaderSize = 12;

struct TStrRec {
  uint16_t CodePage;
  uint16_t ElemSize;
  int32_t RefCount;
  int32_t Length;
};
static_assert(sizeof(TStrRec) == kHeaderSize);

#ifdef _WIN32
// The installer's runtime releases the strings it holds with its own memory manager, which
// cannot free a block of ours. So ours go out as that runtime's constants do: reference
// count -1, which it never counts down and copies before changing. Each block stays
// allocated for the life of the process (a few per installation). A value the host left in
// the variant is its own: dropped here, never freed.
constexpr int32_t kNewRefCount = -1;
constexpr bool kReleaseHeldString = false;
#else
// Hosts on this system release our blocks through instkit_variant_clear.
constexpr int32_t kNewRefCount = 1;
constexpr bool kReleaseHeldString = true;
#endif

TStrRec* RecOf(char16_t* text) { return reinterpret_cast<TStrRec*>(reinterpret_cast<char*>(text) - kHeaderSize); }

void ReleaseString(char16_t* text) noexcept {
  if (!text) return;
  TStrRec* rec = RecOf(text);
  // A negative count marks a constant that is never freed.
  if (rec->RefCount < 0) return;
  if (--rec->RefCount <= 0) std::free(rec);
}

}  // namespace

void ClearVariant(InstkitVariant* v) noexcept {
  if (!v) return;
  // Only our own string blocks can be released here; other runtime-owned values
  // (interfaces, arrays, by-reference values) have no owner on this side to give them
  // back to, so they are dropped.
  if (kReleaseHeldString && v->vt == INSTKIT_VT_USTRING) ReleaseString(reinterpret_cast<char16_t*>(v->value));
  v->vt = INSTKIT_VT_EMPTY;
  std::memset(v->reserved, 0, sizeof v->reserved);
  v->value = 0;
}

void SetVariantNull(InstkitVariant* v) noexcept {
  if (!v) return;
  ClearVariant(v);
  v->vt = INSTKIT_VT_NULL;
}

void SetVariantString(InstkitVariant* v, StringView s) {
  if (!v) return;
  char16_t* text = nullptr;
  if (!s.empty()) {
    // Allocate before clearing, so a failed allocation leaves the old value in place.
    auto* rec = static_cast<TStrRec*>(std::malloc(kHeaderSize + (s.size() + 1) * sizeof(char16_t)));
    if (!rec) throw std::bad_alloc();
    rec->CodePage = kCodePageUtf16;
    rec->ElemSize = kElemSize;
    rec->RefCount = kNewRefCount;
    rec->Length = static_cast<int32_t>(s.size());
    text = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(rec) + kHeaderSize);
    std::memcpy(text, s.data(), s.size() * sizeof(char16_t));
    text[s.size()] = u'\0';
  }
  ClearVariant(v);
  v->vt = INSTKIT_VT_USTRING;
  v->value = reinterpret_cast<uint64_t>(text);
}

String VariantToString(const InstkitVariant& v) {
  if (v.vt != INSTKIT_VT_USTRING || v.value == 0) return String();
  const auto* text = reinterpret_cast<const char16_t*>(v.value);
  const auto* rec = reinterpret_cast<const TStrRec*>(reinterpret_cast<const char*>(text) - kHeaderSize);
  return String(text, static_cast<size_t>(rec->Length));
}
