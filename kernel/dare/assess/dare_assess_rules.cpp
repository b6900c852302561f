/*
 * Reads the XML file of assessment rules into one configuration that owns the filters, acceptors
 * and rules, which refer to each other by plain pointers. DareExreConfig::parse_config asks
 * check_version for the format and hands the path to Parser or CompatParser, which opens the
 * document anew and works through its elements with XPath expressions. Filters and acceptors enter
 * the configuration as soon as they are built, so a refused file is freed as a whole. Rules are
 * built from the last to the first, because a rule's constructor takes pointers to later rules.
 */
#include "kernel/dare/assess/dare_assess_rules.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/internal/damo_xml_errors.h"

namespace {

const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

// Takes over a string allocated by libxml2 and copies it, so the result of xmlGetProp or
// xmlNodeGetContent can be passed in directly. Null becomes an empty string.
std::string text_of(xmlChar* owned) {
  DamoXmlChars chars(owned);
  return chars ? reinterpret_cast<const char*>(chars.get()) : "";
}

// libxml2's own messages are held back from standard error; the first one follows our line.
void report_xml_detail(DamoXmlErrors* errors, AceReporter* reporter) {
  // The collected error is reached by having it thrown, so the exception is caught at once and
  // just carries the text. If nothing is thrown, nothing is printed.
  try {
    errors->rethrow();
  } catch (const AceException& e) {
    if (reporter && e.dyn_cond) reporter->printf("%s\n", e.dyn_cond);
  }
}

// A parsed file with its XPath context.
struct XmlFile {
  // Members are destroyed in reverse order, so the context, which points into the document, goes
  // before the document. Keep this order.
  DamoXmlDoc doc;
  DamoXmlXPathContext context;
};

// Messages only with a reporter.
bool open_xml(const char* path, AceReporter* reporter, XmlFile* file) {
  DamoXmlErrors errors(true);
  {
    // The hooks cover just the parse and are gone before `errors` is read below; `errors` has to
    // outlive them.
    DamoXmlHooks hooks(&errors);
    file->doc.reset(xmlReadFile(path, nullptr, kDamoXmlParseOptions));
  }
  if (!file->doc) {
    if (reporter) reporter->printf("ERROR: Unable to parse XML file \"%s\"\n", path);
    report_xml_detail(&errors, reporter);
    return false;
  }
  file->context.reset(xmlXPathNewContext(file->doc.get()));
  if (!file->context) {
    if (reporter)
      reporter->printf("ERROR: Unable to create XPath context for XML file \"%s\"\n", path);
    return false;
  }
  return true;
}

// Evaluates `expr` relative to `node` (the document for null); `*count` is the number of
// nodes, 0 when the evaluation fails or gives no node set.
DamoXmlXPathObject xml_get_nodes(xmlXPathContextPtr context, xmlNodePtr node, const char* expr,
                                 int* count) {
  DamoXmlErrors errors(true);
  DamoXmlXPathObject object;
  {
    DamoXmlHooks hooks(&errors);
    // The node is set on every call, so a recursive parse can move the context to a nested element
    // without restoring it. The cast works because xmlDoc begins with the same common fields as
    // xmlNode.
    context->node = node ? node : reinterpret_cast<xmlNodePtr>(context->doc);
    object.reset(xmlXPathEvalExpression(X(expr), context));
  }
  *count = object && object->type == XPATH_NODESET && object->nodesetval
               ? object->nodesetval->nodeNr
               : 0;
  // The object points at nodes of the document without owning them, so it must not be used after
  // the XmlFile is gone. Null means a failed evaluation, while a path that matches nothing gives
  // an object with count 0; the parsers treat the two differently.
  return object;
}

// Needs `i` in [0, count), with the count that xml_get_nodes gave for the same object. With count
// 0 there may be no node table to read.
xmlNodePtr node_at(const DamoXmlXPathObject& object, int i) {
  return object->nodesetval->nodeTab[i];
}

std::string child_text(xmlXPathContextPtr context, xmlNodePtr node, const char* expr) {
  int count = 0;
  DamoXmlXPathObject object = xml_get_nodes(context, node, expr, &count);
  // The string value of a node set is that of its first node in document order, so the first of
  // several matches counts. An empty set gives an empty string.
  return object ? text_of(xmlXPathCastToString(object.get())) : "";
}

// An XPath number truncated to an int; absent or not a number counts 0.
int child_number(xmlXPathContextPtr context, xmlNodePtr node, const char* expr) {
  int count = 0;
  DamoXmlXPathObject object = xml_get_nodes(context, node, expr, &count);
  if (!object || count == 0) return 0;
  double v = xmlXPathCastToNumber(object.get());
  if (std::isnan(v)) return 0;
  // Converting a double outside the range of int is undefined, so both ends are clamped before the
  // cast. 12.7 gives 12, -3.9 gives -3 and 3000000000 gives 2147483647.
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// `present` tells a missing attribute from an empty one, since both come back as an empty string.
// The class tests and the version check depend on the difference.
std::string attribute(xmlNodePtr node, const char* name, bool* present = nullptr) {
  xmlChar* value = xmlGetProp(node, X(name));
  if (present) *present = value != nullptr;
  return text_of(value);
}

std::string content(xmlNodePtr node) {
  return text_of(xmlNodeGetContent(node));
}

// Leading digits after blanks and a sign, as atoi, but saturating instead of overflowing.
int decimal(const std::string& text) {
  // Text without leading digits gives 0. strtoll itself stops at the limits of long long, so the
  // tests below also hold for longer digit strings: "42abc" gives 42, "3000000000" gives
  // 2147483647.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int look_up(const DareExreConfig::Lookup& lookup, const char* name) {
  // Calling an empty std::function would throw, so without a lookup every name counts as unknown.
  return lookup ? lookup(name) : -1;
}

}  // namespace

// Builds a configuration from the current format. One object serves one parse_config call:
// `config_` and the name maps are filled during the call and not reset afterwards.
class DareExreConfig::Parser {
 public:
  Parser(const char* path, int dedup, AceReporter* reporter)
      : path_(path), dedup_(dedup), reporter_(reporter) {}

