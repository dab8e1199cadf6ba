// mkpe: writes a minimal PE image (PE32, or PE32+) whose .rsrc section holds a version
// resource; with --stub the same file also runs on POSIX through /bin/sh.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/ustring.h"

namespace {

const char kUsage[] =
    "usage: mkpe OUT --file-version A.B.C.D [--product-version A.B.C.D] [--block 040904E4]\n"
    "            [--string KEY=VALUE]... [--stub 'exec COMMAND'] [--pe32plus]\n"
    "\n"
    "Writes a PE image with a version resource: the fixed file and product versions and,\n"
    "when strings are given, a string table under the language and code-page block\n"
    "(default 040904E4) with a matching translation entry.\n"
    "--stub makes the file start with the shell line 'MZ=0 COMMAND', so that '/bin/sh OUT'\n"
    "runs COMMAND; it must exec, so that the shell never reads the binary rest. At most\n"
    "54 bytes, no line break. The file is then made executable (mode 0755).\n";

// Layout: headers in the first 0x200 bytes, .text (a "return 0") at 0x200, .rsrc at
// 0x400, sections 0x1000 apart in memory. The resource tree is one path
// RT_VERSION -> 1 -> language -> data, followed by the version block.
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kPeOffset = 0x80;
constexpr uint32_t kTextRva = 0x1000, kTextOffset = 0x200;
constexpr uint32_t kRsrcRva = 0x2000, kRsrcOffset = 0x400;
constexpr uint32_t kVersionBlockInRsrc = 0x58;
constexpr size_t kMaxStub = 0x3C - 5 - 1;  // "MZ=0 " + stub + "\n" must end before e_lfanew

struct TOptions {
  std::string OutFile;
  uint16_t FileVersion[4] = {};
  uint16_t ProductVersion[4] = {};
  bool HaveFileVersion = false;
  bool HaveProductVersion = false;
  std::string Block = "040904E4";
  std::vector<std::pair<std::string, std::string>> Strings;
  std::string Stub;
  bool HaveStub = false;
  bool Pe32Plus = false;
};

struct TUsageError {
  std::string Message;
};

class TBytes {
 public:
  std::vector<uint8_t> Data;

  size_t Size() const { return Data.size(); }
  void Pad(size_t alignment) {
    while (Data.size() % alignment) Data.push_back(0);
  }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void Raw(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    Data.insert(Data.end(), b, b + n);
  }
  void Text(const String& s) {  // UTF-16 with its NUL
    for (char16_t c : s) U16(c);
    U16(0);
  }
  void Put16(size_t at, uint16_t v) { std::memcpy(&Data[at], &v, 2); }
  void Put32(size_t at, uint32_t v) { std::memcpy(&Data[at], &v, 4); }
  void Put64(size_t at, uint64_t v) { std::memcpy(&Data[at], &v, 8); }
};

bool ParseVersion(std::string_view text, uint16_t (&parts)[4]) {
  size_t count = 0;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (count == 4 || part.empty() || part.size() > 5) return false;
    uint32_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 0xFFFF) return false;
    parts[count++] = static_cast<uint16_t>(v);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  for (; count < 4; ++count) parts[count] = 0;
  return true;
}

bool ParseBlock(const std::string& block, uint16_t& language, uint16_t& codePage) {
  if (block.size() != 8) return false;
  uint32_t v = 0;
  for (char c : block) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  language = static_cast<uint16_t>(v >> 16);
  codePage = static_cast<uint16_t>(v);
  return true;
}

TOptions ParseArguments(int argc, char** argv) {
  TOptions o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw TUsageError{std::string(argv[i]) + " needs a value"};
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--file-version") {
      std::string v = value(i);
      if (!ParseVersion(v, o.FileVersion)) throw TUsageError{"bad file version '" + v + "'"};
      o.HaveFileVersion = true;
    } else if (arg == "--product-version") {
      std::string v = value(i);
      if (!ParseVersion(v, o.ProductVersion))
        throw TUsageError{"bad product version '" + v + "'"};
      o.HaveProductVersion = true;
    } else if (arg == "--block") {
      o.Block = value(i);
      uint16_t l, c;
      if (!ParseBlock(o.Block, l, c))
        throw TUsageError{"bad block '" + o.Block + "' (8 hex digits: language, code page)"};
    } else if (arg == "--string") {
      std::string v = value(i);
      size_t eq = v.find('=');
      if (eq == 0 || eq == std::string::npos)
        throw TUsageError{"bad string '" + v + "' (KEY=VALUE)"};
      o.Strings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--stub") {
      o.Stub = value(i);
      o.HaveStub = true;
      if (o.Stub.empty() || o.Stub.size() > kMaxStub ||
          o.Stub.find_first_of("\n\r") != std::string::npos)
        throw TUsageError{"the stub must be one line of 1 to " + std::to_string(kMaxStub) +
                          " bytes"};
    } else if (arg == "--pe32plus") {
      o.Pe32Plus = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      throw TUsageError{"unknown option " + arg};
    } else if (o.OutFile.empty()) {
      o.OutFile = arg;
    } else {
      throw TUsageError{"more than one output file"};
    }
  }
  if (o.OutFile.empty()) throw TUsageError{"no output file"};
  if (!o.HaveFileVersion) throw TUsageError{"--file-version is required"};
  if (!o.HaveProductVersion) std::memcpy(o.ProductVersion, o.FileVersion, sizeof o.FileVersion);
  return o;
}

