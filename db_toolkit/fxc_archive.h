// The .fxc archive container (docs/fxc-format.md): entries without folders, each bzip2
// compressed, optionally triple-DES encrypted with a key derived from the password
// (PBKDF2), with a CRC-32 each and a password check value in the archive header. Data is
// streamed in small blocks; nothing holds a whole entry in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "rtl/sysutils.h"

RTL_DECLARE_EXCEPTION(EFxcError, Exception);

struct TFxcEntry {
  String Name;
  uint64_t Size = 0;        // original bytes
  uint64_t StoredSize = 0;  // bytes in the archive
  uint32_t Crc32 = 0;       // of the original bytes
  int64_t ModifiedTime = 0; // Unix seconds
  bool Encrypted = false;
  bool Compressed = false;
  uint8_t IV[8] = {};
  uint64_t DataOffset = 0;  // where the stored bytes start
};

class TFxcArchive;

// One entry's original bytes, read block by block: decrypted, decompressed and checked as
// they come, nothing held beyond a block. The archive must stay open meanwhile and serve
// no other reading.
class TFxcEntryReader {
 public:
  TFxcEntryReader(TFxcArchive& archive, const TFxcEntry& entry);
  ~TFxcEntryReader();
  TFxcEntryReader(const TFxcEntryReader&) = delete;
  TFxcEntryReader& operator=(const TFxcEntryReader&) = delete;
  // Up to size bytes; 0 at the end, after the size and the CRC-32 have been found right.
  size_t Read(char* buffer, size_t size);

 private:
  struct TState;
  void Produce();
  void NextStoredBlock();
  void Emit(const char* data, size_t size);
  void Finish();

  TFxcArchive& FArchive;
  TFxcEntry FEntry;
  std::unique_ptr<TState> FState;
};

class TFxcArchive {
 public:
  TFxcArchive();
  ~TFxcArchive();
  TFxcArchive(const TFxcArchive&) = delete;
  TFxcArchive& operator=(const TFxcArchive&) = delete;

  // Settings, read when an archive is begun or opened.
  std::string Password;     // 8-bit text; empty: entries are not encrypted
  int BlockSize100k = 9;    // bzip2 level, 1 (fastest) to 9 (maximum)
  String ArchiveName;       // for messages only
  // Overall progress in percent; answering false stops the work (Stopped() then holds).
  std::function<bool(double percent)> OnProgress;
  // The number of original bytes the whole operation will process, for the percentage.
  uint64_t TotalBytes = 0;

  // Writing a new archive to out (which must allow seeking back: sizes are filled in after
  // each entry's data).
  void BeginWrite(std::ostream& out);
  // Adds the rest of in as one entry. The name must be a plain file name.
  void AddEntry(const String& name, std::istream& in, int64_t modifiedTime);
  void EndWrite();

  // Reading: checks the header and walks every entry header (a damaged or cut archive is
  // refused here, before anything is extracted).
  void Open(std::istream& in);
  const std::vector<TFxcEntry>& Entries() const { return FEntries; }
  bool Encrypted() const { return FEncrypted; }
  // Whether Password opens the archive (always true for an archive without encryption).
  bool PasswordValid() const { return FPasswordValid; }
  // Writes the entry's original bytes to out and checks its size and CRC-32.
  void Extract(const TFxcEntry& entry, std::ostream& out);

  bool Stopped() const { return FStopped; }
  // The name of the archive as messages show it.
  String ShownName() const;

  // Whether the name may be stored: a plain file name, no folder, no "." or "..".
  static bool IsPlainFileName(const String& name);
  // CRC-32 (IEEE 802.3), continued from crc.
  static uint32_t Crc32(uint32_t crc, const void* data, size_t size);

 private:
  friend class TFxcEntryReader;
  void DeriveKey(const uint8_t* salt, uint32_t iterations, uint8_t* check);
  bool Progress(uint64_t bytes);
  [[noreturn]] void Damaged() const;

  std::ostream* FOut = nullptr;
  std::istream* FIn = nullptr;
  std::vector<TFxcEntry> FEntries;
  bool FEncrypted = false;
  bool FPasswordValid = false;
  bool FStopped = false;
  uint64_t FDone = 0;
  int FLastPercent = -1;
  uint8_t FKey[24] = {};
};
