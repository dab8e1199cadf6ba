// Streaming XML output with pugixml's escapes and layout.
#include "schema_upgrade/xml_writer.h"

#include <array>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Writes XML through one fixed buffer, with FOpen supplying the indentation depth and the names
// for end tags. A start tag stays unclosed until content or EndElement decides between ">" and "
// />", so attributes must directly follow BeginElement. Element names are kept as views and must
// stay alive until their EndElement. The caller must finish with Flush, because destroying the
// writer hands over nothing.
enum : uint8_t { ccText = 1, ccAttribute = 2, ccCData = 4 };

// Which characters end a plain run: in text the control characters but tab (CR and LF as
// line breaks), "&", "<" and ">"; in attributes every control character, "&", "<" and the
// quote; in CDATA "]", ">" and the line breaks.
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 32; ++c) t[c] = static_cast<uint8_t>(ccAttribute | (c == '\t' ? 0 : ccText));
  t['&'] |= ccText | ccAttribute;
  t['<'] |= ccText | ccAttribute;
  t['>'] |= ccText;
  t['"'] |= ccAttribute;
  t[']'] |= ccCData;
  t['>'] |= ccCData;
  t['\r'] |= ccCData;
  t['\n'] |= ccCData;
  return t;
}();

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise index before the
// table.
bool InClass(char c, uint8_t cls) { return kClasses[static_cast<unsigned char>(c)] & cls; }

// The first "]", ">", CR or LF; scripts are long runs without one, so many bytes at a time.
const char* FindCDataStop(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i bracket = _mm_set1_epi8(']'), greater = _mm_set1_epi8('>');
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, bracket), _mm_cmpeq_epi8(chunk, greater)),
                                      _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    // Bit i of the mask stands for byte i, so the lowest set bit is the first stop: "ab]c>" sets
    // bits 2 and 4, mask 20, and the result is p + 2.
    if (const int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // Handles the last bytes, fewer than 16 after the SSE2 loop, or the whole text without SSE2.
  for (; p < end; ++p)
    if (InClass(*p, ccCData)) return p;
  return end;
}

}  // namespace

// The newline is kept as a view, so its characters must outlive the writer.
TXMLWriter::TXMLWriter(TOutput output, std::string_view newline)
    : FOutput(std::move(output)), FNewline(newline), FBuffer(new char[kBufferSize]) {}

void TXMLWriter::Flush() {
  if (FUsed == 0) return;
  FOutput(std::string_view(FBuffer.get(), FUsed));
  FUsed = 0;
}

// Put comes here when text does not fit in the remaining space. Flushing first keeps the output in
// order: with 65000 bytes buffered and 1000 to add, the 65000 go out and the 1000 start a new
// buffer. Text larger than the whole buffer goes to the output directly, in one piece.
void TXMLWriter::PutLong(std::string_view text) {
  Flush();
  if (text.size() > kBufferSize) {
    FOutput(text);
  } else {
    std::memcpy(FBuffer.get(), text.data(), text.size());
    FUsed = text.size();
  }
}

void TXMLWriter::Indent(size_t depth) {
  static constexpr std::string_view kBlanks = "                                ";
  for (size_t n = depth * 2; n > 0;) {
    // Goes in pieces of at most 32 blanks: depth 20 needs 40, written as 32 and 8.
    const size_t piece = n < kBlanks.size() ? n : kBlanks.size();
    Put(kBlanks.substr(0, piece));
    n -= piece;
  }
}

void TXMLWriter::Declaration() {
  Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  Newline();
}

void TXMLWriter::CloseStartTag() {
  if (!FStartTagOpen) return;
  Put('>');
  FStartTagOpen = false;
}

void TXMLWriter::BeginElement(std::string_view name) {
  // The parent's start tag is still open when this is its first child; after a sibling, EndElement
  // has already ended the line.
  if (FStartTagOpen) {
    CloseStartTag();
    Newline();
  }
  // Indents before the name is pushed, so the root element gets depth 0.
  Indent(FOpen.size());
  Put('<');
  Put(name);
  FOpen.push_back(name);
  FStartTagOpen = true;
  FInline = false;
}

