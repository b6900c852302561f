/*
 * Indexes the dates of a text field and answers exact, approximate, range and text queries on
 * them. make() turns each value into a date code through read_value() and keeps the distinct codes
 * ascending in valueArray; entry i of infoHandle lists the records of code i, so the two stay
 * parallel. scan() picks a search by call and options, the searches look codes up by bisection,
 * and an enabled extension adds its own candidates to the same result. eval_query() builds the
 * matching query objects that score single records, and detect() finds dates inside longer text
 * and scans each one. Options come before make(); save() and read_block() handle the block's parts
 * in one shared order.
 */
#include "kernel/dime/date/dime_date_method.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/date/dime_date_query.h"
#include "kernel/dime/date/dime_date_wildcard.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_regex.h"

namespace {

// The same class serves both roles; two functions are needed because each returns a pointer to a
// different base class.
DastBaseMethod* create_method() {
  return new DimeDateMethod();
}
DastDetectorInterface* create_detector() {
  return new DimeDateMethod();
}

DimeMethodRegistration registration(DimeDateMethod::kMagic, DimeDateMethod::kName, &create_method,
                                    &create_detector, &DimeDateMethod::get_parser,
                                    &DimeDateRecallOptions::get_parser);

// The pointer lives inside a function so that it is ready whenever another unit's static
// initialiser calls set_factory(), in whatever order the units are initialised.
DimeDateMethodExt::Factory& ext_factory() {
  static DimeDateMethodExt::Factory factory = nullptr;
  return factory;
}

using Levels = DetectModeResource<DimeDateRecallOptions>;

// A code may carry one of these two flags, for a date known to the month or to the year;
// read_block() refuses a code with both.
constexpr int32_t kFlagBits = DimeDateValues::kMonthPrecision | DimeDateValues::kYearPrecision;
// The patterns' letters beyond ASCII are letters only by Unicode properties.
constexpr int kPatternOptions = TeraRegex::kUtf8 | TeraRegex::kUcp;

// The month names of the detector's third and fourth expressions: every built-in spelling and
// every name of the month finder's list, longest first, each once in any case.
std::string month_alternation() {
  // Two capital spellings are given by hand: toupper() below works on single bytes, and in the
  // default C locale it leaves the two bytes of a UTF-8 umlaut as they are.
  std::vector<std::string> names = {"MAERZ", "M\xC3\x84RZ"};
  for (int m = 1; m <= 12; ++m) {
    for (const char* const* table :
         {DimeDateValues::short_month, DimeDateValues::long_month, DimeDateValues::short_month_de,
          DimeDateValues::long_month_de}) {
      std::string n = table[m];
      // The cast to unsigned char is required, since toupper() has no defined result for the
      // negative values a plain char can hold.
      for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      names.push_back(n);
    }
  }
  const std::string list = DimeDateValues::kMonthList;
  // Of each list line the part between the tab and the line end is the name. A last line without
  // either of them ends the loop.
  for (size_t at = 0; at < list.size();) {
    const size_t tab = list.find('\t', at);
    const size_t end = list.find('\n', at);
    if (tab == std::string::npos || end == std::string::npos) break;
    names.push_back(list.substr(tab + 1, end - tab - 1));
    at = end + 1;
  }
  // An alternation tries its names from left to right, so a long name has to stand before a
  // shorter one that begins it. Ordering names of equal length by their bytes brings duplicates
  // together, which unique() needs to drop them.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string joined;
  for (const std::string& n : names) {
    if (!joined.empty()) joined += '|';
    joined += n;
  }
  return joined;
}

// Plain search and replace, not printf formatting, so other signs of the pattern keep their
// meaning. Just the first placeholder is filled.
std::string with_months(const char* pattern, const std::string& months) {
  std::string out = pattern;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, months);
  return out;
}

// A member back to the state of a new one: the cleaning of the month finder and the map keeps
// settings that a saved block would show.
template <class T>
void renew(T& member) {
  // The member is rebuilt at the same address, so pointers to it stay usable, such as the one to
  // prepareMap given to the phrase transformation. The default constructor must not throw, or the
  // owner would later destroy the member a second time.
  std::destroy_at(&member);
  std::construct_at(&member);
}

// Bounds widened by a tolerance can leave the int range: 100 + 2147483647 is 2147483747, which a
// bare cast would turn negative, emptying the window.
int64_t clamp_int(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

// y of the quality formula; `zero` is set for a scale below 0.001 (then only d = 0 scores).
float formula_y(int64_t d, int model, float scale) {
  float x = scale * static_cast<float>(d);
  // With scale 1 and d = 8 the logarithmic model gives log2(16) + 0.5 = 4.5, the squared one 64.5
  // and the linear one 8. The test on x keeps d = 0 away from log2(0), which is minus infinity.
  if (model == DimeDateRecallOptions::LOG && x > 0.0009f) x = std::log2(2 * x) + 0.5f;
  return model == DimeDateRecallOptions::SQUARED ? x * x + 0.5f : x;
}

// Whether a map has its record -> entry map: every entry lists a record, so the first record of
// entry 0 finds its entry through it exactly when there is one.
bool reverse_of(const AceIdMap* map) {
  if (!map) return false;
  const AceIdMap::Ids ids = map->get(0);
  return ids.count > 0 && map->get_index(ids.ids[0]) == 0;
}

// A new result with the limits of `a` holding the candidates of `a` and `b`, each distinct one
// once at the better of its qualities; null when they cannot be merged.
std::unique_ptr<TeraResult> merged(std::unique_ptr<TeraResult> a, TeraResult* b) {
  // The first result is consumed and freed on return, while `b` stays with the caller. Both have
  // to live until the merge is over, since `parts` holds bare pointers.
  auto out = std::make_unique<TeraResult>(a->query_string, *a);
  TeraResult* parts[] = {a.get(), b};
  if (out->merge_by_string(2, parts) < 0) return nullptr;
  return out;
}

// Whether a number of the text carries a minus sign (see `read_value`).
bool signed_number(const char* text) {
  if (!text) return false;
  // Bytes from 0x80 on belong to words (month names beyond ASCII), as letters do.
  auto in_word = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
  };
  // A minus counts as a sign when a digit follows and no word character precedes: "-5" and "12 -3"
  // are signed, while the separators of "2001-02-03" are not, because each follows a digit.
  for (const char* p = text; *p; ++p)
    if (*p == '-' && p[1] >= '0' && p[1] <= '9' &&
        (p == text || !in_word(static_cast<unsigned char>(p[-1]))))
      return true;
  return false;
}

int quality_of(float y) {
  // Written as a negation so that NaN ends here as well; it also keeps the cast within the int
  // range. A y of 4.5 is cut to 4 and gives 251. The logarithm can be negative for small
  // distances, about -8.5 for x = 0.001, hence the upper bound of 255.
  if (!(y < 256.0f)) return 0;
  const int q = 255 - static_cast<int>(y);
  return q < 0 ? 0 : q > 255 ? 255 : q;
}

}  // namespace

// Calling this makes the linker keep the object file and so the static registration above.
int DimeDateMethod_init() {
  return 1;
}

// The last factory set wins. While none is set, instant_extend() fails.
void DimeDateMethodExt::set_factory(Factory factory) {
  ext_factory() = factory;
}
DimeDateMethodExt::Factory DimeDateMethodExt::factory() {
  return ext_factory();
}

// --- Construction and options -------------------------------------------------------------------

DimeDateMethod::DimeDateMethod() {
  // Set here as well as in init(), because a method filled through read() does not pass through
  // init().
  patternDetector.set_compile_options(kPatternOptions);
}

// The extension is held by a bare pointer, and clean() is what deletes it.
DimeDateMethod::~DimeDateMethod() {
  clean();
}

