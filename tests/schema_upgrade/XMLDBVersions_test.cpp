// Update-script documents: reading every layout, the errors of bad files, editing and
// ordering the steps, writing layout 2.0 and the text encodings of script files.
#include "schema_upgrade/XMLDBVersions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "rtl/textfile.h"
#include "tests/support/test_support.h"

namespace {

String Fixture(const char* name) {
  return Utf8ToString(SourcePath(std::string("tests/fixtures/schema_upgrade/") + name));
}

// SetXML takes a list of lines, so the text is decoded and split here, before the loader sees it.
// A test that depends on exact bytes, a byte order mark or broken UTF-8 has to write a file
// instead.
TStringList Lines(std::string_view utf8) {
  TStringList lines;
  lines.SetText(Utf8ToString(utf8));
  return lines;
}

// A 2.0 document with the given steps (VERSION_ITEM elements).
std::string Doc20(const std::string& items, const std::string& rootVersion = "VERSION=\"2.0.0.0\" ") {
  // rootVersion is the whole attribute including its trailing blank, so an odd or absent VERSION
  // can be passed as it stands. Both times are written because a root without CREATED_TIME fails
  // with EVariantTypeCastError. The items go in unescaped.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATABASE_UPDATE " + rootVersion +
         "CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\n" + items +
         "</DATABASE_UPDATE>\n";
}

// An empty version leaves the VERSION attribute out, which is not the same as writing it empty.
// The children argument replaces the default SQL_SCRIPT altogether, so a caller who passes other
// elements must add SQL_SCRIPT again unless the test wants the error for its absence.
std::string Item(const std::string& version, const std::string& extraAttrs = "",
                 const std::string& children = "<SQL_SCRIPT><![CDATA[SELECT 1 FROM RDB$DATABASE;]]></SQL_SCRIPT>") {
  std::string attrs = version.empty() ? "" : "VERSION=\"" + version + "\" ";
  return "  <VERSION_ITEM " + attrs +
         "CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\" " + extraAttrs + ">" +
         children + "</VERSION_ITEM>\n";
}

// The texts come in index order, so comparing the result checks the sorting as well as the
// content. They are in four-part form: a step written as "1.0" appears as 1.0.0.0.
std::vector<String> VersionTexts(const TXMLDBScript& script) {
  std::vector<String> result;
  for (int i = 0; i < script.Versions().Count(); ++i) result.push_back(script.Versions()[i].VersionString());
  return result;
}

// A private folder whose files the loader takes by UTF-16 name.
class TempDir : public TTempFolder {
 public:
  TempDir() : TTempFolder("xmldbversions") {}
  String File(const char* name) const { return Utf8ToString(Path(name)); }
};

TEST(XMLDBScript, LoadsLayout20WithStepsSortedByVersion) {
  TXMLDBScript script(u"XMLDBScript1");
  script.LoadFromFile(Fixture("layout20.xml"));

  EXPECT_EQ(script.ScriptVersionStr(), u"2.0.0.0");
  EXPECT_EQ(script.ProjectName(), u"Zarn");
  EXPECT_EQ(script.Description(), u"Sample update script");
  EXPECT_EQ(script.CreatedTime(), EncodeDate(2016, 11, 1) + EncodeTime(19, 27, 32, 0));
  EXPECT_EQ(script.ModifiedTime(), EncodeDate(2017, 2, 3) + EncodeTime(8, 5, 9, 0));
  EXPECT_FALSE(script.Modified());
  // This must stop the test on failure, because the lines below take references to the steps at
  // index 0, 1 and 2.
  ASSERT_EQ(VersionTexts(script), (std::vector<String>{u"1.0.0.0", u"1.1.0.0", u"1.2.0.0"}));

  const TXMLDBVersion& first = script.Versions()[0];
  EXPECT_EQ(first.Condition(), u"EXISTS (SELECT 1 FROM RDB$DATABASE)");
  EXPECT_EQ(first.ScriptLanguage(), u"SQL");
  EXPECT_TRUE(first.Enabled());
  ASSERT_EQ(first.Script().Count(), 2);
  EXPECT_EQ(first.Script()[1], u"INSERT INTO T1 VALUES (1);");
  EXPECT_FALSE(first.Modified());

  const TXMLDBVersion& second = script.Versions()[1];
  EXPECT_EQ(second.ScriptLanguage(), u"SQL");            // missing means SQL
  EXPECT_TRUE(second.Enabled());                         // missing means enabled
  EXPECT_EQ(second.Description(), u"No language");       // the attribute, not the element
  EXPECT_EQ(second.Condition(), u"");
  EXPECT_EQ(second.Script().Text(), u"ALTER TABLE T1 ADD NAME VARCHAR(20);\r\n");

  const TXMLDBVersion& third = script.Versions()[2];
  EXPECT_FALSE(third.Enabled());                         // "FALSE"
  EXPECT_EQ(third.ScriptLanguage(), u"PASCALSCRIPT");
  EXPECT_EQ(third.Signature(), u"sig-1.2");
  EXPECT_EQ(third.CreatedTime(), EncodeDate(2016, 11, 2) + EncodeTime(10, 0, 0, 0));
  EXPECT_EQ(third.ModifiedTime(), EncodeDate(2016, 11, 2) + EncodeTime(10, 30, 0, 0));
  EXPECT_EQ(third.GetDisplayName(), u"Version 1.2.0.0");
}

TEST(XMLDBScript, ReadsOlderLayoutWithoutSignatures) {
  TXMLDBScript script(u"XMLDBScript1");
  int checks = 0;
  // The handler refuses whatever it is asked, so the load can succeed only if this layout never
  // consults it; the counter confirms that.
  script.OnCheckSignature = [&](TXMLDBVersion&, const String&, bool& isOK) {
    ++checks;
    isOK = false;
  };
  script.LoadFromFile(Fixture("layout10.xml"));

  EXPECT_EQ(script.ScriptVersionStr(), u"1.0.0.0");
  EXPECT_EQ(checks, 0);
  ASSERT_EQ(script.Versions().Count(), 2);
  EXPECT_EQ(script.Versions()[0].Condition(), u"1=1");  // the attribute in this layout
  EXPECT_EQ(script.Versions()[0].Signature(), u"");
  EXPECT_FALSE(script.Versions()[1].Enabled());         // ENABLED="0"

  // Written back it is a 2.0 document: condition as element, SIGNATURE present.
  String text = script.XML().Text();
  EXPECT_EQ(script.ScriptVersionStr(), u"2.0.0.0");
  EXPECT_NE(text.find(u"<DATABASE_UPDATE VERSION=\"2.0.0.0\""), String::npos);
  EXPECT_NE(text.find(u"<SQL_CONDITION>1=1</SQL_CONDITION>"), String::npos);
  EXPECT_EQ(text.find(u"SQL_CONDITION=\""), String::npos);
  EXPECT_NE(text.find(u"<SIGNATURE />"), String::npos);
}

TEST(XMLDBScript, WritesLayout20ExactlyWithTwoBlankIndentation) {
  TXMLDBScript script;
  // The input leaves out the project name, root description, ENABLED, condition and signature, and
  // the output spells all of them out with empty or default values. The step's description is
  // written twice, with &quot; in the attribute and plain quotes in the element. The script's last
  // line gains a CR LF, so "COMMIT;" is followed by a break before the CDATA section closes.
  script.SetXML(Lines(Doc20(Item("1.1.0.0", "DESCRIPTION=\"Add &quot;C&quot;\" SCRIPT_LANGUAGE=\"SQL\"",
                                 "<SQL_SCRIPT><![CDATA[ALTER TABLE T ADD C INTEGER;\r\nCOMMIT;]]></SQL_SCRIPT>"))));
  EXPECT_EQ(script.XML().Text(),
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            u"<DATABASE_UPDATE VERSION=\"2.0.0.0\" PROJECT_NAME=\"\" DESCRIPTION=\"\" "
            u"CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\r\n"
            u"  <VERSION_ITEM VERSION=\"1.1.0.0\" CREATED_TIME=\"1.11.2016 19:27:32\" "
            u"MODIFIED_TIME=\"1.11.2016 19:27:32\" DESCRIPTION=\"Add &quot;C&quot;\" ENABLED=\"true\" "
            u"SCRIPT_LANGUAGE=\"SQL\">\r\n"
            u"    <SQL_CONDITION />\r\n"
            u"    <DESCRIPTION>Add \"C\"</DESCRIPTION>\r\n"
            u"    <SIGNATURE />\r\n"
            u"    <SQL_SCRIPT><![CDATA[ALTER TABLE T ADD C INTEGER;\r\n"
            u"COMMIT;\r\n"
            u"]]></SQL_SCRIPT>\r\n"
            u"  </VERSION_ITEM>\r\n"
            u"</DATABASE_UPDATE>\r\n");
}

TEST(XMLDBScript, WrittenDocumentReadsBackUnchanged) {
  TXMLDBScript script(u"XMLDBScript1");
  script.LoadFromFile(Fixture("layout20.xml"));
  TXMLDBVersion& step = script.Versions().Add();
  // The values are picked to break naive writing: markup characters and a line break in text that
  // also goes into an attribute, and below a script holding "]]>", which would end a CDATA section
  // early, plus a blank line and a closing "]]".
  step.SetDescription(u"Řádek s <tagy> & \"uvozovkami\"\nna dvou řádcích");
  step.SetCondition(u"A < B && C > D");
  step.SetScriptText(u"SELECT ']]>' FROM RDB$DATABASE;\r\n\r\n-- konec ]]");
  step.SetScriptLanguage(u"SQL");
  step.SetSignature(u"podpis");
  TStringList written;
  written.Assign(script.XML());

  TXMLDBScript copy(u"XMLDBScript2");
  copy.SetXML(written);
  ASSERT_EQ(VersionTexts(copy), VersionTexts(script));
  for (int i = 0; i < script.Versions().Count(); ++i) {
    const TXMLDBVersion& a = script.Versions()[i];
    const TXMLDBVersion& b = copy.Versions()[i];
    SCOPED_TRACE(StringToUtf8(a.VersionString()));
    EXPECT_EQ(b.Description(), a.Description());
    EXPECT_EQ(b.Condition(), a.Condition());
    EXPECT_EQ(b.Script().Text(), a.Script().Text());
    EXPECT_EQ(b.ScriptLanguage(), a.ScriptLanguage());
    EXPECT_EQ(b.Signature(), a.Signature());
    EXPECT_EQ(b.Enabled(), a.Enabled());
    // The times are compared in their written form because that form holds whole seconds. A
    // fraction of a second in the original would be lost on the way and make the raw values
    // differ.
    EXPECT_EQ(XMLDBDateTimeToStr(b.CreatedTime()), XMLDBDateTimeToStr(a.CreatedTime()));
  }
  EXPECT_EQ(copy.ProjectName(), script.ProjectName());
  // Writing the copy again must give the same text, so a second round adds no escapes or line
  // breaks to those of the first.
  EXPECT_EQ(copy.XML().Text(), written.Text());
}

// Name only labels the case in the failure output. ClassName is compared with the exception's own
// class name, so a base or derived class does not satisfy a case.
struct TErrorCase {
  const char* Name;
  std::string Document;  // a fixture file name when it ends in ".xml"
  const char16_t* ClassName;
  const char16_t* Message;  // nullptr: any text
};

TEST(XMLDBScript, BadDocumentsFailWithTheirOwnErrors) {
  const TErrorCase cases[] = {
      {"malformed XML", "malformed.xml", u"EXMLDocError", nullptr},
      {"empty text", "", u"EXMLDocError", nullptr},
      {"missing SQL_SCRIPT", "missing_sql_script.xml", u"EXMLDBVersionsError", u"XML node SQL_SCRIPT missing"},
      {"duplicate versions", "duplicate_versions.xml", u"EXMLDBVersionsError", u"Version 1.1.0.0 allready exists"},
      {"two steps without VERSION", Doc20(Item("") + Item("")), u"EXMLDBVersionsError",
       u"Version 0.0.0.0 allready exists"},
      {"unreadable date", "unreadable_date.xml", u"EConvertError",
       u"'2016-11-01 19:27:32' is not a valid date and time"},
      {"root without CREATED_TIME",
       "<DATABASE_UPDATE VERSION=\"2.0.0.0\" MODIFIED_TIME=\"1.11.2016 19:27:32\"/>", u"EVariantTypeCastError",
       u"Could not convert variant of type (Null) into type (Date)"},
      {"step without MODIFIED_TIME",
       Doc20("<VERSION_ITEM VERSION=\"1.0\" CREATED_TIME=\"1.11.2016 19:27:32\"><SQL_SCRIPT/></VERSION_ITEM>"),
       u"EVariantTypeCastError", u"Could not convert variant of type (Null) into type (Date)"},
      {"step version not a version", Doc20(Item("1.x")), u"EConvertError", u"'x' is not a valid integer value"},
      {"root version not a version", Doc20("", "VERSION=\"2..0\" "), u"EConvertError",
       u"'' is not a valid integer value"},
      {"SQL_SCRIPT holding an element", Doc20(Item("1.0", "", "<SQL_SCRIPT>x<B/></SQL_SCRIPT>")), u"EXMLDocError",
       u"Element \"SQL_SCRIPT\" does not contain a single text node"},
      {"ENABLED neither boolean nor number", Doc20(Item("1.0", "ENABLED=\"yes\"")), u"EConvertError",
       u"'yes' is not a valid boolean value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXMLDBScript script;
    try {
      if (c.Document.ends_with(".xml"))
        script.LoadFromFile(Fixture(c.Document.c_str()));
      else
        script.SetXML(Lines(c.Document));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(String(e.ClassName()), c.ClassName);
      if (c.Message)
        EXPECT_EQ(e.Message(), c.Message);
      else
        EXPECT_FALSE(e.Message().empty());
    }
  }
}

TEST(XMLDBScript, FailedLoadKeepsTheStepsReadBeforeItInOrder) {
  TXMLDBScript script;
  TStringList good = Lines(Doc20(Item("3.0")));
  script.SetXML(good);
  // The third step has no SQL_SCRIPT because its children replace the default. By then the old
  // step 3.0 is gone and 1.2 and 1.0 are in. The failing step is dropped, the two before it
  // remain, and they are sorted even though the load ended with an exception.
  EXPECT_THROW(script.SetXML(Lines(Doc20(Item("1.2") + Item("1.0") + Item("1.1", "", "<SQL_CONDITION/>")))),
               EXMLDBVersionsError);
  EXPECT_EQ(VersionTexts(script), (std::vector<String>{u"1.0.0.0", u"1.2.0.0"}));
  // The exception must not leave the collection in its loading state, in which steps are appended
  // unsorted.
  EXPECT_EQ(script.Versions().State(), vsIdle);

  // A parse failure touches nothing.
  script.SetXML(good);
  EXPECT_THROW(script.LoadFromFile(Fixture("malformed.xml")), EXMLDocError);
  EXPECT_EQ(VersionTexts(script), std::vector<String>{u"3.0.0.0"});
}

TEST(XMLDBScript, MissingFileFailsWithTheFileSystemError) {
  TXMLDBScript script;
  EXPECT_THROW(script.LoadFromFile(u"/nonexistent/update.xml"), EFOpenError);
}

TEST(XMLDBScript, SignatureHooksCheckOnLoadAndSignOnWrite) {
  TXMLDBScript script(u"XMLDBScript1");
  // The handler builds the expected signature from the step's version, so VERSION has to be read
  // into the step before the check is made.
  script.OnCheckSignature = [](TXMLDBVersion& step, const String& signature, bool& isOK) {
    isOK = signature == u"ok-" + step.VersionString();
  };
  std::string doc = Doc20(Item("1.0", "", "<SIGNATURE>ok-1.0.0.0</SIGNATURE><SQL_SCRIPT/>") +
                          Item("1.1", "", "<SIGNATURE>forged</SIGNATURE><SQL_SCRIPT/>"));
  try {
    script.SetXML(Lines(doc));
    ADD_FAILURE() << "no error";
  } catch (const EXMLDBVersionsError& e) {
    EXPECT_EQ(e.Message(), u"XMLDBScript1\r\nNesouhlasí podpis verze 1.1.0.0");
  }
  // The refused step is removed again, while the one accepted before it stays, as with other
  // errors in the middle of a load.
  EXPECT_EQ(VersionTexts(script), std::vector<String>{u"1.0.0.0"});

  // Without a check handler every signature, also a missing one, is accepted.
  script.OnCheckSignature = nullptr;
  EXPECT_NO_THROW(script.SetXML(Lines(doc)));
  EXPECT_NO_THROW(script.SetXML(Lines(Doc20(Item("1.0")))));

  // Writing asks the create hook for each step; AssignTo asks it for the target.
  script.OnCreateSignature = [](TXMLDBVersion& step, String& signature) {
    signature = u"ok-" + step.VersionString();
    return true;
  };
  // The document loaded last had no SIGNATURE element, so the text found here can only come from
  // the create hook.
  EXPECT_NE(script.XML().Text().find(u"<SIGNATURE>ok-1.0.0.0</SIGNATURE>"), String::npos);
  TXMLDBScript other;
  TXMLDBVersion& target = other.Versions().Add();
  target.SetVersionString(u"7.0");
  // The target belongs to another script, and it is signed through that script's hook, so the hook
  // has to be set there too.
  other.OnCreateSignature = script.OnCreateSignature;
  script.Versions()[0].AssignTo(target);
  EXPECT_EQ(target.VersionString(), u"1.0.0.0");
  EXPECT_EQ(target.Signature(), u"ok-1.0.0.0");
  EXPECT_FALSE(target.Modified());
}

TEST(XMLDBVersions, NewStepsAreNumberedAfterTheHighest) {
  TXMLDBScript script;
  TXMLDBVersions& versions = script.Versions();
  EXPECT_EQ(versions.Last(), nullptr);
  EXPECT_EQ(versions.Add().VersionString(), u"1.0.0.0");
  versions.Add().SetVersionString(u"1.3.2.0");
  EXPECT_EQ(versions.Add().VersionString(), u"1.4.2.0");
  versions.Last()->SetVersionString(u"1.65535.2.0");
  EXPECT_EQ(versions.Add().VersionString(), u"1.0.2.0");  // Minor wraps, Major stays

  // A wrapped number that is taken is refused rather than doubled.
  versions.Last()->SetVersionString(u"1.65535.0.0");
  EXPECT_THROW(versions.Add(), EXMLDBVersionsError);
  EXPECT_EQ(versions.Count(), 4);
}

TEST(XMLDBVersions, DuplicateIsFoundAlsoWhenItMatchesTheNumberAddGaveTheStep) {
  // The third step is numbered 1.0.0.0 by the wrap before its own VERSION is read.
  TXMLDBScript script;
  EXPECT_THROW(script.SetXML(Lines(Doc20(Item("1.0") + Item("1.65535") + Item("1.0")))), EXMLDBVersionsError);
  EXPECT_EQ(VersionTexts(script), (std::vector<String>{u"1.0.0.0", u"1.65535.0.0"}));
}

TEST(XMLDBVersions, ChangingAVersionKeepsOrderAndRefusesDuplicates) {
  TXMLDBScript script;
  script.SetXML(Lines(Doc20(Item("1.2") + Item("1.0") + Item("1.1"))));
  ASSERT_EQ(VersionTexts(script), (std::vector<String>{u"1.0.0.0", u"1.1.0.0", u"1.2.0.0"}));

  // Changing a version moves the step at once, so an index taken before the call may point to a
  // different step afterwards: the step edited here at index 0 ends at index 2.
  script.Versions()[0].SetVersionString(u"2.0");
  EXPECT_EQ(VersionTexts(script), (std::vector<String>{u"1.1.0.0", u"1.2.0.0", u"2.0.0.0"}));
  // The first part is compared as a signed 16-bit number, in which 32768 is -32768 and so lies
  // below 1. The text form still shows it unsigned, as 32768.
  script.Versions()[2].SetVersion(TFBDBVersion(u"32768.0"));  // negative: sorts first
  EXPECT_EQ(script.Versions()[0].VersionString(), u"32768.0.0.0");
  EXPECT_EQ(script.Versions().Last()->VersionString(), u"1.2.0.0");

  try {
    // The order is now 32768.0, 1.1, 1.2, so index 1 is 1.1.0.0. A refused change has to leave
    // both the step's version and its place as they were.
    script.Versions()[1].SetVersionString(u"1.2.0.0");
    ADD_FAILURE() << "no error";
  } catch (const EXMLDBVersionsError& e) {
    EXPECT_EQ(e.Message(), u"Version 1.2.0.0 allready exists");
  }
  EXPECT_EQ(script.Versions()[1].VersionString(), u"1.1.0.0");
  EXPECT_EQ(script.Versions().FindVersion(TFBDBVersion(u"1.2")), &script.Versions()[2]);
  EXPECT_EQ(script.Versions().FindVersion(TFBDBVersion(u"1.3")), nullptr);
}

TEST(XMLDBVersions, SettersMarkChangesOnlyWhenTheValueDiffers) {
  TXMLDBScript script;
  script.LoadFromFile(Fixture("layout20.xml"));
  std::vector<String> events;
  script.OnVersionItemChanged = [&](TXMLDBScript& sender, TXMLDBVersion& step) {
    EXPECT_EQ(&sender, &script);
    events.push_back(step.VersionString());
  };
  TXMLDBVersion& step = script.Versions()[0];
  // A separate list with equal lines is used, so the setter has to compare content; comparing the
  // identity of the lists would count this as a change.
  TStringList sameScript;
  sameScript.Assign(step.Script());
  step.SetScript(sameScript);
  step.SetDescription(step.Description());
  step.SetEnabled(true);
  step.SetVersionString(u"1.0");
  step.SetCondition(step.Condition());
  step.SetScriptLanguage(u"SQL");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(step.Modified());
  TDateTime before = step.ModifiedTime();

  step.SetEnabled(false);
  step.SetScriptText(u"SELECT 2 FROM RDB$DATABASE;");
  EXPECT_EQ(events, (std::vector<String>{u"1.0.0.0", u"1.0.0.0"}));
  EXPECT_TRUE(step.Modified());
  EXPECT_GT(step.ModifiedTime(), before);

  // Writing notices the changed step; Modified(false) clears every step's flag.
  EXPECT_FALSE(script.Modified());
  // Called only for its effect. A changed step does not flag the document by itself; the document
  // takes the flag over when it is written.
  script.XML();
  EXPECT_TRUE(script.Modified());
  script.SetModified(false);
  EXPECT_FALSE(step.Modified());
}

TEST(XMLDBScript, HeaderSettersAndStepListMarkTheDocumentModified) {
  TXMLDBScript script;
  EXPECT_FALSE(script.Modified());
  script.SetProjectName(u"");
  EXPECT_FALSE(script.Modified());
  script.SetProjectName(u"Zarn");
  EXPECT_TRUE(script.Modified());

  // The flag is cleared before each action, so that adding and removing a step are each shown to
  // set it on their own.
  script.SetModified(false);
  TXMLDBVersion& step = script.Versions().Add();
  EXPECT_TRUE(script.Modified());
  script.SetModified(false);
  script.Versions().Remove(step);
  EXPECT_TRUE(script.Modified());
  EXPECT_EQ(script.Versions().Count(), 0);

  // CreatedTime pulls ModifiedTime up, never down.
  TDateTime created = EncodeDate(2030, 1, 1);
  script.SetModifiedTime(EncodeDate(2020, 1, 1));
  script.SetCreatedTime(created);
  EXPECT_EQ(script.ModifiedTime(), created);
  script.SetCreatedTime(EncodeDate(2010, 1, 1));
  EXPECT_EQ(script.ModifiedTime(), created);

  script.Clear();
  EXPECT_FALSE(script.Modified());
  EXPECT_EQ(script.ScriptVersionStr(), u"2.0.0.0");
  EXPECT_EQ(script.ProjectName(), u"");
}

TEST(XMLDBScript, LoadingCountsEveryStepAsChangedUntilLoadFromFileEnds) {
  TXMLDBScript script;
  int events = 0;
  script.OnVersionItemChanged = [&](TXMLDBScript&, TXMLDBVersion&) { ++events; };
  std::string doc = Doc20(Item("1.0") + Item("1.1") + Item("1.2"));
  script.SetXML(Lines(doc));
  EXPECT_EQ(events, 3);
  EXPECT_TRUE(script.Versions()[2].Modified());
  // The document's own times survive the change stamps of loading.
  EXPECT_EQ(XMLDBDateTimeToStr(script.Versions()[2].ModifiedTime()), u"1.11.2016 19:27:32");

  TempDir dir;
  WriteFileBytes(dir.File("u.xml"), doc);
  script.LoadFromFile(dir.File("u.xml"));
  EXPECT_FALSE(script.Versions()[2].Modified());
  EXPECT_FALSE(script.Modified());
}

// Steps are appended unsorted while a document loads; an event handler still sees the
// highest one and may number a new step after it.
TEST(XMLDBScript, EventsDuringALoadSeeTheHighestStep) {
  TXMLDBScript script;
  std::vector<String> seen;
  script.OnVersionItemChanged = [&](TXMLDBScript& sender, TXMLDBVersion& step) {
    seen.push_back(sender.Versions().Last()->VersionString());
    // At this moment the step appended last is 1.0 but the highest is 1.2, so Add must give
    // 1.3.0.0. The new step raises no event of its own: four events are seen for the four steps of
    // the document. The load then continues with 1.5 and 1.1, and all five are sorted at the end.
    if (step.VersionString() == u"1.0.0.0") sender.Versions().Add();
  };
  script.SetXML(Lines(Doc20(Item("1.2") + Item("1.0") + Item("1.5") + Item("1.1"))));
  EXPECT_EQ(seen, (std::vector<String>{u"1.2.0.0", u"1.2.0.0", u"1.5.0.0", u"1.5.0.0"}));
  EXPECT_EQ(VersionTexts(script),
            (std::vector<String>{u"1.0.0.0", u"1.1.0.0", u"1.2.0.0", u"1.3.0.0", u"1.5.0.0"}));
}

// The byte order mark decides the encoding, not the XML declaration. Both files must therefore
// give the same Czech texts, although the one without a mark claims to be UTF-8.
TEST(XMLDBScript, FileWithoutByteOrderMarkIsAnsiText) {
  TXMLDBScript ansi;
  ansi.LoadFromFile(Fixture("ansi_cp1250_czech.xml"));  // declares UTF-8, is CP1250
  TXMLDBScript utf8;
  utf8.LoadFromFile(Fixture("utf8_bom_czech.xml"));
  for (TXMLDBScript* script : {&ansi, &utf8}) {
    EXPECT_EQ(script->ProjectName(), u"Účetnictví");
    EXPECT_EQ(script->Description(), u"Úprava číselníků");
    ASSERT_EQ(script->Versions().Count(), 1);
    EXPECT_EQ(script->Versions()[0].Description(), u"Číslo release");
    EXPECT_EQ(script->Versions()[0].Script()[0], u"UPDATE OSOBY SET POZNAMKA = 'Žluťoučký kůň';");
  }
}

TEST(XMLDBScript, SavedFileIsUtf8WithMarkAndLoadsBack) {
  TempDir dir;
  TXMLDBScript script;
  script.LoadFromFile(Fixture("ansi_cp1250_czech.xml"));
  script.SaveToFile(dir.File("saved.xml"));

  std::string bytes = ReadFileBytes(dir.File("saved.xml"));
  ASSERT_GE(bytes.size(), 3u);
  // Without the mark the saved file would be taken as ANSI when read back, and its Czech letters
  // would come out wrong.
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(bytes.find("Číslo release"), std::string::npos);

  TXMLDBScript again;
  again.LoadFromFile(dir.File("saved.xml"));
  EXPECT_EQ(again.Versions()[0].Script()[0], u"UPDATE OSOBY SET POZNAMKA = 'Žluťoučký kůň';");

  // UTF-16 with its mark reads as well.
  WriteFileBytes(dir.File("utf16.xml"), EncodeText(script.XML().Text(), TTextEncoding::teUtf16LE, true));
  // The text still declares UTF-8 while its bytes are UTF-16, so here too the mark has to win over
  // the declaration.
  again.LoadFromFile(dir.File("utf16.xml"));
  EXPECT_EQ(again.ProjectName(), u"Účetnictví");

  // The file holds exactly the text of the line form, CR LF after every line, also with
  // a script line that holds "]]>" and one that ends in a bare CR.
  script.Versions()[0].SetScriptText(u"SELECT ']]>' FROM RDB$DATABASE;\r\n-- end\r");
  script.SetModified(false);  // keeps the header's time from moving between the two
  script.SaveToFile(dir.File("saved.xml"));
  EXPECT_EQ(ReadFileBytes(dir.File("saved.xml")), EncodeText(script.XML().Text(), TTextEncoding::teUtf8, true));
}

// A loaded step's script goes out as the document had it until it is read; written before
// and after reading, the file is the same (line breaks, a last line without one, bytes
// that are not UTF-8, text split around a comment).
TEST(XMLDBScript, AScriptWrittenUnreadIsWrittenAsItReads) {
  TempDir dir;
  // The document is written as raw bytes because Lines would decode the invalid ones before the
  // loader met them. The mark makes the loader read it as UTF-8. The steps cover in turn mixed
  // breaks with bad bytes, a script ending in a break, text split by a comment, an empty element
  // and a last line without a break.
  WriteFileBytes(dir.File("in.xml"),
                 "\xEF\xBB\xBF" +
                     Doc20(Item("1.0", "", "<SQL_SCRIPT><![CDATA[A;\r\nB;\rC \xFF\xC3;]]></SQL_SCRIPT>") +
                           Item("1.1", "", "<SQL_SCRIPT><![CDATA[D;\n]]></SQL_SCRIPT>") +
                           Item("1.2", "", "<SQL_SCRIPT>E &amp;<!-- - --> F</SQL_SCRIPT>") +
                           Item("1.3", "", "<SQL_SCRIPT/>") +
                           Item("1.4", "", "<SQL_SCRIPT><![CDATA[G;\r\nH;]]></SQL_SCRIPT>")));
  TXMLDBScript unread;
  unread.LoadFromFile(dir.File("in.xml"));
  unread.SaveToFile(dir.File("unread.xml"));

  TXMLDBScript read;
  read.LoadFromFile(dir.File("in.xml"));
  // Calling Script() is what makes the step read its text, so the result is dropped on purpose.
  // The other object is saved without such a call.
  for (int i = 0; i < read.Versions().Count(); ++i) read.Versions()[i].Script();
  // The bare CR counts as a line break. 0xFF is never valid in UTF-8, and 0xC3 opens a two-byte
  // sequence that the semicolon does not continue, so each becomes one U+FFFD and the semicolon
  // survives.
  EXPECT_EQ(read.Versions()[0].Script().Text(), u"A;\r\nB;\r\nC \uFFFD\uFFFD;\r\n");
  read.SaveToFile(dir.File("read.xml"));
  EXPECT_EQ(ReadFileBytes(dir.File("unread.xml")), ReadFileBytes(dir.File("read.xml")));
}

TEST(XMLDBScript, ReadsOnlyVersionItemsOfTheDocumentElementWhateverItsName) {
  TXMLDBScript script;
  // Element names are matched by case, so version_item is skipped; had it been read, its lack of
  // times would have raised an error. The root has another name and no VERSION, and neither
  // prevents the load.
  script.SetXML(Lines(
      "<UPDATE CREATED_TIME=\"1.1.2000\" MODIFIED_TIME=\"1.1.2000 0:00\">"
      "<version_item VERSION=\"5.0\"/><VERSION_ITEM VERSION=\"1.0\" CREATED_TIME=\"1.1.2000\" "
      "MODIFIED_TIME=\"1.1.2000\"><SQL_SCRIPT/></VERSION_ITEM></UPDATE>"));
  EXPECT_EQ(VersionTexts(script), std::vector<String>{u"1.0.0.0"});
  EXPECT_EQ(script.Versions()[0].Script().Count(), 0);
}

TEST(XMLDBScript, AssemblesOneScriptFromEnabledStepsThroughItsEvents) {
  TXMLDBScript script;
  script.LoadFromFile(Fixture("layout20.xml"));  // 1.2.0.0 is disabled
  std::vector<std::string> calls;
  script.BeforeScript = [&](TXMLDBScript&, TStringList& s) { s.Add(u"-- start"); };
  script.AfterScript = [&](TXMLDBScript&, TStringList& s) { s.Add(u"-- end"); };
  script.BeforeVersionScript = [&](TXMLDBScript&, TXMLDBVersion& v, TStringList& s, bool& accept) {
    s.Add(u"-- " + v.VersionString());
    accept = v.VersionString() != u"1.1.0.0";
  };
  script.AfterVersionScript = [&](TXMLDBScript&, TXMLDBVersion& v, TStringList&) {
    calls.push_back(StringToUtf8(v.VersionString()));
  };
  TStringList out;
  script.GetScript(out);
  EXPECT_EQ(out.Text(),
            u"-- start\r\n-- 1.0.0.0\r\nCREATE TABLE T1 (ID INTEGER);\r\nINSERT INTO T1 VALUES (1);\r\n"
            u"-- 1.1.0.0\r\n-- end\r\n");
  EXPECT_EQ(calls, std::vector<std::string>{"1.0.0.0"});
}

// The numbers are listed year first, as EncodeDate takes them, while the text has the day first.
struct TDateCase {
  const char16_t* Text;
  int Year, Month, Day, Hour, Min, Sec;
};

TEST(XMLDBDateTime, ReadsCzechDayMonthYearWithOptionalTime) {
  const TDateCase cases[] = {
      {u"1.11.2016 19:27:32", 2016, 11, 1, 19, 27, 32},
      {u"01.02.2017 08:05:09", 2017, 2, 1, 8, 5, 9},
      {u"1.11.2016", 2016, 11, 1, 0, 0, 0},
      {u"1.11.2016 7:05", 2016, 11, 1, 7, 5, 0},
      {u" 29.2.2016  23:59:59 ", 2016, 2, 29, 23, 59, 59},
      {u"1. 11. 2016 19:27:32", 2016, 11, 1, 19, 27, 32},
  };
  // The process's own regional settings play no part.
  TFormatSettings saved = FormatSettings();
  FormatSettings().DateSeparator = u'/';
  FormatSettings().ShortDateFormat = u"M/d/yyyy";
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Text));
    EXPECT_EQ(XMLDBStrToDateTime(c.Text),
              EncodeDate(c.Year, c.Month, c.Day) + EncodeTime(c.Hour, c.Min, c.Sec, 0));
  }
  FormatSettings() = saved;
}

