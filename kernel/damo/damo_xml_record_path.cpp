/*
 * Decides, while an XML file streams, whether an element just opened is selected by a record path.
 * `parse` flattens the alternatives of the path into one list of steps and lays down a level for
 * the document; `enter` then keeps a stack of levels, one for each open element on the way down,
 * and derives a new level from its parent's alone. It must therefore be called once per element,
 * in document order, with the root element at depth 0. The predicate counters live in the parent's
 * level, so siblings share them and a second call for the same element would count it twice.
 */
#include "kernel/damo/internal/damo_xml_record_path.h"

#include <cctype>
#include <cstring>

namespace {

// Bytes from 0x80 up are accepted unchecked, so UTF-8 names pass without being decoded.
bool name_start(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
  return name_start(c) || std::isdigit(c) || c == '-' || c == '.';
}

// A cursor over the path text.
struct Scan {
  const std::string& text;
  size_t at = 0;

  bool done() const { return at >= text.size(); }
  char peek(size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
  void blanks() {
    while (!done() && std::strchr(" \t\r\n", text[at])) ++at;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
  bool name(std::string* out) {
    if (!name_start(static_cast<unsigned char>(peek()))) return false;
    size_t from = at;
    while (!done() && name_char(static_cast<unsigned char>(text[at]))) ++at;
    *out = text.substr(from, at - from);
    return true;
  }
};

}  // namespace

// On false, `why` holds the reason and the byte offset; on success it is left alone. "/list/item |
// //p:x" becomes three steps: list (first), item (last), and p:x (first, last and descendant).
bool DamoXmlRecordPath::parse(const std::string& path, const std::vector<std::string>& namespaces,
                              std::string* why) {
  steps_.clear();
  levels_.clear();
  num_counters_ = 0;
  Scan s{path};
  auto fail = [&](const char* reason) {
    *why = std::string(reason) + " at offset " + std::to_string(s.at);
    // With no steps left, `enter` selects nothing after a failed parse.
    steps_.clear();
    return false;
  };
  // A name test or an attribute name: NAME, PREFIX:NAME, and with `star` also '*', PREFIX:*.
  auto qualified = [&](Name* out, bool star) {
    std::string first;
    if (star && s.take('*')) return true;
    if (!s.name(&first)) return false;
    // A double colon is left unread, so that "child::a" is refused as an axis by the caller and
    // not as an unknown prefix.
    if (s.peek() == ':' && s.peek(1) != ':') {
      ++s.at;
      const std::string* uri = nullptr;
      // There is no early exit, so the last binding of a repeated prefix wins.
      for (size_t k = 0; k + 1 < namespaces.size(); k += 2)
        if (namespaces[k] == first) uri = &namespaces[k + 1];
      if (!uri) return false;
      out->in_namespace = true;
      out->uri = *uri;
      if (star && s.take('*')) return true;
      return s.name(&out->local);
    }
    out->local = first;
    return true;
  };
  for (;;) {
    s.blanks();
    bool first = true;
    bool descendant = false;
    if (s.take('/')) descendant = s.take('/');
    for (;;) {
      Step step;
      step.descendant = descendant;
      step.first = first;
      first = false;
      if (!qualified(&step.name, true)) return fail("no element name test, or an unknown prefix,");
      // A name followed by '(' or '::' is a function or an axis.
      if (s.peek() == '(' || (s.peek() == ':' && s.peek(1) == ':'))
        return fail("a function or axis");
      while (s.take('[')) {
        Predicate p;
        s.blanks();
        if (std::isdigit(static_cast<unsigned char>(s.peek()))) {
          long long n = 0;
          // Stopping once n reaches 2^40 keeps the multiplication far from overflow; digits still
          // left over make the path fail below.
          while (std::isdigit(static_cast<unsigned char>(s.peek())) && n < (1LL << 40))
            n = 10 * n + (s.text[s.at++] - '0');
          if (std::isdigit(static_cast<unsigned char>(s.peek())) || s.peek() == '.')
            return fail("a position that is no small whole number");
          // [0] selects nothing; -1 can never equal a count.
          p.position = n > 0 ? n : -1;
        } else if (s.take('@')) {
          if (!qualified(&p.attribute, false))
            return fail("no attribute name, or an unknown prefix,");
          s.blanks();
          if (s.take('=')) {
            s.blanks();
            char quote = s.peek();
            if (quote != '\'' && quote != '"') return fail("no quoted text after '='");
            // The search is for the matching quote, so ']', '|' and the other kind of quote may
            // stand inside the value.
            size_t end = path.find(quote, s.at + 1);
            if (end == std::string::npos) return fail("an unclosed quote");
            p.compare = true;
            p.value = path.substr(s.at + 1, end - s.at - 1);
            s.at = end + 1;
          }
        } else {
          return fail("a predicate other than a position or an attribute test");
        }
        s.blanks();
        if (!s.take(']')) return fail("a predicate other than a position or an attribute test");
        step.predicates.push_back(std::move(p));
      }
      // Each predicate gets a slot, though attribute tests leave theirs unused: in
      // "/a[@x][2]/b[1]" step a starts at 0 and counts in slot 1, and b starts at 2.
      step.counter = num_counters_;
      num_counters_ += static_cast<int>(step.predicates.size());
      steps_.push_back(std::move(step));
      if (s.take('/')) {
        descendant = s.take('/');
        continue;
      }
      break;
    }
    steps_.back().last = true;
    s.blanks();
    if (s.done()) break;
    if (!s.take('|')) return fail("a step that is no element step");
  }
  // Built last because its arrays need the final totals. It acts as the parent of the root
  // element.
  Level document;
  document.aligned.assign(steps_.size(), 0);
  document.above.assign(steps_.size(), 0);
  document.counts.assign(num_counters_, 0);
  levels_.push_back(std::move(document));
  return true;
}

// Prefixed names compare by URI, so the document may bind a different prefix to the same
// namespace. An empty local part stands for '*'.
bool DamoXmlRecordPath::name_matches(const Name& name, const xmlChar* local, const xmlNs* ns) {
  if (!name.local.empty() && name.local != reinterpret_cast<const char*>(local)) return false;
  const char* uri = ns && ns->href ? reinterpret_cast<const char*>(ns->href) : "";
  // An unprefixed name means no namespace; an unprefixed '*' any.
  if (name.in_namespace) return name.uri == uri;
  return name.local.empty() || !*uri;
}

bool DamoXmlRecordPath::attribute_matches(const Predicate& p, xmlNodePtr element) {
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    if (!name_matches(p.attribute, a->name, a->ns)) continue;
    if (!p.compare) return true;
    // An empty attribute can come back as null, which is compared as "", so [@a=''] matches a=""
    // but not an element lacking the attribute.
    xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
    bool equal = p.value == (value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
    return equal;
  }
  return false;
}

// Predicates run left to right and stop at the first failure, which decides what gets counted:
// item[@k='a'][2] takes the second item having k='a', while item[2][@k='a'] takes the second item
// only if it has k='a'.
bool DamoXmlRecordPath::passes(const Step& step, xmlNodePtr element, Level* parent) const {
  if (!name_matches(step.name, element->name, element->ns)) return false;
  for (size_t k = 0; k < step.predicates.size(); ++k) {
    const Predicate& p = step.predicates[k];
    // Position 0 marks an attribute test; `parse` stores a written [0] as -1, so it doesn't land
    // here.
    if (p.position == 0) {
      if (!attribute_matches(p, element)) return false;
      continue;
    }
    // The position among the parent's children that passed the step's test and the
    // predicates before this one.
    if (++parent->counts[step.counter + k] != p.position) return false;
  }
  return true;
}

bool DamoXmlRecordPath::enter(xmlNodePtr element, int depth) {
  // Every element outside a record is entered, so a child is never more than one level below.
  if (steps_.empty() || depth < 0 || static_cast<size_t>(depth) >= levels_.size()) return false;
  // Levels beyond the parent belong to elements that have ended.
  levels_.resize(static_cast<size_t>(depth) + 1);
  Level& parent = levels_[static_cast<size_t>(depth)];
  Level level;
  level.aligned.assign(steps_.size(), 0);
  level.above.assign(steps_.size(), 0);
  level.counts.assign(num_counters_, 0);
  bool selected = false;
  for (size_t j = 0; j < steps_.size(); ++j) {
    const Step& step = steps_[j];
    // `j - 1` stays within the same alternative, since the step opening an alternative takes the
    // other branch. A '/' step needs the parent itself to match the previous step; a '//' step
    // accepts the parent or an ancestor of it.
    bool reachable = step.first ? (step.descendant || depth == 0)
                                : (step.descendant ? parent.above[j - 1] : parent.aligned[j - 1]);
    // Counters move for every child that passes, reachable or not: positions are counted
    // among siblings whatever their parent is.
    bool pass = passes(step, element, &parent);
    level.aligned[j] = reachable && pass;
    level.above[j] = level.aligned[j] || parent.above[j];
    // No early return here: the remaining steps must still update their counters and flags for
    // later siblings and descendants.
    if (level.aligned[j] && step.last) selected = true;
  }
  // Pushed only now because growing `levels_` may move its elements and leave `parent` dangling.
  levels_.push_back(std::move(level));
  return selected;
}
