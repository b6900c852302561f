/*
 * Splits a street name into a graph of tagged edges and prunes it to the reading the grammar
 * prefers. A configuration names the affix and grammar files; init loads them, and prepare
 * compiles the affixes into an automaton, which parsing needs. parse cuts the name at separators,
 * lets parse_word look for affixes in each word and then prunes. A parser can also be saved as one
 * block and read back, automaton included.
 */
#include "kernel/tera/street/tera_street_parser.h"

#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/street/tera_street_lines.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

constexpr const char* kDefaultSeparators = " -";

// Resource names per language: affix file, grammar file.
constexpr const char* kLanguageFiles[][2] = {
    {"de/street_suffixes.txt", "de/street_grammar.txt"},
    {"fr/street_prefixes.txt", "fr/street_grammar.txt"},
    {"it/street_prefixes.txt", "it/street_grammar.txt"},
};

// A growing array that keeps its first elements inline.
template <class V>
class SmallVector {
 public:
  // The 65th element moves the first 64 to the heap, and from then on the heap holds them all. A
  // pointer from data() therefore does not survive a push.
  void push_back(V v) {
    if (size_ < kInline) {
      inline_[size_++] = v;
      return;
    }
    if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
    heap_.push_back(v);
    ++size_;
  }
  void clear() {
    size_ = 0;
    heap_.clear();
  }
  V* data() { return size_ <= kInline ? inline_ : heap_.data(); }
  V operator[](int i) const { return size_ <= kInline ? inline_[i] : heap_[i]; }
  int size() const { return size_; }

 private:
  static constexpr int kInline = 64;
  V inline_[kInline];
  std::vector<V> heap_;
  int size_ = 0;
};

bool is_ascii_text(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p >= 0x80) return false;
  return true;
}

}  // namespace

// ---- configuration ---------------------------------------------------------------------------

TeraStreetParserConfig::TeraStreetParserConfig(const char* base_path, int language) {
  // A constructor has no return value, so an unknown language is thrown; the index is checked
  // before the table is read.
  if (language < 0 || language >= static_cast<int>(std::size(kLanguageFiles)))
    throw AceException("Cannot instantiate parser config: Language parameter unknown");
  // Without a base the resource name is used as it stands; base "data" and language 0 give
  // "data/de/street_suffixes.txt".
  const char* base = base_path ? base_path : "";
  const std::string affix = *base ? std::string(base) + "/" + kLanguageFiles[language][0]
                                  : std::string(kLanguageFiles[language][0]);
  const std::string grammar = *base ? std::string(base) + "/" + kLanguageFiles[language][1]
                                    : std::string(kLanguageFiles[language][1]);
  init(affix.c_str(), grammar.c_str());
}

TeraStreetParserConfig::TeraStreetParserConfig(const char* affix_file, const char* grammar_file) {
  init(affix_file, grammar_file);
}

// The paths are copied into this object's own arena, so neither object depends on the other's
// lifetime.
TeraStreetParserConfig::TeraStreetParserConfig(const TeraStreetParserConfig& other) {
  init(other.affix_file_, other.grammar_file_);
}

TeraStreetParserConfig& TeraStreetParserConfig::operator=(const TeraStreetParserConfig& other) {
  if (this != &other) {
    // The other's paths may live in this arena's blocks only when other is this.
    const std::string a = other.affix_file_ ? other.affix_file_ : "";
    const std::string g = other.grammar_file_ ? other.grammar_file_ : "";
    // A std::string cannot tell a null path from an empty one, so that is kept apart and restored
    // by init.
    const bool has_a = other.affix_file_, has_g = other.grammar_file_;
    clean();
    init(has_a ? a.c_str() : nullptr, has_g ? g.c_str() : nullptr);
  }
  return *this;
}

void TeraStreetParserConfig::init(const char* affix_file, const char* grammar_file) {
  affix_file_ = affix_file ? arena_.attach(affix_file) : nullptr;
  grammar_file_ = grammar_file ? arena_.attach(grammar_file) : nullptr;
}

// Returns 0 without a file, else the number of entries; on failure the list stays empty. The texts
// live in `arena`, not in this object.
int TeraStreetParserConfig::get_affixes(std::vector<char*>* out, AceAttach* arena,
                                        AceReporter* reporter) const {
  out->clear();
  if (!affix_file_) return 0;
  std::vector<std::string> lines;
  if (street_read_lines(affix_file_, TeraStreetParser::kMaxAffixBytes, &lines, reporter) < 0)
    return ACE_ERROR("street_read_lines(affix_file_)", -1, -1);
  if (static_cast<int>(lines.size()) > TeraStreetParser::kMaxAffixes)
    return ACE_ERROR("get_affixes: lines.size() <= kMaxAffixes", -1, -1);
  for (const std::string& line : lines) out->push_back(arena->attach(line.c_str()));
  return static_cast<int>(out->size());
}

