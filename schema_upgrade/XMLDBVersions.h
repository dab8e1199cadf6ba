// Update scripts: an XML document of versioned steps (SQL or Pascal-syntax scripts), kept
// sorted by version, read in every layout and written in layout 2.0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db_toolkit/common/UMIBDACTypes.h"
#include "rtl/classes.h"
#include "rtl/datetime.h"
#include "rtl/sysutils.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi
class TXMLWriter;

RTL_DECLARE_EXCEPTION(EXMLDBVersionsError, Exception);
// Failures of the XML document itself (malformed text, an element whose text is not text).
RTL_DECLARE_EXCEPTION(EXMLDocError, Exception);

class TXMLDBScript;
class TXMLDBVersions;
class TXMLDBVersion;

using TXMLDBGetScriptEvent = std::function<void(TXMLDBScript& Sender, TStringList& AScript)>;
using TXMLDBVersionBefore =
    std::function<void(TXMLDBScript& Sender, TXMLDBVersion& AVersion, TStringList& AScript, bool& Accept)>;
using TXMLDBVersionAfter =
    std::function<void(TXMLDBScript& Sender, TXMLDBVersion& AVersion, TStringList& AScript)>;
using TXMLDBVersionItemEvent = std::function<void(TXMLDBScript& Sender, TXMLDBVersion& AVersion)>;
// The result is ignored by every caller.
using TXMLDBVersionCreateSignatureEvent = std::function<bool(TXMLDBVersion& Sender, String& Signature)>;
using TXMLDBVersionCheckSignatureEvent =
    std::function<void(TXMLDBVersion& Sender, const String& Signature, bool& IsOK)>;

// Date-time text of the documents: "1.11.2016 19:27:32" on writing; on reading day, month,
// year separated by "." and an optional time, whatever the process's regional settings are.
String XMLDBDateTimeToStr(TDateTime value);
TDateTime XMLDBStrToDateTime(StringView text);  // EConvertError "'%s' is not a valid date and time"

// One step of the update script.
class TXMLDBVersion {
 public:
  TXMLDBVersion(const TXMLDBVersion&) = delete;
  TXMLDBVersion& operator=(const TXMLDBVersion&) = delete;
  ~TXMLDBVersion();

  TXMLDBVersions& Collection() const { return *FCollection; }
  TXMLDBScript& OwnerScript() const;

  const TFBDBVersion& Version() const { return FVersion; }
  // Raise EXMLDBVersionsError "Version %s allready exists" when another step has it.
  void SetVersion(const TFBDBVersion& value);
  String VersionString() const { return FVersion.ToString(4); }
  void SetVersionString(StringView value) { SetVersion(TFBDBVersion::FromString(value)); }

  const String& Condition() const { return FCondition; }
  void SetCondition(const String& value);
  const String& ScriptLanguage() const { return FScriptLanguage; }
  void SetScriptLanguage(const String& value);
  // A loaded script is kept as the document's text until it is first asked for.
  const TStringList& Script() const;
  void SetScript(const TStringList& value);
  void SetScriptText(StringView text);  // split at line breaks, then as SetScript
  const String& Description() const { return FDescription; }
  void SetDescription(const String& value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);

  // Kept and written as they are; no change stamp.
  const String& Signature() const { return FSignature; }
  void SetSignature(const String& value) { FSignature = value; }
  TDateTime CreatedTime() const { return FCreatedTime; }
  void SetCreatedTime(TDateTime value) { FCreatedTime = value; }
  TDateTime ModifiedTime() const { return FModifiedTime; }
  void SetModifiedTime(TDateTime value) { FModifiedTime = value; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

  String GetDisplayName() const { return u"Version " + VersionString(); }

  // Marks the step changed, stamps ModifiedTime and tells OnVersionItemChanged.
  void Changed();
  // Copies everything but the position into dest, clears dest's Modified, then lets dest
  // create its signature.
  void AssignTo(TXMLDBVersion& dest) const;
  void CreateSignature();
  bool CheckSignature();

  // source: the parsed text the node's values point into, shared so that the script can
  // stay there; without it the script is taken over at once.
  void LoadFromNode(const pugi::xml_node& node, const std::shared_ptr<const std::string>& source = nullptr);
  // Writes the step as a VERSION_ITEM element into the open root element.
  void SaveToNode(TXMLWriter& root);

 private:
  friend class TXMLDBVersions;
  explicit TXMLDBVersion(TXMLDBVersions& collection, const TFBDBVersion& version);
  // Ask the processor to fetch the step, or the texts it points to, ahead of use.
  void PrefetchStep() const;
  void PrefetchTexts(bool script) const;
  // The same with the VERSION attribute already read.
  void LoadFromNode(const pugi::xml_node& node, const TFBDBVersion& version,
                    const std::shared_ptr<const std::string>& source);

  TXMLDBVersions* FCollection;
  TFBDBVersion FVersion;
  String FCondition;
  String FScriptLanguage;
  // Script() fills FScript from FScriptText (UTF-8 of the document, lines ended by LF,
  // valid) on first use; until then FScriptSource keeps that text alive.
  mutable TStringList FScript;
  mutable std::string_view FScriptText;
  mutable std::shared_ptr<const std::string> FScriptSource;
  String FSignature;
  TDateTime FCreatedTime;
  TDateTime FModifiedTime;
  String FDescription;
  bool FEnabled = true;
  bool FModified = false;
};

enum TXMLDBVersionsState { vsIdle, vsLoading, vsSaving };

// The steps, always in ascending version order (signed order of TFBDBVersion).
class TXMLDBVersions {
 public:
  explicit TXMLDBVersions(TXMLDBScript& owner) : FOwner(&owner) {}
  TXMLDBVersions(const TXMLDBVersions&) = delete;
  TXMLDBVersions& operator=(const TXMLDBVersions&) = delete;
  ~TXMLDBVersions();