// One parser is made on first use and kept for the life of the process; callers must not delete
// it. The option names have to match those that parse_options() asks for.
AceOptionsParser* DimeDateMethod::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("no_string_recall", "Do not build the structures for string recall.");
    made->add_string_option("mode", "SIMPLE",
                            "Default display mode for the dates.(See documentation)", nullptr);
    made->add_string_option("dates_file", "", "", nullptr);
    return made;
  }();
  return parser.get();
}

const std::string* DimeDateMethod::patterns() {
  static const std::string* made = [] {
    const std::string months = month_alternation();
    // The digit pairs accept a year of two or four digits but not of three, and the looks behind
    // and ahead stop a match inside a longer number. The second pattern also takes a bare year
    // such as "2001", unless a date separator follows it. The third takes "3rd March 2001" and "3.
    // March 2001", the fourth "March 3rd, 2001".
    static std::string p[kNumPatterns] = {
        "(?<![0-9])((?:[0-9]{2}){1,2}-[0-9]{1,2}-[0-9]{1,2})(?![0-9])",
        "(?<![0-9])([0-9]{1,2}[/.][0-9]{1,2}[/.](?:[0-9]{2}){1,2}|(?:(?:[0-9]{2}){1,2}(?![-/.])))"
        "(?![0-9])",
        with_months("(?<![0-9])([0-9]{1,2}[^\\W\\d_]*[,.]? (?i:%s) (?:[0-9]{2}){1,2})(?![0-9])",
                    months),
        with_months("(?<![0-9])((?i:%s) [0-9]{1,2}[^\\W\\d_]*[,.]? (?:[0-9]{2}){1,2})(?![0-9])",
                    months),
    };
    return p;
  }();
  return made;
}

int DimeDateMethod::parse_options(const char* text, const TeraMap* map) {
  // Parsed values are gathered in locals and reach the members after the whole text was accepted,
  // so a bad option leaves the display mode and flags unchanged.
  int mode = SIMPLE;
  bool no_strings = false;
  std::string dates_file;
  if (dime_parse_options(get_parser(), text, AceReporter::use_default(),
                         "parser->parse(config_string, rep)", [&](AceOptionsParser* p) {
                           // An unknown mode name comes back negative, and the callback's -1 then
                           // fails the whole parse.
                           mode = parse_date_format(p->get_string_value("mode"), nullptr);
                           if (mode < 0) return -1;
                           no_strings = p->get_bool_value("no_string_recall") != 0;
                           if (const char* f = dime_given_name(p->get_string_value("dates_file")))
                             dates_file = f;
                           return 0;
                         }) < 0)
    return -1;
  dateFormat = mode;
  if (no_strings) optionFlags |= kNoStringRecall;
  // Without a field map the phrases are compared through the query map, which `init` compiles.
  if (!dates_file.empty() && !map && compile_prepare_map() < 0)
    return ACE_ERROR("compile_prepare_map()", -1, -1);
  // Without a phrase file an earlier transformation is dropped, and relative phrases are no longer
  // recognised.
  dateTrafo = dates_file.empty() ? nullptr
                                 : std::make_unique<DimeDateTransformation>(map ? map : &prepareMap,
                                                                            dates_file.c_str());
  return 0;
}

int DimeDateMethod::init() {
  if (compile_prepare_map() < 0) return ACE_ERROR("compile_prepare_map()", -1, -1);
  const std::string* p = patterns();
  // The pointers go into strings that patterns() keeps for the life of the process, so they do not
  // dangle after this call.
  const char* texts[kNumPatterns];
  int penalties[kNumPatterns];
  for (int i = 0; i < kNumPatterns; ++i) {
    texts[i] = p[i].c_str();
    penalties[i] = 0;
  }
  patternDetector.set_compile_options(kPatternOptions);
  if (patternDetector.init(kNumPatterns, texts, penalties, nullptr) < 0)
    return ACE_ERROR("patternDetector.init(4, patterns, penalties, 0)", -1, -1);
  // Set last, so that after a failure make() tries init() again.
  configured = true;
  return 0;
}

int DimeDateMethod::configure_build_options(const char* options, const TeraMap* map) {
  if (parse_options(options, map) < 0)
    return ACE_ERROR("parse_options(config_string, map)", -1, -1);
  if (init() < 0) return ACE_ERROR("init()", -1, -1);
  return 0;
}

int DimeDateMethod::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(config_string)", -1, -1);
  return 0;
}

// Just the recall options are taken over. Build options such as the display mode belong to the
// index as it was built and would not fit it if changed alone.
int DimeDateMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeDateMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeDateMethod*> (method)", -1, -1);
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  return 0;
}

// A detect level with options of its own uses those; any other call, or a level without them, uses
// the method's. The copy gives a search one fixed set of values for its whole run.
DimeDateRecallOptions DimeDateMethod::options_for(DastOptions::Call call) const {
  DimeDateRecallOptions opts;
  const int level = Levels::level_of(call);
  if (level >= 0 && Levels::get_if_set(level, &opts)) return opts;
  return recallOpts;
}

// --- Qualities ----------------------------------------------------------------------------------

int DimeDateMethod::approx_quality(int64_t d, int model, float scale) {
  // Scores one record's distance without a minimum quality. With scale 1 and the linear model, d =
  // 10 gives 245. A scale below 0.001 would make far dates look near, so then just an equal date
  // scores.
  if (scale < 0.001f) return d == 0 ? 255 : 0;
  if (d >= kMaxEvalDistance || d > 255) return 0;
  const float y = formula_y(d, model, scale);
  if (y > 255) return 0;
  return quality_of(y);
}

// Answers -1 for a distance past the candidate limit and 0 for a quality below min_value; the
// searches drop both. With min_value 200, scale 1 and the linear model, d = 55 still gives 200,
// while d = 56 gives 0.
int DimeDateMethod::candidate_quality(int64_t d, int model, float scale, int min_value) {
  if (d > kMaxCandidateDistance) return -1;
  if (scale < 0.001f) return d == 0 ? 255 : 0;
  const float y = formula_y(d, model, scale);
  if (y > static_cast<float>(255 - min_value)) return 0;
  return quality_of(y);
}

// The formula of candidate_quality() without its limit on the distance; `threshold` plays the part
// of min_value.
int DimeDateMethod::get_distance_val(int64_t d, int threshold, int model, float scale) {
  if (scale < 0.001f) return d == 0 ? 255 : 0;
  const float y = formula_y(d, model, scale);
  if (y > static_cast<float>(255 - threshold)) return 0;
  return quality_of(y);
}

// Solves the quality formula for the distance at which min_value is reached. Linear with min_value
// 200 and scale 0.5 gives 55 / 0.5 = 110, returned as 111. The added 1 covers the cut to an
// integer, so the window may be a little too wide but loses no entry; the quality test decides on
// its edges.
int64_t DimeDateMethod::get_tolerance(const DimeDateRecallOptions& opts) {
  const double p = 255.0 - opts.primaryOptions.min_value;
  if (p < 0) return 0;
  const double s = opts.scale_factor;
  double t;
  // The half that formula_y() adds is left out in the squared and logarithmic cases, which just
  // widens the window.
  switch (opts.dist) {
    case DimeDateRecallOptions::SQUARED:
      t = std::sqrt(p / (s * s));
      break;
    case DimeDateRecallOptions::LOG:
      t = std::exp2(p) / (2 * s);
      break;
    default:
      t = p / s;
      break;
  }
  // Not a number (a scale of 0) or beyond the int range: every stored code.
  if (!(t <= 2147483646.0)) return INT32_MAX;
  return static_cast<int64_t>(t) + 1;
}

int DimeDateMethod::compare_dates(int date, int other, int direction,
                                  const DimeDateRecallOptions& opts) {
  // A direction of -1 gives every earlier date the full 255, and +1 every later one; the other
  // side is scored by distance. With direction 0 both sides are. The difference is taken in 64
  // bits because two int codes could overflow.
  if ((direction < 0 && other < date) || (direction > 0 && other > date)) return 255;
  const int64_t d = static_cast<int64_t>(other) - date;
  return approx_quality(d < 0 ? -d : d, opts.dist, opts.scale_factor);
}