int TeraStreetParserConfig::get_affixes(char*** out, AceAttach* arena,
                                        AceReporter* reporter) const {
  *out = nullptr;
  std::vector<char*> list;
  const int n = get_affixes(&list, arena, reporter);
  if (n < 0) return ACE_ERROR("get_affixes(&list, arena, reporter)", n, -1);
  *out = arena->alloc_array<char*>(n > 0 ? n : 1);
  // At least one slot is allocated above, so with no affixes the caller still gets an array and a
  // count of 0.
  for (int i = 0; i < n; ++i) (*out)[i] = list[i];
  return n;
}

int TeraStreetParserConfig::save(AceFile* file) const {
  file->put_string(affix_file_);
  file->put_string(grammar_file_);
  return 0;
}

int TeraStreetParserConfig::read(AceFile* file) {
  // Both strings are read into scratch memory before clean runs, so a block that breaks off leaves
  // the configuration as it was.
  AceAttach scratch;
  try {
    char* a = file->get_string(&scratch);
    char* g = file->get_string(&scratch);
    const std::string sa = a ? a : "", sg = g ? g : "";
    clean();
    init(a ? sa.c_str() : nullptr, g ? sg.c_str() : nullptr);
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return ACE_ERROR("TeraStreetParserConfig::read: both paths", -1, -1);
  }
  return 0;
}

void TeraStreetParserConfig::clean() {
  // The paths point into the arena released next, so they are dropped with it.
  affix_file_ = grammar_file_ = nullptr;
  arena_.release();
}

// ---- affix reader ----------------------------------------------------------------------------

int StreetTagReader::get_line(const char** string, uint32_t* id, long long* position) {
  // Feeds the affixes to the automaton one per call, 0 at the end. The id given with each is the
  // number of its tag, which parse_word later gets back from the hit lists and turns into the
  // edge's tag. A reader runs through once.
  if (next_ >= count_) return 0;
  *string = affixes_[next_];
  *id = static_cast<uint32_t>(StreetTag::AFFIX);
  *position = next_;
  ++next_;
  return 1;
}

// ---- parser ----------------------------------------------------------------------------------

TeraStreetParser::TeraStreetParser() {
  (void)set_separators(kDefaultSeparators);
}  // ASCII

TeraStreetParser::TeraStreetParser(const char* const* affixes, int count, const char* grammar_file,
                                   bool allow_skip)
    : TeraStreetParser() {
  this->allow_skip = allow_skip;
  std::vector<std::string> list;
  for (int i = 0; affixes && i < count; ++i)
    if (affixes[i]) list.emplace_back(affixes[i]);
  // Nulls were left out above, so the affix count can be lower than `count`. A grammar file that
  // fails is reported and leaves the affixes in place with no rules.
  set_affixes(list);
  if (grammar_file && grammar_.read_from_file(grammar_file, nullptr) < 0)
    ACE_ERROR("grammar_.read_from_file(grammar_file)", -1, -1);
}

TeraStreetParser::TeraStreetParser(const TeraStreetParserConfig& config, bool allow_skip,
                                   AceReporter* reporter)
    : TeraStreetParser() {
  // Files that fail leave the parser as after construction (error lines); `is_prepared` and
  // the counts tell the caller.
  (void)init(config, allow_skip, reporter);
}

TeraStreetParser::~TeraStreetParser() = default;

// The texts are copied into the parser's arena. The automaton is not rebuilt here, so new affixes
// take effect in parsing after the next prepare.
void TeraStreetParser::set_affixes(const std::vector<std::string>& affixes) {
  affixes_.clear();
  for (const std::string& a : affixes) affixes_.push_back(arena_.attach(a.c_str()));
}

// Separators are looked up byte by byte, so they must be ASCII: "ü" is C3 BC, and marking C3 would
// also split "ä", which is C3 A4. The test comes first, so a refused text leaves the old set in
// force.
int TeraStreetParser::set_separators(const char* separators) {
  if (!separators || !is_ascii_text(separators))
    return ACE_ERROR("set_separators: an ASCII text", -1, -1);
  separators_ = separators;
  std::memset(sep_class_, 0, sizeof sep_class_);
  for (const char* p = separators; *p; ++p) sep_class_[static_cast<unsigned char>(*p)] = 1;
  return 0;
}

