/*
 * Breaks personal names into parts and offers the parts as aliases, with one generator for first
 * names and one for last names. In both, generate_aliases sets up a short-lived parser that trims
 * the text, walks it once and adds aliases as separators go by, while offsets into the trimmed
 * text remember where the current part, span or phrase began. First-name aliases are rated by how
 * many separators came before them, and initials can be added or left out. Last names are checked
 * against a skip-word list, which configure builds from the built-in words or a file and which
 * clones share.
 */
#include "kernel/dast/alias/dast_alias_gen_names.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/alias/dast_alias_gen_builtin.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// The byte length of the character at `pos`, never past the terminator: a value cut short in
// the middle of a character is read up to its end.
int char_size_at(const char* text, int pos) {
  const int size = TeraUtf::char_size(static_cast<unsigned char>(text[pos]));
  // Counting starts at 1 whatever the lead byte says, so the parsers that step by this size move
  // forward each time. The position must lie before the terminator.
  int n = 1;
  while (n < size && text[pos + n]) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// First names

void DastFirstnameAliasGenerator::declare_options(AceOptionsParser* parser) {
  parser->add_flag_option("generate_initials", "Flag to also create initial aliases");
  parser->add_flag_option(
      "remove_initials",
      "Do not generate aliases for initials: for Karl-H only create the alias Karl but not H");
  parser->add_int_option("alias_penalty", 5, "Penalty to apply to all generated aliases");
  parser->add_int_option("step_penalty", 5,
                         "Penalty increase for each nesting level of the alias generation");
  parser->add_int_option("initials_penalty", 15, "Penalty applied for initial alias");
}

std::unique_ptr<DastAliasGenerator> DastFirstnameAliasGenerator::create_firstname_generator() {
  return std::make_unique<DastFirstnameAliasGenerator>();
}

std::unique_ptr<DastAliasGenerator> DastFirstnameAliasGenerator::clone() const {
  auto copy = std::make_unique<DastFirstnameAliasGenerator>();
  copy->alias_penalty = alias_penalty;
  copy->step_penalty = step_penalty;
  copy->initials_penalty = initials_penalty;
  copy->generate_initials = generate_initials;
  copy->remove_initials = remove_initials;
  return copy;
}

int DastFirstnameAliasGenerator::configure(const char* options, AceReporter* reporter) {
  AceOptionsParser parser;
  declare_options(&parser);
  if (dast_parse_generator_options(&parser, options, reporter, "FIRSTNAME") < 0)
    return ACE_ERROR("parse_options(FIRSTNAME)", -1, -1);
  // The settings are stored after parsing has succeeded, so a refused option string leaves them as
  // they were.
  generate_initials = parser.get_bool_value("generate_initials") != 0;
  remove_initials = parser.get_bool_value("remove_initials") != 0;
  // Initials asked for are not to be removed again.
  if (generate_initials) remove_initials = false;
  alias_penalty = parser.get_int_value("alias_penalty");
  step_penalty = parser.get_int_value("step_penalty");
  initials_penalty = parser.get_int_value("initials_penalty");
  return 0;
}

int DastFirstnameAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                                  AceReporter*) {
  if (!result) return ACE_ERROR("generate_aliases: result", -1, -1);
  if (!text || !*text) return 0;
  FirstnameParser parser(this, result, text);
  return parser.parse_aliases();
}

// An empty second slice turns the join into one slice plus suffix: bytes 0 to 1 of "Karl" with "."
// give "K.".
const char* DastFirstnameAliasGenerator::copy_piece(const char* text, int start, int end,
                                                    const char* suffix) {
  return copy_joined(text, start, end, suffix, 0, 0);
}

const char* DastFirstnameAliasGenerator::copy_joined(const char* text, int start, int end,
                                                     const char* middle, int start2, int end2) {
  return strings.join(text + start, end - start, middle, static_cast<int64_t>(std::strlen(middle)),
                      text + start2, end2 - start2);
}