int DimeDateMethod::apply_penalty(TeraResult* result, int penalty) {
  if (!result) return -1;
  // Groups keep their order, so lowering every quality by one amount keeps the list sorted;
  // groups that meet at 0 stay separate entries of quality 0.
  for (TeraCandGroup& g : result->writable_groups())
    g.qual = static_cast<uint8_t>(g.qual > penalty ? g.qual - penalty : 0);
  return 0;
}

namespace {

// Each line's date code (`code_of`, above 0 for a date) with its record into *coded. Values
// the mode (`mode`) does not read find nothing; the build names the first few, so that a
// column written in another form does not give a field that silently finds nothing. 0; -1
// after an error line.
template <class CodeOf>
int read_date_codes(TeraReader* reader, AceReporter* rep, CodeOf code_of, const char* mode,
                    std::vector<std::pair<int32_t, uint32_t>>* coded) {
  const char* text;
  uint32_t info;
  long long position;
  int rc;
  long long values = 0, unread = 0;
  std::string first_unread;
  // A positive answer is a line, 0 the end and a negative one an error, which is why rc is tested
  // again after the loop.
  while ((rc = reader->get_line(&text, &info, &position)) > 0) {
    // Empty values are no mistakes of format, so they count neither as values nor as unread.
    if (text && *text) {
      const int code = code_of(text);
      ++values;
      if (code > 0) {
        // The code stands first in the pair, so plain sorting in date_lists() groups by date and
        // then by record.
        coded->emplace_back(code, info);
      } else if (++unread <= DimeDateMethod::kUnreadShown) {
        // The text is cut at 40 bytes; with the separator, quotes and a ten-digit record number
        // the piece stays below the 96 bytes of the buffer.
        char shown[96];
        std::snprintf(shown, sizeof shown, "%s\"%.40s\" (record %u)",
                      first_unread.empty() ? "" : ", ", text, info);
        first_unread += shown;
      }
    }
    // Progress is reported for empty lines too, and a negative answer ends the build.
    if (rep->ppset(position, "Building date index") < 0)
      return ACE_ERROR("rep->ppset(position)", -1, -1);
  }
  if (rc < 0) return ACE_ERROR("reader->get_line(&text, &info, &position)", -1, -1);
  if (unread > 0) {
    rep->ev_wprintf(
        "[Date] %lld of %lld values are no date in mode %s and find nothing; "
        "first: %s\n",
        unread, values, mode ? mode : "?", first_unread.c_str());
  }
  return 0;
}

// The distinct codes ascending and per code its records ascending, in lists from `pool`; a
// record twice with one date counts once. Sorts *coded. 0; -1 after an error line.
int date_lists(std::vector<std::pair<int32_t, uint32_t>>* coded, AceBulk* pool,
               std::vector<int32_t>* codes, std::vector<AceBulk::List*>* lists) {
  // The pairs (500,7), (500,7), (500,9), (620,7) give the codes 500 and 620 with the lists 7, 9
  // and 7. Sorting puts a repeated pair next to its twin, so one look back is enough to find it.
  std::sort(coded->begin(), coded->end());
  for (size_t i = 0; i < coded->size(); ++i) {
    const auto& [code, record] = (*coded)[i];
    if (codes->empty() || codes->back() != code) {
      codes->push_back(code);
      // A list starts as null, and inc() receives the address of the pointer so that it can set it
      // when the first record arrives.
      lists->push_back(nullptr);
    } else if ((*coded)[i - 1].second == record) {
      continue;  // the same record twice with one date
    }
    if (!pool->inc(&lists->back(), record)) return ACE_ERROR("bulk.inc(list, info)", -1, -1);
  }
  return 0;
}

}  // namespace

// --- Building -----------------------------------------------------------------------------------

int DimeDateMethod::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  // Starts from an empty index, which also drops the extension of an earlier build: its entry
  // numbers began after the old entry count.
  clean();
  // A method made by name and built without build options gets the default ones: the query map
  // and the detector are needed by every recall.
  if (!configured && init() < 0) return ACE_ERROR("init()", -1, -1);
  rep = AceReporter::of(rep);
  TimerScope section("DATE_BUILD");
  rep->psect(10, "Building month index");
  // The month finder comes first because read_value() uses it on each value in the next step.
  if (make_month_finder(rep) < 0) return ACE_ERROR("make_month_finder(rep)", -1, -1);
  rep->pstop("Building month index");

  rep->psect(50, "Building date index");
  std::vector<std::pair<int32_t, uint32_t>> coded;
  auto code_of = [&](const char* text) {
    int day = 0, month = -1, year = 0;
    return read_value(text, &day, &month, &year, rep);
  };
  // From here on a failure calls clean(), so a half-built index is not left behind.
  if (read_date_codes(reader, rep, code_of, get_date_format_name(dateFormat), &coded) < 0) {
    clean();
    return -1;
  }
  std::vector<int32_t> codes;
  std::vector<AceBulk::List*> lists;
  // Every id fits the first chunk: one chunk for a large field, the smallest for a small one.
  AceBulk pool(static_cast<int64_t>(coded.size()) + 16);
  if (date_lists(&coded, &pool, &codes, &lists) < 0) {
    clean();
    return -1;
  }
  const int n = static_cast<int>(codes.size());
  std::unique_ptr<AceIdMap> hits;
  // A field without any date keeps a null map and an entry count of 0. The lookups test for this,
  // and text recall can still work.
  if (n > 0) {
    hits = std::make_unique<AceIdMap>();
    if (hits->build(n, lists.data(), nullptr) < 0) {
      clean();
      return ACE_ERROR("handle->make(numInserts, bulkLists, 0, repObj)", -1, -1);
    }
    // The record-to-entry map is built on request alone; without it get_date() answers -2.
    if ((type & kKeepStrings) && hits->build_reverse() < 0) {
      clean();
      return ACE_ERROR("infoHandle->build_reverse()", -1, -1);
    }
  }
  // Codes, count and map are stored together once the map has been built, so entry numbers mean
  // the same in all three.
  valueArray.assign(codes.data(), n);
  numEntry = n;
  infoHandle = std::move(hits);
  hasReverse = reverse_of(infoHandle.get());
  rep->pstop("Building date index");

  if (!(optionFlags & kNoStringRecall)) {
    rep->psect(80, "Building string automaton");
    // Reading the dates has used up the reader, so it must be rewound before the automaton reads
    // the texts. Values that gave no date are in this second pass too.
    if (reader->rewind() < 0) {
      clean();
      return ACE_ERROR("reader->rewind()", -1, -1);
    }
    const int paths =
        datesAuto.make(reader, &prepareMap, 99, (type & kKeepStrings) ? TeraAuto::REVERSE : 0, rep,
                       nullptr, nullptr);
    if (paths < 0) {
      clean();
      return ACE_ERROR("datesAuto.make(reader, &prepareMap, 99, flags, rep, 0, 0)", -1, -1);
    }
    rep->pstop("Building string automaton");
  }

  if (dateTrafo) {
    rep->psect(90, "Building string scanner");
    if (dateTrafo->make(rep) < 0) {
      clean();
      return ACE_ERROR("dateTrafo->make(rep)", -1, -1);
    }
    rep->pstop("Building string scanner");
  }

  rep->psect(95, "Building detector");
  // Its patterns were compiled in init(), so the detector needs `configured` to be true by now, as
  // the test near the top of make() ensures.
  if (patternDetector.make(reader, type, rep, name) < 0) {
    clean();
    return ACE_ERROR("patternDetector.make(reader, flags, rep, data)", -1, -1);
  }
  rep->pstop("Building detector");
  // The number of distinct dates, not of records: three records sharing two dates give 2.
  return numEntry;
}

