#include "kernel/damo/damo_xml_input.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/internal/damo_xml_errors.h"
#include "kernel/damo/internal/damo_xml_record_path.h"

namespace {

constexpr const char* kCannotInstantiate = "Cannot instantiate XML input reader";

struct ContextFree {
  void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
};
struct CompExprFree {
  void operator()(xmlXPathCompExprPtr e) const { xmlXPathFreeCompExpr(e); }
};
struct ObjectFree {
  void operator()(xmlXPathObjectPtr o) const { xmlXPathFreeObject(o); }
};
using XPathContext = std::unique_ptr<xmlXPathContext, ContextFree>;
using XPathExpr = std::unique_ptr<xmlXPathCompExpr, CompExprFree>;
using XPathObject = std::unique_ptr<xmlXPathObject, ObjectFree>;

const char* text_of(const char* s) {
  return s ? s : "";
}

// Appends `text` with its line ends as XML reads them (CR LF and a lone CR as LF): libxml2
// does not do so inside CDATA sections, comments and processing instructions.
void append_read_line_ends(const xmlChar* text, std::string* out) {
  for (const char* p = reinterpret_cast<const char*>(text); p && *p; ++p) {
    if (*p != '\r') {
      *out += *p;
      continue;
    }
    *out += '\n';
    if (p[1] == '\n') ++p;
  }
}

// How the leading text of a node goes on after a part of it. kTooLong: the text passed the
// value limit, and was not read on (internal entities repeated by the thousand would
// otherwise expand a small file into gigabytes).
enum class Run { kGoOn, kEnd, kUnknown, kTooLong };

bool too_long(const std::string& text) {
  return text.size() > static_cast<size_t>(DamoInput::kMaxValueBytes);
}

// The leading text of an element or attribute: its text children up to the first child of
// another kind, each internal entity read as its replacement text (libxml2 has checked
// entities against its expansion limits while parsing). kUnknown when an external entity
// stands in the text: its content is never read.
// `*expanded` gains the bytes that the outermost entity references give.
Run append_leading_text(xmlNodePtr first, int depth, std::string* out, int64_t* expanded) {
  // Entities nest far less deeply than this in any file libxml2 accepts.
  if (depth > 64) throw AceException(nullptr, "%s", "Entities nested too deeply");
  for (xmlNodePtr n = first; n; n = n->next) {
    if (too_long(*out)) return Run::kTooLong;
    if (n->type == XML_TEXT_NODE) {
      *out += text_of(reinterpret_cast<const char*>(n->content));
      continue;
    }
    if (n->type != XML_ENTITY_REF_NODE) return Run::kEnd;
    auto* entity = reinterpret_cast<xmlEntityPtr>(n->children);
    if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY) return Run::kUnknown;
    if (!entity->children) {
      // Not parsed by libxml2: usable only when it is plain text.
      const char* content = reinterpret_cast<const char*>(entity->content);
      if (content && std::strpbrk(content, "<&")) return Run::kUnknown;
      const size_t before = out->size();
      *out += text_of(content);
      if (depth == 0) *expanded += static_cast<int64_t>(out->size() - before);
      continue;
    }
    const size_t before = out->size();
    Run run = append_leading_text(entity->children, depth + 1, out, expanded);
    if (depth == 0) *expanded += static_cast<int64_t>(out->size() - before);
    if (run != Run::kGoOn) return run;
  }
  return too_long(*out) ? Run::kTooLong : Run::kGoOn;
}

// Appends the text of one selected node: kUnknown when it cannot be known (an external
// entity), kTooLong past the value limit, else kGoOn.
Run append_node_text(xmlNodePtr node, std::string* out, int64_t* expanded) {
  switch (node->type) {
    case XML_TEXT_NODE:
      *out += text_of(reinterpret_cast<const char*>(node->content));
      break;
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      append_read_line_ends(node->content, out);
      break;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      xmlNodePtr child = node->children;
      if (child && child->type == XML_CDATA_SECTION_NODE) {
        append_read_line_ends(child->content, out);
        break;
      }
      const Run run = append_leading_text(child, 0, out, expanded);
      if (run == Run::kUnknown || run == Run::kTooLong) return run;
      break;
    }
    default:
      break;
  }
  return too_long(*out) ? Run::kTooLong : Run::kGoOn;
}

class _DamoXmlInput : public DamoInput {
 public:
  // Internal entities may expand a document by this many bytes plus this factor of its size.
  static constexpr int64_t kEntityBase = 10000000;
  static constexpr int64_t kEntityFactor = 5;