// True for one character with or without a dot. The length is taken from the character itself, so
// a two-byte "Ä" counts just like "H" or "H.". The range must not be empty, since its first
// character is read.
bool DastFirstnameAliasGenerator::is_initial(const char* text, int start, int end) const {
  const int first = char_size_at(text, start);
  return end - start == first || (end - start == first + 1 && text[end - 1] == '.');
}

DastFirstnameAliasGenerator::FirstnameParser::FirstnameParser(
    DastFirstnameAliasGenerator* generator, DastAliasResult* result, const char* text)
    : generator_(generator),
      result_(result),
      generate_initials_(generator ? generator->generate_initials : false),
      text_(text) {
  if (!text_) return;
  while (*text_ == '\t' || *text_ == ' ' || *text_ == '-') ++text_;
  // Later offsets count from the trimmed start, so 0 means the beginning of the name proper;
  // parse_aliases relies on this when it tests for a span from the start.
  length_ = static_cast<int>(std::strlen(text_));
}

// Adds one part of the name and, with generate_initials, its first character and a dot: "Heinz"
// gives "H." and "Heinz", the former dearer by initials_penalty. A part that is already an initial
// gets no second one, and with remove_initials it is left out altogether.
void DastFirstnameAliasGenerator::FirstnameParser::add_part(int start, int end, int level) {
  if (end <= start) return;
  DastFirstnameAliasGenerator* g = generator_;
  const bool initial = g->is_initial(text_, start, end);
  if (g->remove_initials && initial) return;
  const int penalty = g->level_penalty(level);
  if (generate_initials_ && !initial)
    result_->add_alias(g->copy_piece(text_, start, start + char_size_at(text_, start), "."),
                       penalty + g->initials_penalty);
  result_->add_alias(g->copy_piece(text_, start, end), penalty);
}

// Shortens a span of two parts. "Karl-Heinz" runs from 0 to 10 with its separator at 4, so the
// first characters are K and H. The aliases are "K.-H.", then "Karl-H." and, one step_penalty
// dearer than that, "K.-Heinz". The second part must begin directly behind the separator, because
// last_start is computed from it.
void DastFirstnameAliasGenerator::FirstnameParser::add_span_initial(int span_start, int span_end,
                                                                    int level, int separator) {
  DastFirstnameAliasGenerator* g = generator_;
  const int first = char_size_at(text_, span_start);
  // The separator has to lie behind the first character and leave something after it, or there
  // would be no second initial to read.
  if (separator < span_start + first || separator + 1 >= span_end) return;
  const int last_start = separator + 1;
  const int last = char_size_at(text_, last_start);
  // "K-H" has three bytes, no more than the two characters and the separator need, so there is
  // nothing to shorten.
  if (span_end - span_start <= first + 1 + last) return;
  // F.-L. as in K.-H.
  std::string shape(text_ + span_start, first);
  shape += '.';
  shape += text_[separator];
  shape.append(text_ + last_start, last);
  shape += '.';
  result_->add_alias(g->strings.copy(shape.data(), static_cast<int64_t>(shape.size())),
                     g->initials_penalty + level * g->step_penalty);
  // The mixed forms need a first part longer than one character and a dot. In "K.-Heinz" the first
  // part has 2 bytes, not more than 2, so "K.-H." stays the one alias.
  if (separator - span_start > first + 1 && span_end - last_start > last) {
    // Karl-H. and K.-Heinz
    result_->add_alias(g->copy_piece(text_, span_start, last_start + last, "."),
                       g->level_penalty(level));
    result_->add_alias(
        g->copy_joined(text_, span_start, span_start + first, ".", separator, span_end),
        g->level_penalty(level) + g->step_penalty);
  }
}

