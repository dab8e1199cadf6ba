// The streaming writer must give the text pugixml itself saves for the same document (with
// every line break as the newline asked for), since scripts written before still compare
// and load the same.
#include "schema_upgrade/xml_writer.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

std::string Written(std::string_view newline, const std::function<void(TXMLWriter&)>& write) {
  std::string text;
  TXMLWriter writer([&text](std::string_view piece) { text.append(piece); }, newline);
  write(writer);
  writer.Flush();
  return text;
}

// pugixml's text with CR LF, CR and LF each turned into newline.
std::string PugiText(const pugi::xml_document& doc, std::string_view newline) {
  struct TCollect : pugi::xml_writer {
    std::string Text;
    void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
  } collect;
  doc.save(collect, "  ", pugi::format_indent, pugi::encoding_utf8);
  std::string result;
  const std::string& raw = collect.Text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' || raw[i] == '\n') {
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      result += newline;
    } else {
      result += raw[i];
    }
  }
  return result;
}

TEST(XMLWriter, WritesWhatPugixmlSavesForTheSameDocument) {
  std::string controls;
  for (char c = 1; c < 32; ++c) controls += c;
  const std::vector<std::string> texts = {
      "",
      "plain",
      "Úprava tabulky \"T\" & 'U' <a> > b",
      controls,
      "line\r\nbreaks\rof\nevery kind\n",
      "]]>",
      "a]]>b]]]>>c]]",
      "]",
      "x]]",
      std::string(70000, 'x') + "]]>" + std::string(70000, 'y'),  // beyond one buffer
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("ROOT");
    root.append_attribute("A").set_value(text.c_str());
    root.append_attribute("B").set_value("");
    pugi::xml_node item = root.append_child("ITEM");
    item.append_child("EMPTY");
    item.append_child("TEXT").append_child(pugi::node_pcdata).set_value(text.c_str());
    item.append_child("CDATA").append_child(pugi::node_cdata).set_value(text.c_str());
    root.append_child("LAST");

    for (std::string_view newline : {"\n", "\r\n"}) {
      const std::string ours = Written(newline, [&](TXMLWriter& w) {
        w.Declaration();
        w.BeginElement("ROOT");
        w.Attribute("A", text);
        w.Attribute("B", "");
        w.BeginElement("ITEM");
        w.BeginElement("EMPTY");
        w.EndElement();
        w.BeginElement("TEXT");
        w.Text(text);
        w.EndElement();
        w.BeginElement("CDATA");
        w.CData(text);
        w.EndElement();
        w.EndElement();
        w.BeginElement("LAST");
        w.EndElement();
        w.EndElement();
      });
      EXPECT_EQ(ours, PugiText(doc, newline));
    }
  }
}

// A CDATA text given in pieces is written as the whole: "]]>" split over two pieces is
// still kept out of the section.
TEST(XMLWriter, CDataInPiecesIsWrittenAsTheWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"a]", "]>b"}, {"a]]", ">b"}, {"]", "]", ">"}, {"x]]]", "]>", ">"}, {"line\r", "\nnext"},
      {"a\r\n", "\nb"}, {"a\r", "\r", "\n"}};
  for (const auto& pieces : cases) {
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    SCOPED_TRACE(whole);
    auto write = [](const std::vector<std::string>& parts) {
      return Written("\r\n", [&](TXMLWriter& w) {
        w.BeginElement("S");
        w.BeginCData();
        for (const std::string& part : parts) w.CDataText(part);
        w.EndCData();
        w.EndElement();
      });
    };
    EXPECT_EQ(write(pieces), write({whole}));
  }
}

}  // namespace
