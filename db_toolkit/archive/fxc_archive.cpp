// The .fxc container over bzip2 and the system's cryptography (fxc_crypto.h).
#include "db_toolkit/archive/fxc_archive.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

#include "db_toolkit/archive/fxc_crypto.h"
#include "db_toolkit/common/UMDBUtilsConst.h"
#include "db_toolkit/common/UMDBUtilsIntf.h"

namespace {

// Packs files into one seekable stream and reads them back: a fixed archive header, then for each
// entry a header, its name and its stored data. For writing, BeginWrite comes first, then AddEntry
// per file, then EndWrite; the data passes through a CRC, bzip2 and, when a password is set, the
// cipher. For reading, Open walks the entry headers into FEntries and skips the data; Extract then
// pulls one entry through TFxcEntryReader, which decrypts, decompresses and finally compares size
// and CRC. Both directions share FKey, filled by DeriveKey, and the progress counters.
constexpr char kMagic[8] = {'I', 'K', 'F', 'X', 'C', '\r', '\n', '\x1a'};
constexpr char kEntryMagic[4] = {'F', 'X', 'C', 'E'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 68;
constexpr size_t kEntryHeaderSize = 48;
constexpr uint16_t kArchiveEncrypted = 1;
constexpr uint16_t kEntryEncrypted = 1;
constexpr uint16_t kEntryBzip2 = 2;
constexpr uint32_t kIterations = 100000;
constexpr uint32_t kMaxIterations = 10000000;  // a damaged header must not hang the reader
constexpr size_t kBlock = 64 * 1024;

const char16_t* const SFxcNotArchive = u"Soubor \"%s\" není archiv .fxc";
const char16_t* const SFxcDamaged = u"Archiv \"%s\" je poškozený nebo neúplný";
const char16_t* const SFxcCrc = u"Archiv \"%s\" je poškozený: soubor \"%s\" neodpovídá kontrolnímu součtu";
const char16_t* const SFxcVersion = u"Archiv \"%s\" má nepodporovanou verzi formátu %d";
const char16_t* const SFxcWrite = u"Archiv \"%s\" nelze zapsat";
const char16_t* const SFxcRead = u"Soubor \"%s\" nelze číst";
const char16_t* const SFxcTarget = u"Soubor \"%s\" z archivu \"%s\" nelze zapsat";

// ---- Little-endian fields ----

void Put16(uint8_t* p, uint16_t v) {
  // Fields are stored by shifting, so the byte order in the archive does not depend on the
  // machine: 0x0102 becomes 02 01.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  // The cast comes before the shift: a plain byte would be promoted to int, and one of 0x80 or
  // more shifted by 24 would run into the sign bit.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// The entry header (without the name) as stored; crc covers it and the name.
void EncodeEntryHeader(const TFxcEntry& e, const std::string& name, uint8_t* h) {
  std::memcpy(h, kEntryMagic, 4);
  // The two flags combine as bits: an encrypted and compressed entry stores 1 | 2 = 3.
  Put16(h + 4, static_cast<uint16_t>((e.Encrypted ? kEntryEncrypted : 0) | (e.Compressed ? kEntryBzip2 : 0)));
  Put16(h + 6, static_cast<uint16_t>(name.size()));
  Put64(h + 8, e.Size);
  Put64(h + 16, e.StoredSize);
  Put32(h + 24, e.Crc32);
  Put64(h + 28, static_cast<uint64_t>(e.ModifiedTime));
  std::memcpy(h + 36, e.IV, 8);
  // The first 44 bytes are everything before the CRC field itself. The name is chained on without
  // its own CRC, so a change in either part shows in this one value.
  uint32_t crc = TFxcArchive::Crc32(0, h, 44);
  crc = TFxcArchive::Crc32(crc, name.data(), name.size());
  Put32(h + 44, crc);
}

}  // namespace

TFxcArchive::TFxcArchive() = default;

TFxcArchive::~TFxcArchive() { FxcCrypto::Cleanse(FKey, sizeof FKey); }

// Takes the result of an earlier call as crc, or 0 to start. The complement on entry undoes the
// one on exit, so a CRC over pieces equals the CRC over the whole: Crc32(Crc32(0, a), b) is that
// of a followed by b.
uint32_t TFxcArchive::Crc32(uint32_t crc, const void* data, size_t size) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// AddEntry and Open both apply this test, so the writer does not produce a name that the reader
// would refuse. The limit counts UTF-8 bytes, not characters: 513 two-byte letters make 1026 bytes
// and are refused. It also keeps the length well inside the 16-bit field of the entry header.
bool TFxcArchive::IsPlainFileName(const String& name) {
  if (!IsSafeEntryPath(name)) return false;
  if (StringToUtf8(name).size() > 1024) return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'/' || c == u'\\') return false;
  return true;
}

// One derivation yields 56 bytes: the first 24 become FKey, the other 32 go to check. The check
// value is stored in the archive header, which lets Open test a password without touching any
// entry.
void TFxcArchive::DeriveKey(const uint8_t* salt, uint32_t iterations, uint8_t* check) {
  uint8_t derived[56];
  if (!FxcCrypto::DeriveKey(Password, salt, 16, iterations, derived, sizeof derived))
    throw EFxcError(String(u"PBKDF2 selhalo"));
  std::memcpy(FKey, derived, 24);
  std::memcpy(check, derived + 24, 32);
  FxcCrypto::Cleanse(derived, sizeof derived);
}

// Counts bytes over all entries since BeginWrite or Open and calls OnProgress just when the whole
// percentage changes. With TotalBytes 1000, going from 15 to 19 bytes stays at 1 and makes no
// call. A false answer from the callback sets FStopped, and the false returned here makes AddEntry
// or Extract leave early.
bool TFxcArchive::Progress(uint64_t bytes) {
  FDone += bytes;
  if (!OnProgress) return true;
  const uint64_t total = TotalBytes ? TotalBytes : 1;
  const int percent = static_cast<int>(std::min<uint64_t>(100, FDone * 100 / total));
  if (percent == FLastPercent) return true;
  FLastPercent = percent;
  if (!OnProgress(static_cast<double>(FDone) * 100.0 / static_cast<double>(total))) FStopped = true;
  return !FStopped;
}

String TFxcArchive::ShownName() const { return ShortForMessage(ArchiveName, kPathQuoteLength); }

void TFxcArchive::Damaged() const { throw EFxcError(SFxcDamaged, {ShownName()}); }

// ---- Writing ----------------------------------------------------------------------------

void TFxcArchive::BeginWrite(std::ostream& out) {
  FOut = &out;
  FEntries.clear();
  FStopped = false;
  FDone = 0;
  // Zero is a valid percentage, so -1 lets the very first report through.
  FLastPercent = -1;
  FEncrypted = !Password.empty();
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  Put16(h + 8, kVersion);
  // Without a password the flags, iterations, salt and check value stay zero. Otherwise the salt
  // fills bytes 16 to 31 and the check value 32 to 63, and the CRC over the first 64 bytes must be
  // taken after both.
  if (FEncrypted) {
    Put16(h + 10, kArchiveEncrypted);
    Put32(h + 12, kIterations);
    if (!FxcCrypto::RandomBytes(h + 16, 16)) throw EFxcError(String(u"Náhodná čísla nejsou k dispozici"));
    DeriveKey(h + 16, kIterations, h + 32);
  }
  Put32(h + 64, Crc32(0, h, 64));
  if (!out.write(reinterpret_cast<const char*>(h), sizeof h)) throw EFxcError(SFxcWrite, {ShownName()});
}

// Needs BeginWrite first and a stream that can seek, because sizes and CRC are known only after
// the data has been written. A failure throws and leaves what was already written in the stream.
void TFxcArchive::AddEntry(const String& name, std::istream& in, int64_t modifiedTime) {
  if (!IsPlainFileName(name)) throw EFxcError(SMDBUnsafeArchiveEntry, {ShownName(), ShortForMessage(name)});
  std::ostream& out = *FOut;
  TFxcEntry e;
  e.Name = name;
  e.ModifiedTime = modifiedTime;
  e.Encrypted = FEncrypted;
  e.Compressed = true;
  const std::string utf8Name = StringToUtf8(name);
  if (e.Encrypted && !FxcCrypto::RandomBytes(e.IV, 8)) throw EFxcError(String(u"Náhodná čísla nejsou k dispozici"));

  // Header with sizes still open; filled in once the data is written.
  const std::streampos headerPos = out.tellp();
  uint8_t h[kEntryHeaderSize] = {};
  EncodeEntryHeader(e, utf8Name, h);
  out.write(reinterpret_cast<const char*>(h), sizeof h);
  out.write(utf8Name.data(), static_cast<std::streamsize>(utf8Name.size()));
  e.DataOffset = static_cast<uint64_t>(out.tellp());

  std::unique_ptr<TFxcCipher> cipher;
  if (e.Encrypted) {
    cipher = std::make_unique<TFxcCipher>(FKey, e.IV, true);
    if (!cipher->Valid()) throw EFxcError(SFxcWrite, {ShownName()});
  }
  std::vector<char> encrypted(kBlock + 16);
  // Takes compressed bytes and counts what really goes out. With a cipher that can be fewer than
  // came in, since an incomplete block waits inside it; hence StoredSize adds n, not size.
  auto sink = [&](const char* data, size_t size) {
    if (size == 0) return;
    if (cipher) {
      size_t n = 0;
      if (!cipher->Update(data, size, encrypted.data(), n)) throw EFxcError(SFxcWrite, {ShownName()});
      out.write(encrypted.data(), static_cast<std::streamsize>(n));
      e.StoredSize += n;
    } else {
      out.write(data, static_cast<std::streamsize>(size));
      e.StoredSize += size;
    }
    if (!out) throw EFxcError(SFxcWrite, {ShownName()});
  };

  bz_stream bz{};
  if (BZ2_bzCompressInit(&bz, std::clamp(BlockSize100k, 1, 9), 0, 0) != BZ_OK) throw EFxcError(SFxcWrite, {ShownName()});
  struct TBzEnd {
    bz_stream* S;
    // Frees the bzip2 state on every way out, including the throws and the early return when
    // stopped.
    ~TBzEnd() { BZ2_bzCompressEnd(S); }
  } bzEnd{&bz};
  std::vector<char> input(kBlock), output(kBlock);
  uint32_t crc = 0;
  bool finished = false;
  while (!finished) {
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    // Only bad() counts as a read error: a short read at the end of the file also sets the fail
    // bit.
    if (in.bad()) throw EFxcError(SFxcRead, {ShortForMessage(name, kPathQuoteLength)});
    // A short read marks the last round. A file of exactly 65536 bytes therefore takes a second
    // round with got = 0, and an empty file a single one; that round still has to run so that
    // BZ_FINISH closes the stream.
    const bool last = got < input.size();
    crc = Crc32(crc, input.data(), got);
    e.Size += got;
    bz.next_in = input.data();
    bz.avail_in = static_cast<unsigned>(got);
    for (;;) {
      bz.next_out = output.data();
      bz.avail_out = static_cast<unsigned>(output.size());
      const int rc = BZ2_bzCompress(&bz, last ? BZ_FINISH : BZ_RUN);
      if (rc < 0) throw EFxcError(SFxcWrite, {ShownName()});
      sink(output.data(), output.size() - bz.avail_out);
      // A full round ends once its input is consumed, as BZ_RUN must not be called again with
      // nothing to read. The last round goes on until bzip2 has handed out all it still buffers.
      if (last ? rc == BZ_STREAM_END : bz.avail_in == 0) break;
    }
    finished = last;
    // Leaving here skips the cipher's final block and the header rewrite, so the header keeps its
    // zero sizes and the entry does not join FEntries.
    if (!Progress(got)) return;  // stopped: the archive stays as it is
  }
  // The final block is written even when the data already fills whole blocks: 14 compressed bytes
  // are stored as 16, and 16 as 24.
  if (cipher) {
    size_t n = 0;
    if (!cipher->Final(encrypted.data(), n)) throw EFxcError(SFxcWrite, {ShownName()});
    out.write(encrypted.data(), static_cast<std::streamsize>(n));
    e.StoredSize += n;
  }
  e.Crc32 = crc;
  const std::streampos end = out.tellp();
  EncodeEntryHeader(e, utf8Name, h);
  // The header has a fixed length, so writing it again moves nothing. The position must then
  // return to the end, where the next entry starts.
  out.seekp(headerPos);
  out.write(reinterpret_cast<const char*>(h), sizeof h);
  out.seekp(end);
  if (!out) throw EFxcError(SFxcWrite, {ShownName()});
  FEntries.push_back(e);
}

void TFxcArchive::EndWrite() {
  if (FOut && !FOut->flush()) throw EFxcError(SFxcWrite, {ShownName()});
  FOut = nullptr;
}

// ---- Reading ----------------------------------------------------------------------------

void TFxcArchive::Open(std::istream& in) {
  FIn = &in;
  FEntries.clear();
  FStopped = false;
  FDone = 0;
  FLastPercent = -1;
  in.seekg(0, std::ios::end);
  const uint64_t length = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  uint8_t h[kHeaderSize];
  if (length < kHeaderSize || !in.read(reinterpret_cast<char*>(h), sizeof h) || std::memcmp(h, kMagic, 8) != 0)
    throw EFxcError(SFxcNotArchive, {ShownName()});
  // The CRC is compared before the version, so a flipped bit in the version field is reported as
  // damage and not as an unsupported format.
  if (Crc32(0, h, 64) != Get32(h + 64)) Damaged();
  if (Get16(h + 8) != kVersion) throw EFxcError(SFxcVersion, {ShownName(), static_cast<int>(Get16(h + 8))});
  FEncrypted = (Get16(h + 10) & kArchiveEncrypted) != 0;
  FPasswordValid = true;
  if (FEncrypted) {
    const uint32_t iterations = Get32(h + 12);
    if (iterations == 0 || iterations > kMaxIterations) Damaged();
    uint8_t check[32];
    DeriveKey(h + 16, iterations, check);
    FPasswordValid = !Password.empty() && FxcCrypto::Equal(check, h + 32, sizeof check);
  }

  uint64_t pos = kHeaderSize;
  while (pos < length) {
    uint8_t eh[kEntryHeaderSize];
    if (length - pos < kEntryHeaderSize) Damaged();
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(eh), sizeof eh) || std::memcmp(eh, kEntryMagic, 4) != 0) Damaged();
    const size_t nameLength = Get16(eh + 6);
    // The checks subtract from length instead of adding to pos, so huge values from the file
    // cannot wrap around. With length 200, an entry at 68 with a 5-byte name has its data at 121,
    // and a StoredSize above 79 is refused.
    if (nameLength == 0 || length - pos - kEntryHeaderSize < nameLength) Damaged();
    std::string name(nameLength, '\0');
    if (!in.read(name.data(), static_cast<std::streamsize>(nameLength))) Damaged();
    uint32_t crc = Crc32(Crc32(0, eh, 44), name.data(), name.size());
    if (crc != Get32(eh + 44)) Damaged();
    TFxcEntry e;
    e.Name = Utf8ToString(name);
    const uint16_t flags = Get16(eh + 4);
    e.Encrypted = (flags & kEntryEncrypted) != 0;
    e.Compressed = (flags & kEntryBzip2) != 0;
    e.Size = Get64(eh + 8);
    e.StoredSize = Get64(eh + 16);
    e.Crc32 = Get32(eh + 24);
    e.ModifiedTime = static_cast<int64_t>(Get64(eh + 28));
    std::memcpy(e.IV, eh + 36, 8);
    e.DataOffset = pos + kEntryHeaderSize + nameLength;
    // An encrypted entry needs the key, and none was derived when the archive header carries no
    // encryption flag.
    if (e.Encrypted && !FEncrypted) Damaged();
    if (e.StoredSize > length - e.DataOffset) Damaged();
    if (!IsPlainFileName(e.Name)) throw EFxcError(SMDBUnsafeArchiveEntry, {ShownName(), ShortForMessage(e.Name)});
    FEntries.push_back(e);
    pos = e.DataOffset + e.StoredSize;
  }
  in.clear();
}

