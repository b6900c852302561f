/*
 * Finds the parts of a query that match a list of regular expressions and returns them as a scan
 * graph. Fields come either from init(), which only stores them and needs make() to compile them,
 * or from read(), which compiles as it loads. A lookup first collects the hits of every compiled
 * field, then turns their boundaries into graph nodes, and last adds one candidate per hit, scored
 * by the field's penalty. Two static helpers stand apart from the fields: one joins the hits of a
 * single expression, the other maps text positions to word numbers.
 */
#include "kernel/dime/frame/dime_regex_detector.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

DastDetectorInterface* create_detector() {
  return new DimeRegexDetector();
}

// Constructing this static object registers the detector's magic and name with its factory
// function; DimeRegexDetector_init() itself does no registering.
DimeMethodRegistration registration(DimeRegexDetector::kMagic, DimeRegexDetector::kName, nullptr,
                                    &create_detector, nullptr, nullptr);

// Graph of a lookup: candidates carry the literal text; nodes carry character positions.
constexpr int kGraphFlags = TeraScanGraph::ADD_LITERAL;
constexpr int kMinValue = 128;
constexpr int kNumCands = 5000;
constexpr int kMaxDist = 255;

// The position after the UTF-8 character at `pos` (continuation bytes skipped).
int next_character(const char* text, int pos, int length) {
  // Moves at least one byte, which is what lets the search loop end. For a two-byte character at 0
  // the result is 2.
  ++pos;
  while (pos < length && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// Calls found(start, end) for each hit of `re` in text, left to right; the taken span is the
// group when the expression has one and it took part, else the whole match. The next search
// starts at the hit's end, or one character further when that would not move on. Hits that
// are empty or start before the previous hit's end are not passed on. The last execution code
// that ended the search (kNoMatch when the text was searched to its end).
template <class Found>
int search(const TeraRegex& re, const char* text, int length, int options,
           const TeraRegexLimits& limits, Found&& found) {
  // The return code of exec counts the filled pairs: pair 0 is the whole match, pair 1 the group.
  // With "(a)|b", a hit on "b" leaves the group unset, gives 1, and takes the whole match.
  int pairs[DimeRegexDetector::kPairs];
  int pos = 0;
  int previous_end = 0;
  while (pos < length) {
    const int rc = re.exec(text, length, pos, options, pairs, DimeRegexDetector::kPairs, &limits);
    int start, end;
    if (rc == 2) {
      start = pairs[2];
      end = pairs[3];
    } else if (rc == 1) {
      start = pairs[0];
      end = pairs[1];
    } else {
      return rc == 0 ? TeraRegex::kNoMatch : rc;
    }
    if (end > start && start >= previous_end) {
      found(start, end);
      previous_end = end;
    }
    // The search resumes at the end of the taken span, not of the whole match. For "(a)b" on
    // "abab" the first hit is 0..1, the next search starts at 1, and the second hit is 2..3. A
    // span ending at or before pos, such as an empty one, would repeat forever without the step by
    // one character.
    pos = end > pos ? end : next_character(text, pos, length);
  }
  return TeraRegex::kNoMatch;
}

bool penalty_in_range(int penalty) {
  return penalty >= 0 && penalty <= DimeRegexDetector::kMaxPenalty;
}

}  // namespace

int DimeRegexDetector_init() {
  return 1;
}

// --- One field ----------------------------------------------------------------------------------

DimeRegexDetector::RegexpStruct::RegexpStruct() = default;
DimeRegexDetector::RegexpStruct::~RegexpStruct() = default;

// The old expression is dropped before compiling, so a field whose expression is refused stays
// uncompiled and find_hits() passes over it. The transform is built only when a name is set.
int DimeRegexDetector::RegexpStruct::make(AceReporter* rep, int options) {
  compiled.reset();
  if (compile_regex(regex.c_str(), options, rep, &compiled) < 0)
    return ACE_ERROR("regEx = compile_regex(regexString, 0, rep)", -1, -1);
  if (transform_name && !transform_name->empty()) {
    std::unique_ptr<TeraTransform> made = TeraTransform::factory_owned(transform_name->c_str());
    if (!made) return ACE_ERROR("trafoObj = TeraTransform::factory(trafoString)", -1, -1);
    transform = std::move(made);
  }
  return 0;
}

// Without a transform the text itself comes back, not a copy. lookup() also copes with a null from
// the transform by showing the matched text.
const char* DimeRegexDetector::RegexpStruct::apply(const char* text, AceAttach* arena) const {
  return transform ? transform->code(text, arena) : text;
}

int DimeRegexDetector::RegexpStruct::save(AceFile* file) const {
  file->put_string(regex.c_str());
  file->put_string(transform_name ? transform_name->c_str() : nullptr);
  file->put_int(penalty);
  file->put_int(field);
  // The flag follows the transform object, not its name. A named transform that make() has not
  // built yet is saved as 0, and after read() the name is there but the object is null until
  // make() runs.
  file->put_int(transform ? 1 : 0);
  if (transform && transform->magic_save(file) < 0)
    return ACE_ERROR("trafoObj->magic_save(file)", -1, -1);
  return 0;
}

int DimeRegexDetector::RegexpStruct::read(AceFile* file, int index, int options) {
  // The field number stays -1 until every step below has succeeded.
  field = -1;
  int32_t read_field, has_transform;
  try {
    AceAttach scratch;
    const char* text = file->get_string(&scratch);
    if (!text) return ACE_ERROR("regular expression of the field", -1, -1);
    regex = text;
    const char* name = file->get_string(&scratch);
    if (name) transform_name = std::string(name);
    penalty = file->get_int();
    read_field = file->get_int();
    has_transform = file->get_int();
  } catch (const AceException&) {
    return ACE_ERROR("REGXD field within the file", -1, -1);
  }
  if (!penalty_in_range(penalty)) return ACE_ERROR("penalty within 0..255", penalty, -1);
  // The field number is the candidates' info: it must name this field.
  if (read_field != index) return ACE_ERROR("field number is its position", read_field, -1);
  if (has_transform != 0 && has_transform != 1)
    return ACE_ERROR("transform flag 0 or 1", has_transform, -1);
  if (has_transform) {
    transform.reset(TeraTransform::magic_read(file));
    if (!transform) return ACE_ERROR("trafoObj = TeraTransform::magic_read(file)", -1, -1);
  }
  // Compiling here, with the detector's options, makes a loaded field ready for lookups without a
  // call to make().
  if (compile_regex(regex.c_str(), options, AceReporter::use_default(), &compiled) < 0)
    return ACE_ERROR("regEx = compile_regex(regexString, 0, AceReporter::use_default())", -1, -1);
  field = read_field;
  return 0;
}

// --- The detector -------------------------------------------------------------------------------

DimeRegexDetector::DimeRegexDetector() = default;

// A constructor has no return code, so a refusal by init() becomes an exception here.
DimeRegexDetector::DimeRegexDetector(int n, const char* const* expressions, const int* penalties,
                                     const char* const* transforms) {
  if (init(n, expressions, penalties, transforms) < 0)
    throw AceException("DimeRegexDetector(n, expressions, penalties, transforms)",
                       "Refused the fields of a regular-expression detector");
}

DimeRegexDetector::~DimeRegexDetector() {
  clean();
}

uint32_t DimeRegexDetector::magic() const {
  return static_cast<uint32_t>(magic_number(kMagic));
}

int DimeRegexDetector::init(int n, const char* const* expressions, const int* penalties,
                            const char* const* transforms) {
  // Old fields go first and new ones are gathered in a local list, so a refused argument leaves
  // the detector empty, never half filled.
  clean();
  if (n < 0 || n > kMaxFields) return ACE_ERROR("number of fields within 0..65536", n, -1);
  if (n > 0 && (!expressions || !penalties)) return ACE_ERROR("expressions and penalties", -1, -1);
  std::vector<std::unique_ptr<RegexpStruct>> made;
  for (int i = 0; i < n; ++i) {
    if (!expressions[i]) return ACE_ERROR("expressions[i] != null", i, -1);
    // A penalty above 255 would give negative qualities; below 0 qualities above 255.
    if (!penalty_in_range(penalties[i])) {
      AceReporter::use_default()->printf(
          "Penalty %d of regular expression '%s' is outside 0 to 255\n", penalties[i],
          expressions[i]);
      return ACE_ERROR("penalty within 0..255", penalties[i], -1);
    }
    auto s = std::make_unique<RegexpStruct>();
    s->regex = expressions[i];
    if (transforms && transforms[i]) s->transform_name = std::string(transforms[i]);
    s->penalty = penalties[i];
    s->field = i;
    made.push_back(std::move(s));
  }
  fields_ = std::move(made);
  return 0;
}

int DimeRegexDetector::clean() {
  fields_.clear();
  // The words read with the fields go with them: owners reset a detector by cleaning it.
  reserved_a_ = reserved_b_ = 0;
  return 0;
}

// Only the reporter is used of the four arguments. The first field that fails ends the loop:
// earlier ones stay compiled, later ones are not touched.
int DimeRegexDetector::make(TeraReader*, int, AceReporter* rep, const char*) {
  for (auto& s : fields_)
    if (s->make(rep, compile_options_) < 0) return ACE_ERROR("regexpStructs[i]->make(rep)", -1, -1);
  return 0;
}

int DimeRegexDetector::compile_regex(const char* expression, int options, AceReporter* rep,
                                     TeraRegex* out) {
  out->reset();
  if (!expression) return -1;
  rep = AceReporter::of(rep);
  std::string why;
  int at = 0;
  // Compiled into a local and moved out only after all checks, so `out` is empty after any
  // failure.
  TeraRegex re;
  if (re.compile(expression, options, &why, &at) < 0) {
    rep->printf("Could not parse regular expression '%s': '%s' at character %i\n", expression,
                why.c_str(), at);
    return -1;
  }
  const int groups = re.group_count();
  if (groups < 0) return -1;
  // search() can take only one group as the span, so "(a)(b)" is refused while "(?:a)(b)" is
  // accepted.
  if (groups >= 2) {
    rep->printf("Expected at most one capturing group in regular expression '%s' but found %i\n",
                expression, groups);
    return -1;
  }
  *out = std::move(re);
  return 0;
}

std::vector<DimeRegexDetector::Hit> DimeRegexDetector::find_hits(const char* query,
                                                                 int length) const {
  std::vector<Hit> hits;
  hits.reserve(2);
  const TeraRegexLimits limits = TeraRegexLimits::read();  // one set for every field
  // Hits come out field by field, and left to right within a field. Hits of one field do not
  // overlap, but those of different fields may.
  for (const auto& s : fields_) {
    if (!s->compiled.compiled()) continue;
    const int rc =
        search(s->compiled, query, length, TeraRegex::kNotEmpty, limits, [&](int start, int end) {
          hits.push_back({start, end, s->field});
        });
    // Hits found before the limit are kept. The exchange lets one thread alone report the stop,
    // once per field object; relaxed order is enough because the flag guards no other data.
    if (TeraRegex::is_limit(rc) && !s->limit_reported.exchange(true, std::memory_order_relaxed))
      AceReporter::use_default()->printf(
          "Regular expression '%s' stopped its search: %s; later parts are not detected\n",
          s->regex.c_str(), TeraRegex::code_text(rc));
  }
  return hits;
}

TeraScanGraphHandle DimeRegexDetector::lookup(const char* query, DastOptions::Call, AceReporter*) {
  TimerScope section("REGEX_DETECTOR_DETECT");
  if (!query) query = "";
  const int len = static_cast<int>(std::strlen(query));
  const std::vector<Hit> hits = find_hits(query, len);

  // Nodes: position 0, every hit boundary inside the query in increasing order, position len.
  std::vector<int> node_of(static_cast<size_t>(len) + 1, -1);
  // At first node_of only marks: -1 for no boundary, 0 for a boundary; the loop below replaces
  // marks by node numbers. For "ab 123" with a hit at 3..6, the positions become 0, 3, 6 and the
  // hit runs from node 1 to node 2.
  for (const Hit& h : hits) {
    node_of[static_cast<size_t>(h.start)] = 0;
    node_of[static_cast<size_t>(h.end)] = 0;
  }
  std::vector<int> positions{0};
  for (int p = 1; p < len; ++p)
    if (node_of[static_cast<size_t>(p)] == 0) {
      node_of[static_cast<size_t>(p)] = static_cast<int>(positions.size());
      positions.push_back(p);
    }
  node_of[0] = 0;
  // Set after node_of[0], so an empty query gets two nodes, both at position 0, and node_of[0]
  // ends as 1. That is harmless to edges, since an empty query has no hits.
  node_of[static_cast<size_t>(len)] = static_cast<int>(positions.size());
  positions.push_back(len);

  auto graph =
      std::make_unique<TeraScanGraph>(kGraphFlags, nullptr, kMinValue, kNumCands, kMaxDist, -1);
  // Query, edge texts and candidate texts are placed in the graph's own arena, so they last as
  // long as the graph.
  AceAttach& arena = graph->arena.arena;
  graph->query = arena.attach(query, len);
  graph->init(static_cast<int>(positions.size()));
  for (size_t i = 0; i < positions.size(); ++i)
    (void)graph->set_char_pos(static_cast<int>(i), positions[i]);  // every node was just made
  graph->flags |= TeraScanGraph::CHAR_POSITIONS;

  for (const Hit& h : hits) {
    const RegexpStruct& s = *fields_[static_cast<size_t>(h.field)];
    const int n = h.end - h.start;
    const char* text = arena.attach(query + h.start, n);
    const char* shown = s.apply(text, &arena);
    if (!shown) shown = text;
    // "shown|text" straight into the arena.
    const size_t shown_len = std::strlen(shown);
    // The two extra bytes hold the '|' and the terminator: shown "5" for text "five" needs 1 + 4 +
    // 2 = 7 bytes.
    char* cand_text = arena.alloc_array<char>(static_cast<int64_t>(shown_len) + n + 2);
    std::memcpy(cand_text, shown, shown_len);
    cand_text[shown_len] = '|';
    std::memcpy(cand_text + shown_len + 1, text, static_cast<size_t>(n));
    cand_text[shown_len + 1 + n] = '\0';
    TeraScanGraph::Edge* edge = graph->find_or_create_edge(
        node_of[static_cast<size_t>(h.start)], node_of[static_cast<size_t>(h.end)], text);
    // A penalty of 5 gives quality 250. The candidate carries the field number, which tells the
    // caller which expression hit.
    edge->add_cand(kMaxPenalty - s.penalty,
                   new TeraCand(static_cast<uint32_t>(h.field), cand_text));
  }
  return TeraScanGraphHandle::adopt(graph.release());
}

// Compiles the expression on every call. "[0-9]+" on "a1b22" gives "1|22"; null stands for a null
// text, a refused expression and no hit alike. When a limit stops the search, the hits found so
// far are still returned.
const char* DimeRegexDetector::detect_string(const char* expression, const char* text,
                                             AceAttach* arena) {
  if (!text) return nullptr;
  TeraRegex re;
  if (compile_regex(expression, 0, AceReporter::use_default(), &re) < 0) return nullptr;
  std::string joined;
  bool any = false;
  const int rc = search(re, text, static_cast<int>(std::strlen(text)), 0, TeraRegexLimits::read(),
                        [&](int start, int end) {
                          if (any) joined += '|';
                          joined.append(text + start, static_cast<size_t>(end - start));
                          any = true;
                        });
  if (TeraRegex::is_limit(rc))
    AceReporter::use_default()->printf("Regular expression '%s' stopped its search: %s\n",
                                       expression, TeraRegex::code_text(rc));
  if (!any) return nullptr;
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

// Maps each byte position of a text of n words to a word number, and adds an edge per word when
// the graph has ORIGINAL_EDGES set. For "ab cd" with n = 2 the array is 0 0 1 1 1 2, with edges 0
// to 1 and 1 to 2. Only ' ' separates words, and a run of blanks counts once. The array belongs to
// the caller's arena.
int* DimeRegexDetector::prepare_detect(TeraScanGraph* graph, int n, const char* text, int length,
                                       AceAttach* arena) {
  if (!graph || !text || n < 0 || length < 0) return nullptr;
  graph->init(n + 1);
  int* word_of = arena->alloc_array<int>(length + 1);
  int word = 0;
  int word_start = -1;
  for (int p = 0; p < length; ++p) {
    if (text[p] == ' ') {
      if (word_start >= 0) {
        if ((graph->flags & TeraScanGraph::ORIGINAL_EDGES) && word < n) {
          const char* w = arena->attach(text + word_start, p - word_start);
          graph->create_edge(word, word + 1, w, TeraScanGraph::kDefaultOrigin, 0, 0);
        }
        ++word;
        word_start = -1;
      }
      // The word count has already moved on, so a blank belongs to the word after it. Numbers are
      // capped at n, the last node, and words beyond n get no edge.
      word_of[p] = word < n ? word : n;
    } else {
      if (word_start < 0) word_start = p;
      word_of[p] = word < n ? word : n;
    }
  }
  // A last word with no blank after it is not closed by the loop, so its edge is made here.
  if (word_start >= 0 && (graph->flags & TeraScanGraph::ORIGINAL_EDGES) && word < n) {
    const char* w = arena->attach(text + word_start, length - word_start);
    graph->create_edge(word, word + 1, w, TeraScanGraph::kDefaultOrigin, 0, 0);
  }
  // The end of the text is always the last node, even when the text holds fewer than n words.
  word_of[length] = n;
  return word_of;
}

// --- File block ---------------------------------------------------------------------------------

int DimeRegexDetector::save(AceFile* file) const {
  // The reserved words are written back as read() found them, around the field count, so a loaded
  // block keeps them when saved again.
  file->put_int(reserved_a_);
  file->put_int(num_fields());
  file->put_int(reserved_b_);
  for (const auto& s : fields_)
    if (s->save(file) < 0) return ACE_ERROR("regexpStructs[i]->save(file)", -1, -1);
  return 0;
}

int DimeRegexDetector::read(AceFile* file) {
  if (clean() < 0) return ACE_ERROR("clean()", -1, -1);
  int32_t a, n, b;
  try {
    a = file->get_int();
    n = file->get_int();
    b = file->get_int();
  } catch (const AceException&) {
    return ACE_ERROR("REGXD block within the file", -1, -1);
  }
  // The count is checked before any field is read, so a damaged block cannot drive the loop.
  if (n < 0 || n > kMaxFields) return ACE_ERROR("number of fields within 0..65536", n, -1);
  std::vector<std::unique_ptr<RegexpStruct>> read_fields;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<RegexpStruct>();
    if (s->read(file, i, compile_options_) < 0)
      return ACE_ERROR("regexpStructs[i]->read(file, &memAt)", -1, -1);
    read_fields.push_back(std::move(s));
  }
  // Fields and reserved words are taken over only after every field was read; since clean() ran
  // first, a failure leaves an empty detector.
  fields_ = std::move(read_fields);
  reserved_a_ = a;
  reserved_b_ = b;
  return 0;
}