// One pass keeps three markers: part_start_ for the current part, span_start_ for a pair joined by
// a hyphen (-1 once it no longer qualifies) and last_separator_ for that hyphen. A hyphen ends the
// part; a blank ends the part and the span. With the initial options off, "Anna Karl-Heinz Maria"
// gives "Anna" at level 0, "Karl" and "Karl-Heinz" at 1, "Heinz" at 2 and "Maria" at 3.
int DastFirstnameAliasGenerator::FirstnameParser::parse_aliases() {
  if (!generator_ || !result_ || !text_) return ACE_ERROR("parse_aliases: parser state", -1, -1);
  int pos = 0;
  while (pos < length_) {
    const char c = text_[pos];
    if (c == '-') {
      int next = pos + 1;
      bool more = false;
      while (next < length_ && (text_[next] == '-' || text_[next] == ' ')) ++next, more = true;
      // Trailing separators end the name as its end does.
      if (next >= length_) break;
      add_part(part_start_, pos, level_);
      ++level_;
      last_separator_ = pos;
      // "Karl--Heinz" and "Karl- Heinz" still give their parts but no span, since the second part
      // does not begin right behind last_separator_, as add_span_initial needs.
      if (more) span_start_ = -1;
      // A third part of one span.
      if (part_start_ != span_start_) span_start_ = -1;
      // Only part_start_ moves to the new part, and the difference from span_start_ is what marks
      // an open span. In "A-B-C" the second hyphen finds 2 against 0, which is how the third part
      // is noticed.
      part_start_ = pos = next;
      continue;
    }
    if (c == ' ') {
      int next = pos + 1;
      while (next < length_ && (text_[next] == ' ' || text_[next] == '-')) ++next;
      // Trailing separators end the name as its end does.
      if (next >= length_) break;
      // The two markers differ only after a hyphen. The span is rated with level_ - 1, the level
      // of its first part, because the hyphen has raised level_ by one since.
      if (span_start_ >= 0 && span_start_ != part_start_) {
        result_->add_alias(generator_->copy_piece(text_, span_start_, pos),
                           generator_->level_penalty(level_ - 1));
        if (generate_initials_) add_span_initial(span_start_, pos, level_ - 1, last_separator_);
      }
      add_part(part_start_, pos, level_);
      ++level_;
      // A blank starts both markers afresh, so a span dropped earlier does not keep a later pair
      // from being recognised.
      part_start_ = span_start_ = pos = next;
      continue;
    }
    pos += char_size_at(text_, pos);
  }
  int end = length_;
  while (end > 0 && (text_[end - 1] == ' ' || text_[end - 1] == '-')) --end;
  // Without a separator the one part is the whole name, which is not offered as its own alias; at
  // most its initial is.
  if (level_ > 0) {
    if (span_start_ >= 0 && span_start_ != part_start_) {
      // A span from the name's start would be the name itself.
      if (span_start_ != 0)
        result_->add_alias(generator_->copy_piece(text_, span_start_, end),
                           generator_->level_penalty(level_ - 1));
      if (generate_initials_) add_span_initial(span_start_, end, level_ - 1, last_separator_);
    }
    add_part(part_start_, end, level_);
  } else if (generate_initials_ && end > 0) {
    const int first = char_size_at(text_, 0);
    int after = first < end ? first : end;
    // Stepping over the dot keeps "K." from producing itself: after then equals end and nothing is
    // added, whereas "Karl" gives "K.".
    if (after < end && text_[after] == '.') ++after;
    if (end > first && after < end)
      result_->add_alias(generator_->copy_piece(text_, 0, first, "."),
                         generator_->initials_penalty);
  }
  // This is the number of separator runs that split the name, not the number of aliases: "Karl"
  // gives 0 even when "K." was added.
  return level_;
}

// ---------------------------------------------------------------------------------------------
// Last names: skip words