  TXMLDBScript& Owner() const { return *FOwner; }
  TXMLDBVersionsState State() const { return FState; }
  // The time a step takes as created or changed: the clock, or while loading the time
  // the load began.
  TDateTime StepTime() const { return FState == vsLoading ? FLoadTime : Now(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  TXMLDBVersion& Items(int index) const;  // EListError "List index out of bounds (%d)"
  TXMLDBVersion& operator[](int index) const { return Items(index); }

  // A new step numbered after the highest one (Minor + 1), or 1.0.0.0 in an empty list.
  TXMLDBVersion& Add();
  void Delete(int index);
  void Remove(TXMLDBVersion& item);
  void Clear();
  int IndexOf(const TXMLDBVersion& item) const;  // -1 when not ours

  TXMLDBVersion* Last();  // the highest step, nullptr when empty
  TXMLDBVersion* FindVersion(const TFBDBVersion& version) const;
  void Sort();

  void LoadFromNode(const pugi::xml_node& root, const std::shared_ptr<const std::string>& source = nullptr);
  void SaveToNode(TXMLWriter& root);

 private:
  friend class TXMLDBVersion;
  // A new step with this version, placed by it (appended while loading).
  TXMLDBVersion& Insert(const TFBDBVersion& version);
  // Keeps the order when a step's version changes.
  void VersionChanging(TXMLDBVersion& item, const TFBDBVersion& newVersion);
  void ItemsChanged();
  // Whether a step other than `except` has this version.
  bool VersionTaken(const TFBDBVersion& version, const TXMLDBVersion* except) const;

  void EndLoading();
  void DestroyItems();
  template <typename F>
  void ForEachFetchingAhead(bool scripts, F&& visit);
  void IndexAdd(TXMLDBVersion& item);
  void IndexRemove(TXMLDBVersion& item);

  TXMLDBScript* FOwner;
  std::vector<std::unique_ptr<TXMLDBVersion>> FItems;
  TXMLDBVersionsState FState = vsIdle;
  TDateTime FLoadTime = 0;
  // While a document loads, steps are appended as read and found through this index by
  // version value; the list is sorted once at the end instead of at every step.
  bool FDeferSort = false;
  std::unordered_multimap<int64_t, TXMLDBVersion*> FLoadIndex;
  TXMLDBVersion* FLoadLast = nullptr;  // the highest step of the index
};

// The update-script component: the document's header data, its steps and its events.
class TXMLDBScript {
 public:
  explicit TXMLDBScript(const String& name = String());
  TXMLDBScript(const TXMLDBScript&) = delete;
  TXMLDBScript& operator=(const TXMLDBScript&) = delete;
  ~TXMLDBScript();

  String Name;

  const TFBDBVersion& ScriptVersion() const { return FScriptVersion; }
  void SetScriptVersion(const TFBDBVersion& value) { FScriptVersion = value; }
  String ScriptVersionStr() const { return FScriptVersion.ToString(4); }
  const String& ProjectName() const { return FProjectName; }
  void SetProjectName(const String& value);
  const String& Description() const { return FDescription; }
  void SetDescription(const String& value);
  TDateTime CreatedTime() const { return FCreatedTime; }
  void SetCreatedTime(TDateTime value);  // pulls ModifiedTime up when it would be earlier
  TDateTime ModifiedTime() const { return FModifiedTime; }
  void SetModifiedTime(TDateTime value) { FModifiedTime = value; }
  bool Modified() const { return FModified; }
  // true stamps ModifiedTime with now; false also clears Modified of every step.
  void SetModified(bool value);

  TXMLDBVersions& Versions() { return *FVersions; }
  const TXMLDBVersions& Versions() const { return *FVersions; }

  // The document as lines: reading writes it out in layout 2.0; writing parses the lines
  // and replaces the steps (the lines are kept only when that succeeds).
  const TStringList& XML();
  void SetXML(const TStringList& lines);

  void Clear();
  // A byte-order mark selects UTF-8 or UTF-16; a file without one is ANSI text.
  void LoadFromFile(StringView fileName);
  // Writes the document as UTF-8 with a byte-order mark, as its declaration says, so that
  // LoadFromFile reads it back unchanged.
  void SaveToFile(StringView fileName);
  void LoadFromStrings(const TStringList& lines);
  void SaveToStrings(TStringList& lines);

  // One combined script of the enabled steps, each framed by the four script events.
  void GetScript(TStringList& AScript);

  TXMLDBGetScriptEvent BeforeScript;
  TXMLDBGetScriptEvent AfterScript;
  TXMLDBVersionBefore BeforeVersionScript;
  TXMLDBVersionAfter AfterVersionScript;
  TXMLDBVersionItemEvent OnVersionItemChanged;
  TXMLDBVersionCreateSignatureEvent OnCreateSignature;
  TXMLDBVersionCheckSignatureEvent OnCheckSignature;

 private:
  // Parses UTF-8 text from start on (the buffer becomes the parser's) into the header and
  // the steps.
  void LoadFromUtf8(std::string text, size_t start);
  // The document of the header and the steps, in layout 2.0.
  void WriteDocument(TXMLWriter& writer);

  TFBDBVersion FScriptVersion;
  String FProjectName;
  String FDescription;
  TDateTime FCreatedTime = 0;
  TDateTime FModifiedTime = 0;
  bool FModified = false;
  std::unique_ptr<TXMLDBVersions> FVersions;
  std::unique_ptr<TStringList> FXML;
  std::unique_ptr<pugi::xml_document> FXMLDocument;
};
