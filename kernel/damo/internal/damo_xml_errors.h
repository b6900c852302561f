#pragma once
// How the XML tools meet libxml2's error reports. libxml2 reports through callbacks from deep
// inside its own frames, where no C++ exception may pass. So the callbacks only record the
// first message in a `DamoXmlErrors`, and the caller throws it as AceException once the
// libxml2 call has returned:
//
//   DamoXmlErrors errors(true);
//   {
//     DamoXmlHooks hooks(&errors);   // this thread's generic and structured handlers
//     state = xmlTextReaderRead(reader);
//   }                                // the previous handlers are back
//   errors.rethrow();
//
// The handlers are installed around each call and the previous ones restored, so libxml2
// never keeps a pointer to an object that may be gone. Readers are opened without network
// access and without loading or substituting external entities (see `damo_xml_open_reader`).

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

class DamoXmlErrors {
 public:
  // With `blank_line_feeds` every LF of a message becomes a blank.
  explicit DamoXmlErrors(bool blank_line_feeds) : blank_line_feeds_(blank_line_feeds) {}

  // Keeps `text` when it is the first message since the last `rethrow`.
  void record(const char* text);
  bool failed() const { return failed_; }
  // Throws the recorded message as AceException (no condition, the message as its text) and
  // forgets it; nothing when none was recorded.
  void rethrow();
  // Forgets the recorded message.
  void clear() {
    failed_ = false;
    message_.clear();
  }

  // The callbacks; their user data is the `DamoXmlErrors`. The generic one formats its
  // message printf-style; the structured one joins the message with the record's extra
  // strings; the reader's takes the message alone, of every severity, warnings included.
  static void xml_generic_error_func(void* errors, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static void xml_structured_error_func(void* errors, xmlErrorPtr error);
  static void xml_text_reader_error_func(void* errors, xmlErrorPtr error);

 private:
  bool blank_line_feeds_;
  bool failed_ = false;
  std::string message_;
};

// Installs this thread's generic and structured libxml2 error handlers for `errors` and puts
// the previous ones back when it goes out of scope.
class DamoXmlHooks {
 public:
  explicit DamoXmlHooks(DamoXmlErrors* errors);
  ~DamoXmlHooks();
  DamoXmlHooks(const DamoXmlHooks&) = delete;
  DamoXmlHooks& operator=(const DamoXmlHooks&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

struct DamoXmlReaderFree {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using DamoXmlReader = std::unique_ptr<xmlTextReader, DamoXmlReaderFree>;

// Owners of the tree-and-XPath objects, so every path out of a query frees them.
struct DamoXmlDocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DamoXmlDoc = std::unique_ptr<xmlDoc, DamoXmlDocFree>;
struct DamoXmlXPathContextFree {
  void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
using DamoXmlXPathContext = std::unique_ptr<xmlXPathContext, DamoXmlXPathContextFree>;
struct DamoXmlXPathObjectFree {
  void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
using DamoXmlXPathObject = std::unique_ptr<xmlXPathObject, DamoXmlXPathObjectFree>;
struct DamoXmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using DamoXmlChars = std::unique_ptr<xmlChar, DamoXmlCharFree>;

// The parser options of every reader: no network access; never XML_PARSE_NOENT (entity
// substitution), XML_PARSE_DTDLOAD (external DTDs) or XML_PARSE_HUGE (no size limits), so a
// file can neither fetch nor disclose other resources nor escape libxml2's expansion limits.
constexpr int kDamoXmlParseOptions = XML_PARSE_NONET;

// Elements may hold at most this many attributes unless the setting "DAMO_XML_MAX_ATTRIBUTES"
// names another bound: libxml2 checks an element's attributes against each other, so its
// time grows with their number squared (minutes for 100,000 on one element).
inline constexpr long long kDamoXmlMaxAttributes = 10000;
// The bound in force.
long long damo_xml_max_attributes();

// Counts the attributes of every start tag in the bytes of an XML file as they stream by, so
// an element with too many is refused before libxml2 parses it. Markup is told apart from
// text, comments, CDATA sections, processing instructions and declarations; an attribute is
// a '=' outside quotes inside a start tag.
class DamoXmlAttributeCount {
 public:
  explicit DamoXmlAttributeCount(long long limit);
  // The next `n` bytes; false once a start tag holds more than the limit.
  [[nodiscard]] bool feed(const char* data, size_t n);
  // Bytes fed so far.
  long long offset() const { return offset_; }

 private:
  enum State { kText, kOpen, kTag, kQuote, kEndTag, kComment, kCData, kPi, kDecl, kDeclQuote };
  long long limit_;
  long long offset_ = 0;
  State state_ = kText;
  State back_ = kText;  // where a comment returns to
  std::string head_;    // what follows '<' until its kind is known
  long long count_ = 0;
  int run_ = 0;    // closing characters seen in a row
  int depth_ = 0;  // open brackets of a declaration
  char quote_ = 0;
};

// A text reader on `path` whose own errors go to `errors`; null when the file cannot be opened
// or libxml2 cannot make a reader. Reports met while opening are recorded in `errors` as well.
// A start tag with more attributes than `damo_xml_max_attributes` stops the reading with an
// error.
DamoXmlReader damo_xml_open_reader(const char* path, DamoXmlErrors* errors);
// Advances `reader` (xmlTextReaderRead, or xmlTextReaderNext with `skip_subtree`) under the
// hooks; its result (1 on a node, 0 at the end), or the recorded error thrown. A failure
// without a recorded message throws as well.
[[nodiscard]] int damo_xml_advance(xmlTextReaderPtr reader, DamoXmlErrors* errors,
                                   bool skip_subtree = false);