// Back to the state after default construction, default separators included. The affix pointers go
// before the arena that holds their texts.
void TeraStreetParser::clean() {
  affixes_.clear();
  arena_.release();
  grammar_ = TeraStreetGrammar();
  tag_auto_.reset();
  separators_.clear();
  std::memset(sep_class_, 0, sizeof sep_class_);
  (void)set_separators(kDefaultSeparators);  // ASCII
  allow_skip = false;
}

// The old content, automaton included, goes first, so prepare has to follow before parsing. A file
// that fails empties the parser again; an empty affix list or grammar only gives a warning.
int TeraStreetParser::init(const TeraStreetParserConfig& config, bool allow_skip,
                           AceReporter* reporter) {
  AceReporter* rep = reporter ? reporter : AceReporter::use_default();
  clean();
  this->allow_skip = allow_skip;
  AceAttach scratch;
  std::vector<char*> list;
  if (config.get_affixes(&list, &scratch, rep) < 0) {
    clean();
    return ACE_ERROR("config.get_affixes(&list, &scratch, rep)", -1, -1);
  }
  // Copied out of `scratch`, which ends with this call.
  set_affixes(std::vector<std::string>(list.begin(), list.end()));
  if (affixes_.empty())
    rep->ev_wprintf("No street affixes defined in configured affix file '%s'\n",
                    config.affix_file() ? config.affix_file() : "");
  if (config.grammar_file() && grammar_.read_from_file(config.grammar_file(), rep) < 0) {
    clean();
    return ACE_ERROR("grammar_.read_from_file(config.grammar_file(), rep)", -1, -1);
  }
  if (grammar_.get_num_rules() == 0)
    rep->ev_wprintf("No street grammar rules defined in configured grammar file '%s'\n",
                    config.grammar_file() ? config.grammar_file() : "");
  return 0;
}

// Without a map a default one is built, with digits and capital letters as tokens. The parser's
// automaton is replaced at the very end, so a failure keeps the earlier one.
int TeraStreetParser::prepare(const TeraMap* map, AceReporter* reporter) {
  std::unique_ptr<TeraMap> own;
  if (!map) {
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    own = std::make_unique<TeraMap>();
    if (config.compile_map(own.get()) < 0) return ACE_ERROR("config.compile_map(own)", -1, -1);
    map = own.get();
  }
  auto automaton = std::make_unique<TeraAuto>(map, nullptr);
  StreetTagReader reader(affixes_.data(), get_num_affixes());
  // With no affixes nothing is compiled, but the automaton is still installed, since parsing gets
  // its map from there.
  if (get_num_affixes() > 0 &&
      automaton->make(&reader, map, 100, 0, reporter, nullptr, nullptr) < 0)
    return ACE_ERROR("automaton->make(&reader, map, 100, 0, reporter, nullptr, nullptr)", -1, -1);
  tag_auto_ = std::move(automaton);
  return 0;
}

// The edge is made first because the scan needs a terminated text, and the edge's own copy is one.
// If it yields no token, the tag is changed in place: in "Str." the "." behind the affix becomes
// neutral instead of a stem that no rule expects.
StreetEdge* TeraStreetParser::create_connection_edge(StreetGraph* graph, int from, int to) const {
  StreetEdge* edge = graph->create_edge(from, to, StreetTag::STEM);
  if (!edge || !tag_auto_) return edge;
  TeraScan scan(tag_auto_->get_map(), edge->text, true);
  if (scan.get_next_token() == 0) edge->tag = StreetTag::CONNECTION;
  return edge;
}

// A start below 0 counts as 0; without a further separator the end of the text is the answer.
int TeraStreetParser::get_next_end(const char* text, int from) const {
  const int n = static_cast<int>(std::strlen(text));
  for (int i = from < 0 ? 0 : from; i < n; ++i)
    if (is_separator(static_cast<unsigned char>(text[i]))) return i;
  return n;
}