bool IsDll(const TOptions& o) {
  return o.OutFile.ends_with(".dll") || o.OutFile.ends_with(".DLL");
}

// One node of the version block: header, key, value, then children; Close sets wLength.
size_t OpenNode(TBytes& b, const String& key, uint16_t valueLength, uint16_t type) {
  b.Pad(4);
  size_t start = b.Size();
  b.U16(0);
  b.U16(valueLength);
  b.U16(type);
  b.Text(key);
  b.Pad(4);
  return start;
}

void CloseNode(TBytes& b, size_t start) { b.Put16(start, static_cast<uint16_t>(b.Size() - start)); }

std::vector<uint8_t> BuildVersionBlock(const TOptions& o) {
  uint16_t language, codePage;
  ParseBlock(o.Block, language, codePage);
  auto ms = [](const uint16_t (&v)[4]) { return uint32_t{v[0]} << 16 | v[1]; };
  auto ls = [](const uint16_t (&v)[4]) { return uint32_t{v[2]} << 16 | v[3]; };

  TBytes b;
  size_t root = OpenNode(b, u"VS_VERSION_INFO", 52, 0);
  b.U32(0xFEEF04BD);         // signature
  b.U32(0x00010000);         // structure version 1.0
  b.U32(ms(o.FileVersion));
  b.U32(ls(o.FileVersion));
  b.U32(ms(o.ProductVersion));
  b.U32(ls(o.ProductVersion));
  b.U32(0x3F);               // flags mask
  b.U32(0);                  // flags
  b.U32(0x00040004);         // VOS_NT_WINDOWS32
  b.U32(IsDll(o) ? 2 : 1);   // VFT_DLL / VFT_APP
  b.U32(0);                  // subtype
  b.U32(0);                  // date
  b.U32(0);
  if (!o.Strings.empty()) {
    size_t fileInfo = OpenNode(b, u"StringFileInfo", 0, 1);
    size_t table = OpenNode(b, Utf8ToString(o.Block), 0, 1);
    for (const auto& [key, value] : o.Strings) {
      String text = Utf8ToString(value);
      size_t node = OpenNode(b, Utf8ToString(key), static_cast<uint16_t>(text.size() + 1), 1);
      b.Text(text);
      CloseNode(b, node);
    }
    CloseNode(b, table);
    CloseNode(b, fileInfo);
  }
  size_t varInfo = OpenNode(b, u"VarFileInfo", 0, 1);
  size_t translation = OpenNode(b, u"Translation", 4, 0);
  b.U16(language);
  b.U16(codePage);
  CloseNode(b, translation);
  CloseNode(b, varInfo);
  if (b.Size() > 0xFFFF) throw TUsageError{"the version resource is larger than 64 KiB"};
  CloseNode(b, root);
  return b.Data;
}

// The .rsrc section: the three directory levels, the data entry, the version block.
std::vector<uint8_t> BuildResourceSection(const TOptions& o, const std::vector<uint8_t>& block) {
  uint16_t language, codePage;
  ParseBlock(o.Block, language, codePage);
  TBytes b;
  auto directory = [&](uint32_t id, uint32_t target) {
    b.U32(0);  // characteristics
    b.U32(0);  // time stamp
    b.U32(0);  // version
    b.U16(0);  // named entries
    b.U16(1);  // id entries
    b.U32(id);
    b.U32(target);
  };
  directory(16, 0x80000018);       // RT_VERSION
  directory(1, 0x80000030);        // resource id 1
  directory(language, 0x48);       // its language -> data entry
  b.U32(kRsrcRva + kVersionBlockInRsrc);
  b.U32(static_cast<uint32_t>(block.size()));
  b.U32(0);  // code page
  b.U32(0);
  b.Raw(block.data(), block.size());
  return b.Data;
}

uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

