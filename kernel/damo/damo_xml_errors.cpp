/*
 * Opens and advances libxml2 readers so that failures reach the caller as exceptions and a tag
 * with too many attributes is refused before the parser sees it. libxml2 pulls the file through
 * source_read, which passes each block through DamoXmlAttributeCount before handing it over.
 * Refusals and libxml2's own reports end in one DamoXmlErrors, which damo_xml_advance empties by
 * throwing after each step. That object must outlive the reader, since both the reader and its
 * source keep a pointer to it.
 */
#include "kernel/damo/internal/damo_xml_errors.h"

#include <libxml/parser.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"

void DamoXmlErrors::record(const char* text) {
  // The first message names the cause; what libxml2 reports afterwards is mostly a consequence of
  // it.
  if (failed_) return;
  failed_ = true;
  message_ = text ? text : "";
  if (blank_line_feeds_)
    for (char& c : message_)
      if (c == '\n') c = ' ';
}

void DamoXmlErrors::rethrow() {
  if (!failed_) return;
  // The message is moved out and the state reset before the throw, so the object can record again
  // after the exception is caught.
  std::string text;
  text.swap(message_);
  failed_ = false;
  throw AceException(nullptr, "%s", text.c_str());
}

void DamoXmlErrors::xml_generic_error_func(void* errors, const char* format, ...) {
  char buffer[AceException::kMessageBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<DamoXmlErrors*>(errors)->record(buffer);
}

void DamoXmlErrors::xml_structured_error_func(void* errors, xmlErrorPtr error) {
  if (!error) return;
  std::string text = error->message ? error->message : "";
  for (const char* extra : {error->str1, error->str2, error->str3})
    if (extra) text += extra;
  static_cast<DamoXmlErrors*>(errors)->record(text.c_str());
}

void DamoXmlErrors::xml_text_reader_error_func(void* errors, xmlErrorPtr error) {
  if (error) static_cast<DamoXmlErrors*>(errors)->record(error->message);
}

DamoXmlHooks::DamoXmlHooks(DamoXmlErrors* errors)
    : generic_(xmlGenericError),
      generic_context_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structured_context_(xmlStructuredErrorContext) {
  // The initialisers above have already saved the old handlers. Nested hooks therefore unwind in
  // order, each restoring what it found.
  xmlSetGenericErrorFunc(errors, &DamoXmlErrors::xml_generic_error_func);
  xmlSetStructuredErrorFunc(errors, &DamoXmlErrors::xml_structured_error_func);
}

DamoXmlHooks::~DamoXmlHooks() {
  xmlSetGenericErrorFunc(generic_context_, generic_);
  xmlSetStructuredErrorFunc(structured_context_, structured_);
}

DamoXmlAttributeCount::DamoXmlAttributeCount(long long limit) : limit_(limit) {}

// Scans raw bytes and keeps its state between calls, so a tag may be split across blocks. With a
// limit of 2, a tag with b="1" c="2" d="3" returns false at its third equals sign, with offset_
// standing on that byte.
bool DamoXmlAttributeCount::feed(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i, ++offset_) {
    char c = data[i];
    // The NULs of UTF-16 text; the markup characters are ASCII in every encoding read here.
    if (c == '\0') continue;
    switch (state_) {
      case kText:
        if (c == '<') {
          state_ = kOpen;
          head_.clear();
        }
        break;
      case kOpen:
        if (head_.empty() && c == '/') {
          state_ = kEndTag;
        } else if (head_.empty() && c == '?') {
          state_ = kPi;
          run_ = 0;
        } else if (head_.empty() && c != '!') {
          state_ = kTag;
          count_ = 0;
          // The loop's increments undo this step. When the tag's first character opens a block, i
          // wraps below 0 and comes back to 0, which is well defined for size_t.
          --i, --offset_;  // the tag's first character is looked at again
        } else {
          // "<!--", "<![CDATA[" or a declaration.
          head_ += c;
          if (head_ == "!--") {
            state_ = kComment;
            back_ = kText;
            run_ = 0;
          } else if (head_ == "![CDATA[") {
            state_ = kCData;
            run_ = 0;
          } else if (std::string("!--").compare(0, head_.size(), head_) != 0 &&
                     std::string("![CDATA[").compare(0, head_.size(), head_) != 0) {
            // In "<!DOCTYPE" the head "!" still fits both openings, but "!D" fits neither, so a
            // declaration begins and the D is read again there.
            state_ = kDecl;
            depth_ = 0;
            --i, --offset_;
          }
        }
        break;
      case kTag:
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = kQuote;
        } else if (c == '=') {
          // Outside quotes a tag has one equals sign per attribute, so counting them counts
          // attributes; kQuote keeps those inside values out.
          if (++count_ > limit_) return false;
        } else if (c == '>') {
          state_ = kText;
        }
        break;
      case kQuote:
        if (c == quote_) state_ = kTag;
        break;
      case kEndTag:
        if (c == '>') state_ = kText;
        break;
      case kComment:
        // Tested before run_ is updated, so run_ is the number of dashes just before this
        // character; "--->" closes as well. back_ leads back into the declaration when the comment
        // stood inside one.
        if (c == '>' && run_ >= 2) state_ = back_;
        run_ = c == '-' ? run_ + 1 : 0;
        break;
      case kCData:
        if (c == '>' && run_ >= 2) state_ = kText;
        run_ = c == ']' ? run_ + 1 : 0;
        break;
      case kPi:
        if (c == '>' && run_ > 0) state_ = kText;
        run_ = c == '?' ? 1 : 0;
        break;
      case kDecl:
        // A declaration with its internal subset: brackets nest, quotes and comments hide
        // what they hold.
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = kDeclQuote;
        } else if (c == '[') {
          ++depth_;
        } else if (c == ']') {
          // In "<!DOCTYPE r [<!ELEMENT r ANY>]>" the inner ">" meets depth 1 and is passed over;
          // only the last one, at depth 0, ends the declaration.
          --depth_;
        } else if (c == '>' && depth_ <= 0) {
          state_ = kText;
        } else if (c == '-' && head_ == "<!-") {
          state_ = kComment;
          back_ = kDecl;
          run_ = 0;
        }
        // Remembers how much of "<!--" has just been read; any other character starts the match
        // over.
        head_ = c == '<'                      ? "<"
                : (c == '!' && head_ == "<")  ? "<!"
                : (c == '-' && head_ == "<!") ? "<!-"
                                              : "";
        break;
      case kDeclQuote:
        if (c == quote_) state_ = kDecl;
        break;
    }
  }
  return true;
}

