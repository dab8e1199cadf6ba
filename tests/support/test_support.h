// What the test folders share: a private temporary folder, paths below the source tree,
// whole-file reads and writes, and waiting for a condition with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The folder separator of the system the tests run on.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// A path below the source tree: $INSTKIT_SOURCE_DIR (CTest sets it), else the tree the
// tests were configured from. Under Wine the tree is reached through its drive Z:.
std::string SourcePath(std::string_view relative);

// Sets or clears an environment variable of this process (and of the children it starts).
void SetEnvironment(const char* name, const std::string& value);
void ClearEnvironment(const char* name);

// A fresh folder under /tmp that other accounts (the database server's) may enter; removed
// with everything in it, read-only parts included, when the object goes. Not under
// $TMPDIR: tests point that at folders of their own and check what lands there. On Windows
// a folder in the user's temporary folder.
class TTempFolder {
 public:
  explicit TTempFolder(std::string_view tag = "instkit-test");
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string Path(std::string_view name) const { return FDir + kPathSeparator + std::string(name); }
  // Writes the file below the folder and returns its path.
  std::string Write(std::string_view name, std::string_view content) const;
  // Everything below the folder, folders too, as sorted relative paths ("a", "a/b").
  std::vector<std::string> Entries() const;

 private:
  std::string FDir;
};

// The whole file; a file that does not exist reads as empty (so "nothing was written"
// checks stay short), one that exists but cannot be read throws std::runtime_error.
std::string ReadFileBytes(const std::string& path);
// Replaces the file's content; throws std::runtime_error when it cannot be written.
void WriteFileBytes(const std::string& path, std::string_view bytes);

// Asks done() every step until it answers true or the timeout passes; the last answer.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));