const char* const SkipwordsReader::kWords[SkipwordsReader::kNumWords] = {
    "aan",   "aka",       "al",     "alias", "am",    "an",     "and",     "apl",     "ass",
    "auf",   "auff",      "aufm",   "aus",   "bau",   "bauing", "bei",     "beim",    "bey",
    "bij",   "bin",       "boven",  "bsc",   "ceu",   "che",    "cid",     "coz",     "d",
    "da",    "dai",       "dal",    "dall",  "dalla", "dalle",  "dallo",   "das",     "de",
    "degli", "dei",       "del",    "deli",  "dell",  "della",  "delle",   "delli",   "dello",
    "dem",   "den",       "dent",   "der",   "des",   "di",     "die",     "dipl",    "dit",
    "do",    "don",       "dos",    "dpl",   "dr",    "drs",    "du",      "ein",     "einem",
    "einen", "el",        "emer",   "eta",   "etc",   "fam",    "familie", "fille",   "fils",
    "frau",  "fraeulein", "frl",    "fuer",  "fur",   "fuer",   "geb",     "geboren", "geh",
    "gen",   "genannt",   "gil",    "gli",   "gnt",   "grad",   "hab",     "habil",   "herr",
    "herrn", "het",       "hon",    "iii",   "in",    "ing",    "jnr",     "jun",     "junior",
    "kfm",   "la",        "las",    "le",    "les",   "los",    "mac",     "mba",     "med",
    "mere",  "miss",      "mit",    "mme",   "mr",    "mrs",    "ms",      "msc",     "msgr",
    "mus",   "nee",       "oder",   "oec",   "onder", "op",     "over",    "pere",    "phd",
    "priv",  "prof",      "rev",    "saint", "san",   "sankt",  "sen",     "senior",  "sir",
    "snr",   "te",        "ten",    "ter",   "the",   "thi",    "tho",     "thoe",    "thom",
    "thor",  "thum",      "to",     "tor",   "tot",   "tum",    "uijt",    "uit",     "und",
    "unten", "unter",     "unterm", "v",     "van",   "ven",    "ver",     "vet",     "vom",
    "von",   "voor",      "vor",    "vorm",  "vorn",  "zu",     "zum",     "zur",     "zurd"};

// Hands out one word per call with 1, then 0 at the end. Ids run from 1 and positions from 0, and
// the strings point into the static table, so they need no release.
int SkipwordsReader::get_line(const char** string, uint32_t* id, long long* position) {
  if (next_ >= kNumWords) return 0;
  *string = kWords[next_];
  *id = static_cast<uint32_t>(next_ + 1);
  *position = next_;
  ++next_;
  return 1;
}

namespace {

// Another reader's lines, counting those that failed: a skip-word file with a bad line is
// refused whole rather than read in part.
class CountingReader : public TeraReader {
 public:
  explicit CountingReader(TeraReader* source) : source_(source) {}
  int get_line(const char** string, uint32_t* id, long long* position) override {
    // Failed lines are swallowed here, so the caller sees good lines and the end, and the whole
    // input is gone through. build can then report the full number of bad lines. The source has to
    // advance past a failed line, or this loop would not end.
    int r;
    while ((r = source_->get_line(string, id, position)) < 0) ++failed;
    if (r > 0) ++lines;
    return r;
  }
  int rewind() override {
    // A further pass counts from zero, so lines read twice are not counted twice.
    failed = lines = 0;
    return source_->rewind();
  }
  long long get_estimate() override { return source_->get_estimate(); }

  int failed = 0;
  int lines = 0;

 private:
  // Borrowed, not owned: the source must outlive this wrapper.
  TeraReader* source_;
};

}  // namespace

DastLastnameSkipwords::DastLastnameSkipwords() {
  // The word list is built through this map, which folds case; the lower-case built-in words are
  // therefore meant to match "Von" and "VON" alike.
  TeraMapConfig config("utf-8");
  config.set_tokens("0-9A-Z");
  config.map_upper();
  config.deaccentuate();
  config.expand_umlauts();
  map_ = std::make_unique<TeraMap>();
  if (config.compile_map(map_.get()) < 0)
    throw AceException("config.compile_map", "Cannot compile the last-name skip-word map");
}

// Defined here, where TeraMap and TeraAuto are complete types, as destroying them through the
// owning pointers requires.
DastLastnameSkipwords::~DastLastnameSkipwords() = default;

int DastLastnameSkipwords::build(TeraReader* reader, AceReporter* reporter) {
  CountingReader counting(reader);
  // The new list is built aside and moved into words_ at the end. When make fails or a line was
  // malformed, the previous list and its count stay in use.
  auto words = std::make_unique<TeraAuto>(map_.get(), nullptr);
  if (words->make(&counting, map_.get(), 100, 0, AceReporter::of(reporter), nullptr, nullptr) < 0)
    return ACE_ERROR("words->make(skip words)", -1, -1);
  if (counting.failed > 0) {
    (reporter ? reporter : AceReporter::use_default())
        ->ev_wprintf("Skip-word list refused: %d malformed lines\n", counting.failed);
    return ACE_ERROR("build: counting.failed == 0", -1, -1);
  }
  words_ = std::move(words);
  num_words_ = counting.lines;
  return 0;
}

