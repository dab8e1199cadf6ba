// Writes the seeds of the fxc_archive target (corpus/fxc_archive) with the archive's own
// writer: plain and encrypted archives of one, two and empty entries. The writer derives
// its key with 100,000 PBKDF2 rounds, which the target would spend on every run, so the
// encrypted seeds are re-keyed to a few rounds (same salt and IVs, new check value).
// Usage: fxc_archive_seeds FOLDER
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db_toolkit/archive/fxc_archive.h"

namespace {

constexpr size_t kHeaderSize = 68;
constexpr size_t kEntryHeaderSize = 48;
constexpr uint32_t kSeedIterations = 3;
const char kPassword[] = "fuzz-heslo";  // the one the target reads with

uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

std::vector<uint8_t> Derive(const std::string& archive, uint32_t iterations) {
  std::vector<uint8_t> derived(56);
  const auto* salt = reinterpret_cast<const uint8_t*>(archive.data() + 16);
  if (PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, salt, 16, static_cast<int>(iterations), EVP_sha256(),
                        56, derived.data()) != 1)
    throw std::runtime_error("PBKDF2");
  return derived;
}

std::string Crypt(bool encrypt, const uint8_t* key, const uint8_t* iv, const std::string& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(in.size() + 16, '\0');
  int n = 0, tail = 0;
  const bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &n,
                                   reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("DES-EDE3");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The archive's entries decrypted with the writer's key and encrypted again with a key of
// kSeedIterations rounds; sizes, IVs and entry headers stay as they are.
std::string Rekeyed(std::string archive) {
  const std::vector<uint8_t> oldKey = Derive(archive, Get32(archive, 12));
  const std::vector<uint8_t> newKey = Derive(archive, kSeedIterations);
  Put32(archive, 12, kSeedIterations);
  std::memcpy(archive.data() + 32, newKey.data() + 24, 32);
  Put32(archive, 64, TFxcArchive::Crc32(0, archive.data(), 64));
  size_t pos = kHeaderSize;
  while (pos < archive.size()) {
    const size_t nameLength = static_cast<uint8_t>(archive[pos + 6]) | static_cast<uint8_t>(archive[pos + 7]) << 8;
    const size_t stored = Get32(archive, pos + 16);
    const auto* iv = reinterpret_cast<const uint8_t*>(archive.data() + pos + 36);
    const size_t data = pos + kEntryHeaderSize + nameLength;
    const std::string plain = Crypt(false, oldKey.data(), iv, archive.substr(data, stored));
    const std::string again = Crypt(true, newKey.data(), iv, plain);
    archive.replace(data, stored, again);
    pos = data + stored;
  }
  return archive;
}

std::string Make(const std::vector<std::pair<const char16_t*, std::string>>& entries, bool encrypted,
                 int blockSize) {
  std::stringstream out;
  TFxcArchive archive;
  archive.Password = encrypted ? kPassword : "";
  archive.BlockSize100k = blockSize;
  archive.BeginWrite(out);
  for (const auto& [name, content] : entries) {
    std::istringstream in(content);
    archive.AddEntry(name, in, 1700000000);
  }
  archive.EndWrite();
  return encrypted ? Rekeyed(out.str()) : out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fxc_archive_seeds FOLDER\n");
    return 2;
  }
  const std::string text = "Zálohovaná databáze: řádek 1\nřádek 2\n";
  std::string repeated;
  for (int i = 0; i < 200; ++i) repeated += "0123456789abcdef";
  const std::pair<const char*, std::string> seeds[] = {
      {"plain_one.fxc", Make({{u"data.fbk", text}}, false, 1)},
      {"plain_two.fxc", Make({{u"a.txt", text}, {u"b.bin", repeated}}, false, 9)},
      {"plain_empty.fxc", Make({{u"empty", ""}}, false, 5)},
      {"plain_none.fxc", Make({}, false, 1)},
      {"encrypted_one.fxc", Make({{u"data.fbk", text}}, true, 1)},
      {"encrypted_two.fxc", Make({{u"a.txt", repeated}, {u"prázdný", ""}}, true, 1)},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream file(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
      std::fprintf(stderr, "cannot write %s\n", name);
      return 1;
    }
  }
  return 0;
}
