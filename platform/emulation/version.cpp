// Version resources read from PE images by our own parser: headers, section table, the
// resource tree down to RT_VERSION, then the VS_VERSIONINFO block. Every read is checked
// against the file and every offset against its enclosing structure, so a truncated or
// malformed file has no version data instead of crashing the caller.
#include "platform/version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

static_assert(std::endian::native == std::endian::little,
              "version blocks are handed out in file (little-endian) order");

namespace {

constexpr uint16_t kRtVersion = 16;
constexpr size_t kMaxSections = 96;        // the loader's own limit
constexpr size_t kMaxBlock = 0xFFFF;       // wLength is a WORD
constexpr size_t kMaxPathComponents = 8;   // "\StringFileInfo\040904E4\Key" needs 3
constexpr size_t kNodeHeader = 6;          // wLength, wValueLength, wType
constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// A regular file open for reading; every read must lie wholly inside it.
class TImageFile {
 public:
  explicit TImageFile(const std::string& path) {
    // O_NONBLOCK so that a FIFO does not hang the open; anything but a regular file has
    // no version data anyway.
    FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (FHandle >= 0 && ::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode))
      FSize = static_cast<uint64_t>(st.st_size);
  }
  ~TImageFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  bool Read(uint64_t offset, void* buffer, size_t count) const {
    if (FHandle < 0 || offset > FSize || count > FSize - offset) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      ssize_t n = ::pread(FHandle, out, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us
      out += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int FHandle = -1;
  uint64_t FSize = 0;
};

struct TSection {
  uint32_t VirtualAddress;
  uint32_t RawSize;
  uint32_t RawPointer;
};

// The parts of a PE image the resource walk needs.
class TPeImage {
 public:
  explicit TPeImage(const TImageFile& file) : FFile(file) {}

  // 1. DOS header, 2. "PE\0\0" and the COFF header, 3. the optional header's resource
  // directory entry, 4. the section table.
  bool ReadHeaders() {
    uint8_t dos[64];
    if (!FFile.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t peOffset = Le32(dos + 0x3C);

    uint8_t coff[24];
    if (!FFile.Read(peOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0)
      return false;
    const uint16_t sectionCount = Le16(coff + 4 + 2);
    const uint16_t optionalSize = Le16(coff + 4 + 16);
    const uint64_t optionalOffset = peOffset + sizeof coff;
    if (sectionCount == 0 || sectionCount > kMaxSections) return false;

    // Data directories start at 96 (PE32) or 112 (PE32+); the resource table is entry 2.
    uint8_t optional[112 + 3 * 8];
    if (optionalSize < 2 || !FFile.Read(optionalOffset, optional, 2)) return false;
    size_t directories;
    switch (Le16(optional)) {
      case 0x10B: directories = 96; break;
      case 0x20B: directories = 112; break;
      default: return false;
    }
    const size_t needed = directories + 3 * 8;
    if (optionalSize < needed || !FFile.Read(optionalOffset, optional, needed)) return false;
    if (Le32(optional + directories - 4) < 3) return false;  // NumberOfRvaAndSizes
    FResourceRva = Le32(optional + directories + 2 * 8);
    FResourceSize = Le32(optional + directories + 2 * 8 + 4);
    if (FResourceRva == 0 || FResourceSize == 0) return false;

    const uint64_t tableOffset = optionalOffset + optionalSize;
    for (size_t i = 0; i < sectionCount; ++i) {
      uint8_t header[40];
      if (!FFile.Read(tableOffset + i * sizeof header, header, sizeof header)) return false;
      FSections.push_back({Le32(header + 12), Le32(header + 16), Le32(header + 20)});
    }
    return true;
  }

  // Reads count bytes at the given offset into the resource directory; all of them must
  // lie inside the directory and inside one section's data in the file.
  bool ReadResource(uint32_t offset, void* buffer, size_t count) const {
    if (offset > FResourceSize || count > FResourceSize - offset) return false;
    return ReadRva(FResourceRva + uint64_t{offset}, buffer, count);
  }

  bool ReadRva(uint64_t rva, void* buffer, size_t count) const {
    for (const TSection& s : FSections) {
      if (rva < s.VirtualAddress) continue;
      const uint64_t inSection = rva - s.VirtualAddress;
      if (inSection >= s.RawSize) continue;
      if (count > s.RawSize - inSection) return false;  // runs past the section's data
      return FFile.Read(uint64_t{s.RawPointer} + inSection, buffer, count);
    }
    return false;
  }

  // Target offset (inside the resource directory) of the entry with the given id, or of
  // the first entry without one, in the directory at dirOffset. False when there is no
  // such entry or its target is not of the kind wanted (subdirectory or data entry).
  bool FindEntry(uint32_t dirOffset, std::optional<uint16_t> id, bool wantDirectory,
                 uint32_t& target) const {
    uint8_t dir[16];
    if (!ReadResource(dirOffset, dir, sizeof dir)) return false;
    const uint32_t named = Le16(dir + 12);
    const uint32_t total = named + Le16(dir + 14);
    std::vector<uint8_t> entries(size_t{total} * 8);
    if (!ReadResource(dirOffset + 16, entries.data(), entries.size())) return false;
    // Named entries come first; an id lookup only looks at the id entries.
    for (uint32_t i = id ? named : 0; i < total; ++i) {
      const uint32_t name = Le32(&entries[i * 8]);
      const uint32_t offset = Le32(&entries[i * 8 + 4]);
      if (id && name != *id) continue;
      const bool isDirectory = (offset & 0x80000000u) != 0;
      if (isDirectory != wantDirectory) return false;
      target = offset & 0x7FFFFFFFu;
      return true;
    }
    return false;
  }

  // The RT_VERSION resource: type 16, its first name, that name's first language. The walk
  // has a fixed depth, so entries that point back up the tree cannot loop it.
  bool FindVersionResource(uint32_t& rva, uint32_t& size) const {
    uint32_t names, languages, dataEntry;
    if (!FindEntry(0, kRtVersion, true, names) ||
        !FindEntry(names, std::nullopt, true, languages) ||
        !FindEntry(languages, std::nullopt, false, dataEntry))
      return false;
    uint8_t entry[16];
    if (!ReadResource(dataEntry, entry, sizeof entry)) return false;
    rva = Le32(entry);
    size = Le32(entry + 4);
    return true;
  }

 private:
  const TImageFile& FFile;
  std::vector<TSection> FSections;
  uint32_t FResourceRva = 0;
  uint32_t FResourceSize = 0;
};

// A node of the version block: wLength, wValueLength, wType, a NUL-terminated UTF-16 key,
// then (DWORD-aligned) the value and the children. Offsets are from the block's start.
struct TNode {
  size_t End;          // one past the node
  uint16_t ValueLength;
  uint16_t Type;       // 1 text (ValueLength in characters), 0 binary (in bytes)
  size_t KeyStart;
  size_t KeyChars;
  size_t ValueStart;
  size_t ChildrenStart;
};

bool ParseNode(const uint8_t* block, size_t start, size_t limit, TNode& node) {
  if (start > limit || limit - start < kNodeHeader) return false;
  const size_t length = Le16(block + start);
  if (length < kNodeHeader || length > limit - start) return false;
  node.End = start + length;
  node.ValueLength = Le16(block + start + 2);
  node.Type = Le16(block + start + 4);
  node.KeyStart = start + kNodeHeader;
  size_t pos = node.KeyStart;
  while (true) {
    if (node.End - pos < 2) return false;  // key without its NUL
    if (Le16(block + pos) == 0) break;
    pos += 2;
  }
  node.KeyChars = (pos - node.KeyStart) / 2;
  node.ValueStart = Align4(pos + 2);
  const size_t valueBytes = node.Type == 1 ? size_t{node.ValueLength} * 2 : node.ValueLength;
  node.ChildrenStart = Align4(node.ValueStart + valueBytes);
  return true;
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

bool KeyEquals(const uint8_t* block, const TNode& node, std::u16string_view key) {
  if (node.KeyChars != key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (AsciiUpper(Le16(block + node.KeyStart + 2 * i)) != AsciiUpper(key[i])) return false;
  return true;
}

bool KeyEqualsAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool FindChild(const uint8_t* block, const TNode& parent, std::u16string_view key,
               TNode& child) {
  // Every child is at least a header long, so the walk always moves forward.
  for (size_t pos = parent.ChildrenStart; pos < parent.End; pos = Align4(child.End)) {
    if (!ParseNode(block, pos, parent.End, child)) return false;
    if (KeyEquals(block, child, key)) return true;
  }
  return false;
}

// "\StringFileInfo\040904E4\Key" -> its parts; the leading backslash is optional.
bool SplitSubBlock(const String& subBlock, std::vector<std::u16string_view>& parts) {
  std::u16string_view rest(subBlock);
  while (!rest.empty()) {
    const size_t slash = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, slash);
    if (!part.empty()) {
      if (parts.size() == kMaxPathComponents) return false;
      parts.push_back(part);
    }
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// Reads the version block of a file: steps 1-4 find the resource, step 5 checks that it
// is a version block and cuts it to its own length.
bool ReadVersionBlock(const String& fileName, std::vector<uint8_t>& block) {
  if (fileName.empty()) return false;
  TImageFile file(StringToUtf8(fileName));
  TPeImage image(file);
  uint32_t rva, size;
  if (!image.ReadHeaders() || !image.FindVersionResource(rva, size)) return false;

  const size_t wanted = std::min<size_t>(size, kMaxBlock);
  if (wanted < kNodeHeader) return false;
  block.resize(wanted);
  if (!image.ReadRva(rva, block.data(), wanted)) return false;

  TNode root;
  if (!ParseNode(block.data(), 0, wanted, root) || !KeyEquals(block.data(), root, kRootKey))
    return false;
  block.resize(root.End);
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(const String& fileName, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<uint8_t> block;
  return ReadVersionBlock(fileName, block) ? static_cast<DWORD>(block.size()) : 0;
}

bool GetFileVersionInfoW(const String& fileName, DWORD /*handle*/, DWORD len, void* data) {
  std::vector<uint8_t> block;
  if (!data || len < kNodeHeader || !ReadVersionBlock(fileName, block)) return false;
  const size_t copied = std::min<size_t>(len, block.size());
  std::memcpy(data, block.data(), copied);
  // A cut copy says so in its own length, so VerQueryValue never looks past it.
  if (copied < block.size() && copied >= 2) {
    auto* out = static_cast<uint8_t*>(data);
    out[0] = static_cast<uint8_t>(copied);
    out[1] = static_cast<uint8_t>(copied >> 8);
  }
  return true;
}

bool VerQueryValueW(const void* block, const String& subBlock, void** value, UINT* len) {
  static const char16_t kEmpty[1] = {0};
  if (!block || !value || !len || reinterpret_cast<uintptr_t>(block) % 4 != 0) return false;
  const auto* base = static_cast<const uint8_t*>(block);
  std::vector<std::u16string_view> parts;
  TNode node;
  if (!SplitSubBlock(subBlock, parts) || !ParseNode(base, 0, Le16(base), node)) return false;
  for (std::u16string_view part : parts) {
    TNode child;
    if (!FindChild(base, node, part, child)) return false;
    node = child;
  }

  if (parts.empty()) {
    // The root's value is the fixed file information.
    if (node.Type != 0 || node.ValueLength < sizeof(VS_FIXEDFILEINFO) ||
        node.ValueStart > node.End || node.End - node.ValueStart < sizeof(VS_FIXEDFILEINFO) ||
        Le32(base + node.ValueStart) != VS_FFI_SIGNATURE)
      return false;
    *value = const_cast<uint8_t*>(base + node.ValueStart);
    *len = sizeof(VS_FIXEDFILEINFO);
    return true;
  }
  if (node.ValueLength == 0) {
    *value = const_cast<char16_t*>(kEmpty);
    *len = 0;
    return true;
  }
  // A string-table value is text whatever its wType says (callers read it as the
  // NUL-terminated text the header promises, counting characters).
  const bool stringTable = parts.size() == 3 && KeyEqualsAscii(parts[0], u"StringFileInfo");
  if (node.Type == 1 || stringTable) {
    // Text ends at its NUL, which must lie inside the node.
    for (size_t pos = node.ValueStart; pos + 2 <= node.End; pos += 2) {
      if (Le16(base + pos) == 0) {
        *value = const_cast<uint8_t*>(base + node.ValueStart);
        *len = static_cast<UINT>((pos - node.ValueStart) / 2 + 1);
        return true;
      }
    }
    return false;
  }
  if (node.ValueStart > node.End || node.End - node.ValueStart < node.ValueLength) return false;
  *value = const_cast<uint8_t*>(base + node.ValueStart);
  *len = node.ValueLength;
  return true;
}

}  // namespace platform
