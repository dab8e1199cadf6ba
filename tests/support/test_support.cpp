#include "tests/support/test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

std::string SourcePath(std::string_view relative) {
  const char* dir = std::getenv("INSTKIT_SOURCE_DIR");
  std::string path = dir && *dir ? dir : INSTKIT_CONFIGURED_SOURCE_DIR;
  if (!relative.empty()) path += "/" + std::string(relative);
  return path;
}

TTempFolder::TTempFolder(std::string_view tag) {
  std::string pattern = "/tmp/" + std::string(tag) + ".XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder like " + pattern);
  chmod(pattern.c_str(), 0755);
  FDir = pattern;
}

TTempFolder::~TTempFolder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Tests make parts read-only on purpose; give the write bits back so all of it goes.
  for (auto it = fs::recursive_directory_iterator(FDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(FDir, ec);
}

std::string TTempFolder::Write(std::string_view name, std::string_view content) const {
  const std::string path = Path(name);
  WriteFileBytes(path, content);
  return path;
}

std::vector<std::string> TTempFolder::Entries() const {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(FDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.push_back(it->path().lexically_relative(FDir).string());  // a link by its own name
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::string();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}