// Tries every token range that begins and ends on a character and adds edges for those the
// automaton knows as affixes. For "Hauptstrasse" with the affix "strasse" it adds STEM 0-5 and
// AFFIX 5-12, then STEM 0-12 for the whole word. Offsets are bytes in the name, not tokens, so the
// edges fit the graph whatever the map does to a character.
void TeraStreetParser::parse_word(StreetGraph* graph, int from, int to) const {
  const char* name = graph->get_name();
  const TeraMap* map = tag_auto_->get_map();
  // The word's tokens with, per token, the byte span of the character that gave it; a
  // character that maps to several tokens gives them all the same span.
  // On the stack for the usual word; names come by the million during builds.
  SmallVector<unsigned char> tokens, piece;
  SmallVector<int> char_start, char_end;
  char buffer[8];
  for (int p = from; p < to;) {
    int size = TeraUtf::char_size(static_cast<unsigned char>(name[p]));
    // Keeps the last character from reaching beyond the word.
    if (p + size > to) size = to - p;
    std::memcpy(buffer, name + p, size);
    buffer[size] = '\0';
    TeraScan scan(map, buffer, true);
    for (int t; (t = scan.get_next_token()) != 0;) {
      tokens.push_back(static_cast<unsigned char>(t));
      char_start.push_back(p);
      char_end.push_back(p + size);
    }
    p += size;
  }
  const int count = static_cast<int>(tokens.size());
  if (count == 0) {
    // Nothing to read in it ("&", "."): neutral for walk and grammar.
    create_connection_edge(graph, from, to);
    return;
  }
  const TeraAutoData* data = tag_auto_->forward_data();
  const AceIdMap* hits = tag_auto_->hit_lists();
  // Token i begins a character, so an affix may start before it or end after token i - 1.
  auto boundary = [&](int i) { return i == 0 || i == count || char_start[i] != char_start[i - 1]; };
  // No affix is longer than the automaton's longest path.
  const int longest = data ? data->get_longest_path() : 0;
  for (int i = 0; data && i < count; ++i) {
    // If one character gave tokens 3 and 4, no affix may start at 4, because that would split the
    // character; both tokens have the same start byte.
    if (!boundary(i)) continue;
    const int start = char_start[i];
    bool stem_before = false;
    // j is exclusive and may equal count, so an affix at the very end of the word is found too.
    for (int j = i + 1; j <= count && j - i <= longest; ++j) {
      if (!boundary(j)) continue;
      piece.clear();
      for (int k = i; k < j; ++k) piece.push_back(tokens[k]);
      // The lookup takes a token string closed by 0, the value no real token has.
      piece.push_back(0);
      const int path = data->get_token_path_index(piece.data());
      if (path <= 0) continue;
      const uint32_t* ids = nullptr;
      const int n_ids = hits ? hits->get_array(static_cast<uint32_t>(path), &ids) : 0;
      bool tags[8] = {};
      bool any = false;
      // Flags rather than a list: an id that occurs twice gives one edge, and the range test keeps
      // the index inside the array and END out of the graph.
      for (int k = 0; k < n_ids; ++k)
        if (ids[k] >= 1 && ids[k] <= 6) tags[ids[k]] = any = true;
      if (!any) continue;
      // Several affixes may start at the same place; the stem before them is added once, as a
      // second copy would double the readings.
      if (i > 0 && !stem_before) {
        graph->create_edge(from, start, StreetTag::STEM);
        stem_before = true;
      }
      const int end = char_end[j - 1];
      // What follows the affix inside the word is a stem, or a connection when it has no token.
      if (end < to) create_connection_edge(graph, end, to);
      for (int t = 1; t <= 6; ++t)
        if (tags[t]) graph->create_edge(start, end, static_cast<StreetTag>(t));
    }
  }
  // Added last, so at the word's start the walk tries the split readings before the undivided one,
  // and within a rule the first path wins.
  graph->create_edge(from, to, StreetTag::STEM);
}

// The checks all come before the first edge, so a refused name adds nothing to the graph. 0 covers
// both a parsed name and one without tokens; the latter simply gets no edges.
int TeraStreetParser::parse_no_prune(StreetGraph* graph) const {
  if (!graph) return 0;
  const char* name = graph->get_name();
  const int n = graph->get_length();
  if (n > kMaxName) {
    AceReporter::use_default()->printf("Street name of %d bytes is longer than %d\n", n, kMaxName);
    return ACE_ERROR("parse_no_prune: length <= kMaxName", n, -1);
  }
  // Later steps cut the name by character length, which relies on well-formed sequences.
  if (!street_is_utf8(name, static_cast<size_t>(n))) {
    AceReporter::use_default()->printf("Street name '%s' is not UTF-8 text\n", name);
    return ACE_ERROR("parse_no_prune: street_is_utf8(name)", -1, -1);
  }
  if (!tag_auto_) return ACE_ERROR("parse_no_prune: prepare() before parsing", -1, -1);
  // A name without any token has no reading.
  {
    TeraScan scan(tag_auto_->get_map(), name, true);
    if (scan.get_next_token() == 0) return 0;
  }
  // "Am Markt" gives the word 0-2, the separator 2-3 and the word 3-8. Neighbouring separators get
  // one edge each.
  for (int pos = 0; pos < n;) {
    if (is_separator(static_cast<unsigned char>(name[pos]))) {
      graph->create_edge(pos, pos + 1, StreetTag::SEPARATOR);
      ++pos;
      continue;
    }
    const int end = get_next_end(name, pos);
    parse_word(graph, pos, end);
    // The byte at pos was no separator, so end lies beyond pos and the loop moves on.
    pos = end;
  }
  return 0;
}