  DareExreConfig* parse_config(const Lookup& field_index) {
    // Points at the caller's function, which field() uses while the filters are parsed.
    field_index_ = &field_index;
    XmlFile file;
    if (!open_xml(path_, reporter_, &file)) return nullptr;
    xmlXPathContextPtr context = file.context.get();
    int num_filters = 0;
    DamoXmlXPathObject filters =
        xml_get_nodes(context, nullptr, "/RuleConfiguration/filters/filter", &num_filters);
    if (!filters) return xpath_failed();
    if (num_filters == 0) reporter_->ev_wprintf("No filters defined in file \"%s\"\n", path_);
    // From here on an early return releases the configuration with everything stored so far.
    // `config_` must be set before the first parse_filter, because own() appends to it.
    DareExreConfigRef config(new DareExreConfig());
    config_ = config.get();
    // Filters come before rules, since parse_rule finds them by name in `filter_map_`.
    for (int i = 0; i < num_filters; ++i)
      if (!parse_filter(i, context, node_at(filters, i))) return nullptr;
    int num_rules = 0;
    DamoXmlXPathObject rules =
        xml_get_nodes(context, nullptr, "/RuleConfiguration/rules/rule", &num_rules);
    if (!rules) return xpath_failed();
    if (num_rules == 0) {
      reporter_->ev_wprintf("No rules defined in file \"%s\"\n", path_);
      // This is unique_ptr's release: it hands out the pointer with the reference count still 1,
      // whereas DareExreConfig::release would drop that reference. A file without rules still
      // gives a configuration, whose start rule is null.
      return config.release();
    }
    config->rules_.resize(num_rules);
    const DareExreRule* next = nullptr;
    // Going backwards means that `next` and the named targets exist when a rule needs them, and
    // that jumps lead only to later rules, so a chain of rules cannot loop. With rules A, B, C, A
    // may name C, but "A" written in C is taken as a category.
    for (int i = num_rules - 1; i >= 0; --i) {
      std::unique_ptr<DareExreRule> rule = parse_rule(i, context, node_at(rules, i), next);
      if (!rule) return nullptr;
      next = rule.get();
      // With duplicate ids the rule parsed last replaces the entry, so a reference reaches the
      // nearest later rule of that id.
      rule_map_[rule->get_rule_id()] = rule.get();
      // Moving the unique_ptr leaves the rule at its address, so `next` and the map entry stay
      // valid.
      config->rules_[i] = std::move(rule);
    }
    return config.release();
  }