  _DamoXmlInput(const char* file, const char* record_path, const char* const* field_paths,
                int count, const char* const* ns, int ns_strings, AceReporter* reporter)
      : DamoInput(reporter, count > 0 ? count : 0) {
    fields = attach.calloc_array<char*>(num_fields > 0 ? num_fields : 1);
    source_name = text_of(file);
    xpath_record = text_of(record_path);
    if (xpath_record.empty())
      throw AceException(kCannotInstantiate, "Record XPath must not be empty.");
    for (int i = 0; i < num_fields; ++i)
      xpath_fields.push_back(field_paths ? text_of(field_paths[i]) : "");
    if (ns_strings < 0 || ns_strings % 2 != 0)
      throw AceException(kCannotInstantiate,
                         "XPath namespace list has %i elements but an even number is required.",
                         ns_strings);
    for (int i = 0; i < ns_strings; ++i) namespaces.push_back(ns ? text_of(ns[i]) : "");
    struct stat st;
    if (::stat(source_name.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR)
        throw AceException(kCannotInstantiate, "XML input file '%s' does not exist",
                           source_name.c_str());
      throw AceException(kCannotInstantiate, "XML input file '%s' cannot be looked at: %s",
                         source_name.c_str(), std::strerror(errno));
    }
    entity_budget = kEntityBase + kEntityFactor * static_cast<int64_t>(st.st_size);
    // Only regular files are read: a device or a pipe need never end (/dev/zero).
    if (const char* kind = special_file_kind(source_name.c_str()))
      throw AceException(kCannotInstantiate, "XML input file '%s' is %s, not a regular file",
                         source_name.c_str(), kind);
    reader = damo_xml_open_reader(source_name.c_str(), &errors);
    if (!reader) {
      errors.clear();
      throw AceException(kCannotInstantiate,
                         "Unable to instantiate libxml2 reader for input file '%s'. Please ensure "
                         "the file is a valid XML file",
                         source_name.c_str());
    }
    errors.rethrow();
    reader_state = damo_xml_advance(reader.get(), &errors);
    if (reader_state == 1) prepare_paths();
    nextRecordNode();
  }

  ~_DamoXmlInput() override {
    // Whatever libxml2 says while it frees goes nowhere older than this object.
    DamoXmlHooks hooks(&errors);
    field_exprs.clear();
    context.reset();
    reader.reset();
  }

  int set_field(int index, const char* value) override {
    fields[index] = value_arena.attach(value);
    return 0;
  }
  long long read_header(long long*) override { return -1; }
  int partition(int, int) override {
    throw AceException("XML sources do not support multiple parts!");
  }
  long long get_size() override { return -1; }
  const char* get_source_name() override { return source_name.c_str(); }
  int eof() override { return reader_state != 1; }

  long long read_line(long long* out_nr, int) override {
    for (;;) {
      if (reader_state != 1) {
        if (out_nr) *out_nr = record_nr;
        return -1;
      }
      value_arena.release();
      ++record_nr;
      if (out_nr) *out_nr = record_nr;
      error_num_fields = num_fields;
      if (num_fields <= 0) {
        nextRecordNode();
        return 0;
      }
      long long bytes = 0;
      bool missing = false, malformed = false;
      for (int i = 0; i < num_fields; ++i) {
        fields[i] = nullptr;
        const Run run = field_value(i, &fields[i]);
        if (run == Run::kTooLong) {
          // As an over-long CSV value: the record is malformed, never filled.
          if (!malformed && reporter)
            reporter->ev_wprintf("Field %d on line %lld is longer than %d bytes\n", i, record_nr,
                                 kMaxValueBytes);
          malformed = true;
        }
        if (run != Run::kGoOn) {
          --error_num_fields;
          missing = true;
          continue;
        }
        bytes += static_cast<long long>(std::strlen(fields[i]));
      }
      if (missing) {
        int rc = handle_error(-1, malformed);
        // The record is used up in every outcome: reading on must not meet it again.
        nextRecordNode();
        if (rc == -2) return -2;
        if (rc == -1) continue;
        return num_fields;
      }
      nextRecordNode();
      // A delivered record counts at least one byte: 0 would tell the caller "no record".
      return bytes > 0 ? bytes : 1;
    }
  }

