#include "kernel/damo/damo_xml_input.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_xml_errors.h"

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

bool name_start(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
  return name_start(c) || std::isdigit(c) || c == '-' || c == '.';
}

// A record path of child steps from the root, each a name, a prefixed name, '*' or 'p:*',
// matched on an element's ancestors without XPath.
class ChildPath {
 public:
  struct Step {
    std::string local;  // empty for '*'
    std::string uri;
    bool any_namespace = false;  // an unprefixed '*'
    bool in_namespace = false;   // prefixed: the element's namespace must be `uri`
  };

  // False when `path` is not of that form or names a prefix that is not registered (XPath
  // then decides, and reports).
  bool parse(const std::string& path, const std::vector<std::string>& namespaces) {
    steps.clear();
    if (path.size() < 2 || path[0] != '/') return false;
    size_t i = 1;
    while (i <= path.size()) {
      size_t end = path.find('/', i);
      if (end == std::string::npos) end = path.size();
      std::string step = path.substr(i, end - i);
      Step s;
      std::string local = step;
      size_t colon = step.find(':');
      if (colon != std::string::npos) {
        std::string prefix = step.substr(0, colon);
        local = step.substr(colon + 1);
        if (!is_name(prefix)) return false;
        const std::string* uri = uri_of(prefix, namespaces);
        if (!uri) return false;
        s.in_namespace = true;
        s.uri = *uri;
      }
      if (local == "*") {
        s.any_namespace = !s.in_namespace;
      } else {
        if (!is_name(local)) return false;
        s.local = local;
      }
      steps.push_back(std::move(s));
      i = end + 1;
    }
    return true;
  }

  bool matches(xmlNodePtr node) const {
    for (size_t j = steps.size(); j-- > 0; node = node->parent) {
      if (!node || node->type != XML_ELEMENT_NODE) return false;
      const Step& s = steps[j];
      if (!s.local.empty() && s.local != text_of(reinterpret_cast<const char*>(node->name)))
        return false;
      if (s.any_namespace) continue;
      const char* uri = node->ns ? reinterpret_cast<const char*>(node->ns->href) : nullptr;
      if (s.in_namespace ? !uri || s.uri != uri : uri && *uri) return false;
    }
    return node && node->type == XML_DOCUMENT_NODE;
  }

 private:
  static bool is_name(const std::string& s) {
    if (s.empty() || !name_start(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
      if (!name_char(static_cast<unsigned char>(c))) return false;
    return true;
  }
  static const std::string* uri_of(const std::string& prefix,
                                   const std::vector<std::string>& namespaces) {
    for (size_t k = 0; k + 1 < namespaces.size(); k += 2)
      if (namespaces[k] == prefix) return &namespaces[k + 1];
    return nullptr;
  }

  std::vector<Step> steps;
};

// The text of one selected node.
const char* node_text(xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return text_of(reinterpret_cast<const char*>(node->content));
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      xmlNodePtr child = node->children;
      if (child && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE))
        return text_of(reinterpret_cast<const char*>(child->content));
      return "";
    }
    default:
      return "";
  }
}

class _DamoXmlInput : public DamoInput {
 public:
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
    if (::stat(source_name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      throw AceException(kCannotInstantiate, "XML input file '%s' does not exist",
                         source_name.c_str());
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
    record_expr.reset();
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
      bool missing = false;
      for (int i = 0; i < num_fields; ++i) {
        fields[i] = nullptr;
        if (!field_value(i, &fields[i])) {
          --error_num_fields;
          missing = true;
          continue;
        }
        bytes += static_cast<long long>(std::strlen(fields[i]));
      }
      if (missing) {
        int rc = handle_error(-1, false);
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
    simple_record = record_matcher.parse(xpath_record, namespaces);
    if (!simple_record) record_expr = compile(xpath_record);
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

  bool is_record(xmlNodePtr node) {
    if (simple_record) return record_matcher.matches(node);
    XPathObject result = evaluate(record_expr.get(), reinterpret_cast<xmlNodePtr>(doc));
    return result && result->type == XPATH_NODESET &&
           xmlXPathNodeSetContains(result->nodesetval, node);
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
          is_record(xmlTextReaderCurrentNode(reader.get()))) {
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

  // Field `i` of the current record into `slot` (in the value arena); false when missing.
  bool field_value(int i, char** slot) {
    xmlXPathCompExprPtr expr = field_exprs[static_cast<size_t>(i)].get();
    if (!expr) {
      *slot = value_arena.attach("");
      return true;
    }
    XPathObject result = evaluate(expr, current);
    if (!result || result->type != XPATH_NODESET || !result->nodesetval ||
        result->nodesetval->nodeNr == 0)
      return false;
    text.clear();
    xmlNodeSetPtr set = result->nodesetval;
    for (int k = 0; k < set->nodeNr; ++k) {
      if (k) text += '|';
      text += node_text(set->nodeTab[k]);
    }
    for (char& c : text)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    *slot = value_arena.attach(text.data(), static_cast<int64_t>(text.size()));
    return true;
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
  ChildPath record_matcher;
  bool simple_record = false;
  XPathExpr record_expr;
  std::vector<XPathExpr> field_exprs;
  xmlNodePtr current = nullptr;  // the record element, expanded
  int reader_state = 1;
  std::string text;
};

}  // namespace

DamoInput* DamoXmlInput(const char* file, const char* xpath_record, const char* const* xpath_fields,
                        int num_fields, const char* const* xpath_namespaces, int ns_length,
                        AceReporter* reporter) {
  return new _DamoXmlInput(file, xpath_record, xpath_fields, num_fields, xpath_namespaces,
                           ns_length, reporter);
}
