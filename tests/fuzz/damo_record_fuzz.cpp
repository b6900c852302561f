// libFuzzer target for the CSV and XML record inputs. The first byte chooses the input; the
// rest is the file (for XML, the text up to the first LF is the record path). The limits are
// set low so short inputs reach them: lines of at most 64 bytes in the CSV line reader and 4
// attributes per XML element. Refusals are fine; a crash, a sanitizer report, a line longer
// than the bound or with a line end inside it, or an XML record set other than the one XPath
// selects on the whole document aborts.

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_raw_lines.h"
#include "kernel/damo/damo_xml_input.h"
#include "testing/saved_formats.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

void csv(const char* file) {
  constexpr long long kBound = 64;
  try {
    DamoRawLines lines(file, 16, kBound);
    char* line;
    for (long long n; (n = lines.read_line(&line, nullptr)) >= 0;) {
      if (n > kBound + 2) fault("line longer than the bound", std::to_string(n));
      if (std::memchr(line, '\n', n) || std::memchr(line, '\r', n))
        fault("line end inside a line", std::string(line, n));
    }
  } catch (const AceException&) {
  }
  for (int mode : {0, DamoInput::kIgnoreLine, DamoInput::kIgnoreFields | DamoInput::kFillFields}) {
    try {
      std::unique_ptr<DamoInput> in(DamoCsvInput(file, ',', '"', '\\', nullptr));
      in->set_error_correction(mode, "-", nullptr);
      long long nr;
      for (int i = 0; i < 10000; ++i) {
        long long rc = in->read_line(&nr, i % 2);
        if (rc == -1) break;
        if (rc > 0 && in->get_num_fields() > DamoInput::kMaxFields) fault("too wide", "");
      }
    } catch (const AceException&) {
    }
  }
}

// The elements `record` selects in the whole document, without those inside another one.
long long reference_count(const std::string& document, const std::string& record) {
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "r.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return -1;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  // A relative record path starts at the document, as the reader takes it.
  context->node = reinterpret_cast<xmlNodePtr>(doc);
  xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("p"),
                     reinterpret_cast<const xmlChar*>("urn:p"));
  xmlXPathObjectPtr set =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(record.c_str()), context);
  long long count = -1;
  if (set && set->type == XPATH_NODESET) {
    std::vector<xmlNodePtr> taken;
    for (int i = 0; set->nodesetval && i < set->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = set->nodesetval->nodeTab[i];
      if (node->type != XML_ELEMENT_NODE) continue;
      bool inside = false;
      for (xmlNodePtr up = node->parent; up && !inside; up = up->parent)
        for (xmlNodePtr t : taken) inside |= t == up;
      if (!inside) taken.push_back(node);
    }
    count = static_cast<long long>(taken.size());
  }
  xmlXPathFreeObject(set);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return count;
}

void xml(const char* file, const std::string& record, const std::string& document) {
  const char* fields[] = {".", "@k", "text()", "p:b"};
  const char* ns[] = {"p", "urn:p"};
  long long records = 0;
  bool whole = true;
  try {
    std::unique_ptr<DamoInput> in(DamoXmlInput(file, record.c_str(), fields, 4, ns, 2, nullptr));
    in->set_error_correction(DamoInput::kFillFields, "", nullptr);
    long long nr;
    for (long long rc; (rc = in->read_line(&nr, 0)) != -1 && records < 100000;)
      if (rc > 0) ++records;
  } catch (const AceException&) {
    whole = false;
  }
  // Declarations and entities read differently in the two parsers: compare plain documents.
  if (!whole || document.find("<!") != std::string::npos) return;
  long long expected = reference_count(document, record);
  if (expected >= 0 && expected != records)
    fault("record set differs from XPath", record + " in " + document + ": " +
                                               std::to_string(records) + " instead of " +
                                               std::to_string(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limits = [] {
    AceTracer::set("DAMO_XML_MAX_ATTRIBUTES", 4);
    return true;
  }();
  (void)limits;
  if (size < 1) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool is_xml = data[0] & 1;
  std::string record;
  if (is_xml) {
    size_t cut = input.find('\n');
    record = cut == std::string::npos ? "/r" : input.substr(0, cut);
    input = cut == std::string::npos ? input : input.substr(cut + 1);
  }
  const char* file = saved_formats::scratch_path();
  if (!saved_formats::write_file(file, reinterpret_cast<const uint8_t*>(input.data()),
                                 input.size()))
    return 0;
  if (is_xml)
    xml(file, record, input);
  else
    csv(file);
  return 0;
}
