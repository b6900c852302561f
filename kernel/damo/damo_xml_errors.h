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

// The parser options of every reader: no network access; never XML_PARSE_NOENT (entity
// substitution), XML_PARSE_DTDLOAD (external DTDs) or XML_PARSE_HUGE (no size limits), so a
// file can neither fetch nor disclose other resources nor escape libxml2's expansion limits.
constexpr int kDamoXmlParseOptions = XML_PARSE_NONET;

// A text reader on `path` whose own errors go to `errors`; null when libxml2 cannot open it.
// Reports met while opening are recorded in `errors` as well.
DamoXmlReader damo_xml_open_reader(const char* path, DamoXmlErrors* errors);
// Advances `reader` (xmlTextReaderRead, or xmlTextReaderNext with `skip_subtree`) under the
// hooks; its result (1 on a node, 0 at the end), or the recorded error thrown. A failure
// without a recorded message throws as well.
int damo_xml_advance(xmlTextReaderPtr reader, DamoXmlErrors* errors, bool skip_subtree = false);