// 1 when a reading was kept, 0 when the name has none that fits the grammar, -1 when it could not
// be parsed. After 0 or -1 a given graph has no edges left.
int TeraStreetParser::parse(StreetGraph* graph, AceReporter* reporter) const {
  if (!graph) return 0;
  if (parse_no_prune(graph) < 0) {
    graph->clear_edges();
    return ACE_ERROR("parse_no_prune(graph)", -1, -1);
  }
  graph->prune(&grammar_, allow_skip);
  if (graph->is_empty()) {
    AceReporter::of(reporter)->ev_wprintf(
        "Street name '%s' does not match any known grammar rule\n", graph->get_name());
    return 0;
  }
  return 1;
}

// The order written here is the block's format, and read_block must follow it: affix count and
// affixes, grammar, automaton, separators. allow_skip is not part of it, and reading resets it to
// false, so the caller sets it again afterwards.
int TeraStreetParser::save(AceFile* file) const {
  file->put_int(get_num_affixes());
  for (const char* a : affixes_) file->put_string(a);
  if (grammar_.save(file) < 0) return ACE_ERROR("grammar_.save(file)", -1, -1);
  TeraAuto empty;
  // An unprepared parser writes an empty automaton, so the block has the same layout either way.
  const TeraAuto* automaton = tag_auto_ ? tag_auto_.get() : &empty;
  if (automaton->save(file) < 0) return ACE_ERROR("tag_auto_->save(file)", -1, -1);
  file->put_string(separators_.c_str());
  return 0;
}

// A failure does not bring back the former content: the parser is emptied, though read_block
// itself had not yet changed it.
int TeraStreetParser::read(AceFile* file) {
  if (read_block(file) < 0) {
    clean();
    return ACE_ERROR("read_block(file)", -1, -1);
  }
  return 0;
}

// Everything is read into locals and taken over only when the whole block has passed its checks.
int TeraStreetParser::read_block(AceFile* file) {
  std::vector<std::string> affixes;
  TeraStreetGrammar grammar;
  auto automaton = std::make_unique<TeraAuto>();
  std::string separators;
  try {
    AceAttach scratch;
    const int count = file->get_int();
    if (count < 0 || count > kMaxAffixes)
      return ACE_ERROR("read: 0 <= affixes <= kMaxAffixes", count, -1);
    for (int i = 0; i < count; ++i) {
      const char* a = file->get_string(&scratch);
      // The same limits as for an affix file, so a block cannot bring in a text that the file
      // reader would refuse for its length or encoding.
      if (!a || std::strlen(a) > static_cast<size_t>(kMaxAffixBytes) ||
          !street_is_utf8(a, std::strlen(a)))
        return ACE_ERROR("read: an affix of UTF-8 text", i, -1);
      affixes.emplace_back(a);
    }
    if (grammar.read(file) < 0) return ACE_ERROR("grammar.read(file)", -1, -1);
    if (automaton->read(file) < 0) return ACE_ERROR("automaton->read(file)", -1, -1);
    const char* seps = file->get_string(&scratch);
    separators = seps ? seps : "";
    if (!is_ascii_text(separators.c_str())) return ACE_ERROR("read: ASCII separators", -1, -1);
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return ACE_ERROR("TeraStreetParser::read: the parser block is whole", -1, -1);
  }
  // clean has to come first: it releases the arena the new affixes are copied into and resets the
  // grammar, automaton and separators set below.
  clean();
  set_affixes(affixes);
  grammar_ = std::move(grammar);
  tag_auto_ = std::move(automaton);
  (void)set_separators(separators.c_str());  // checked as ASCII above
  return 0;
}