// Removes what a build or an extension made but keeps the options, the query map and the phrase
// transformation, which make() needs after calling this. An error of the automaton is remembered
// rather than returned at once, so the extension is still deleted.
int DimeDateMethod::clean() {
  valueArray.reset();
  numEntry = 0;
  infoHandle.reset();
  hasReverse = false;
  renew(monthFinder);
  int rc = 0;
  if (datesAuto.clean() < 0) rc = ACE_ERROR("datesAuto.clean()", -1, -1);
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  return rc;
}

// Goes further than clean(): options, maps and detector return to the state of a new method. With
// `configured` false, a later make() compiles the defaults again.
void DimeDateMethod::reset() {
  clean();
  recallOpts = DimeDateRecallOptions();
  optionFlags = 0;
  dateFormat = SIMPLE;
  renew(prepareMap);
  renew(datesAuto);
  dateTrafo.reset();
  patternDetector.clean();
  patternDetector.set_compile_options(kPatternOptions);
  configured = false;
}

// --- File block ---------------------------------------------------------------------------------

int DimeDateMethod::save(AceFile* file) const {
  file->mem_open("Date Method");
  // Each part written from here on is read back at the same place by read_block(), so a change of
  // order or width has to be made in both.
  if (file->put_magic(kBlock) < 0) return ACE_ERROR("file->put_magic(\"DATE1\")", -1, -1);
  file->put_int(optionFlags);
  file->put_int(dateFormat);
  if (prepareMap.save(file) < 0) return ACE_ERROR("prepareMap.save(file)", -1, -1);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  // The count precedes the month finder, while the map and the codes follow it and are left out
  // when the count is 0.
  file->put_int(numEntry);
  file->mem_point("Month Finder");
  if (monthFinder.save(file) < 0) return ACE_ERROR("monthFinder.save(file)", -1, -1);
  if (numEntry > 0) {
    file->mem_point("Info Handle");
    if (dime_save_hits(file, infoHandle.get()) < 0)
      return ACE_ERROR("infoHandle->save(file)", -1, -1);
    // The product is widened to 64 bits before it is multiplied, so a large count does not
    // overflow.
    if (file->write(static_cast<int64_t>(numEntry) * 4, valueArray.get(), 8) < 0)
      return ACE_ERROR("file->put_arr(numEntry,valueArray)", -1, -1);
  }
  const int rc = static_cast<int>(datesAuto.save(file));
  if (rc < 0) return ACE_ERROR("rc = int(datesAuto.save(file))", rc, -1);
  if (patternDetector.save(file) < 0) return ACE_ERROR("patternDetector.save(file)", -1, -1);
  // Tells the reader whether a transformation follows.
  file->put_int(dateTrafo ? 1 : 0);
  if (dateTrafo && dateTrafo->save(file) < 0) return ACE_ERROR("dateTrafo->save(file)", -1, -1);
  file->mem_close();
  return rc;
}

