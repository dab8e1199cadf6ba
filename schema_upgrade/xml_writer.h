// A streaming XML writer for documents written front to back: the text pugixml saves with
// two-blank indentation (the same escapes, empty elements as "<NAME />", text and CDATA
// inline), without building a document tree first. Every line break, also one inside a
// text (CR LF, CR or LF), is written as the newline the writer is given.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class TXMLWriter {
 public:
  // Receives the text in pieces of up to kBufferSize bytes.
  using TOutput = std::function<void(std::string_view)>;
  static constexpr size_t kBufferSize = 64 * 1024;

  TXMLWriter(TOutput output, std::string_view newline);
  TXMLWriter(const TXMLWriter&) = delete;
  TXMLWriter& operator=(const TXMLWriter&) = delete;

  // <?xml version="1.0" encoding="UTF-8"?>
  void Declaration();
  // An element: its attributes follow, then nested elements or one Text or CData.
  void BeginElement(std::string_view name);
  void Attribute(std::string_view name, std::string_view value);
  // A value the caller knows to hold nothing to escape (numbers, dates), written as it is.
  void PlainAttribute(std::string_view name, std::string_view value);
  void Text(std::string_view text);
  // A text a CDATA section holds, also given in pieces; "]]>" inside it (also across two
  // pieces) continues in a second section.
  void CData(std::string_view text);
  void BeginCData();
  void CDataText(std::string_view piece);
  void EndCData();
  void EndElement();
  // Hands over what is still buffered.
  void Flush();

 private:
  void Put(std::string_view text) {
    if (FUsed + text.size() <= kBufferSize) {
      std::memcpy(FBuffer.get() + FUsed, text.data(), text.size());
      FUsed += text.size();
    } else {
      PutLong(text);
    }
  }
  void Put(char c) {
    if (FUsed == kBufferSize) Flush();
    FBuffer[FUsed++] = c;
  }
  void PutLong(std::string_view text);
  void Newline() { Put(FNewline); }
  void Indent(size_t depth);
  void CloseStartTag();
  void AttributeName(std::string_view name);  // ' NAME="'
  void Escaped(std::string_view text, bool attribute);

  TOutput FOutput;
  std::string_view FNewline;
  std::unique_ptr<char[]> FBuffer;
  size_t FUsed = 0;
  std::vector<std::string_view> FOpen;  // names of the open elements, outermost first
  bool FStartTagOpen = false;           // "<NAME ..." written, ">" not yet
  bool FInline = false;                 // the open element holds a text
  int FCDataBrackets = 0;               // "]" just written in a CDATA section (up to 2)
  bool FCDataAfterCR = false;           // the last piece ended with CR
};