TEST(XMLDBDateTime, RefusesOtherTexts) {
  // The list mixes wrong layouts and separators with well-formed values out of range, such as 29
  // February in a year that is not a leap year and hour 24, which does not roll over to the next
  // day.
  for (const char16_t* text : {u"2016-11-01", u"32.1.2016", u"29.2.2015", u"1.11.2016 24:00:00", u"1.11.2016 x",
                               u"abc", u"", u"1/11/2016"}) {
    SCOPED_TRACE(StringToUtf8(text));
    try {
      XMLDBStrToDateTime(text);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), Format(u"'%s' is not a valid date and time", {text}));
    }
  }
}

// A document's times read as XMLDBStrToDateTime reads the same text: the usual written
// form goes a shorter way, which must agree with the general one, also in its refusals.
TEST(XMLDBDateTime, DocumentTimesReadAsTheTextDoes) {
  // Some texts differ from the usual form by one detail: a single-digit second, a trailing blank,
  // a trailing letter or no seconds at all. The early years matter because TDateTime counts days
  // from 30.12.1899, which makes 1.1.1000 negative.
  for (const char* text : {"1.11.2016 19:27:32", "31.12.1899 23:59:59", "1.1.1000 0:00:00", "01.02.2017 08:05:09",
                           "1.11.2016 7:05", "29.2.2016 23:59:59", "29.2.2015 1:00:00", "1.13.2016 1:00:00",
                           "1.11.2016 19:27:3", "1.11.2016 19:27:32 ", "1.11.2016 19:27:32x", "1.11.2016 24:00:00"}) {
    SCOPED_TRACE(text);
    TXMLDBScript script;
    const std::string doc = "<DATABASE_UPDATE VERSION=\"2.0.0.0\" CREATED_TIME=\"" + std::string(text) +
                            "\" MODIFIED_TIME=\"" + text + "\" />";
    const String wide = Utf8ToString(text);
    try {
      const TDateTime expected = XMLDBStrToDateTime(wide);
      script.SetXML(Lines(doc));
      EXPECT_EQ(script.CreatedTime(), expected);
    } catch (const EConvertError&) {
      EXPECT_THROW(script.SetXML(Lines(doc)), EConvertError);
    }
  }
}