int DimeDateMethod::read(AceFile* file) {
  // The loading and the undoing are handed over apart: read_block() may return from any of its
  // checks with members already changed, and reset() is the way back from that.
  return dime_read_or_reset(
      "DATE1 block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

int DimeDateMethod::read_block(AceFile* file) {
  if (file->get_magic(kBlock) != 0)
    return ACE_ERROR("version = file->get_magic(\"DATE1\")", -1, -1);
  const int32_t flags = file->get_int();
  const int32_t mode = file->get_int();
  // Values are tested before they are stored: an unknown flag or a display mode out of range
  // refuses the block.
  if (flags & ~kNoStringRecall) return ACE_ERROR("option flags within no string recall", flags, -1);
  if (mode < 0 || mode >= kNumModes) return ACE_ERROR("display mode within 0..15", mode, -1);
  optionFlags = flags;
  dateFormat = mode;
  if (prepareMap.read(file) < 0) return ACE_ERROR("prepareMap.read(file)", -1, -1);
  if (recallOpts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  const int32_t count = file->get_int();
  if (count < 0) return ACE_ERROR("numEntry >= 0", count, -1);
  if (monthFinder.read(file) < 0) return ACE_ERROR("monthFinder.read(file)", -1, -1);
  if (count > 0) {
    // Map and codes are read into locals and moved into the members after every entry has passed,
    // so the members do not hold a map and codes that disagree.
    auto hits = std::make_unique<AceIdMap>();
    if (hits->read(file) < 0) return ACE_ERROR("infoHandle->read(file)", -1, -1);
    if (static_cast<int64_t>(hits->numKeys) != count)
      return ACE_ERROR("numEntry == infoHandle keys", count, -1);
    AceOwnedArray<int32_t> codes;
    if (codes.read(file, count) < 0) return ACE_ERROR("valueArray within the file", count, -1);
    constexpr int32_t kLastDay = DimeDateValues::kMaxYear * 366 + 365;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t v = codes[i];
      const int32_t day = v & kDayNumberMask;
      const bool both = (v & kFlagBits) == kFlagBits;
      // A code may hold just a day number and one precision flag, with the day between 1 and
      // kLastDay. Codes must rise strictly, since the bisections in exact_query_internal() and
      // window() give wrong entries on an unsorted array.
      if ((v & ~(kDayNumberMask | kFlagBits)) || both || day == 0 || day > kLastDay ||
          (i > 0 && !(codes[i - 1] < v)))
        return ACE_ERROR("valueArray ascending date codes", i, -1);
      // add_entry() and reverse_of() count on each entry having at least one record.
      if (hits->get(static_cast<uint32_t>(i)).count < 1)
        return ACE_ERROR("every entry lists a record", i, -1);
    }
    infoHandle = std::move(hits);
    valueArray = std::move(codes);
    numEntry = count;
    hasReverse = reverse_of(infoHandle.get());
  }
  const int rc = static_cast<int>(datesAuto.read(file));
  if (rc < 0) return ACE_ERROR("rc = int(datesAuto.read(file))", rc, -1);
  if (patternDetector.read(file) < 0) return ACE_ERROR("patternDetector.read(file)", -1, -1);
  const int32_t has_trafo = file->get_int();
  if (has_trafo != 0 && has_trafo != 1)
    return ACE_ERROR("has relative dates 0 or 1", has_trafo, -1);
  if (has_trafo == 1) {
    // Made with no map and no file name, because its content comes from the block.
    auto trafo = std::make_unique<DimeDateTransformation>(nullptr, "");
    if (trafo->read(file) < 0) return ACE_ERROR("dateTrafo->read(file)", -1, -1);
    dateTrafo = std::move(trafo);
  }
  return rc;
}

// --- Reading ------------------------------------------------------------------------------------

int DimeDateMethod::read_value(const char* text, int* day, int* month, int* year,
                               AceReporter* rep) const {
  // A signed number is no date: the parts become -1 and the code 0, so the build counts such a
  // value as unread.
  if (signed_number(text)) {
    *day = *month = *year = -1;
    return 0;
  }
  return read_time(text, dateFormat, &monthFinder, day, month, year, rep);
}

int DimeDateMethod::query_times(const char* text, int dates[2], AceReporter* rep) const {
  // The same refusal for queries. A leading minus that means an upper bound has been cut off by
  // scan() or eval_query() before the text gets here. Callers take an answer above 0 as a date
  // found and then use dates[0].
  if (text && *text && signed_number(text)) {
    dates[0] = dates[1] = 0;
    return 0;
  }
  return approx_times(text, dates, rep);
}

// --- Recall -------------------------------------------------------------------------------------

TeraScanGraphHandle DimeDateMethod::lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) {
  // Both ways are passed as callbacks, so just the one that the call needs is run. The handle
  // takes over the graph.
  return TeraScanGraphHandle::adopt(dime_lookup(
      query, call, [&] { return detect(DastOptions::EMPTY, query, rep); },
      [&] { return scan(call, query, rep); }));
}

TeraResult* DimeDateMethod::empty_result(DastOptions::Call call, const char* query,
                                         AceReporter* rep) const {
  auto* result = new TeraResult(query ? query : "", 255, 1, 0, nullptr);
  // Even without candidates the result carries a query object, so records can still be scored
  // against it.
  result->add_query(eval_query(call, query, rep), 1);
  return result;
}

namespace {

// A query longer than any date: refused at once with a warning.
bool refused_length(const char* query, AceReporter* rep) {
  const size_t length = query ? std::strlen(query) : 0;
  // A query of exactly kMaxQueryChars is still accepted. scan() and eval_query() both ask here,
  // because eval() can be called without a scan.
  if (length <= static_cast<size_t>(DimeDateMethod::kMaxQueryChars)) return false;
  // Said also without a reporter of the caller's: the query is not searched at all.
  AceReporter::of(rep ? rep : AceReporter::use_default())
      ->ev_wprintf("Date query of %zu characters refused: at most %d\n", length,
                   DimeDateMethod::kMaxQueryChars);
  return true;
}

}  // namespace

TeraResult* DimeDateMethod::scan(DastOptions::Call call, const char* query,
                                 AceReporter* rep) const {
  TimerScope section("DATE_SCAN");
  if (!query || !*query) return empty_result(DastOptions::EMPTY, query, rep);
  const DimeDateRecallOptions opts = options_for(call);
  if (refused_length(query, rep)) {
    // Found nothing, and its query scores every record 0.
    auto* result = new TeraResult(query, 255, 1, 0, nullptr);
    result->add_query(new DateQuery(0, 0, this, opts), 1);
    return result;
  }
  TeraResult* result = nullptr;
  // A leading minus turns any call into an upper bound, read with the options of DETECT. The check
  // comes before the dispatch, so it also holds for EXACT and EMPTY.
  if (query[0] == '-') {
    result = bound_result(query + 1, options_for(DastOptions::DETECT), rep);
  } else if (call == DastOptions::EMPTY) {
    return empty_result(call, query, rep);
  } else if (call == DastOptions::EXACT) {
    result = exact_query(query, opts, rep);
  } else if (call == DastOptions::APPROX || Levels::level_of(call) >= 0) {
    // Date and text search run apart as the option asks. When both ran they are merged, so a
    // candidate found by both is listed once at its better quality.
    std::unique_ptr<TeraResult> time, strings;
    if (opts.search == DimeDateRecallOptions::TIME ||
        opts.search == DimeDateRecallOptions::STRING_TIME) {
      time.reset(approx_query(query, opts, rep));
      if (!time) return empty_result(call, query, rep);
    }
    if (opts.search == DimeDateRecallOptions::STRING ||
        opts.search == DimeDateRecallOptions::STRING_TIME) {
      strings.reset(string_query(query, opts, rep));
      if (!strings) return nullptr;
    }
    if (time && strings) {
      time = merged(std::move(time), strings.get());
      if (!time) return ACE_ERROR("time_result->merge_by_string(1, &string_result)", -1, nullptr);
      result = time.release();
    } else {
      result = time ? time.release() : strings.release();
    }
  } else {
    // The calls left over, such as DETECT without a level and COMPLETE, ask for one side of a
    // date. Their candidate just names the date; the query object added below scores the records.
    result = bound_result(query, opts, rep);
  }
  if (!result) return empty_result(call, query, rep);
  // The original query goes in, with its leading minus, since eval_query() strips that by itself.
  result->add_query(eval_query(call, query, rep), 1);
  return result;
}

TeraResult* DimeDateMethod::bound_result(const char* query, const DimeDateRecallOptions& opts,
                                         AceReporter* rep) const {
  int dates[2];
  auto result = std::make_unique<TeraResult>(query, 255, 1, 0, nullptr);
  // An unreadable text gives a result without candidates rather than null, so scan() can still
  // attach its query.
  if (query_times(query, dates, rep) < 0 || dates[0] <= 0) return result.release();
  char printed[kPrintSize];
  print_time(dates[0], printed, dateFormat);
  result->add(255, TeraCand::create_frequent_cand(result->arena.arena.attach(printed)));
  // The second reading is shown beside the first just when it costs nothing: both candidates stand
  // at 255, which a penalty would contradict.
  if (opts.switched && opts.switch_penalty == 0 && dates[1] > 0) {
    TeraResult other(query, 255, 1, 0, nullptr);
    print_time(dates[1], printed, dateFormat);
    other.add(255, TeraCand::create_frequent_cand(other.arena.arena.attach(printed)));
    result = merged(std::move(result), &other);
    if (!result) return ACE_ERROR("result->merge_by_string(1, &switched)", -1, nullptr);
  }
  return result.release();
}

TeraResult* DimeDateMethod::exact_query(const char* query, const DimeDateRecallOptions& opts,
                                        AceReporter* rep) const {
  auto result = std::make_unique<TeraResult>(query, 255, opts.primaryOptions.num_cands, 1, nullptr);
  // The two tests are not exclusive: STRING_TIME passes both, and the text matches are merged into
  // the result that already holds the date match.
  if (opts.search == DimeDateRecallOptions::TIME ||
      opts.search == DimeDateRecallOptions::STRING_TIME)
    if (exact_time_query(result.get(), query, rep) < 0)
      return ACE_ERROR("exact_time_query(result, query, rep)", -1, nullptr);
  if (opts.search == DimeDateRecallOptions::STRING ||
      opts.search == DimeDateRecallOptions::STRING_TIME)
    if (exact_string_query(result.get(), query) < 0)
      return ACE_ERROR("exact_string_query(result, query)", -1, nullptr);
  return result.release();
}

int DimeDateMethod::exact_time_query(TeraResult* result, const char* query,
                                     AceReporter* rep) const {
  // A question mark stands for an unknown part, which has no single code, so the scanner takes
  // over before read_value() is tried.
  if (std::strchr(query, '?')) {
    WildcardScanner scanner(query, this, rep);
    if (scanner.exact_wildcard(result) < 0)
      return ACE_ERROR("scanner.exact_wildcard(result)", -1, -1);
    return 0;
  }
  int day = -1, month = -1, year = -1;
  const int code = read_value(query, &day, &month, &year, rep);
  if (code == 0) return 0;
  if (exact_query_internal(result, day, month, year) < 0)
    return ACE_ERROR("exact_query_internal(result, day, month, year)", -1, -1);
  return 0;
}

int DimeDateMethod::exact_query_internal(TeraResult* result, int day, int month, int year) const {
  // The code is rebuilt from the parts, and parts that make no date end the search without an
  // error.
  const int code = make_time(day, month, year);
  if (code <= 0) return 0;
  const int32_t* begin = valueArray.get();
  if (numEntry > 0) {
    // lower_bound() gives the first code not below the wanted one, so equality has to be tested:
    // in 100, 200, 300 a search for 150 stops at 200, which is no match.
    const int32_t* at = std::lower_bound(begin, begin + numEntry, code);
    if (at != begin + numEntry && *at == code) {
      add_entry(result, static_cast<int>(at - begin), 255);
      result->flags |= TERA_RESULT_RESOLVED;
    }
  }
  if (instant_enabled_ && extension && extension->exact(result, code) < 0)
    return ACE_ERROR("instExt->exact(result, date)", -1, -1);
  return 0;
}

int DimeDateMethod::exact_string_query(TeraResult* result, const char* query) const {
  // Static and added texts are collected in a result of their own with the same limits, then
  // merged into the caller's, which may already hold the date match.
  TeraResult strings(query, *result);
  if (datesAuto.exact(&strings, 0) < 0) return ACE_ERROR("datesAuto.exact(&string_res, 0)", -1, -1);
  if (instant_enabled_ && extension && extension->exact_strings(&strings) < 0)
    return ACE_ERROR("instExt->exact_strings(&string_res)", -1, -1);
  TeraResult* parts[] = {&strings};
  if (result->merge_by_string(1, parts) < 0)
    return ACE_ERROR("result->merge_by_string(1, &string_res)", -1, -1);
  return 0;
}

TeraResult* DimeDateMethod::approx_query(const char* query, const DimeDateRecallOptions& opts,
                                         AceReporter* rep) const {
  // The search for the semicolon starts at the second character, so one at the very front does not
  // make a range; the test of query[0] keeps that start inside the text.
  if (query && query[0] && std::strchr(query + 1, ';')) return range_query(query, opts, rep);
  int dates[2];
  if (query_times(query, dates, rep) < 0)
    return ACE_ERROR("approx_times(query, dates, rep)", -1, nullptr);
  const DimeRecallOptions& common = opts.primaryOptions;
  auto result = std::make_unique<TeraResult>(query, common.min_value, common.num_cands,
                                             common.max_dist, nullptr);
  if (dates[0] > 0 && get_approx_cands(result.get(), dates[0], 0, opts) < 0) return nullptr;
  if (dateTrafo) {
    TeraResult phrases(query, *result);
    if (dateTrafo->scan(&phrases) < 0)
      return ACE_ERROR("dateTrafo->scan(&trafo_result)", -1, nullptr);
    // The phrases are just names of dates. qualify_result() turns them into stored dates in a
    // separate result, which is merged so that a date found both ways appears once.
    if (phrases.get_num_cands() > 0) {
      TeraResult found(query, *result);
      if (qualify_result(&found, &phrases, opts) < 0)
        return ACE_ERROR("qualify_result(result, inst_result, &trafo_result)", -1, nullptr);
      result = merged(std::move(result), &found);
      if (!result) return ACE_ERROR("result->merge_by_string(1, &trafo)", -1, nullptr);
    }
  }
  // A second reading equal to the first would repeat the same search, so it is skipped.
  if (opts.switched && dates[1] > 0 && dates[1] != dates[0]) {
    // Apart and merged, so that a record found by both dates is listed once, at its best.
    TeraResult twin(query, *result);
    if (get_approx_cands(&twin, dates[1], opts.switch_penalty, opts) < 0) return nullptr;
    result = merged(std::move(result), &twin);
    if (!result) return ACE_ERROR("result->merge_by_string(1, &switched)", -1, nullptr);
  }
  return result.release();
}

TeraResult* DimeDateMethod::range_query(const char* query, const DimeDateRecallOptions& opts,
                                        AceReporter* rep) const {
  const char* semi = std::strchr(query + 1, ';');
  // The text is split at the first semicolon, and dates[0] is copied after each reading because
  // both halves share the array. A half that cannot be read becomes 0, and get_range_cands() then
  // finds nothing: "1.1.2001;" is not an open range.
  const std::string before(query, static_cast<size_t>(semi - query));
  int dates[2];
  const int from = query_times(before.c_str(), dates, rep) > 0 ? dates[0] : 0;
  const int to = query_times(semi + 1, dates, rep) > 0 ? dates[0] : 0;
  const DimeRecallOptions& common = opts.primaryOptions;
  auto result = std::make_unique<TeraResult>(query, common.min_value, common.num_cands,
                                             common.max_dist, nullptr);
  if (get_range_cands(result.get(), from, to, 0, opts) < 0) return nullptr;
  return result.release();
}

// Gives the inclusive entry range of the codes from lo to hi. With the codes 100, 200, 300, the
// bounds 150 and 250 give first 1 and last 1; the bounds 210 and 290 give first 2 and last 1, and
// first above last means empty.
void DimeDateMethod::window(int64_t lo, int64_t hi, int* first, int* last) const {
  const int32_t* begin = valueArray.get();
  const int32_t* end = begin + numEntry;
  lo = clamp_int(lo);
  hi = clamp_int(hi);
  *first = static_cast<int>(std::lower_bound(begin, end, static_cast<int32_t>(lo)) - begin);
  *last = static_cast<int>(std::upper_bound(begin, end, static_cast<int32_t>(hi)) - begin) - 1;
}

void DimeDateMethod::add_entry(TeraResult* result, int entry, int q) const {
  // Asked again here although get_range_cands() has asked already, because exact_query_internal()
  // calls without asking.
  if (!result->accept(q)) return;
  const AceIdMap::Ids ids = infoHandle->get(static_cast<uint32_t>(entry));
  char printed[kPrintSize];
  print_time(valueArray[entry], printed, dateFormat);
  result->add(q, new TeraCand(ids.count, ids.ids, result->arena.arena.attach(printed)));
}

// The entries of [first, last] from those inside [lo, hi] outward, nearest first, each with its
// distance to [lo, hi]: the qualities of the visits never rise, so every group a result gains is
// its new lowest, and a side ends at its first refusal (`visit` gives false), since nothing
// farther on that side scores better.
template <class Visit>
void walk_outward(const int32_t* values, int first, int last, int64_t lo, int64_t hi,
                  Visit&& visit) {
  if (first > last) return;
  const int32_t* begin = values + first;
  const int32_t* end = values + last + 1;
  // Take the values 90, 95, 100, 104, 120 and the range 96 to 101. The inner part is just 100;
  // then 95 follows at distance 1, 104 at 3, 90 at 6 and 120 at 19.
  const int in_lo = static_cast<int>(std::lower_bound(begin, end, clamp_int(lo)) - values);
  const int in_hi = static_cast<int>(std::upper_bound(begin, end, clamp_int(hi)) - values);
  // The answer of the inner visits is ignored: at distance 0 a refusal says nothing about the
  // sides, which get their own first visit.
  for (int i = in_lo; i < in_hi; ++i) visit(i, int64_t{0});
  int left = in_lo - 1, right = in_hi;
  bool left_on = left >= first, right_on = right <= last;
  while (left_on || right_on) {
    // A finished side gets the largest distance, so the other one is chosen. At equal distances
    // the left, earlier date goes first.
    const int64_t dl = left_on ? lo - values[left] : INT64_MAX;
    const int64_t dr = right_on ? values[right] - hi : INT64_MAX;
    if (dl <= dr) {
      // The index moves just after an accepted visit; a refusal ends this side for good.
      left_on = visit(left, dl) && --left >= first;
    } else {
      right_on = visit(right, dr) && ++right <= last;
    }
  }
}

// A single date is a range whose two ends are equal, so both kinds of query share one search.
int DimeDateMethod::get_approx_cands(TeraResult* result, int date, int penalty,
                                     const DimeDateRecallOptions& opts) const {
  return get_range_cands(result, date, date, penalty, opts);
}

int DimeDateMethod::get_range_cands(TeraResult* result, int from, int to, int penalty,
                                    const DimeDateRecallOptions& opts) const {
  const int lo = std::min(from, to);
  const int hi = std::max(from, to);
  // Catches an unread date too, which arrives as 0; after sorting it is the lower bound.
  if (lo <= 0) return 0;
  if (numEntry > 0 && infoHandle) {
    const int64_t tol = get_tolerance(opts);
    int first, last;
    // The bounds are widened in 64 bits, since the tolerance can be as large as INT32_MAX;
    // window() brings them back into range.
    window(static_cast<int64_t>(lo) - tol, static_cast<int64_t>(hi) + tol, &first, &last);
    const int min_value = opts.primaryOptions.min_value;
    walk_outward(valueArray.get(), first, last, lo, hi, [&](int i, int64_t d) {
      const int q = candidate_quality(d, opts.dist, opts.scale_factor, min_value);
      // The quality after the penalty decides. False ends that side of the walk, which is right
      // because qualities do not rise with distance.
      if (q < 0 || q - penalty <= 0 || !result->accept(q - penalty)) return false;
      add_entry(result, i, q - penalty);
      return true;
    });
    result->flags |= TERA_RESULT_RESOLVED;
  }
  // Added records go into the same result with the same penalty and options, so their candidates
  // compete with the static ones on equal terms.
  if (instant_enabled_ && extension) {
    const int rc = lo == hi ? extension->approx(result, lo, penalty, opts)
                            : extension->range(result, lo, hi, penalty, opts);
    if (rc < 0) return ACE_ERROR("instExt->range(result, from, to, penalty, opts)", -1, -1);
  }
  return 0;
}

int DimeDateMethod::qualify_cand(TeraResult* result, const TeraCand* cand, int penalty,
                                 const DimeDateRecallOptions& opts) const {
  if (!dateTrafo) return ACE_ERROR("dateTrafo != null", -1, -1);
  time_t start = 0, end = 0;
  // The answer is 0 for no date, 2 for a span with start and end, and otherwise a single date in
  // `start`. The same numbers are returned to the caller, with 0 also for a time that has no code.
  const int rc = dateTrafo->read_time(cand, &start, &end);
  if (rc < 0) return ACE_ERROR("rc = dateTrafo->read_time(cand, &start_date, &end_date)", -1, -1);
  if (rc == 0) return 0;
  const int from = DimeDateTransformation::code_of_time(start);
  if (from <= 0) return 0;
  if (rc == 2) {
    const int to = DimeDateTransformation::code_of_time(end);
    if (to <= 0) return 0;
    if (get_range_cands(result, from, to, penalty, opts) < 0)
      return ACE_ERROR("get_range_cands(result, start, end, penalty)", -1, -1);
    return 2;
  }
  if (get_approx_cands(result, from, penalty, opts) < 0)
    return ACE_ERROR("get_approx_cands(result, date, penalty)", -1, -1);
  return 1;
}

int DimeDateMethod::qualify_result(TeraResult* result, TeraResult* phrases,
                                   const DimeDateRecallOptions& opts) const {
  if (!dateTrafo) return ACE_ERROR("dateTrafo != null", -1, -1);
  // A phrase matched at quality 240 becomes a penalty of 15, so an entry on that very date scores
  // 240 and nearby ones less.
  for (const TeraCandGroup& g : phrases->group_list())
    for (const TeraCand& c : g)
      if (qualify_cand(result, &c, 255 - g.qual, opts) < 0)
        return ACE_ERROR("qualify_cand(result, cand, 255 - group->qual)", -1, -1);
  return 0;
}

int DimeDateMethod::set_ref_date(const char* text, AceReporter* rep) {
  // An empty text takes back an earlier reference date. The date is static state of
  // DimeDateTransformation, so it applies to all methods of the process.
  if (!text || !*text) {
    DimeDateTransformation::set_reference_time(0);
    return 0;
  }
  int day = 0, month = 0, year = 0;
  const int code = read_time(text, SIMPLE, nullptr, &day, &month, &year, rep);
  // Only a full date: a year or a month alone is no reference day.
  if (code <= 0 || (code & kFlagBits)) return -1;
  // The year as the code expands it; day and month as read, since a code's months all have
  // room for 29 to 31 days and would carry some of them and not others: the reference day
  // carries them all.
  decompose(code, &year, nullptr, nullptr);
  return DimeDateTransformation::set_reference_date(day, month, year);
}

TeraResult* DimeDateMethod::string_query(const char* query, const DimeDateRecallOptions& opts,
                                         AceReporter* rep) const {
  const DimeRecallOptions& common = opts.primaryOptions;
  // Used for the query and for its alternative spelling, so both search the static and the added
  // texts in the same way.
  auto recall = [&](const char* text, TeraResult* into) {
    if (datesAuto.recall(into, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE,
                         opts.edit_distance, 0, rep, 50) < 0)
      return ACE_ERROR(
          "datesAuto.recall(string_result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, scan_opt, "
          "max_edit, 0, rep)",
          -1, -1);
    if (instant_enabled_ && extension) {
      // The added texts are searched into a result of their own and merged, so equal candidates of
      // both parts do not appear twice.
      TeraResult added(text, *into);
      if (extension->recall_strings(&added, opts.edit_distance, rep) < 0)
        return ACE_ERROR("instExt->recall_strings(&result, max_edit, rep)", -1, -1);
      TeraResult* parts[] = {&added};
      if (into->merge_by_string(1, parts) < 0) return ACE_ERROR("merge_by_string(instant)", -1, -1);
    }
    return 0;
  };
  auto result = std::make_unique<TeraResult>(query, common.min_value, common.num_cands,
                                             common.max_dist, nullptr);
  result->flags |= TERA_RESULT_COMPRESS_MODE;
  if (recall(query, result.get()) < 0) return nullptr;
  if (opts.switched) {
    // The arena holds the alternative text and must outlive the recall that reads it, hence its
    // place in this block. A null answer means there is no other spelling.
    AceAttach arena;
    if (const char* alt = get_altstring_query(query, dateFormat, &monthFinder, &arena, rep)) {
      TeraResult twin(alt, *result);
      if (recall(alt, &twin) < 0) return nullptr;
      (void)apply_penalty(&twin, opts.switch_penalty);  // refuses only a null result
      result = merged(std::move(result), &twin);
      if (!result) return ACE_ERROR("string_result->merge_by_string(1, &alt_result)", -1, nullptr);
    }
  }
  return result.release();
}

TeraScanGraph* DimeDateMethod::detect(DastOptions::Call, const char* query,
                                      AceReporter* rep) const {
  TimerScope section("DATE_DETECT");
  // lookup() is not const, although this method is, hence the cast.
  TeraScanGraphHandle graph =
      const_cast<DimeRegexDetector&>(patternDetector).lookup(query, DastOptions::FS_DETECT, rep);
  if (!graph) return ACE_ERROR("graph = patternDetector.lookup(query, mode, rep)", -1, nullptr);
  // The patterns say where a date may stand, not which one. Each marked piece of text is therefore
  // scanned as an approximate query, and that result replaces the detector's.
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->get_result() || !e->get_query()) continue;
      const std::string det_string = e->get_query();
      TeraResult* res = scan(DastOptions::APPROX, det_string.c_str(), rep);
      if (!res) return ACE_ERROR("res = scan(DastOptions::APPROX, det_string, rep)", -1, nullptr);
      e->replace_result(res);
    }
  if (!dateTrafo) return graph.release();
  const DimeDateRecallOptions opts = options_for(DastOptions::APPROX);
  const DimeRecallOptions& common = opts.primaryOptions;
  // merge_nodes takes the second graph over.
  std::unique_ptr<TeraScanGraph> phrases(
      new TeraScanGraph(10, query, common.min_value, common.num_cands, common.max_dist, -1));
  // Phrases are collected in a second graph over the same query, so their edges can be turned into
  // dates without touching those of the patterns.
  if (dateTrafo->detect(phrases.get()) < 0)
    return ACE_ERROR("dateTrafo->detect(&string_graph)", -1, nullptr);
  for (int i = 0; i < phrases->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = phrases->get_node(i)->edges; e; e = e->next) {
      if (!e->get_result()) continue;
      // A phrase that matches no stored date keeps its edge, with an empty result.
      auto found = std::make_unique<TeraResult>(e->get_query(), common.min_value, common.num_cands,
                                                common.max_dist, nullptr);
      if (qualify_result(found.get(), e->get_result(), opts) < 0)
        return ACE_ERROR("qualify_result(res, 0, edge->result)", -1, nullptr);
      e->replace_result(found.release());
    }
  if (graph->merge_nodes(phrases.release()) < 0)
    return ACE_ERROR("graph->merge_nodes(&string_graph)", -1, nullptr);
  // The raw pointer passes ownership on; lookup() wraps it again.
  return graph.release();
}

