#include "tests/support/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

#if defined(_WIN32)
std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// A Unix path of the tree the tests came from, as Wine shows it: on drive Z:.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}
#endif

}  // namespace

std::string SourcePath(std::string_view relative) {
  const char* dir = std::getenv("INSTKIT_SOURCE_DIR");
  std::string path = dir && *dir ? dir : INSTKIT_CONFIGURED_SOURCE_DIR;
  if (!relative.empty()) path += "/" + std::string(relative);
#if defined(_WIN32)
  path = WindowsPath(path);
#endif
  return path;
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  // Both copies: the C runtime's, then the system's block (the runtime removes a variable
  // set empty from both, the system keeps it empty).
  _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void ClearEnvironment(const char* name) {
#if defined(_WIN32)
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
  _wputenv_s(Wide(name).c_str(), L"");
#else
  unsetenv(name);
#endif
}

TTempFolder::TTempFolder(std::string_view tag) {
#if defined(_WIN32)
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
  std::random_device random;
  for (int attempt = 0; attempt < 100 && FDir.empty(); ++attempt) {
    std::ostringstream name;
    name << Narrow(std::wstring(temp, n)) << tag << "." << std::hex << random() << random();
    if (CreateDirectoryW(Wide(name.str()).c_str(), nullptr)) FDir = name.str();
  }
  if (FDir.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
  std::string pattern = "/tmp/" + std::string(tag) + ".XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder like " + pattern);
  chmod(pattern.c_str(), 0755);
  FDir = pattern;
#endif
}

namespace {

std::filesystem::path FsPath(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::path(Wide(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

// Relative paths with '/' between their parts, as on every system.
std::string Utf8Of(const std::filesystem::path& path) {
#if defined(_WIN32)
  return Narrow(path.generic_wstring());
#else
  return path.string();
#endif
}

}  // namespace

TTempFolder::~TTempFolder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = FsPath(FDir);
  // Tests make parts read-only on purpose; give the write bits back so all of it goes.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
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
  const fs::path dir = FsPath(FDir);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.push_back(Utf8Of(it->path().lexically_relative(dir)));  // a link by its own name
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(FsPath(path), ec)) return std::string();
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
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
