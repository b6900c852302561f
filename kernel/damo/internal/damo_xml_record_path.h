#pragma once
// The record XPath of the XML input, matched while the file streams. libxml2's text reader
// frees the siblings it has passed and has not yet read the ones to come, so an XPath
// evaluated on the partial document answers position and child predicates wrongly. This
// matcher sees every element start once, in document order, and keeps per parent what the
// predicates need, so its answer is the one XPath gives on the whole document.
//
// Understood: unions of location paths ("a | b"); steps joined by '/' or '//', from the root
// or relative to the document ("item" is "/item"); node tests NAME, PREFIX:NAME, '*' and
// PREFIX:*; predicates [N] (position among the siblings that passed the step so far),
// [@NAME] and [@NAME='text'] (or "text"), attribute names possibly prefixed, in any number
// and order. Anything else cannot be judged at an element's start and is refused.
//
//   DamoXmlRecordPath path;
//   std::string why;
//   if (!path.parse("/list/item[@id][2]", namespaces, &why)) refuse(why);
//   ... for each element start, in document order:
//   bool record = path.enter(node, xmlTextReaderDepth(reader));

#include <libxml/tree.h>

#include <string>
#include <vector>

class DamoXmlRecordPath {
 public:
  // False with the reason in `why` when `path` is not of the form above or uses a prefix
  // that `namespaces` (prefix, URI, prefix, URI, ...) does not pair with a URI.
  bool parse(const std::string& path, const std::vector<std::string>& namespaces, std::string* why);
  // Takes the next element start of the document, at reader depth `depth` (the root is 0);
  // true when the path selects it. Every element outside a record must be entered, in
  // document order; elements inside a record may be left out.
  bool enter(xmlNodePtr element, int depth);

 private:
  struct Name {
    std::string local;  // empty for '*'
    std::string uri;
    bool in_namespace = false;  // prefixed: the namespace must be `uri`
  };
  struct Predicate {
    long long position = 0;  // > 0: a position predicate
    Name attribute;
    bool compare = false;
    std::string value;
  };
  struct Step {
    bool descendant = false;  // reached by '//'
    bool first = false;       // the first step of its alternative
    bool last = false;        // the last step of its alternative
    Name name;
    std::vector<Predicate> predicates;
    int counter = 0;  // index of its first counter in Level::counts
  };
  // What is known of one open element (level 0 is the document).
  struct Level {
    std::vector<char> aligned;      // per step: this element is where the step stands
    std::vector<char> above;        // per step: this element or an ancestor is
    std::vector<long long> counts;  // per predicate: its children that reached it
  };

  static bool name_matches(const Name& name, const xmlChar* local, const xmlNs* ns);
  bool passes(const Step& step, xmlNodePtr element, Level* parent) const;
  static bool attribute_matches(const Predicate& p, xmlNodePtr element);

  std::vector<Step> steps_;
  int num_counters_ = 0;
  std::vector<Level> levels_;
};