bool DastLastnameSkipwords::contains(const char* text, int length) const {
  // Before the first successful build nothing is contained. The upper limit also keeps the copy
  // below inside word, whose extra byte holds the terminator; text is a slice of a name, and
  // get_internal_id is given no length.
  if (!words_ || length <= 0 || length > DastLastnameAliasGenerator::kMaxSkipword) return false;
  char word[DastLastnameAliasGenerator::kMaxSkipword + 1];
  std::memcpy(word, text, length);
  word[length] = 0;
  return words_->get_internal_id(word) > 0;
}

// ---------------------------------------------------------------------------------------------
// Last names: the generator

void DastLastnameAliasGenerator::declare_options(AceOptionsParser* parser) {
  parser->add_int_option("alias_penalty", 5, "The alias penalty");
  parser->add_string_option("skipwords_file", "", "File containing skipword definitions", nullptr);
}

std::unique_ptr<DastAliasGenerator> DastLastnameAliasGenerator::create_lastname_generator() {
  return std::make_unique<DastLastnameAliasGenerator>();
}

std::unique_ptr<DastAliasGenerator> DastLastnameAliasGenerator::clone() const {
  auto copy = std::make_unique<DastLastnameAliasGenerator>();
  copy->alias_penalty = alias_penalty;
  copy->skipwords_file_ = skipwords_file_;
  // The list is shared, so a clone neither reads the file again nor depends on this generator
  // staying alive.
  copy->skipwords_ = skipwords_;
  return copy;
}

int DastLastnameAliasGenerator::configure(const char* options, AceReporter* reporter) {
  AceOptionsParser parser;
  declare_options(&parser);
  if (dast_parse_generator_options(&parser, options, reporter, "LASTNAME") < 0)
    return ACE_ERROR("parse_options(LASTNAME)", -1, -1);
  const int32_t penalty = parser.get_int_value("alias_penalty");
  const char* value = parser.get_string_value("skipwords_file");
  const std::string file = value ? value : "";

  AceReporter* rep = reporter ? reporter : AceReporter::use_default();
  // A fresh list is made instead of rebuilding the current one, because clones may hold the same
  // object; they keep their words when this generator is configured again.
  auto words = std::make_shared<DastLastnameSkipwords>();
  AceReporter::of(reporter)->psect(1, "Reading skipwords");
  int built;
  if (file.empty()) {
    SkipwordsReader builtin;
    built = words->build(&builtin, reporter);
  } else {
    // An AceException from opening or reading the file becomes built = -1, so it joins the
    // ordinary error path and pstop below still closes the section.
    try {
      AceInput input(file.c_str(), 1 << 16, 1);
      TeraStandardReader lines(&input, 16);
      built = words->build(&lines, reporter);
    } catch (const AceException&) {
      rep->ev_wprintf("Cannot read skip-word file '%s'\n", file.c_str());
      built = -1;
    }
  }
  AceReporter::of(reporter)->pstop("Reading skipwords");
  if (built < 0) return ACE_ERROR("read_skipwords", -1, -1);
  // Stored last and together: after an error return the old penalty, file name and list still
  // belong to each other.
  alias_penalty = penalty;
  skipwords_file_ = file;
  skipwords_ = std::move(words);
  return 0;
}

int DastLastnameAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                                 AceReporter*) {
  if (!result) return ACE_ERROR("generate_aliases: result", -1, -1);
  if (!text || !*text) return 0;
  LastnameParser parser(this, result, text);
  return parser.parse();
}

namespace {
// A dot separates as well, so with the built-in words "Dr.Berg" is read as the skip word "Dr" and
// the word "Berg".
bool is_name_separator(char c) {
  return c == ' ' || c == '-' || c == '.';
}
}  // namespace