// ---- Reading one entry ------------------------------------------------------------------

struct TFxcEntryReader::TState {
  std::unique_ptr<TFxcCipher> Cipher;
  // bzlib keeps a pointer back to this structure, so it must stay at one address after
  // initialisation; the state is held on the heap.
  bz_stream Bz{};
  bool BzActive = false;
  uint64_t Remaining = 0;         // stored bytes not read yet
  bool InputDone = false;         // all stored bytes read (and the cipher finished)
  std::vector<char> Stored, Plain, Pending;
  size_t PlainPos = 0, PendingPos = 0;
  bool StreamEnd = false;         // the compressed stream has ended
  bool Done = false;              // the entry was delivered whole and checked
  uint64_t Written = 0;
  uint32_t Crc = 0;
};

TFxcEntryReader::TFxcEntryReader(TFxcArchive& archive, const TFxcEntry& entry)
    : FArchive(archive), FEntry(entry), FState(std::make_unique<TState>()) {
  TState& st = *FState;
  std::istream& in = *FArchive.FIn;
  in.clear();
  // The stream is positioned once, and NextStoredBlock reads on from wherever it stands. Using the
  // archive's stream for something else before this reader is finished would feed it the wrong
  // bytes.
  in.seekg(static_cast<std::streamoff>(FEntry.DataOffset));
  if (FEntry.Encrypted) {
    st.Cipher = std::make_unique<TFxcCipher>(FArchive.FKey, FEntry.IV, false);
    if (!st.Cipher->Valid()) FArchive.Damaged();
  }
  if (FEntry.Compressed) {
    if (BZ2_bzDecompressInit(&st.Bz, 0, 0) != BZ_OK) FArchive.Damaged();
    st.BzActive = true;
  }
  st.Remaining = FEntry.StoredSize;
  st.Stored.resize(kBlock);
  st.Pending.reserve(kBlock);
  st.StreamEnd = !FEntry.Compressed;
}