  // The filter of the element, owned by the configuration and entered under its name; null
  // (reported) for an unknown class here or in a member.
  const DareExreFilter* parse_filter(int number, xmlXPathContextPtr context, xmlNodePtr node) {
    bool has_class = false;
    std::string cls = attribute(node, "class", &has_class);
    std::string name = attribute(node, "name");
    std::unique_ptr<DareExreFilter> filter;
    // A missing class gives an And filter without members. An empty class attribute counts as
    // present and is refused as unknown.
    if (!has_class) {
      filter = std::make_unique<DareExreAndFilter>();
    } else if (cls == "record_min_qual") {
      filter = std::make_unique<DareExreRecordMinQualFilter>(decimal(content(node)));
    } else if (cls == "field_min_qual") {
      filter = std::make_unique<DareExreFieldMinQualFilter>(field(node), decimal(content(node)));
    } else if (cls == "field_value") {
      filter = std::make_unique<DareExreFieldValueFilter>(field(node), content(node));
    } else if (cls == "exclude_relation") {
      filter = std::make_unique<DareExreExcludeRelationFilter>(content(node));
    } else if (cls == "include_relation") {
      filter = std::make_unique<DareExreIncludeRelationFilter>(content(node));
    } else if (cls == "is_relation") {
      filter = std::make_unique<DareExreIsRelationFilter>(content(node));
    } else if (cls == "and" || cls == "or") {
      // Held as the compound type because add() is needed before the object is stored as a plain
      // filter.
      std::unique_ptr<DareExreCompoundFilter> compound;
      if (cls == "and")
        compound = std::make_unique<DareExreAndFilter>();
      else
        compound = std::make_unique<DareExreOrFilter>();
      int count = 0;
      DamoXmlXPathObject members = xml_get_nodes(context, node, "filter", &count);
      for (int i = 0; i < count; ++i) {
        // The expression matches direct children only, and deeper levels are reached by this
        // recursion. `number` stays that of the outermost filter, so messages about a nested one
        // name its top-level element.
        const DareExreFilter* member = parse_filter(number, context, node_at(members, i));
        if (!member) return nullptr;
        compound->add(member);
      }
      filter = std::move(compound);
    } else {
      reporter_->ev_wprintf(
          "Unknown filter class. Filter number: %d; filter name: %s; filter class: %s\n", number,
          name.c_str(), cls.c_str());
      reporter_->printf(
          "ERROR: Filter number %d (%s) has an unknown class; no rules read from \"%s\"\n", number,
          name.c_str(), path_);
      return nullptr;
    }
    // Members were stored by their own calls before this, so the compound keeps plain pointers
    // into the same configuration.
    const DareExreFilter* kept = own(std::move(filter));
    // A nested filter with a name can be used by rules too. A repeated name keeps the filter
    // finished last, and an outer filter finishes after its members. The empty name is not
    // entered, so a rule without a filter finds nothing under it.
    if (!name.empty()) filter_map_[name] = kept;
    return kept;
  }

  // Null (reported) when the rule has no usable acceptance or input.
  std::unique_ptr<DareExreRule> parse_rule(int number, xmlXPathContextPtr context, xmlNodePtr node,
                                           const DareExreRule* next) {
    std::string name = attribute(node, "name");
    std::string input_text = child_text(context, node, "input/text()");
    std::string output_text = child_text(context, node, "output/text()");
    std::string decision = child_text(context, node, "decision/text()");
    std::string relation = child_text(context, node, "relation/text()");
    std::string otherwise = child_text(context, node, "otherwise/text()");
    std::string filter_name = child_text(context, node, "filter/text()");
    int penalty = decimal(child_text(context, node, "penalty/text()"));

    std::unique_ptr<DareExreInput> input = DareExreInput::parse(input_text.c_str());
    if (!input) return refuse(number, name, "an input nested too deeply");
    // The number counts from 0 in file order: the third rule without an output text writes to
    // "result_2".
    if (output_text.empty()) output_text = "result_" + std::to_string(number);

    const DareExreFilter* filter = nullptr;
    auto known = filter_map_.find(filter_name);
    if (known != filter_map_.end()) {
      filter = known->second;
    } else {
      if (!filter_name.empty())
        reporter_->ev_wprintf(
            "Unknown filter name. Rule number: %d; rule name: %s; filter name: %s\n", number,
            name.c_str(), filter_name.c_str());
      // An absent and an unknown filter name both end here with an And filter without members; the
      // unknown one has been reported above and does not refuse the file.
      filter = own(std::make_unique<DareExreAndFilter>());
    }

    int count = 0;
    DamoXmlXPathObject acceptance = xml_get_nodes(context, node, "acceptance", &count);
    if (count == 0) return refuse(number, name, "no acceptance");
    // Only the first acceptance child is read. Several conditions have to be wrapped in one
    // element of class "and" or "or".
    const DareExreAcceptor* acceptor = parse_acceptor(number, context, node_at(acceptance, 0));
    if (!acceptor) return refuse(number, name, "an unknown acceptance class");

    return std::make_unique<DareExreRule>(
        name, relation, std::move(input), DareExreOutput(output_text), penalty, filter, acceptor,
        parse_instruction(decision, next), parse_instruction(otherwise, next));
  }