// --- Evaluation ---------------------------------------------------------------------------------

TeraQueryRef DimeDateMethod::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  return TeraQueryRef::adopt(eval_query(call, query, rep));
}

TeraQuery* DimeDateMethod::eval_query(DastOptions::Call call, const char* query,
                                      AceReporter* rep) const {
  if (!query) query = "";
  if (refused_length(query, rep)) return new DateQuery(0, 0, this, options_for(call));
  // The sign has to be removed before the text is read as a date, since query_times() refuses
  // signed numbers.
  if (query[0] == '-') {
    call = DastOptions::DETECT;
    ++query;
  }
  const DimeDateRecallOptions opts = options_for(call);
  const bool detect_level = Levels::level_of(call) >= 0;
  // A range only where the text holds one; a single date under DETECT0..9 is scored by its
  // distance, as APPROX scores it.
  if ((call == DastOptions::APPROX || detect_level) && query[0] && std::strchr(query + 1, ';')) {
    const char* semi = std::strchr(query + 1, ';');
    const std::string before(query, static_cast<size_t>(semi - query));
    int dates[2];
    // A half that cannot be read becomes 0, as in range_query(), so the search and the scoring see
    // the same bounds.
    const int from = query_times(before.c_str(), dates, rep) > 0 ? dates[0] : 0;
    const int to = query_times(semi + 1, dates, rep) > 0 ? dates[0] : 0;
    return new MultiDateQuery(from, to, this, opts);
  }
  if (call == DastOptions::EXACT) return new DateExact(query, this);
  const int mode = opts.search;
  TeraQuery* time = nullptr;
  TeraQuery* strings = nullptr;
  if (mode == DimeDateRecallOptions::TIME || mode == DimeDateRecallOptions::STRING_TIME) {
    int dates[2] = {0, 0};
    // The direction is that of compare_dates(): DETECT gives earlier dates the full quality and
    // COMPLETE gives it to later ones.
    const int direction = call == DastOptions::DETECT ? -1 : call == DastOptions::COMPLETE ? 1 : 0;
    const bool dated = call == DastOptions::DETECT || call == DastOptions::COMPLETE ||
                       call == DastOptions::APPROX || detect_level;
    // A failed reading is turned into the date 0 instead of an error, so the caller still gets a
    // query object.
    if (dated && query_times(query, dates, rep) < 0) dates[0] = dates[1] = 0;
    // Calls without a date to compare pass -1, which is no date code.
    time = new DateQuery(dated ? dates[0] : -1, direction, this, opts);
    // The second reading is joined with the first and charged with the switch penalty, as the
    // search does with its twin result.
    if (opts.switched && dated && dates[1] > 0)
      time =
          new PenQuery(time, new DateQuery(dates[1], direction, this, opts), opts.switch_penalty);
  }
  if (mode == DimeDateRecallOptions::STRING || mode == DimeDateRecallOptions::STRING_TIME) {
    // Texts are compared through prepareMap, the map that the automaton was built with, so a
    // record is scored under the same character rules as it was found.
    strings = new TeraStandardQuery(query, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, &prepareMap,
                                    TeraEval::TRANSPOSE);
    AceAttach arena;
    if (opts.switched)
      if (const char* alt = get_altstring_query(query, dateFormat, &monthFinder, &arena, rep))
        strings =
            new PenQuery(strings,
                         new TeraStandardQuery(alt, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
                                               &prepareMap, TeraEval::TRANSPOSE),
                         opts.switch_penalty);
  }
  // With both kinds present a record gets the better of its two scores, matching the merge in
  // scan().
  if (time && strings) return new MaxQuery(time, strings);
  return time ? time : strings;
}