TFxcEntryReader::~TFxcEntryReader() {
  if (FState->BzActive) BZ2_bzDecompressEnd(&FState->Bz);
}

// Hands out what Produce left in Pending. Produce may yield nothing, for example while the cipher
// holds its last block back, so it is called until there is data or the entry is done. Bytes are
// delivered before the whole entry is verified: only the 0 at the end says that size and CRC
// matched.
size_t TFxcEntryReader::Read(char* buffer, size_t size) {
  TState& st = *FState;
  while (st.PendingPos == st.Pending.size()) {
    if (st.Done) return 0;
    Produce();
  }
  const size_t n = std::min(size, st.Pending.size() - st.PendingPos);
  std::memcpy(buffer, st.Pending.data() + st.PendingPos, n);
  st.PendingPos += n;
  return n;
}

// Replaces Plain, so it may be called only when Plain is used up. InputDone is set in the same
// call that reads the last stored byte, which makes the cipher's Final run exactly once.
void TFxcEntryReader::NextStoredBlock() {
  TState& st = *FState;
  std::istream& in = *FArchive.FIn;
  st.Plain.clear();
  st.PlainPos = 0;
  if (st.Remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(st.Remaining, st.Stored.size()));
    if (!in.read(st.Stored.data(), static_cast<std::streamsize>(want))) FArchive.Damaged();
    st.Remaining -= want;
    if (st.Cipher) {
      st.Plain.resize(want + 16);
      size_t n = 0;
      if (!st.Cipher->Update(st.Stored.data(), want, st.Plain.data(), n)) FArchive.Damaged();
      st.Plain.resize(n);
    } else {
      st.Plain.assign(st.Stored.data(), st.Stored.data() + want);
    }
  }
  if (st.Remaining == 0) {
    if (st.Cipher) {
      // The padding is checked here: a wrong key or damaged last block fails.
      char tail[FxcCrypto::kBlockSize];
      size_t n = 0;
      if (!st.Cipher->Final(tail, n)) FArchive.Damaged();
      st.Plain.insert(st.Plain.end(), tail, tail + n);
    }
    st.InputDone = true;
  }
}

