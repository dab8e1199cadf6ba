// The .fxc reader: any bytes are either refused with EFxcError or opened into entries that
// lie inside the file; extracting an entry either fails with EFxcError or yields exactly its
// size and CRC-32. Every input is read twice: as it is, and with its header checksums
// repaired, so that mutations get past them to the entries and the compressed data. Each
// opened archive is extracted with the seeds' password and without one.
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>

#include "db_toolkit/archive/fxc_archive.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kHeaderSize = 68;
constexpr size_t kEntryHeaderSize = 48;
// PBKDF2 runs on every input: a count the fuzzer raises would only measure SHA-256.
constexpr uint32_t kMaxIterations = 64;
// Output beyond this fails like a full disk, so that a small input cannot make the run
// write gigabytes; the reader must then report the failed write.
constexpr uint64_t kOutputLimit = 1 << 20;
const char kPassword[] = "fuzz-heslo";

uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}
uint64_t Get64(const std::string& s, size_t at) {
  return Get32(s, at) | static_cast<uint64_t>(Get32(s, at + 4)) << 32;
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

bool TooManyIterations(const std::string& bytes) {
  return bytes.size() >= kHeaderSize && (bytes[10] & 1) != 0 && Get32(bytes, 12) > kMaxIterations;
}

// The header CRCs recomputed (and the iteration count brought down) wherever the layout
// still allows it.
std::string Repaired(std::string bytes) {
  if (bytes.size() < kHeaderSize) return bytes;
  if (TooManyIterations(bytes)) Put32(bytes, 12, 1 + Get32(bytes, 12) % kMaxIterations);
  Put32(bytes, 64, TFxcArchive::Crc32(0, bytes.data(), 64));
  size_t pos = kHeaderSize;
  while (bytes.size() - pos >= kEntryHeaderSize) {
    const size_t nameLength = static_cast<uint8_t>(bytes[pos + 6]) | static_cast<uint8_t>(bytes[pos + 7]) << 8;
    if (bytes.size() - pos - kEntryHeaderSize < nameLength) break;
    uint32_t crc = TFxcArchive::Crc32(0, bytes.data() + pos, 44);
    crc = TFxcArchive::Crc32(crc, bytes.data() + pos + kEntryHeaderSize, nameLength);
    Put32(bytes, pos + 44, crc);
    const uint64_t stored = Get64(bytes, pos + 16);
    const size_t data = pos + kEntryHeaderSize + nameLength;
    if (stored > bytes.size() - data) break;
    pos = data + static_cast<size_t>(stored);
  }
  return bytes;
}

// Counts and checksums what is written; refuses to take more than the limit.
class TLimitedSink : public std::streambuf {
 public:
  uint64_t Written = 0;
  uint32_t Crc = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (Written + static_cast<uint64_t>(n) > kOutputLimit) return 0;
    Written += static_cast<uint64_t>(n);
    Crc = TFxcArchive::Crc32(Crc, s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
};

void ReadArchive(const std::string& bytes, const char* password) {
  std::istringstream in(bytes);
  TFxcArchive archive;
  archive.Password = password;
  try {
    archive.Open(in);
  } catch (const EFxcError&) {
    return;
  }
  for (const TFxcEntry& e : archive.Entries()) {
    fuzz::Check(TFxcArchive::IsPlainFileName(e.Name), "an entry name that may not be stored", e.Name);
    fuzz::Check(e.DataOffset <= bytes.size() && e.StoredSize <= bytes.size() - e.DataOffset,
                "an entry's data lies outside the file", e.Name);
    fuzz::Check(!e.Encrypted || archive.Encrypted(), "an encrypted entry in an archive without a key", e.Name);
  }
  for (const TFxcEntry& e : archive.Entries()) {
    TLimitedSink sink;
    std::ostream out(&sink);
    try {
      archive.Extract(e, out);
    } catch (const EFxcError&) {
      continue;
    }
    fuzz::Check(sink.Written == e.Size && sink.Crc == e.Crc32, "an extracted entry differs from its header", e.Name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  for (const std::string& bytes : {raw, Repaired(raw)}) {
    if (TooManyIterations(bytes)) continue;
    ReadArchive(bytes, kPassword);
    if (bytes.size() > 10 && (bytes[10] & 1)) ReadArchive(bytes, "");  // the wrong key
  }
  return 0;
}
