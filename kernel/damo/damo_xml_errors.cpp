#include "kernel/damo/damo_xml_errors.h"

#include <libxml/parser.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "kernel/ace/ace_exception.h"

void DamoXmlErrors::record(const char* text) {
  if (failed_) return;
  failed_ = true;
  message_ = text ? text : "";
  if (blank_line_feeds_)
    for (char& c : message_)
      if (c == '\n') c = ' ';
}

void DamoXmlErrors::rethrow() {
  if (!failed_) return;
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
  xmlSetGenericErrorFunc(errors, &DamoXmlErrors::xml_generic_error_func);
  xmlSetStructuredErrorFunc(errors, &DamoXmlErrors::xml_structured_error_func);
}

DamoXmlHooks::~DamoXmlHooks() {
  xmlSetGenericErrorFunc(generic_context_, generic_);
  xmlSetStructuredErrorFunc(structured_context_, structured_);
}

DamoXmlReader damo_xml_open_reader(const char* path, DamoXmlErrors* errors) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  DamoXmlReader reader;
  {
    DamoXmlHooks hooks(errors);
    reader.reset(xmlReaderForFile(path, nullptr, kDamoXmlParseOptions));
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
  errors->rethrow();
  // A failed read must not pass for the end of the file.
  if (state < 0) throw AceException(nullptr, "%s", "The XML reader failed without a message");
  return state;
}