// For dates before 30.12.1899 the value is negative and the time is the size of its fraction. That
// is why the year 1 case below subtracts 23:59:59 and still expects the same day.
TEST(XMLDBDateTime, WritesDayMonthYearWithoutLeadingZeros) {
  EXPECT_EQ(XMLDBDateTimeToStr(EncodeDate(2016, 11, 1) + EncodeTime(19, 27, 32, 0)), u"1.11.2016 19:27:32");
  EXPECT_EQ(XMLDBDateTimeToStr(EncodeDate(2017, 2, 3) + EncodeTime(8, 5, 9, 0)), u"3.2.2017 8:05:09");
  EXPECT_EQ(XMLDBDateTimeToStr(EncodeDate(2017, 2, 3)), u"3.2.2017 0:00:00");
  // Years outside four digits: at least four, and a sign.
  EXPECT_EQ(XMLDBDateTimeToStr(EncodeDate(1, 1, 1) - EncodeTime(23, 59, 59, 0)), u"1.1.0001 23:59:59");
  EXPECT_EQ(XMLDBDateTimeToStr(EncodeDate(9999, 12, 31) + 1), u"1.1.10000 0:00:00");
  // Year 0 counts as a leap year, so going back 366 days from 1.1.0001 reaches its first day, and
  // 365 more reach the first day of year -1. The sign comes before the four digits.
  EXPECT_EQ(XMLDBDateTimeToStr(EncodeDate(1, 1, 1) - 366), u"1.1.0000 0:00:00");
  EXPECT_EQ(XMLDBDateTimeToStr(EncodeDate(1, 1, 1) - 366 - 365), u"1.1.-0001 0:00:00");
}

}  // namespace