std::vector<uint8_t> BuildImage(const TOptions& o) {
  const std::vector<uint8_t> rsrc = BuildResourceSection(o, BuildVersionBlock(o));
  const uint32_t rsrcRaw = AlignUp(static_cast<uint32_t>(rsrc.size()), kFileAlignment);
  TBytes b;
  b.Data.assign(kRsrcOffset + rsrcRaw, 0);

  // DOS header: "MZ", then either the shell line or the usual fields; e_lfanew at 0x3C.
  if (o.HaveStub) {
    std::string line = "MZ=0 " + o.Stub + "\n";
    std::memcpy(&b.Data[0], line.data(), line.size());
  } else {
    const uint16_t dos[] = {0x5A4D, 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40};
    std::memcpy(&b.Data[0], dos, sizeof dos);
  }
  b.Put32(0x3C, kPeOffset);

  // COFF header.
  const uint16_t optionalSize = o.Pe32Plus ? 240 : 224;
  size_t p = kPeOffset;
  std::memcpy(&b.Data[p], "PE\0\0", 4);
  b.Put16(p + 4, o.Pe32Plus ? 0x8664 : 0x014C);  // machine
  b.Put16(p + 6, 2);                             // sections
  b.Put16(p + 20, optionalSize);
  // Executable, relocations stripped, 32-bit or large-address aware; a .dll is a DLL.
  b.Put16(p + 22, static_cast<uint16_t>((o.Pe32Plus ? 0x0023 : 0x0103) | (IsDll(o) ? 0x2000 : 0)));

  // Optional header; PE32+ widens the image base and the stack and heap sizes.
  const size_t opt = p + 24;
  const uint32_t sizeOfImage =
      kRsrcRva + AlignUp(static_cast<uint32_t>(rsrc.size()), kSectionAlignment);
  b.Put16(opt + 0, o.Pe32Plus ? 0x20B : 0x10B);
  b.Data[opt + 2] = 14;                // linker version
  b.Put32(opt + 4, kFileAlignment);    // size of code
  b.Put32(opt + 8, rsrcRaw);           // size of initialised data
  b.Put32(opt + 16, kTextRva);         // entry point
  b.Put32(opt + 20, kTextRva);         // base of code
  if (o.Pe32Plus) {
    b.Put64(opt + 24, 0x140000000ull);
  } else {
    b.Put32(opt + 24, kRsrcRva);       // base of data
    b.Put32(opt + 28, 0x400000);
  }
  b.Put32(opt + 32, kSectionAlignment);
  b.Put32(opt + 36, kFileAlignment);
  b.Put16(opt + 40, 6);                // operating system version 6.0
  b.Put16(opt + 48, 6);                // subsystem version 6.0
  b.Put32(opt + 56, sizeOfImage);
  b.Put32(opt + 60, kTextOffset);      // size of headers
  b.Put16(opt + 68, 3);                // console subsystem
  b.Put16(opt + 70, 0x8100);           // NX compatible, terminal-server aware
  size_t directories;
  if (o.Pe32Plus) {
    b.Put64(opt + 72, 0x100000);
    b.Put64(opt + 80, 0x1000);
    b.Put64(opt + 88, 0x100000);
    b.Put64(opt + 96, 0x1000);
    b.Put32(opt + 108, 16);
    directories = opt + 112;
  } else {
    b.Put32(opt + 72, 0x100000);
    b.Put32(opt + 76, 0x1000);
    b.Put32(opt + 80, 0x100000);
    b.Put32(opt + 84, 0x1000);
    b.Put32(opt + 92, 16);
    directories = opt + 96;
  }
  b.Put32(directories + 2 * 8, kRsrcRva);
  b.Put32(directories + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));

  // Section table.
  auto section = [&](size_t at, const char* name, uint32_t virtualSize, uint32_t rva,
                     uint32_t rawSize, uint32_t rawOffset, uint32_t characteristics) {
    std::memcpy(&b.Data[at], name, std::strlen(name));
    b.Put32(at + 8, virtualSize);
    b.Put32(at + 12, rva);
    b.Put32(at + 16, rawSize);
    b.Put32(at + 20, rawOffset);
    b.Put32(at + 36, characteristics);
  };
  const size_t table = opt + optionalSize;
  const uint8_t code[] = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
  section(table, ".text", sizeof code, kTextRva, kFileAlignment, kTextOffset, 0x60000020);
  section(table + 40, ".rsrc", static_cast<uint32_t>(rsrc.size()), kRsrcRva, rsrcRaw,
          kRsrcOffset, 0x40000040);
  std::memcpy(&b.Data[kTextOffset], code, sizeof code);
  std::memcpy(&b.Data[kRsrcOffset], rsrc.data(), rsrc.size());
  return b.Data;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "mkpe: %s\n\n%s", e.Message.c_str(), kUsage);
    return 2;
  }
  std::vector<uint8_t> image;
  try {
    image = BuildImage(options);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "mkpe: %s\n", e.Message.c_str());
    return 1;
  }
  const char* out = options.OutFile.c_str();
  {
    std::ofstream file(options.OutFile, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    file.close();
    if (!file) {
      std::fprintf(stderr, "mkpe: cannot write %s: %s\n", out, std::strerror(errno));
      return 1;
    }
  }
  std::error_code error;
  using std::filesystem::perms;
  std::filesystem::permissions(options.OutFile,
                               options.HaveStub ? perms::owner_all | perms::group_read | perms::group_exec |
                                                      perms::others_read | perms::others_exec
                                                : perms::owner_read | perms::owner_write | perms::group_read |
                                                      perms::others_read,
                               error);
  if (error) {
    std::fprintf(stderr, "mkpe: cannot set the mode of %s: %s\n", out, error.message().c_str());
    return 1;
  }
  return 0;
}
