// Helpers of the restore and archive tests: a private temporary folder standing in for the
// user's temporary directory, backups made by the server, archives of them, and a progress
// receiver that records what it is told.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <algorithm>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_toolkit/common/UMDBUtilsIntf.h"
#include "platform/files.h"
#include "tests/support/test_support.h"
#include "tests/support/utf8.h"

// A temporary folder (the server's account can enter it) whose names the library takes
// as UTF-16.
class TTestFolder : public TTempFolder {
 public:
  using TTempFolder::TTempFolder;
  String Str() const { return Utf8ToString(Dir()); }
  String File(const std::string& name) const { return Utf8ToString(Path(name)); }
};

// $TMPDIR pointed at a private folder for the object's lifetime.
class TTempDirOverride {
 public:
  TTempDirOverride() : FFolder("instkit-tmpdir") {
    const char* old = std::getenv("TMPDIR");
    FHad = old != nullptr;
    if (old) FOld = old;
    SetEnvironment("TMPDIR", FFolder.Dir());
  }
  ~TTempDirOverride() {
    if (FHad)
      SetEnvironment("TMPDIR", FOld);
    else
      ClearEnvironment("TMPDIR");
  }
  const TTestFolder& Folder() const { return FFolder; }

 private:
  TTestFolder FFolder;
  bool FHad = false;
  std::string FOld;
};

// One notification as a receiver saw it.
struct TSeen {
  TMDBProgressKind Kind;
  Variant Data;
  String Msg;
};

// Records every notification; answers with Answer (or what AnswerFor says for a text).
class TRecordingProgress : public IMDBProgress {
 public:
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  bool IsAborted() override { return false; }
  bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) override {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    Seen.push_back({AKind, AData, AMsg});
    if (OnShow) OnShow(AKind, AMsg);
    if (AnswerFor) return AnswerFor(AKind, AMsg);
    return Answer;
  }
  std::vector<String> Texts(TMDBProgressKind kind) {
    std::vector<String> texts;
    for (const TSeen& s : Seen)
      if (s.Kind == kind) texts.push_back(s.Msg);
    return texts;
  }
  std::vector<TMDBProgressKind> Kinds() {
    std::vector<TMDBProgressKind> kinds;
    for (const TSeen& s : Seen) kinds.push_back(s.Kind);
    return kinds;
  }

  std::vector<TSeen> Seen;
  bool Answer = true;
  std::function<bool(TMDBProgressKind, const String&)> AnswerFor;
  std::function<void(TMDBProgressKind, const String&)> OnShow;

 private:
  std::recursive_mutex FLock;
};

// Packs the files with a compressor of the archive's extension and the password.
inline void PackArchive(const String& archive, const std::vector<String>& files, const String& password) {
  TIntfPtr<IMDBCompressor> compressor = TMDBCompressor::CreateCompressorForExt(ExtractFileExt(archive), true);
  compressor->SetPassword(password);
  TStringList list;
  for (const String& f : files) list.Add(f);
  compressor->CompressFiles(list, archive);
}