DastLastnameAliasGenerator::LastnameParser::LastnameParser(DastLastnameAliasGenerator* generator,
                                                           DastAliasResult* result,
                                                           const char* text)
    : generator_(generator), result_(result), text_(text) {
  while (*text_ == '-' || *text_ == ' ') ++text_;
  length_ = static_cast<int>(std::strlen(text_));
  // Trailing separators would otherwise end a phrase alias.
  while (length_ > 0 && is_name_separator(text_[length_ - 1])) --length_;
}

void DastLastnameAliasGenerator::LastnameParser::add(int start, int end) {
  if (end <= start) return;
  result_->add_alias(generator_->strings.copy(text_ + start, end - start),
                     generator_->alias_penalty);
  ++added_;
}

// Closes the word ending at pos and returns the start of the next one. A skip word is not added
// but ends the phrase before it. In "Maria Schmidt von der Berg" the first two words are added
// singly; at "von" phrase_start_ is 0 and previous_start_ is 6, so bytes 0 to 13, "Maria Schmidt",
// follow. The phrase then restarts at 18 behind "von" and at 22 behind "der".
int DastLastnameAliasGenerator::LastnameParser::add_alias(int pos) {
  const int length = pos - word_start_;
  const bool skip = length > 0 && generator_->is_skipword(text_ + word_start_, length);
  if (length > 0 && !skip) add(word_start_, pos);
  int next = pos;
  while (next < length_ && is_name_separator(text_[next])) ++next;
  if (skip) {
    // Two or more words ending before the skip word.
    if (phrase_start_ < previous_start_ &&
        !generator_->is_skipword(text_ + phrase_start_, previous_end_ - phrase_start_))
      add(phrase_start_, previous_end_);
    phrase_start_ = next;
  }
  // Updated after the phrase test, which needs the word before the current one. Keeping that
  // word's end leaves the separators in front of a skip word out of the phrase.
  previous_start_ = word_start_;
  previous_end_ = pos;
  word_start_ = next;
  return next;
}

void DastLastnameAliasGenerator::LastnameParser::terminate_alias() {
  // A single word is the name itself.
  if (word_start_ == 0) return;
  // A skip word at the end closes the phrase like one in the middle: "Berg Meier von" gives "Berg
  // Meier" here, in addition to its two words.
  if (generator_->is_skipword(text_ + word_start_, length_ - word_start_)) {
    if (phrase_start_ < previous_start_ &&
        !generator_->is_skipword(text_ + phrase_start_, previous_end_ - phrase_start_))
      add(phrase_start_, previous_end_);
    return;
  }
  add(word_start_, length_);
  // A phrase from 0 would be the entire name. For "von Berg Meier" phrase_start_ is 4 and
  // word_start_ 9, so "Berg Meier" is added; for "von Berg" both are 4 and the single word was
  // added just above.
  if (phrase_start_ > 0 && phrase_start_ < word_start_ &&
      !generator_->is_skipword(text_ + phrase_start_, length_ - phrase_start_))
    add(phrase_start_, length_);
}

int DastLastnameAliasGenerator::LastnameParser::parse() {
  int pos = 0;
  while (pos < length_) {
    if (is_name_separator(text_[pos])) {
      pos = add_alias(pos);
      continue;
    }
    pos += char_size_at(text_, pos);
  }
  // The loop closes words that a separator follows. The last word has none, because trailing
  // separators were cut off, so it is closed here.
  if (length_ > 0) terminate_alias();
  return added_;
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

// Runs as a static initializer. LASTNAME is registered even when FIRSTNAME failed, and the value
// keeps the first error.
const int registered = [] {
  const int first = DastAliasGenerator::register_native(
      DastAliasGenerator::FIRSTNAME, &DastFirstnameAliasGenerator::create_firstname_generator,
      dast_generator_defaults<DastFirstnameAliasGenerator>());
  const int last = DastAliasGenerator::register_native(
      DastAliasGenerator::LASTNAME, &DastLastnameAliasGenerator::create_lastname_generator,
      dast_generator_defaults<DastLastnameAliasGenerator>());
  return first < 0 ? first : last;
}();

}  // namespace