  const DareExreAcceptor* parse_acceptor(int number, xmlXPathContextPtr context, xmlNodePtr node) {
    bool has_class = false;
    std::string cls = attribute(node, "class", &has_class);
    std::unique_ptr<DareExreAcceptor> acceptor;
    // As for filters, a missing class gives an And without members, while an empty one is unknown.
    if (!has_class) {
      acceptor = std::make_unique<DareExreAndAcceptor>();
    } else if (cls == "has_num_records") {
      acceptor = std::make_unique<DareExreHasNumRecordsAcceptor>(decimal(content(node)));
    } else if (cls == "min_num_records") {
      acceptor = std::make_unique<DareExreMinNumRecordsAcceptor>(decimal(content(node)));
    } else if (cls == "max_num_records") {
      acceptor = std::make_unique<DareExreMaxNumRecordsAcceptor>(decimal(content(node)));
    } else if (cls == "record_min_qual") {
      acceptor = std::make_unique<DareExreRecordMinQualAcceptor>(decimal(content(node)));
    } else if (cls == "record_min_diff") {
      acceptor = min_diff(decimal(content(node)));
    } else if (cls == "exclude_relation") {
      acceptor = std::make_unique<DareExreExcludeRelationAcceptor>(content(node));
    } else if (cls == "include_relation") {
      acceptor = std::make_unique<DareExreIncludeRelationAcceptor>(content(node));
    } else if (cls == "and" || cls == "or") {
      std::unique_ptr<DareExreCompoundAcceptor> compound;
      if (cls == "and")
        compound = std::make_unique<DareExreAndAcceptor>();
      else
        compound = std::make_unique<DareExreOrAcceptor>();
      int count = 0;
      DamoXmlXPathObject members = xml_get_nodes(context, node, "acceptance", &count);
      for (int i = 0; i < count; ++i) {
        // Unlike a filter, an acceptor has no name and is reached through its rule or compound
        // alone. A null member ends all levels, and parse_rule then reports the refusal of the
        // file.
        const DareExreAcceptor* member = parse_acceptor(number, context, node_at(members, i));
        if (!member) return nullptr;
        compound->add(member);
      }
      acceptor = std::move(compound);
    } else {
      reporter_->ev_wprintf("Unknown acceptance class. Rule number: %d; acceptance class: %s\n",
                            number, cls.c_str());
      return nullptr;
    }
    return own(std::move(acceptor));
  }

  // Empty with a next rule: that rule; a later rule's name: that rule; else a category.
  DareExreRule::Target parse_instruction(const std::string& text, const DareExreRule* next) const {
    // The last rule has no `next` and is parsed while `rule_map_` is still empty, so its text
    // always goes to get_category below. In the other rules a rule id wins over a category of the
    // same spelling.
    if (text.empty() && next) return {kDareExreContinue, next};
    auto known = rule_map_.find(text);
    if (known != rule_map_.end()) return {kDareExreContinue, known->second};
    return {DastResult::get_category(text.c_str()), nullptr};
  }