 private:
  // The XPath context on the reader's document, its namespaces and the compiled paths. The
  // document is the reader's own: it lives as long as the reader.
  void prepare_paths() {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader.get());
    doc = node ? node->doc : nullptr;
    if (!doc) throw AceException(nullptr, "%s", "The XML reader gave no document");
    {
      DamoXmlHooks hooks(&errors);
      context.reset(xmlXPathNewContext(doc));
      for (size_t k = 0; context && k + 1 < namespaces.size(); k += 2)
        xmlXPathRegisterNs(context.get(), reinterpret_cast<const xmlChar*>(namespaces[k].c_str()),
                           reinterpret_cast<const xmlChar*>(namespaces[k + 1].c_str()));
    }
    errors.rethrow();
    if (!context) throw AceException(nullptr, "%s", "Cannot create an XPath context");
    // libxml2 names the fault of a path that is no XPath at all.
    compile(xpath_record);
    std::string why;
    if (!record_path.parse(xpath_record, namespaces, &why))
      throw AceException(kCannotInstantiate,
                         "Record XPath '%s' cannot be matched while the file is read: %s",
                         xpath_record.c_str(), why.c_str());
    for (const std::string& path : xpath_fields)
      field_exprs.push_back(path.empty() ? nullptr : compile(path));
  }

  XPathExpr compile(const std::string& path) {
    XPathExpr expr;
    {
      DamoXmlHooks hooks(&errors);
      expr.reset(
          xmlXPathCtxtCompile(context.get(), reinterpret_cast<const xmlChar*>(path.c_str())));
    }
    errors.rethrow();
    if (!expr) throw AceException(nullptr, "Invalid XPath expression %s", path.c_str());
    return expr;
  }

  XPathObject evaluate(xmlXPathCompExprPtr expr, xmlNodePtr node) {
    XPathObject result;
    {
      DamoXmlHooks hooks(&errors);
      context->node = node;
      result.reset(xmlXPathCompiledEval(expr, context.get()));
    }
    errors.rethrow();
    return result;
  }

  // Moves the reader past the current record element to the next one, whose subtree is then
  // read whole; or to the end.
  void nextRecordNode() {
    if (reader_state != 1) return;
    if (current) {
      current = nullptr;
      reader_state = damo_xml_advance(reader.get(), &errors, true);
    }
    while (reader_state == 1) {
      if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_ELEMENT &&
          record_path.enter(xmlTextReaderCurrentNode(reader.get()),
                            xmlTextReaderDepth(reader.get()))) {
        xmlNodePtr expanded;
        {
          DamoXmlHooks hooks(&errors);
          expanded = xmlTextReaderExpand(reader.get());
        }
        errors.rethrow();
        if (!expanded) throw AceException(nullptr, "%s", "The XML reader cannot read a record");
        current = expanded;
        return;
      }
      reader_state = damo_xml_advance(reader.get(), &errors);
    }
  }

  // Field `i` of the current record into `slot` (in the value arena): kGoOn; kUnknown when
  // missing (no node selected, or a text that holds an external entity); kTooLong for a value
  // past the limit.
  Run field_value(int i, char** slot) {
    xmlXPathCompExprPtr expr = field_exprs[static_cast<size_t>(i)].get();
    if (!expr) {
      *slot = value_arena.attach("");
      return Run::kGoOn;
    }
    XPathObject result = evaluate(expr, current);
    if (!result || result->type != XPATH_NODESET || !result->nodesetval ||
        result->nodesetval->nodeNr == 0)
      return Run::kUnknown;
    text.clear();
    xmlNodeSetPtr set = result->nodesetval;
    for (int k = 0; k < set->nodeNr; ++k) {
      if (k) text += '|';
      const Run run = append_node_text(set->nodeTab[k], &text, &entity_bytes);
      if (entity_bytes > entity_budget)
        throw AceException(nullptr,
                           "XML input file '%s': internal entities expand to more than %lld "
                           "bytes by record %lld",
                           source_name.c_str(), static_cast<long long>(entity_budget), record_nr);
      if (run != Run::kGoOn) {
        // Nothing of a refused value is kept for the next record.
        if (run == Run::kTooLong) std::string().swap(text);
        return run;
      }
    }
    for (char& c : text)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    *slot = value_arena.attach(text.data(), static_cast<int64_t>(text.size()));
    return Run::kGoOn;
  }

  AceAttach value_arena;
  std::string source_name;
  std::string xpath_record;
  std::vector<std::string> xpath_fields;
  std::vector<std::string> namespaces;  // prefix, URI, prefix, URI, ...
  // Declared before what it must outlive: libxml2 reports into it until the reader is gone.
  DamoXmlErrors errors{true};
  DamoXmlReader reader;
  xmlDocPtr doc = nullptr;
  XPathContext context;
  DamoXmlRecordPath record_path;
  std::vector<XPathExpr> field_exprs;
  xmlNodePtr current = nullptr;  // the record element, expanded
  int reader_state = 1;
  // The bytes internal entity references gave so far, and what a document may take: a
  // reference repeated by the thousand turns a small file into gigabytes of values.
  int64_t entity_bytes = 0;
  int64_t entity_budget = 0;
  std::string text;
};

}  // namespace

DamoInput* DamoXmlInput(const char* file, const char* xpath_record, const char* const* xpath_fields,
                        int num_fields, const char* const* xpath_namespaces, int ns_length,
                        AceReporter* reporter) {
  return new _DamoXmlInput(file, xpath_record, xpath_fields, num_fields, xpath_namespaces,
                           ns_length, reporter);
}
