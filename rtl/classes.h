// TStringList: ordered lines, duplicates allowed, name=value access with names compared
// without letter case, change notification, and files in their own encoding.
#pragma once

#include <functional>
#include <vector>

#include "rtl/sysutils.h"
#include "rtl/textfile.h"

class TStringList {
 public:
  using TNotifyEvent = std::function<void(TStringList& sender)>;

  TStringList() = default;
  virtual ~TStringList() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Index errors raise EListError "List index out of bounds (%d)".
  const String& Strings(int index) const;
  const String& operator[](int index) const { return Strings(index); }
  void SetStrings(int index, const String& s);
  void* Objects(int index) const;
  void SetObjects(int index, void* obj);

  int Add(const String& s);
  int AddObject(const String& s, void* obj);
  void AddStrings(const TStringList& other);
  void Insert(int index, const String& s);
  void Delete(int index);
  void Clear();
  void Assign(const TStringList& other);  // lines, objects and file encoding
  void Exchange(int a, int b);
  void Move(int from, int to);
  int IndexOf(const String& s) const;  // without letter case, first match, -1 when absent

  // Name=value: the name is the text before the first '=', compared without letter case.
  int IndexOfName(const String& name) const;
  String Names(int index) const;
  String ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const String& value);
  String Values(const String& name) const;               // "" when missing
  void SetValues(const String& name, const String& value);  // "" removes the line
  char16_t NameValueSeparator = u'=';

  // Lines joined with CR LF, each followed by one; setting splits at CR LF, LF or CR.
  String Text() const;
  void SetText(StringView text);
  String CommaText() const;
  void SetCommaText(StringView text);
  String DelimitedText() const;
  void SetDelimitedText(StringView text);
  char16_t Delimiter = u',';
  char16_t QuoteChar = u'"';
  bool StrictDelimiter = false;

  void Sort();  // without letter case; the list itself stays unsorted afterwards

  // Raise EFOpenError / EFCreateError with the standard texts.
  // limit: FileSystem::kConfigFileLimit for configuration files.
  void LoadFromFile(StringView fileName, size_t limit = SIZE_MAX);
  void SaveToFile(StringView fileName) const;
  TTextEncoding Encoding() const { return FEncoding; }
  bool WriteBOM() const { return FWriteBOM; }
  void SetEncoding(TTextEncoding encoding, bool writeBOM) { FEncoding = encoding; FWriteBOM = writeBOM; }

  void BeginUpdate();
  void EndUpdate();
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void Changing();
  void Changed();

 private:
  struct TItem {
    String Text;
    void* Object = nullptr;
  };
  void CheckIndex(int index) const;
  std::vector<TItem> FItems;
  int FUpdateCount = 0;
  TTextEncoding FEncoding = TTextEncoding::teAnsi;
  bool FWriteBOM = false;
};

using TStrings = TStringList;