void TXMLWriter::Attribute(std::string_view name, std::string_view value) {
  AttributeName(name);
  Escaped(value, true);
  Put('"');
}

void TXMLWriter::PlainAttribute(std::string_view name, std::string_view value) {
  AttributeName(name);
  Put(value);
  Put('"');
}

void TXMLWriter::AttributeName(std::string_view name) {
  Put(' ');
  Put(name);
  Put("=\"");
}

void TXMLWriter::Text(std::string_view text) {
  // Happens even for an empty text, which therefore yields "<A></A>" and not "<A />".
  CloseStartTag();
  FInline = true;
  Escaped(text, false);
}

void TXMLWriter::CData(std::string_view text) {
  BeginCData();
  CDataText(text);
  EndCData();
}

void TXMLWriter::BeginCData() {
  CloseStartTag();
  FInline = true;
  FCDataBrackets = 0;
  FCDataAfterCR = false;
  Put("<![CDATA[");
}

void TXMLWriter::CDataText(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  if (FCDataAfterCR && p < end && *p == '\n') ++p;  // the LF of a CR LF split between pieces
  FCDataAfterCR = false;
  while (p < end) {
    const char* stop = FindCDataStop(p, end);
    if (stop > p) {
      Put(std::string_view(p, static_cast<size_t>(stop - p)));
      // Any other character between the brackets and a ">" breaks the "]]>" sequence.
      FCDataBrackets = 0;
    }
    if (stop == end) break;
    p = stop + 1;
    switch (*stop) {
      case ']':
        Put(']');
        // Stops at 2 because only the last two brackets matter: "]]]>" must be split just like
        // "]]>".
        if (FCDataBrackets < 2) ++FCDataBrackets;
        break;
      case '>':
        // Splits between the brackets and the ">": "a]]>b" comes out as "a]]]]><![CDATA[>b", which
        // a parser reads back as the original text.
        if (FCDataBrackets == 2) Put("]]><![CDATA[");  // "]]>" would end the section
        Put('>');
        FCDataBrackets = 0;
        break;
      case '\r':
        // p is already past the CR, so p == end means the CR closed this piece and a LF opening
        // the next one belongs to the same line break.
        FCDataAfterCR = p == end;
        if (p < end && *p == '\n') ++p;
        [[fallthrough]];
      default:
        Newline();
        FCDataBrackets = 0;
    }
  }
}

void TXMLWriter::EndCData() { Put("]]>"); }

void TXMLWriter::EndElement() {
  // Needs an open element; calling this without a matching BeginElement is undefined.
  const std::string_view name = FOpen.back();
  FOpen.pop_back();
  if (FStartTagOpen) {
    Put(" />");
    FStartTagOpen = false;
  } else {
    // The name is already popped, so the end tag lines up with its start tag. After a text no
    // blanks may be added, as they would become part of the content.
    if (!FInline) Indent(FOpen.size());
    Put("</");
    Put(name);
    Put('>');
  }
  // The parent is current again and now holds a nested element, so its own end tag goes on an
  // indented line.
  FInline = false;
  Newline();
}

void TXMLWriter::Escaped(std::string_view text, bool attribute) {
  const uint8_t cls = attribute ? ccAttribute : ccText;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !InClass(*p, cls)) ++p;
    Put(std::string_view(run, static_cast<size_t>(p - run)));
    if (p == end) break;
    const char c = *p++;
    switch (c) {
      case '&': Put("&amp;"); break;
      case '<': Put("&lt;"); break;
      case '>': Put("&gt;"); break;
      case '"': Put("&quot;"); break;
      default:
        // In an attribute a line break must become a reference, since parsers turn a raw one into
        // a blank.
        if (!attribute && (c == '\r' || c == '\n')) {
          if (c == '\r' && p < end && *p == '\n') ++p;
          Newline();
        } else {  // the two-digit reference pugixml writes
          // Only characters below 32 get here, so two digits suffice: a tab in an attribute gives
          // "&#09;", a LF "&#10;".
          const char reference[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10), ';'};
          Put(std::string_view(reference, sizeof reference));
        }
    }
  }
}