namespace {

// What libxml2 reads a file through: the file, its attribute count and where a refusal goes.
struct Source {
  FILE* file;
  DamoXmlAttributeCount count;
  DamoXmlErrors* errors;
  long long limit;
};

int source_read(void* context, char* buffer, int length) {
  auto* source = static_cast<Source*>(context);
  size_t n = std::fread(buffer, 1, static_cast<size_t>(length), source->file);
  // Bytes read before an error are still delivered; the error flag stays set and is reported by
  // the next read that yields nothing.
  if (n == 0 && std::ferror(source->file)) return -1;
  if (!source->count.feed(buffer, n)) {
    std::string text = "An element holds more than " + std::to_string(source->limit) +
                       " attributes (DAMO_XML_MAX_ATTRIBUTES) before byte " +
                       std::to_string(source->count.offset());
    // Recorded before the failure is returned, so this text wins over the input error libxml2 may
    // report for the -1.
    source->errors->record(text.c_str());
    return -1;
  }
  return static_cast<int>(n);
}

int source_close(void* context) {
  auto* source = static_cast<Source*>(context);
  int rc = std::fclose(source->file);
  // libxml2 calls this once when it drops the input, which makes it the sole owner of the Source
  // and its file.
  delete source;
  return rc;
}

}  // namespace

long long damo_xml_max_attributes() {
  ACE_TRACE(max_attributes, "DAMO_XML_MAX_ATTRIBUTES");
  int32_t value = AceTracer::load(max_attributes);
  return value > 0 ? value : kDamoXmlMaxAttributes;
}

DamoXmlReader damo_xml_open_reader(const char* path, DamoXmlErrors* errors) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  DamoXmlReader reader;
  FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) return reader;
  long long limit = damo_xml_max_attributes();
  auto* source = new Source{file, DamoXmlAttributeCount(limit), errors, limit};
  {
    DamoXmlHooks hooks(errors);
    // libxml2 closes the source, also when it cannot make the reader.
    reader.reset(
        xmlReaderForIO(&source_read, &source_close, source, path, nullptr, kDamoXmlParseOptions));
  }
  // The reader's own handler takes its parser's reports before any process-wide one.
  if (reader)
    xmlTextReaderSetStructuredErrorHandler(reader.get(), &DamoXmlErrors::xml_text_reader_error_func,
                                           errors);
  return reader;
}

int damo_xml_advance(xmlTextReaderPtr reader, DamoXmlErrors* errors, bool skip_subtree) {
  int state;
  {
    DamoXmlHooks hooks(errors);
    state = skip_subtree ? xmlTextReaderNext(reader) : xmlTextReaderRead(reader);
  }
  // Comes before the state check so that a specific message wins over the general one. It throws
  // even when the read itself succeeded but something was reported.
  errors->rethrow();
  // A failed read must not pass for the end of the file.
  if (state < 0) throw AceException(nullptr, "%s", "The XML reader failed without a message");
  return state;
}