  // Field id 0 is a valid dedup field, so the test is for negative values, not for zero.
  std::unique_ptr<DareExreAcceptor> min_diff(int d) const {
    if (dedup_ >= 0) return std::make_unique<DareExreRecordMinDiffWithDedupAcceptor>(d, dedup_);
    return std::make_unique<DareExreRecordMinDiffAcceptor>(d);
  }

  const char* path_;
  int dedup_;
  AceReporter* reporter_;
  DareExreConfig* config_ = nullptr;

 private:
  int field(xmlNodePtr node) const {
    return look_up(*field_index_, attribute(node, "fieldname").c_str());
  }
  // Needs `config_` set. The returned pointer stays valid when the vector grows, because the
  // filter itself does not move, and it lasts as long as the configuration.
  const DareExreFilter* own(std::unique_ptr<DareExreFilter> filter) {
    config_->filters_.push_back(std::move(filter));
    return config_->filters_.back().get();
  }

 protected:
  const DareExreAcceptor* own(std::unique_ptr<DareExreAcceptor> acceptor) {
    config_->acceptors_.push_back(std::move(acceptor));
    return config_->acceptors_.back().get();
  }
  // Returning nullptr_t lets callers report and return null in one statement, whatever pointer
  // type they return; refuse() does the same for rules.
  std::nullptr_t xpath_failed() const {
    reporter_->printf("ERROR: Unable to evaluate XPath expression for XML file \"%s\"\n", path_);
    return nullptr;
  }

 private:
  std::nullptr_t refuse(int number, const std::string& name, const char* what) const {
    reporter_->printf("ERROR: Rule number %d (%s) has %s; no rules read from \"%s\"\n", number,
                      name.c_str(), what, path_);
    return nullptr;
  }

  // Set by this class's parse_config. CompatParser has its own parse_config, which passes the
  // lookup as an argument and leaves this null, so field() and parse_filter must not be called
  // from there.
  const Lookup* field_index_ = nullptr;
  std::map<std::string, const DareExreFilter*> filter_map_;
  std::map<std::string, const DareExreRule*> rule_map_;
};

// The older format: rules of a combination, thresholds and field conditions.
class DareExreConfig::CompatParser : public DareExreConfig::Parser {
 public:
  using Parser::Parser;

  // Hides the base function and is not virtual, so the static type picks the format. Storage of
  // acceptors, min_diff and the error report are shared with Parser.
  DareExreConfig* parse_config(const Lookup& field_index, const Lookup& combi_id) {
    XmlFile file;
    if (!open_xml(path_, reporter_, &file)) return nullptr;
    xmlXPathContextPtr context = file.context.get();
    int num_rules = 0;
    DamoXmlXPathObject rules = get_rules(context, &num_rules);
    if (!rules) return xpath_failed();
    // Here no rules means null, unlike in Parser. A file of neither format also ends here, since
    // parse_config sends everything that fails the version check to this parser.
    if (num_rules == 0) {
      reporter_->ev_wprintf("No rules defined in file \"%s\"\n", path_);
      return nullptr;
    }
    DareExreConfigRef config(new DareExreConfig());
    config_ = config.get();
    config->rules_.resize(num_rules);
    const DareExreRule* next = nullptr;
    for (int i = num_rules - 1; i >= 0; --i) {
      // No null test is needed: this parse_rule replaces what it cannot use with defaults and
      // always returns a rule.
      config->rules_[i] = parse_rule(i, context, node_at(rules, i), next, field_index, combi_id);
      next = config->rules_[i].get();
    }
    return config.release();
  }

  DamoXmlXPathObject get_rules(xmlXPathContextPtr context, int* count) {
    return xml_get_nodes(context, nullptr, "/rules/rule", count);
  }
  DamoXmlXPathObject get_field_conditions(xmlXPathContextPtr context, xmlNodePtr rule, int* count) {
    return xml_get_nodes(context, rule, "field-condition", count);
  }