// --- Records and entries ------------------------------------------------------------------------

int DimeDateMethod::get_date(uint32_t id) const {
  // Ids from the extension's first base id on belong to added records. The answer is the code, -1
  // for a record without a date, or -2 when the index has no record-to-entry map.
  if (instant_enabled_ && extension && id >= extension->first_base_id()) {
    int code;
    return extension->value_of(id, &code) ? code : -1;
  }
  if (!infoHandle || !hasReverse) return -2;
  const uint32_t entry = infoHandle->get_index(id);
  if (entry == AceIdMap::kNone) return -1;
  return entry < static_cast<uint32_t>(numEntry) ? valueArray[entry] : -1;
}

// Folds the missing map, the unknown record and an entry out of range into kNone, so callers need
// one test.
uint32_t DimeDateMethod::entry_of(uint32_t id) const {
  if (!infoHandle || !hasReverse) return AceIdMap::kNone;
  const uint32_t entry = infoHandle->get_index(id);
  return entry < static_cast<uint32_t>(numEntry) ? entry : AceIdMap::kNone;
}

const char* DimeDateMethod::show(uint32_t id, AceAttach* arena) const {
  const int code = get_date(id);
  // Covers both negative answers of get_date() at once.
  if (code <= 0) return nullptr;
  char printed[kPrintSize];
  print_time(code, printed, dateFormat);
  return arena->attach(printed);
}

int DimeDateMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  if (instant_enabled_ && extension && id >= extension->first_base_id())
    return extension->get_items(id, items, arena);
  const uint32_t entry = entry_of(id);
  if (entry == AceIdMap::kNone) return 0;
  return dime_one_item(entry, items, arena);
}

int DimeDateMethod::get_num_items() {
  int n = numEntry;
  // Static entries hold the numbers from 0 up, and the added ones follow directly. The sum can
  // change with the active snapshot, which limits the codes that the extension shows.
  if (instant_enabled_ && extension) n += extension->get_num_items();
  return n;
}

int DimeDateMethod::can_sort() const {
  // Static entry numbers rise with the date, so they can serve as sort keys. Added entries are
  // numbered in order of arrival, which breaks this as soon as the extension is enabled.
  return infoHandle && !instant_enabled_ ? 1 : 0;
}

const char* DimeDateMethod::get_item(uint32_t item, AceAttach* arena) {
  // Numbers from 2147483648 on turn negative here and give an empty text, as do those past the
  // last entry.
  if (static_cast<int32_t>(item) < 0) return arena->attach("");
  char printed[kPrintSize];
  if (item < static_cast<uint32_t>(numEntry)) {
    print_time(valueArray[item], printed, dateFormat);
    return arena->attach(printed);
  }
  int code;
  // With 500 static entries, item 503 is index 3 of the extension. The test on the code skips
  // stored values that are no date.
  if (instant_enabled_ && extension && extension->value_at(item - numEntry, &code) && code > 0) {
    print_time(code, printed, dateFormat);
    return arena->attach(printed);
  }
  return arena->attach("");
}

// --- Instant update -----------------------------------------------------------------------------

int DimeDateMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) {
  const DimeDateMethodExt::Factory factory = DimeDateMethodExt::factory();
  if (!factory) return ACE_ERROR("DimeDateMethodExt::factory()", -1, -1);
  // The entry count and display mode are copied at this moment, so the static index has to be
  // built or read before; otherwise added entries would be numbered from a wrong start.
  const DimeDateMethodExt::Setup setup{mem,
                                       static_cast<uint32_t>(numEntry),
                                       first_base_id,
                                       (type & kKeepStrings) != 0,
                                       datesAuto.get_map(),
                                       dateFormat};
  DimeDateMethodExt* made = factory(setup);
  if (!made) return ACE_ERROR("instExt = factory(setup)", -1, -1);
  // The old extension is deleted after the new one exists, so a failing factory leaves the method
  // as it was. The new one still needs its shared items created or loaded.
  delete extension;
  extension = made;
  return 0;
}

int DimeDateMethod::instant_ext_load() {
  if (!extension) return 0;
  // A failed load drops the extension and switches instant update off, so later searches use the
  // static index alone. Having no extension is no error.
  if (extension->load() < 0) {
    delete extension;
    extension = nullptr;
    instant_enabled_ = false;
    return ACE_ERROR("instExt->load()", -1, -1);
  }
  return 0;
}

int DimeDateMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  int day = 0, month = -1, year = 0;
  // A text without a readable date gives 0 and is still passed on, so the record can be found by
  // its text. The caller must hold the memory's writer lock, which add() checks.
  const int code = text && *text ? read_value(text, &day, &month, &year, rep) : 0;
  if (extension->add(id, code, text ? text : "") < 0)
    return ACE_ERROR("instExt->add(id, date, text)", -1, -1);
  return static_cast<int>(id);
}