void TFxcEntryReader::Emit(const char* data, size_t size) {
  TState& st = *FState;
  // Stops data that expands beyond its declared size before Read can hand out the excess: with
  // Size 100 and 90 already counted, a piece of 20 is refused.
  if (st.Written + size > FEntry.Size) FArchive.Damaged();
  st.Crc = TFxcArchive::Crc32(st.Crc, data, size);
  st.Written += size;
}

void TFxcEntryReader::Finish() {
  TState& st = *FState;
  if (st.Written != FEntry.Size || st.Crc != FEntry.Crc32)
    throw EFxcError(SFxcCrc, {FArchive.ShownName(), ShortForMessage(FEntry.Name)});
  st.Done = true;
}

void TFxcEntryReader::Produce() {
  TState& st = *FState;
  st.Pending.clear();
  st.PendingPos = 0;
  if (st.PlainPos == st.Plain.size() && !st.InputDone) NextStoredBlock();
  if (!FEntry.Compressed) {
    st.Pending.assign(st.Plain.begin() + static_cast<std::ptrdiff_t>(st.PlainPos), st.Plain.end());
    st.PlainPos = st.Plain.size();
    Emit(st.Pending.data(), st.Pending.size());
    if (st.InputDone) Finish();
    return;
  }
  // Reached one call after the stream ended, so that its last output is delivered first. Reading
  // the remaining stored bytes also makes the cipher check its padding.
  if (st.StreamEnd) {
    // Nothing may follow the end of the compressed data.
    while (st.PlainPos == st.Plain.size() && !st.InputDone) NextStoredBlock();
    if (st.PlainPos < st.Plain.size()) FArchive.Damaged();
    Finish();
    return;
  }
  st.Pending.resize(kBlock);
  st.Bz.next_in = st.Plain.data() + st.PlainPos;
  st.Bz.avail_in = static_cast<unsigned>(st.Plain.size() - st.PlainPos);
  st.Bz.next_out = st.Pending.data();
  st.Bz.avail_out = static_cast<unsigned>(st.Pending.size());
  const int rc = BZ2_bzDecompress(&st.Bz);
  if (rc != BZ_OK && rc != BZ_STREAM_END) FArchive.Damaged();
  // Input that bzip2 did not take stays in Plain for the next call. When Pending fills up first,
  // the next call goes on from here without reading a new block.
  st.PlainPos = st.Plain.size() - st.Bz.avail_in;
  st.Pending.resize(st.Pending.size() - st.Bz.avail_out);
  Emit(st.Pending.data(), st.Pending.size());
  if (rc == BZ_STREAM_END)
    st.StreamEnd = true;
  else if (st.Pending.empty() && st.PlainPos == st.Plain.size() && st.InputDone)
    FArchive.Damaged();  // cut short
}

// Writes each block before the entry is verified, so a damaged entry throws with part or all of
// its data already in out.
void TFxcArchive::Extract(const TFxcEntry& e, std::ostream& out) {
  TFxcEntryReader reader(*this, e);
  std::vector<char> block(kBlock);
  for (;;) {
    const size_t n = reader.Read(block.data(), block.size());
    if (n == 0) break;
    if (!out.write(block.data(), static_cast<std::streamsize>(n)))
      throw EFxcError(SFxcTarget, {ShortForMessage(e.Name), ShownName()});
    if (!Progress(n)) return;  // stopped: the caller removes what was written
  }
  if (!out.flush()) throw EFxcError(SFxcTarget, {ShortForMessage(e.Name), ShownName()});
}