  std::unique_ptr<DareExreRule> parse_rule(int number, xmlXPathContextPtr context, xmlNodePtr node,
                                           const DareExreRule* next, const Lookup& field_index,
                                           const Lookup& combi_id) {
    std::string combination = child_text(context, node, "combination/text()");
    std::string decision = child_text(context, node, "decision/text()");
    std::string relation = child_text(context, node, "relation/text()");
    // A missing or non-numeric threshold counts as 0.
    int abs = child_number(context, node, "abs-threshold/text()");
    int diff = child_number(context, node, "diff-threshold/text()");

    std::string input_text;
    // The name becomes an input expression by adding "()": a known combination "abc" gives
    // "abc()". The same text serves as the output name below.
    if (look_up(combi_id, combination.c_str()) >= 0) {
      input_text = combination + "()";
    } else {
      reporter_->ev_wprintf(
          "Rule #%d refers to an unknown combination '%s', falling back to default combination\n",
          number, combination.c_str());
      input_text = "default()";
    }
    std::unique_ptr<DareExreInput> input = DareExreInput::parse(input_text.c_str());
    if (!input) input = std::make_unique<DareExreInput>();

    // The rule's conditions are joined in one And: the absolute threshold, the difference
    // threshold, then one acceptor per field condition. Two field conditions make four members.
    auto all = std::make_unique<DareExreAndAcceptor>();
    all->add(own(std::make_unique<DareExreRecordMinQualAcceptor>(abs)));
    all->add(own(min_diff(diff)));
    int count = 0;
    DamoXmlXPathObject conditions = get_field_conditions(context, node, &count);
    for (int i = 0; i < count; ++i)
      all->add(parse_field_condition(context, node_at(conditions, i), field_index));
    const DareExreAcceptor* acceptor = own(std::move(all));

    // In this format the decision is always a category and cannot name a rule. Going on to the
    // next rule is left to `otherwise`, which for the last rule is a default Target.
    DareExreRule::Target decided{DastResult::get_category(decision.c_str()), nullptr};
    DareExreRule::Target otherwise =
        next ? DareExreRule::Target{kDareExreContinue, next} : DareExreRule::Target{};
    std::string name = "R";
    name += std::to_string(number);
    return std::make_unique<DareExreRule>(std::move(name), relation, std::move(input),
                                          DareExreOutput(input_text), 0, nullptr, acceptor, decided,
                                          otherwise);
  }

  const DareExreAcceptor* parse_field_condition(xmlXPathContextPtr context, xmlNodePtr node,
                                                const Lookup& field_index) {
    std::string name = child_text(context, node, "name/text()");
    int field = look_up(field_index, name.c_str());
    if (field < 0) {
      reporter_->ev_wprintf("Unknown session field '%s', condition on this field will be ignored\n",
                            name.c_str());
      // The acceptor is still created for an unknown field, with every negative id brought to -1.
      field = -1;
    }
    return own(std::make_unique<DareExreCompatFieldAcceptor>(
        field, child_number(context, node, "abs-threshold/text()"),
        child_number(context, node, "pot-threshold/text()"),
        child_number(context, node, "default/text()")));
  }
};

// The version is compared as text, so "90" does not match "90.0". False also covers a file that
// cannot be parsed, so false alone does not prove the older format.
bool DareExreConfig::check_version(const char* path, AceReporter* reporter) {
  XmlFile file;
  if (!open_xml(path, reporter, &file)) return false;
  int count = 0;
  DamoXmlXPathObject root =
      xml_get_nodes(file.context.get(), nullptr, "/RuleConfiguration", &count);
  if (!root) {
    if (reporter)
      reporter->printf("ERROR: Unable to evaluate XPath expression for XML file \"%s\"\n", path);
    return false;
  }
  // A document with another root, such as the older format's `rules`, ends here without a message.
  if (count == 0) return false;
  bool present = false;
  std::string version = attribute(node_at(root, 0), "plversion", &present);
  bool compatible = present && version == kVersion;
  if (reporter)
    reporter->printf("plversion attribute: %s (%s)\n", version.c_str(),
                     compatible ? "compatible" : "not compatible");
  return compatible;
}

DareExreConfig* DareExreConfig::parse_config(const char* path, const Lookup& combi_id,
                                             const Lookup& field_index, int dedup_field,
                                             AceReporter* reporter) {
  // The parsers use their reporter without a null test, so they get `rep`. check_version gets the
  // caller's own pointer, which keeps its lines silent when no reporter was given.
  AceReporter* rep = reporter ? reporter : AceReporter::use_default();
  if (!path) return nullptr;
  if (check_version(path, reporter))
    return Parser(path, dedup_field, rep).parse_config(field_index);
  return CompatParser(path, dedup_field, rep).parse_config(field_index, combi_id);
}
