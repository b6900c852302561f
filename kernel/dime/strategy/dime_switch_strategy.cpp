/*
 * Spreads the records of a build over up to 32 sub-methods by category and merges the sub-methods'
 * answers at recall. A text's category passes through the thresholds to give its sub-method, whose
 * word list receives the text; with a pattern map, an index from normalized text to a mask of
 * sub-methods is built as well. A recall asks that index first and then runs the sub-methods named
 * in the mask, while a free search asks them all. Instant updates repeat the build's routing, so
 * the two must stay alike. Bit i of a mask stands for sub-method i.
 */
#include "kernel/dime/strategy/dime_switch_strategy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_parallel.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/dime/strategy/dime_switch_strategy_extension.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeSwitchStrategy();
}
DastDetectorInterface* create_detector() {
  return new DimeSwitchStrategy();
}

// Set up during static initialisation. Both factories give an empty strategy, which is filled by
// `read` or by move assignment.
DimeMethodRegistration registration(DimeSwitchStrategy::kMagic, DimeSwitchStrategy::kName,
                                    &create_method, &create_detector, nullptr,
                                    &DimeSwitchRecallOptions::get_parser);

// `read_block` refuses flags outside this set, so a new flag has to be added here before a block
// that carries it can be read.
constexpr int32_t kAllFlags = DimeSwitchStrategy::kBiasBit | DimeSwitchStrategy::kTransformBit |
                              DimeSwitchStrategy::kPatternIndexBit |
                              DimeSwitchStrategy::kPatternMapBit;
// The pattern recall allows transpositions.
constexpr int kTranspose = 2;
constexpr int kPhoneticWeight = 100;
// Upper bound of category entries a block may announce: each takes at least 16 bytes.
constexpr int kEntryBytes = 16;

// The mask of n sub-methods: 0 gives 0, 3 gives 7. Shifting a 32-bit value by 32 is undefined, so
// the full set is a case of its own.
uint32_t all_of(int n) {
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

// Hands (string, id) pairs to a build as a word list would.
class PairReader : public TeraReader {
 public:
  // Keeps a reference to the map, not a copy: the map must outlive the reader.
  explicit PairReader(const std::map<std::string, uint32_t>& pairs) : pairs_(pairs) {
    it_ = pairs_.begin();
  }
  // Gives 1 with a pair and 0 at the end. Pairs with mask 0 are passed over, and the position
  // counts the pairs handed out, from 1. The string points into the map's key, so it stays good
  // after the next call.
  int get_line(const char** string, uint32_t* id, long long* position) override {
    while (it_ != pairs_.end() && it_->second == 0) ++it_;
    if (it_ == pairs_.end()) return 0;
    *string = it_->first.c_str();
    *id = it_->second;
    *position = ++line_;
    ++it_;
    return 1;
  }
  int rewind() override {
    it_ = pairs_.begin();
    line_ = 0;
    return 0;
  }

 private:
  const std::map<std::string, uint32_t>& pairs_;
  std::map<std::string, uint32_t>::const_iterator it_;
  long long line_ = 0;
};

// The results of one recall: one slot per sub-method.
struct SubScanWorker {
  const char* query = nullptr;
  // May be null or shorter than the list of sub-methods; a slot without an entry is handled as one
  // without a transformation.
  const std::vector<const TeraTransform*>* transforms = nullptr;
  DastOptions::Call call = DastOptions::EMPTY;
  uint32_t mask = 0;

  // Slot i: the first edge's result of sub-method i's lookup, detached; null for none. Never
  // throws: a failure leaves the slot null.
  void work(DastBaseMethod* method, TeraResult** slot, int i) const noexcept {
    *slot = nullptr;
    // With mask 5 slots 0 and 2 are looked up and slot 1 stays null, which the merge in `scan`
    // reads as no answer.
    if (!((mask >> i) & 1u) || call == DastOptions::EMPTY || !method) return;
    try {
      // Declared before the graph, so the transformed query held here is still there when the
      // graph is destroyed.
      AceAttach scratch;
      const TeraTransform* t =
          transforms && i < static_cast<int>(transforms->size()) ? (*transforms)[i] : nullptr;
      const char* q = dime_transformed(t, query, &scratch);
      TeraScanGraphHandle graph = method->lookup(q, call, AceReporter::null());
      // An answer without a node or without an edge counts as none. Of a larger graph just the
      // first edge of the first node is used.
      if (!graph || graph->get_num_nodes() < 1 || !graph->get_node(0)->edges) return;
      *slot = graph->get_node(0)->edges->detach_result();
    } catch (...) {
      *slot = nullptr;
    }
  }
};

// Looked up by each recall that starts its sub-methods, not stored in the strategy.
int recall_threads() {
  ACE_TRACE(threads, "NUM_THREADS_SWITCH_RECALL");
  return static_cast<int>(AceTracer::load(threads));
}

// Removes the files of a failed build.
void remove_all(const std::vector<std::string>& files) {
  // The outcome of a removal is not looked at: the build has failed already, and its caller gets
  // that failure.
  for (const std::string& f : files) std::remove(f.c_str());
}

}  // namespace

// The constant carries no news. A call from elsewhere makes the linker take this object file out
// of a static library, and the registration above comes with it.
int DimeSwitchStrategy_init() {
  return 1;
}

// --- SwitchClassify -----------------------------------------------------------------------------

SwitchClassify::SwitchClassify(const char* file_name, TeraTransform* function)
    : function_(function) {
  // A null name leaves the member unset, which `read_classify_file` takes as nothing to read. That
  // differs from an empty name, which it would try to open.
  if (file_name) file_name_ = file_name;
}

// Defined where TeraTransform is a complete type, as deleting the owned function needs.
SwitchClassify::~SwitchClassify() = default;
SwitchClassify::SwitchClassify(SwitchClassify&&) noexcept = default;
SwitchClassify& SwitchClassify::operator=(SwitchClassify&&) noexcept = default;

// The function, when there is one, overrides the table: a text listed with category 7 for which
// the function gives 3 has category 3. Without a function an unlisted text has category 0. Null
// counts as the empty text.
long long SwitchClassify::get_category(const char* text) const {
  long long g = 0;
  if (!text) text = "";
  auto it = categories_.find(text);
  if (it != categories_.end()) g = it->second;
  if (function_) g = function_->eval(text);
  return g;
}

// The last category given for a text wins. The return value is false for a text already known,
// from which the file reader makes its warning about duplicates.
bool SwitchClassify::set_category(const std::string& text, long long category) {
  auto [it, added] = categories_.insert({text, category});
  if (!added) it->second = category;
  return added;
}

// Adds to the entries already held instead of replacing the table. Having no file name is a
// success.
int SwitchClassify::read_classify_file(AceReporter* rep) {
  if (!file_name_) return 0;
  rep = AceReporter::of(rep);
  try {
    AceInput input(file_name_->c_str(), 100000, 0);
    TeraStandardReader reader(&input, 10);
    const char* text;
    uint32_t category;
    long long position;
    for (int rc; (rc = reader.get_line(&text, &category, &position)) != 0;) {
      // A negative code means a bad line, not the end, so reading goes on until the reader gives
      // 0. Lines with an empty text are skipped too.
      if (rc < 0 || !text || !*text) continue;
      if (!set_category(text, category))
        rep->ev_wprintf("Classification for %s specified multiple times\n", text);
      rep->ppset(position, "Reading Classification File");
    }
  } catch (const AceException&) {
    return ACE_ERROR("classifyObject.read_classify_file(rep)", -1, -1);
  }
  return 0;
}

// Without a function a category is a plain read of the map, which threads can share; with one, the
// function decides.
int SwitchClassify::is_parallelizable() const {
  return function_ ? function_->is_parallelizable() : 1;
}

// `read` takes the parts in exactly this order: name, function flag, function, count, entries. The
// map hands out its entries in ascending key order, which `read` insists on.
int SwitchClassify::save(AceFile* file) const {
  file->put_string(file_name_ ? file_name_->c_str() : nullptr);
  file->put_bool(function_ != nullptr);
  if (function_ && function_->magic_save(file) < 0)
    return ACE_ERROR("classificationFunc->magic_save(file)", -1, -1);
  file->put_int(static_cast<int>(categories_.size()));
  for (const auto& [text, g] : categories_) {
    file->put_string(text.c_str());
    file->put_huge(g);
  }
  return 0;
}

// Everything is parsed into locals and moved into the members at the end. Since the object is
// emptied first, a refusal in between leaves it empty and not half filled.
int SwitchClassify::read(AceFile* file) {
  clean();
  AceAttach scratch;  // strings read from a stream land here
  try {
    const char* name = file->get_string(&scratch);
    bool ok = true;
    const bool has_function = dime_read_flag(file, &ok);
    if (!ok) return ACE_ERROR("classification function flag", -1, -1);
    std::unique_ptr<TeraTransform> function;
    if (has_function) {
      function.reset(TeraTransform::magic_read(file));
      if (!function)
        return ACE_ERROR("classificationFunc = TeraTransform::magic_read(file)", -1, -1);
    }
    const int count = file->get_int();
    // Stops a damaged count before the loop runs: with 100 bytes left, 7 entries would need 112
    // and are refused. The product is taken in 64 bits so that a large count cannot wrap. A size
    // of 0 or less skips the check.
    const int64_t size = file->get_size();
    if (count < 0 || (size > 0 && int64_t{count} * kEntryBytes > size - file->get_position()))
      return ACE_ERROR("classification entries within the block", count, -1);
    std::map<std::string, long long> entries;
    for (int i = 0; i < count; ++i) {
      const char* text = file->get_string(&scratch);
      if (!text) return ACE_ERROR("classification entry string", i, -1);
      std::string key(text);
      const long long g = file->get_huge();
      // Entries are saved in key order, each once: anything else is no block of ours.
      if (!entries.empty() && !(entries.rbegin()->first < key))
        return ACE_ERROR("classification entries in ascending order", i, -1);
      // The keys arrive in ascending order, so the end is the right hint and an insertion needs no
      // search.
      entries.emplace_hint(entries.end(), std::move(key), g);
    }
    if (name) file_name_ = name;
    function_ = std::move(function);
    categories_ = std::move(entries);
  } catch (const AceException&) {
    clean();
    return ACE_ERROR("classification block within the file", -1, -1);
  }
  return 0;
}

void SwitchClassify::clean() {
  categories_.clear();
  function_.reset();
  file_name_.reset();
}

// Afterwards `get_category` answers from the table alone, since the entries stay and the function
// is gone.
void SwitchClassify::detach() {
  file_name_.reset();
  (void)function_.release();  // given up, not deleted: its other owner keeps it
}

// --- SwitchQuery --------------------------------------------------------------------------------

SwitchQuery::SwitchQuery(int n, TeraQuery* const* queries,
                         std::vector<const TeraTransform*> transforms, int32_t mask)
    : queries_(static_cast<size_t>(std::max(n, 0))),
      transforms_(std::move(transforms)),
      mask_(mask) {
  // Takes a reference of its own on each query, which keeps the queries usable after `scan` has
  // deleted the results they came from. A null array leaves the slots empty.
  for (int i = 0; i < n && queries; ++i) queries_[i] = TeraQueryRef::share(queries[i]);
}

// An index outside the slots made by the constructor is ignored; the number of slots does not
// grow.
void SwitchQuery::set_query(int i, TeraQuery* query) {
  if (i >= 0 && i < static_cast<int>(queries_.size())) queries_[i] = TeraQueryRef::share(query);
}

// Records that sub-method i found this string, for `display` to ask the right query. Sub-method 0
// is not recorded: a string without an entry is open to all queries, tried from 0 upwards. A
// string found by 1 and 3 has the bits 2 | 8 = 10. The bit in `mask_` makes `compare` count the
// sub-method as asked.
void SwitchQuery::note_string(const char* text, int i) {
  if (i <= 0 || i >= 64) return;
  strings_[text ? text : kTeraUndefString] |= uint64_t{1} << i;
  mask_ |= static_cast<int32_t>(1u << (i & 31));
}

// The best score of the queries asked, or 0 when none is. Each query sees the candidate
// transformed as its own sub-method's records were, so raw text is not compared with transformed
// text.
int SwitchQuery::compare(const char* candidate) const {
  int best = 0;
  for (int i = 0; i < static_cast<int>(queries_.size()); ++i) {
    if (!asked(i)) continue;
    AceAttach scratch;
    const TeraTransform* t = i < static_cast<int>(transforms_.size()) ? transforms_[i] : nullptr;
    best = std::max(best, queries_[i]->compare(dime_transformed(t, candidate, &scratch)));
  }
  return best;
}

const char* SwitchQuery::display(const char* text, AceAttach* arena) const {
  return display_by_origin(queries_, strings_, text, arena);
}

// Gives the first display that differs from the text, or the text itself when no query changes it.
// With origin bits 10 query 1 is tried before query 3 and the others are left out; a string with
// no known origin is offered to all queries. The 64 bits of the origin word limit the loop.
const char* SwitchQuery::display_by_origin(const std::vector<TeraQueryRef>& queries,
                                           const std::map<std::string, uint64_t>& strings,
                                           const char* text, AceAttach* arena) {
  if (!text || !*text) return text;
  uint64_t allowed = ~uint64_t{0};
  auto it = strings.find(text);
  if (it != strings.end() && it->second != 0) allowed = it->second;
  for (int i = 0; i < static_cast<int>(queries.size()) && i < 64; ++i) {
    if (!((allowed >> i) & 1u) || !queries[i]) continue;
    const char* shown = queries[i]->display(text, arena);
    if (shown && std::strcmp(shown, text) != 0) return arena->attach(shown);
  }
  return text;
}

// --- Construction -------------------------------------------------------------------------------

DimeSwitchStrategy::DimeSwitchStrategy() = default;

// A throw from the body runs the destructors of the members, not that of the strategy. That is
// enough here because the members hold everything handed over. Thresholds are copied, so the
// caller keeps its array, which must have n entries.
DimeSwitchStrategy::DimeSwitchStrategy(int n, DastBaseMethod* const* methods, const int* thresholds,
                                       TeraTransform* const* transforms,
                                       const char* classification_file,
                                       TeraTransform* classification_function, int use_bias,
                                       const TeraMap* map, const char* pattern_aliases)
    : classifyObject(classification_file, classification_function) {
  // Everything given is owned from here on, so that a refusal below deletes it.
  std::vector<DimeHeldMethods::Method> given;
  std::vector<DimeHeldMethods::Transform> given_transforms;
  for (int i = 0; i < n && methods; ++i) given.emplace_back(methods[i]);
  if (transforms)
    for (int i = 0; i < n; ++i) given_transforms.emplace_back(transforms[i]);
  subMethods.assign(std::move(given), std::move(given_transforms));
  if (n < 0) throw AceException("Negative number of sub-methods given!");
  if (n > kMaxSubMethods)
    throw AceException(nullptr, "At most %d sub-methods can be switched, %d given!", kMaxSubMethods,
                       n);
  if (n > 0 && !methods) throw AceException("No sub-methods given!");
  for (int i = 0; i < n; ++i)
    if (!subMethods[i]) throw AceException(nullptr, "Sub-method %d is null!", i);
  thresholds_.assign(static_cast<size_t>(n), kDefaultThreshold);
  if (thresholds) std::copy(thresholds, thresholds + n, thresholds_.begin());
  if (use_bias) flags_ |= kBiasBit;
  // Follows the array and not its entries: an array holding just nulls sets the bit too, and
  // `save` then writes the transformation mask 0.
  if (transforms) flags_ |= kTransformBit;
  if (map) {
    patternMap = std::make_unique<TeraMap>(map);
    flags_ |= kPatternMapBit;
  }
  if (pattern_aliases) patternAliases = pattern_aliases;
}

DimeSwitchStrategy::~DimeSwitchStrategy() = default;
DimeSwitchStrategy& DimeSwitchStrategy::operator=(DimeSwitchStrategy&& other) = default;

// Has to come before `clean`, `read` or destruction, each of which deletes what the strategy still
// owns.
void DimeSwitchStrategy::detach() {
  // Given up, not deleted: their other owner keeps them.
  subMethods.release();
  classifyObject.detach();
}

// Drops the parts but keeps `flags_` and the recall options. `reset` is the way back to a strategy
// as just constructed.
int DimeSwitchStrategy::clean() {
  instant_enabled_ = false;
  extension_.reset();
  subMethods.clear();
  thresholds_.clear();
  classifyObject.clean();
  patternMap.reset();
  patternIndex.reset();
  bias_.clear();
  patternAliases.reset();
  return 0;
}

void DimeSwitchStrategy::reset() {
  clean();
  flags_ = 0;
  recallOpts = DimeSwitchRecallOptions();
}

// --- Routing ------------------------------------------------------------------------------------

int DimeSwitchStrategy::get_submethod(long long g) const {
  // A threshold belongs to the range it opens. With thresholds 0, 10, 20 the categories 9 and -4
  // go to sub-method 0, 10 and 19 to sub-method 1, and 20 or more to sub-method 2. The ranges
  // count on ascending thresholds. With fewer than two sub-methods the answer is 0 whatever the
  // category.
  const int n = num_sub_methods();
  const auto& t = thresholds_;
  if (n < 2 || g < t[0] || g < t[1]) return 0;
  for (int k = 1; k < n; ++k)
    if (t[k] <= g && (k == n - 1 || g < t[k + 1])) return k;
  return n - 1;
}

// --- Configuration ------------------------------------------------------------------------------

int DimeSwitchStrategy::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// Refuses all build options without looking at them.
int DimeSwitchStrategy::configure_build_options(const char*, const TeraMap*) {
  return -1;
}

// A method of another kind is no error: the call succeeds and changes nothing.
int DimeSwitchStrategy::reconfigure(const DastBaseMethod* other) {
  if (!other || other->magic() != magic()) return 0;
  const auto* src = dynamic_cast<const DimeSwitchStrategy*>(other);
  if (!src) return ACE_ERROR("src = dynamic_cast<const DimeSwitchStrategy*> (method)", -1, -1);
  // The sub-methods are paired by position, so they take over options only when both strategies
  // have equally many; the bias bit and the recall options are taken in either case. A refusal at
  // sub-method i leaves those before it changed and this strategy's own options as they were.
  const int n = num_sub_methods();
  // A sub-method that cannot take the other's options would answer with its own: refused, as
  // the other strategies refuse it.
  if (n > 0 && n == src->num_sub_methods())
    for (int i = 0; i < n; ++i)
      if (subMethods[i]->reconfigure(src->subMethods[i].get()) < 0)
        return ACE_ERROR("subMethods[i]->reconfigure(src->subMethods[i])", i, -1);
  // Only the bias bit follows the other: the other bits announce blocks this strategy must
  // hold to save them.
  flags_ = (flags_ & ~kBiasBit) | (src->flags_ & kBiasBit);
  if (recallOpts.configure(&src->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&src->recallOpts)", -1, -1);
  return 0;
}

// A call mode with a detect level uses the options set for that level, any other the strategy's
// own. The copy returned keeps one recall on one set of options from start to end.
DimeSwitchRecallOptions DimeSwitchStrategy::options_of(DastOptions::Call call) const {
  const int level = DetectModeResource<DimeSwitchRecallOptions>::level_of(call);
  return level >= 0 ? DetectModeResource<DimeSwitchRecallOptions>::get_detect_opts(level)
                    : recallOpts;
}

// --- Recall -------------------------------------------------------------------------------------

TeraScanGraphHandle DimeSwitchStrategy::lookup(const char* query, DastOptions::Call call,
                                               AceReporter* rep) {
  if (!query) return nullptr;
  // Free searches go to `detect`, which bypasses the pattern index, the transformations and the
  // bias; the other modes go through `scan`.
  if (dime_is_free_search(call)) {
    TeraScanGraph* graph = detect(query, call, rep);
    if (!graph) return ACE_ERROR("graph = detect(mode, query, rep)", -1, nullptr);
    return TeraScanGraphHandle::adopt(graph);
  }
  TeraResult* result = scan(query, call, rep);
  if (!result) return ACE_ERROR("result = scan(mode, query, rep)", -1, nullptr);
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

// Without the bias bit, or with a bias of 0, the quality passes unchanged. Records of the build
// are looked up in the array, later ones in the extension.
int DimeSwitchStrategy::get_bias(uint32_t info, int q) const {
  if (!(flags_ & kBiasBit)) return q;
  // Live biases only beyond the built array, and only while instant update is on.
  const int b = info < bias_.size()                         ? bias_[info]
                : instant_enabled_ && extension_ != nullptr ? extension_->get_bias_value(info)
                                                            : 0;
  if (b == 0) return q;
  const int sum = q + b;
  if (sum <= 0) return 0;
  // Scales the sum back into 0 to 255: quality 200 with bias 50 gives 250 * 255 / 305 = 209.
  // Quality 255 stays 255 under a positive bias, so a full match is not pushed past the top.
  return sum * 255 / (b + 255);
}

// The two switches are independent and a mode may be in both: SUFFIX gives 0x4001, PREFIX 0x8001,
// FACTOR, COVER and MID 0xC001, and LEVENSHTEIN, which is in neither, 1. A new mode has to be
// considered for each list.
int DimeSwitchStrategy::localize_flags(int mode) {
  using E = TeraEval;
  int flags = 1;
  switch (mode) {
    case E::SUFFIX:
    case E::FACTOR:
    case E::COVER:
    case E::CLOSE:
    case E::BACK:
    case E::MID:
      flags = 0x4001;
      break;
    default:
      break;
  }
  switch (mode) {
    case E::PREFIX:
    case E::FACTOR:
    case E::COVER:
    case E::EXTEND:
    case E::FRONT:
    case E::MID:
    case E::BIGRAMS:
      flags |= 0x8000;
      break;
    default:
      break;
  }
  return flags;
}

// Cuts the query down to the part where the pattern was located. Each way of not succeeding (no
// map, nothing located, no middle part) gives back the query itself, so the caller can use the
// result without a check. A cut part lives in `arena`.
const char* DimeSwitchStrategy::localized(const char* pattern, const char* query, int mode,
                                          AceAttach* arena) const {
  if (!patternMap || !query) return query;
  TeraWord word(pattern, patternMap.get(), false);
  TeraWordResult located;
  if (word.localize(query, localize_flags(mode), &located) < 0 || located.raw_value <= 0)
    return query;
  char* prefix = nullptr;
  char* middle = nullptr;
  char* rest = nullptr;
  if (patternMap->cut(query, located.delete_prefix, located.delete_suffix, arena, &prefix, &middle,
                      &rest, false) < 0 ||
      !middle)
    return query;
  return middle;
}

// The mask of sub-methods that the matching patterns name. Without a pattern index it is -1, all
// bits set, so every sub-method is asked; a failed recall gives 0, so none is. Callers cut the
// mask to their number of sub-methods: with three of them, -1 becomes 7. `query` may be redirected
// to the located part, which lives in `arena`.
int32_t DimeSwitchStrategy::pattern_recall(const DimeSwitchRecallOptions& opts, const char** query,
                                           AceAttach* arena, AceReporter* rep) const {
  if (!(flags_ & kPatternIndexBit) || !patternIndex) return -1;
  TimerScope section("Pattern index");
  const DimeRecallOptions& lim = opts.patternOptions;
  TeraResult result(*query, lim.min_value, lim.num_cands, lim.max_dist, nullptr);
  if (patternIndex->recall(&result, static_cast<TeraEval::Mode>(opts.pattern_mode),
                           static_cast<TeraEval::Model>(opts.pattern_model), 0, 0, kTranspose,
                           kPhoneticWeight, AceReporter::of(rep)) == -1)
    return ACE_ERROR("patternIndex->recall(result, pattern_mode, pattern_model)", -1, 0);
  if (instant_enabled_ && extension_ &&
      extension_->pattern_recall(&result, opts.pattern_mode, opts.pattern_model, rep) < 0)
    return ACE_ERROR("instExt->pattern_recall(result, pattern_mode, pattern_model, rep)", -1, 0);
  // Needed before the loop: two of the options below stop at the first candidate, which has to be
  // the best one.
  result.high_first();
  const uint32_t all = all_of(num_sub_methods());
  uint32_t mask = 0;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int count = c.get(&ids);
      // The ids in the pattern index are masks of sub-methods, not records. A candidate with the
      // ids 1 and 4 names sub-methods 0 and 2, mask 5.
      for (int i = 0; ids && i < count; ++i) mask |= ids[i];
      // Happens once at most, because localizing also ends the search just below. The sub-methods
      // are then asked with the part cut out for the best pattern.
      if (opts.localize_pattern && arena)
        *query = localized(c.shown_string(), *query, opts.pattern_mode, arena);
      // Once each sub-method is named, further patterns cannot add anything.
      if (opts.best_pattern_only || opts.localize_pattern || (mask & all) == all)
        return static_cast<int32_t>(mask & all);
    }
  return static_cast<int32_t>(mask & all);
}

// Runs in three phases: the pattern index names the sub-methods, their lookups fill one slot each,
// and the slots are merged into one result after the bias. The caller owns the result. A
// sub-method without an answer leaves a null slot and does not fail the recall; a null return
// means a null query or a failed parallel run.
TeraResult* DimeSwitchStrategy::scan(const char* query, DastOptions::Call call, AceReporter* rep) {
  if (!query) return nullptr;
  TimerScope section("SWITCH_RECALL");
  const DimeSwitchRecallOptions opts = options_of(call);
  const int n = num_sub_methods();
  AceAttach scratch;
  const char* q = query;
  const uint32_t mask = static_cast<uint32_t>(pattern_recall(opts, &q, &scratch, rep)) & all_of(n);
  const DastOptions::Call sub =
      call == DastOptions::DETECT ? static_cast<DastOptions::Call>(recallOpts.sub_mode) : call;
  const std::vector<const TeraTransform*> transforms = transform_list();
  std::vector<TeraResult*> slots(static_cast<size_t>(n), nullptr);
  if (mask != 0 && n > 0) {
    TimerScope main("Main recalls");
    std::vector<DastBaseMethod*> methods(static_cast<size_t>(n));
    std::vector<char> parallel(static_cast<size_t>(n));
    // Collected before any thread starts, so the workers just read the array.
    for (int i = 0; i < n; ++i) {
      methods[i] = subMethods[i].get();
      parallel[i] = methods[i]->is_parallelizable() != 0;
    }
    // Each worker receives a copy through `init`. The copies point at the query and the
    // transformation list of this frame, which stay alive until the map has returned.
    SubScanWorker shared{q, &transforms, sub, mask};
    using Map = AceParallel<DastBaseMethod*, TeraResult*, SubScanWorker>;
    Map::Init init = [&shared](SubScanWorker* w) { *w = shared; };
    // A sub-method that is not parallelisable waits for the calling thread below.
    Map::Work work = [&parallel](DastBaseMethod** m, TeraResult** slot, SubScanWorker* w,
                                 int64_t i) {
      if (parallel[i]) w->work(*m, slot, static_cast<int>(i));
    };
    try {
      Map::map(methods.data(), slots.data(), n, &init, nullptr, &work, recall_threads(),
               AceReporter::null());
    } catch (...) {
      // `work` itself does not throw, so the failure comes from the parallel run. Slots filled by
      // then are owned by nobody else and have to be deleted here.
      for (TeraResult*& r : slots) delete std::exchange(r, nullptr);
      return ACE_ERROR("AceParallel::map(subMethods, results)", -1, nullptr);
    }
    // Starts after the parallel part has ended, so these sub-methods do not overlap with the
    // others of this recall.
    for (int i = 0; i < n; ++i)
      if (!parallel[i]) shared.work(methods[i], &slots[i], i);
  }
  int min_value = 255, num_cands = 1;
  bool any = false, artificial = false;
  std::vector<TeraQuery*> queries(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    TeraResult* r = slots[i];
    if (!r) continue;
    // The merged result takes the lowest minimum and the largest number of candidates, so that no
    // sub-method's answer is cut by another's stricter limit. Slots with minimum 100 and 10
    // candidates, and 150 and 30, give 100 and 30. The first answer replaces the starting values.
    min_value = any ? std::min(min_value, r->min_value) : r->min_value;
    num_cands = any ? std::max(num_cands, r->num_cands) : r->num_cands;
    any = true;
    if (r->flags & 0x10) artificial = true;
    queries[i] = r->query;
  }
  auto merged = std::make_unique<TeraResult>(q, min_value, num_cands, 255, nullptr);
  // Handed to the merged result on the next line; the bare pointer is used below to note where
  // strings came from, while `merged` is alive.
  auto* sq = new SwitchQuery(n, queries.data(), transforms, static_cast<int32_t>(mask));
  merged->add_query(sq, 1);
  if (artificial) merged->flags |= 0x10;
  if (mask != 0) {
    TimerScope combine("Combine results");
    for (int i = 0; i < n; ++i) {
      TeraResult* r = slots[i];
      if (!r) continue;
      // Strings and id lists of the slot's candidates stay valid with the merged result.
      merged->arena.merge(&r->arena);
      for (const TeraCandGroup& g : r->group_list())
        for (const TeraCand& c : g) {
          const uint32_t* ids = nullptr;
          const int count = c.get(&ids);
          // The bias is looked up by the first id, so a candidate without ids cannot be scored.
          if (!ids || count <= 0) continue;
          // A candidate with several records is moved as a whole, by the bias of its first record.
          const int quality = get_bias(ids[0], static_cast<int>(g.qual));
          // Tested with the biased quality and before the candidate is allocated, so a refused one
          // costs nothing.
          if (!merged->accept(quality)) continue;
          const char* text = c.shown_string();
          TeraCand* cand = count == 1 ? new TeraCand(ids[0], text) : new TeraCand(count, ids, text);
          // Noted only when the result took the candidate. Sub-method 0 is left out, as a string
          // without an entry is open to every query anyway.
          if (merged->add(quality, cand) > 0 && i > 0) sq->note_string(text, i);
        }
    }
  }
  // Not earlier: the candidates above point into memory that came from the slots, and the queries
  // were borrowed from them until SwitchQuery took its own references.
  for (TeraResult* r : slots) delete r;
  return merged.release();
}

// Asks every sub-method with the query as given and joins the graphs into the first one received.
// Sub-methods without a graph are skipped; when none has one the result is null, which `lookup`
// reports as a failure.
TeraScanGraph* DimeSwitchStrategy::detect(const char* query, DastOptions::Call call,
                                          AceReporter* rep) {
  TimerScope section("SWITCH_STRATEGY_DETECT");
  TeraScanGraphHandle first;
  for (const auto& m : subMethods) {
    TeraScanGraphHandle graph = m->lookup(query, call, rep);
    if (!graph) continue;
    if (!first) {
      first = std::move(graph);
    } else if (first->merge_nodes(graph.release()) < 0) {  // takes the other graph over
      return ACE_ERROR("graph->merge_nodes(sub_graph)", -1, nullptr);
    }
  }
  return first.release();
}

// Selects sub-methods by the same pattern recall as `scan`, so the query scores with the
// sub-methods a recall would ask. Null counts as the empty query.
TeraQueryRef DimeSwitchStrategy::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  const DimeSwitchRecallOptions opts = options_of(call);
  const int n = num_sub_methods();
  AceAttach scratch;
  const char* q = query ? query : "";
  const uint32_t mask = static_cast<uint32_t>(pattern_recall(opts, &q, &scratch, rep)) & all_of(n);
  // Owns the sub-queries until the SwitchQuery has taken its own references; `queries` beside it
  // is a plain view of the same pointers.
  std::vector<TeraQueryRef> held(static_cast<size_t>(n));
  std::vector<TeraQuery*> queries(static_cast<size_t>(n), nullptr);
  const std::vector<const TeraTransform*> transforms = transform_list();
  for (int i = 0; i < n; ++i) {
    if (!((mask >> i) & 1u)) continue;
    // The sub-query scores transformed texts, so it is made from the transformed query.
    const char* sub_q = dime_transformed(transforms.empty() ? nullptr : transforms[i], q, &scratch);
    held[i] = subMethods[i]->eval(static_cast<DastOptions::Call>(opts.sub_mode), sub_q, rep);
    queries[i] = held[i].get();
  }
  return tera_make_query<SwitchQuery>(n, queries.data(), transforms, static_cast<int32_t>(mask));
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimeSwitchStrategy::show(uint32_t id, AceAttach* arena) const {
  return subMethods.first_shown(id, arena);
}

// A sub-method's map goes first and the pattern map is the fallback; null when there is neither.
const TeraMap* DimeSwitchStrategy::get_map() const {
  const TeraMap* map = subMethods.first_map();
  return map ? map : patternMap.get();
}

int DimeSwitchStrategy::is_parallelizable() const {
  if (!classifyObject.is_parallelizable()) return 0;
  return subMethods.is_parallelizable() ? 1 : 0;
}

// The build calls the classification function for each line, so that function has to allow it as
// well as the sub-methods.
int DimeSwitchStrategy::makes_on_any_thread() const {
  if (!classifyObject.is_parallelizable()) return 0;
  return subMethods.makes_on_any_thread() ? 1 : 0;
}

// --- Build --------------------------------------------------------------------------------------

int DimeSwitchStrategy::make(TeraReader* reader, int sub_options, AceReporter* rep,
                             const char* name) {
  // The build runs in a fixed order: categories, one word list per sub-method, bias array, pattern
  // index, then the sub-methods' own builds from the lists just written. The result is the sum of
  // what those builds return, or -1.
  rep = AceReporter::of(rep);
  const int n = num_sub_methods();
  if (n < 1) return ACE_ERROR("num_methods > 0", n, -1);
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  rep->pscale(100, "Switch Strategy");
  if (!classifyObject.is_ready())
    rep->ev_wprintf(
        "No classification file or function given. All entries will be placed in the first "
        "sub-method.\n");
  rep->psect(10, "Reading Classification File");
  if (classifyObject.read_classify_file(rep) < 0) return -1;
  rep->psect(15, "Preparing for writing of files");
  AceAttach arena;
  // `names` stays aligned with the sub-methods and is what they are built from. `written` lists
  // the files to remove after a failure and also receives the pattern file.
  std::vector<std::string> names;
  std::vector<std::string> written;
  std::vector<std::FILE*> files;
  auto close_all = [&files] {
    int rc = 0;
    // Closing writes out what is still buffered, so a failure here means an incomplete list. Each
    // handle is set to null as it is closed, which lets `fail` call this again without closing a
    // file twice.
    for (std::FILE*& f : files)
      if (f && std::fclose(std::exchange(f, nullptr)) != 0) rc = -1;
    return rc;
  };
  // Closes before removing, because some platforms refuse to delete an open file. The index and
  // its bit go together, since `save` refuses a bit without its index.
  auto fail = [&]() {
    close_all();
    remove_all(written);
    patternIndex.reset();
    flags_ &= ~kPatternIndexBit;
    return -1;
  };
  for (int i = 0; i < n; ++i) {
    char ext[32];
    // Gives the word lists the endings sub0.tera, sub1.tera and so on.
    std::snprintf(ext, sizeof ext, "sub%d.tera", i);
    const char* path = dime_sibling_path(name, ext, &arena);
    if (!path) {
      rep->ev_wprintf("Can't open %s\n", name ? name : "(null)");
      return fail();
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
      rep->ev_wprintf("Can't open %s\n", path);
      return fail();
    }
    names.emplace_back(path);
    written.emplace_back(path);
    files.push_back(f);
  }
  // Biases wait here because the length of the array is known only after the last line.
  std::vector<std::pair<uint32_t, uint8_t>> queued;
  uint32_t largest = 0;
  bool any_line = false;
  std::map<std::string, uint32_t> patterns;
  rep->psect(45, "Writing tera files");
  try {
    const char* text;
    uint32_t info;
    long long position;
    for (int rc; (rc = reader->get_line(&text, &info, &position)) != 0;) {
      if (rc < 0) continue;
      if (!text) text = "";
      const long long g = classifyObject.get_category(text);
      if (flags_ & kBiasBit) {
        // A bias is one byte: category 300 is stored as 255. Categories of 0 or less are not
        // queued and read back as bias 0.
        if (g > 0) queued.emplace_back(info, static_cast<uint8_t>(std::min<long long>(g, 255)));
        // Counts records without a bias too. The array then covers the whole build, and `get_bias`
        // does not take such a record for a later one and ask the extension.
        largest = any_line ? std::max(largest, info) : info;
        any_line = true;
      }
      const int d = get_submethod(g);
      AceAttach scratch;
      const char* routed = dime_transformed(transform(d), text, &scratch);
      // The list receives the transformed text. A record whose transformed text is empty is
      // written to no list.
      if (routed && *routed && tera_simple_print(files[d], info, routed) < 0)
        throw AceException("tera_simple_print(fds[d], info, string)");
      if (patternMap) {
        // Patterns come from the original text, not the transformed one, because a recall asks the
        // pattern index before any transformation. A pattern seen in sub-methods 0 and 2 collects
        // 1 | 4 = 5.
        const char* normal = patternMap->normalize(text, false, &scratch);
        if (normal && *normal) patterns[normal] |= 1u << d;
      }
      rep->ppset(position, "Writing tera files");
    }
  } catch (const AceException&) {
    ACE_ERROR("tera_simple_print(fds[d], info, string)", -1, -1);
    return fail();
  }
  rep->psect(50, "Closing files");
  // Has to precede the sub-methods' builds, which open these files by name and would miss buffered
  // lines.
  if (close_all() < 0) {
    ACE_ERROR("fclose(fds[i])", errno, -1);
    return fail();
  }
  rep->psect(55, "Generating bias array");
  bias_.clear();
  if ((flags_ & kBiasBit) && !queued.empty()) {
    // The largest id would need 4294967296 entries, one more than a 32-bit length can express.
    if (largest == 0xFFFFFFFFu) {
      ACE_ERROR("bias length within 32 bits", -1, -1);
      return fail();
    }
    // Indexed by record id: a largest id of 9 gives 10 entries, zero where nothing was queued. For
    // a record queued more than once the last bias stays.
    bias_.assign(static_cast<size_t>(largest) + 1, 0);
    for (const auto& [record, b] : queued) bias_[record] = b;
  }
  // An index from an earlier build or read no longer fits the new records. `build_patterns` sets
  // the bit again when the new one stands.
  patternIndex.reset();
  flags_ &= ~kPatternIndexBit;
  if (patternMap) {
    rep->psect(60, "Building pattern index");
    if (build_patterns(&patterns, name, &written, rep) < 0) return fail();
  }
  rep->psect(100, "Building sub methods");
  rep->pscale(n, "Building sub methods");
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    rep->psect(i + 1, "Building sub method");
    // Each sub-method reads the list written for it above, so `names` and `subMethods` must keep
    // the same order.
    const int num = subMethods[i]->make(names[i].c_str(), sub_options, rep);
    rep->pstop("Building sub method");
    if (num < 0) {
      ACE_ERROR("num = subMethods[i]->make(tera_filenames[i], sub_options, rep)", num, -1);
      return fail();
    }
    sum += num;
  }
  rep->pstop("Building sub methods");
  return sum;
}

// Adds the alias texts to the patterns, writes them to the pattern file and builds the index from
// the map in memory. The member index and its bit change only when all of that has succeeded.
int DimeSwitchStrategy::build_patterns(std::map<std::string, uint32_t>* patterns, const char* name,
                                       std::vector<std::string>* written, AceReporter* rep) {
  std::unique_ptr<TeraAliasFileReader> aliases;
  try {
    if (patternAliases) {
      aliases = std::make_unique<TeraAliasFileReader>(patternAliases->c_str());
      const char* source;
      const char* target;
      int64_t position;
      for (int rc; (rc = aliases->read_entry(&source, &target, nullptr, &position)) != 0;) {
        if (rc < 0) continue;
        if (!source || !target) {
          rep->ev_wprintf("Skipping line %lld of alias definition due to wrong format\n",
                          static_cast<long long>(position));
          continue;
        }
        AceAttach scratch;
        // Both sides of an alias become patterns, each with the sub-method of its own category. If
        // the source routes to 0 and the target to 2, they get the bits 1 and 4, even when no
        // record contains them.
        for (const char* s : {source, target}) {
          const char* normal = patternMap->normalize(s, false, &scratch);
          if (normal && *normal)
            (*patterns)[normal] |= 1u << get_submethod(classifyObject.get_category(s));
        }
      }
      (void)aliases->rewind();  // left at its start for a later reader; nothing reads on here
    }
  } catch (const AceException&) {
    return ACE_ERROR("alias_reader = TeraAliasFileReader(patternAliases)", -1, -1);
  }
  AceAttach arena;
  const char* path = dime_sibling_path(name, "pattern.tera", &arena);
  if (!path) return ACE_ERROR("pattern_file = strext(filename, \"pattern.tera\")", -1, -1);
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    rep->ev_wprintf("Can't open %s\n", path);
    return -1;
  }
  // Listed as soon as the file exists, so that `make` removes it whichever later step fails.
  written->emplace_back(path);
  int rc = 0;
  try {
    // A failed line does not end the loop; `rc` remembers it until the file has been closed.
    for (const auto& [text, mask] : *patterns)
      if (mask != 0 && tera_simple_print(f, mask, text.c_str()) < 0) rc = -1;
  } catch (const AceException&) {
    rc = -1;
  }
  if (std::fclose(f) != 0) rc = -1;
  if (rc < 0) return ACE_ERROR("tera_simple_print(pattern_fd, mask, pattern)", -1, -1);
  // Built from the masks themselves rather than from the file read back: a word-list reader
  // takes the id 0xFFFFFFFF (a pattern of all 32 sub-methods) for a missing one.
  PairReader reader(*patterns);
  // Built in a local, so a failed build is deleted on return and leaves no index behind.
  auto index = std::make_unique<TeraEdit>(patternMap.get(), nullptr);
  if (index->make(&reader, patternMap.get(), 2, 1000, 0, 0, rep, aliases.get()) < 0)
    return ACE_ERROR(
        "patternIndex->make(&pattern_reader, patternMap, 2, 1000, 0, 0, rep, "
        "alias_reader)",
        -1, -1);
  patternIndex = std::move(index);
  flags_ |= kPatternIndexBit;
  return 0;
}

// --- File block ---------------------------------------------------------------------------------

int DimeSwitchStrategy::save(AceFile* file) const {
  // Parts go out in this order: flags, recall options, counts, thresholds, biases, classification,
  // transformations, pattern map, pattern index, aliases, sub-methods. `read_block` has no other
  // guide to the layout, so both must change together. The two checks come before the first write,
  // so a strategy lacking an announced part writes nothing.
  const int n = num_sub_methods();
  if ((flags_ & kPatternMapBit) && !patternMap) return ACE_ERROR("patternMap", -1, -1);
  if ((flags_ & kPatternIndexBit) && !patternIndex) return ACE_ERROR("patternIndex", -1, -1);
  file->put_int(flags_);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->put_int(n);
  // Written as 0 without the bias bit, because `read_block` refuses a length that the flags do not
  // announce.
  const int32_t bias_length = (flags_ & kBiasBit) ? static_cast<int32_t>(bias_.size()) : 0;
  file->put_int(bias_length);
  if (n > 0) file->write(int64_t{n} * 4, thresholds_.data(), 8);
  if (bias_length > 0) file->write(bias_length, bias_.data(), 8);
  if (classifyObject.save(file) < 0) return ACE_ERROR("classifyObject.save(file)", -1, -1);
  if (flags_ & kTransformBit) {
    // Tells the reader which sub-methods have a transformation: with some at 0 and 2 the mask is 5
    // and two transformations follow. Without it the gaps could not be put back in place.
    int32_t mask = 0;
    for (int i = 0; i < n && i < subMethods.num_transforms(); ++i)
      if (transform(i)) mask |= static_cast<int32_t>(1u << i);
    file->put_int(mask);
    for (int i = 0; i < n && i < subMethods.num_transforms(); ++i)
      if (transform(i) && transform(i)->magic_save(file) < 0)
        return ACE_ERROR("strTransforms[i]->magic_save(file)", -1, -1);
  }
  file->mem_point("Pattern structures");
  if ((flags_ & kPatternMapBit) && patternMap->save(file) < 0)
    return ACE_ERROR("patternMap->save(file)", -1, -1);
  if ((flags_ & kPatternIndexBit) && patternIndex->save(file) < 0)
    return ACE_ERROR("patternIndex->save(file)", -1, -1);
  if (file->put_string(patternAliases ? patternAliases->c_str() : nullptr) < 0)
    return ACE_ERROR("file->put_string(patternAliases)", -1, -1);
  file->mem_open("Sub index");
  for (int i = 0; i < n; ++i) {
    char label[32];
    std::snprintf(label, sizeof label, "Sub-Method %d", i);
    file->mem_open(label, 1);
    if (dime_save_held(file, subMethods[i].get(), "subMethods[i]->save(file)") < 0) return -1;
    file->mem_close();
  }
  file->mem_close();
  return 0;
}

int DimeSwitchStrategy::read(AceFile* file) {
  return dime_read_or_reset(
      "SWITCH block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

// Fills locals first and assigns the members at the very end, once every part has been read and
// checked.
int DimeSwitchStrategy::read_block(AceFile* file) {
  reset();
  const int32_t flags = file->get_int();
  // Flags announce parts of the block. An unknown one could mean data that this code cannot step
  // over, so the whole block is refused.
  if (flags & ~kAllFlags) return ACE_ERROR("SWITCH flags within the known bits", flags, -1);
  // Building the index takes the map, and so does normalizing a new pattern; an index without its
  // map is therefore refused.
  if ((flags & kPatternIndexBit) && !(flags & kPatternMapBit))
    return ACE_ERROR("SWITCH pattern index bit with pattern map bit", flags, -1);
  DimeSwitchRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  const int n = file->get_int();
  // Besides bounding the work, the limit keeps each `1u << i` over the sub-methods within 32 bits.
  if (n < 0 || n > kMaxSubMethods) return ACE_ERROR("num_methods <= 32", n, -1);
  const int32_t bias_length = file->get_int();
  if (bias_length < 0 || (bias_length > 0 && !(flags & kBiasBit)))
    return ACE_ERROR("SWITCH bias length", bias_length, -1);
  const int64_t size = file->get_size();
  // Checked before either array is allocated: 3 thresholds and 1000 biases need 12 + 1000 = 1012
  // bytes. The sum is taken in 64 bits. A size of 0 or less skips the check.
  if (size > 0 && int64_t{bias_length} + int64_t{n} * 4 > size - file->get_position())
    return ACE_ERROR("SWITCH bias array within the block", bias_length, -1);
  std::vector<int32_t> thresholds(static_cast<size_t>(n));
  if (n > 0 && file->copy(int64_t{n} * 4, thresholds.data(), 8) < 0)
    return ACE_ERROR("thresholds = file->read(num_methods)", -1, -1);
  std::vector<uint8_t> bias(static_cast<size_t>(bias_length));
  if (bias_length > 0 && file->copy(bias_length, bias.data(), 8) < 0)
    return ACE_ERROR("bias = file->read(bias_length)", -1, -1);
  SwitchClassify classify;
  if (classify.read(file) < 0) return ACE_ERROR("classifyObject.read(file)", -1, -1);
  std::vector<std::unique_ptr<TeraTransform>> transforms;
  if (flags & kTransformBit) {
    const uint32_t mask = file->get_large();
    // A bit beyond the last sub-method has no slot to go to: with three sub-methods mask 9 is
    // refused, as it names sub-method 3.
    if (mask & ~all_of(n)) return ACE_ERROR("SWITCH transform mask within the sub-methods", -1, -1);
    // Sized to all sub-methods with nulls in the gaps, so that index i means the same in both
    // lists.
    transforms.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      if ((mask >> i) & 1u) {
        transforms[i].reset(TeraTransform::magic_read(file));
        if (!transforms[i])
          return ACE_ERROR("strTransforms[i] = TeraTransform::magic_read(file)", -1, -1);
      }
  }
  std::unique_ptr<TeraMap> map;
  if (flags & kPatternMapBit) {
    map = std::make_unique<TeraMap>(nullptr);
    if (map->read(file) < 0) return ACE_ERROR("patternMap->read(file)", -1, -1);
  }
  std::unique_ptr<TeraEdit> index;
  if (flags & kPatternIndexBit) {
    index = std::make_unique<TeraEdit>();
    if (index->read(file) < 0) return ACE_ERROR("patternIndex->read(file)", -1, -1);
  }
  // Holds the alias name while the sub-methods are read; it is copied into the member at the end.
  AceAttach scratch;
  const char* aliases = file->get_string(&scratch);
  std::vector<std::unique_ptr<DastBaseMethod>> methods;
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<DastBaseMethod> m =
        dime_read_held(file, "subMethods[i] = MagicConstructor<DastBaseMethod>::produce(magic)",
                       "subMethods[i]->read(file)");
    if (!m) return -1;
    methods.push_back(std::move(m));
  }
  // Nothing is read from here on, so the flags change together with the parts they announce.
  flags_ = flags;
  recallOpts = opts;
  thresholds_ = std::move(thresholds);
  bias_ = std::move(bias);
  classifyObject = std::move(classify);
  patternMap = std::move(map);
  patternIndex = std::move(index);
  if (aliases) patternAliases = aliases;
  subMethods.assign(std::move(methods), std::move(transforms));
  return 0;
}

// --- Instant update -----------------------------------------------------------------------------

int DimeSwitchStrategy::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                       unsigned int type) {
  // The sub-methods go first: when one refuses, no new extension is made for this strategy.
  if (subMethods.instant_extend(mem, first_base_id, type) < 0)
    return ACE_ERROR("subMethods[i]->instant_extend(mem, first_base_id, options)", -1, -1);
  // Tells the extension whether a pattern index exists and whether biases are kept, so its parts
  // match what the build made.
  extension_ = std::make_unique<DimeSwitchStrategyExtension>(
      mem, patternMap.get(), (flags_ & kPatternIndexBit) && patternIndex, first_base_id,
      (flags_ & kBiasBit) != 0);
  return 0;
}

void DimeSwitchStrategy::instant_ext_create() {
  subMethods.instant_ext_create();
  if (extension_) (void)extension_->create();  // the call gives nothing back; reported there
}

int DimeSwitchStrategy::instant_ext_load() {
  // A failed load leaves no extension to read half-attached items through.
  auto fail = [this](const char* expression) {
    extension_.reset();
    instant_enabled_ = false;
    return ACE_ERROR(expression, -1, -1);
  };
  if (subMethods.instant_ext_load() < 0) return fail("subMethods[i]->instant_ext_load()");
  if (extension_ && extension_->load() < 0) return fail("instExt->load()");
  return 0;
}

int DimeSwitchStrategy::set_instant_enabled(bool on) {
  // Switching on needs an extension and is refused before anything changes; switching off works
  // without one.
  if (on && !extension_) {
    AceReporter::use_default()->ev_wprintf("Switch strategy has no instant extension.\n");
    return -1;
  }
  instant_enabled_ = on;
  if (subMethods.set_instant_enabled(on) < 0)
    return ACE_ERROR("subMethods[i]->set_instant_enabled(value)", -1, -1);
  return 0;
}

int DimeSwitchStrategy::set_from_limit(unsigned int first) {
  if (subMethods.set_from_limit(first) < 0)
    return ACE_ERROR("subMethods[i]->set_from_limit(first)", -1, -1);
  return 0;
}

bool DimeSwitchStrategy::is_extendable() const {
  return subMethods.is_extendable();
}

// Takes the route of `make` for a single record: category, sub-method, transformation, then
// pattern and bias. The caller must hold the writer lock. A refusal by the sub-method is reported
// last, after the pattern and bias have been added, so -1 does not mean that nothing was stored.
int DimeSwitchStrategy::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  if (subMethods.empty()) return ACE_ERROR("num_methods > 0", -1, -1);
  if (!extension_) return ACE_ERROR("instExt != nullptr", -1, -1);
  // Checked before any sub-method appends, so that a refused record leaves nothing behind.
  if (!extension_->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (!text) text = "";
  const long long g = classifyObject.get_category(text);
  const int d = get_submethod(g);
  AceAttach scratch;
  const char* routed = dime_transformed(transform(d), text, &scratch);
  // As the build: an empty routed text gives the sub-method nothing. A refusal there still
  // keeps the record's pattern and bias, as a build would.
  const bool refused = routed && *routed && subMethods[d]->add_instant_item(id, routed, rep) < 0;
  if (patternMap && extension_->patternEdit) {
    // Uses the original text, as the build does, so that a query finds old and new patterns in the
    // same form.
    const char* normal = patternMap->normalize(text, false, &scratch);
    if (normal && *normal && extension_->add_pattern(normal, d) < 0)
      return ACE_ERROR("instExt->add_pattern(normalized, d)", -1, -1);
  }
  if ((flags_ & kBiasBit) && extension_->add_bias(id, g) < 0)
    return ACE_ERROR("instExt->add_bias(id, category)", -1, -1);
  if (refused) return ACE_ERROR("subMethods[d]->add_instant_item(id, string, rep)", -1, -1);
  return static_cast<int>(id);
}

// Gives the text to one sub-method in that sub-method's transformed form. It adds neither pattern
// nor bias, which belong to the record's own route in `add_instant_item`. A sub-method without a
// transformation is refused.
int DimeSwitchStrategy::add_instant_aliases(int d, unsigned int id, const char* text,
                                            AceReporter* rep) {
  if (d < 0 || d >= num_sub_methods()) return ACE_ERROR("0 <= d < num_methods", d, -1);
  if (!transform(d)) return ACE_ERROR("strTransforms[d] != nullptr", d, -1);
  if (!extension_) return ACE_ERROR("instExt != nullptr", -1, -1);
  if (!extension_->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  AceAttach scratch;
  const char* routed = dime_transformed(transform(d), text ? text : "", &scratch);
  // As an added record: an empty transformed text gives the sub-method nothing.
  if (routed && *routed && subMethods[d]->add_instant_item(id, routed, rep) < 0)
    return ACE_ERROR("subMethods[d]->add_instant_item(id, string, rep)", -1, -1);
  return static_cast<int>(id);
}

// Adds the text on its own route and then to every other sub-method that has a transformation.
// With three sub-methods, own route 0 and a transformation on 1 only, sub-methods 0 and 1 receive
// it. One refusal does not stop the others but makes the result -1.
int DimeSwitchStrategy::add_instant_alias(unsigned int id, const char* text, AceReporter* rep) {
  const int routed = add_instant_item(id, text, rep);
  if (routed < 0 && (subMethods.empty() || !extension_ || !extension_->holds_writer_lock()))
    return routed;  // refused before anything was added: so is every other sub-method
  // Worked out as in `add_instant_item`, so that the loop leaves out the sub-method already
  // served.
  const int own = get_submethod(classifyObject.get_category(text ? text : ""));
  bool refused = routed < 0;
  for (int d = 0; d < num_sub_methods(); ++d)
    if (d != own && transform(d) && add_instant_aliases(d, id, text, rep) < 0) refused = true;
  return refused ? -1 : static_cast<int>(id);
}

// Tells whether the built index holds exactly this text for sub-method d: a found mask of 5 gives
// 1 for d = 0 or 2 and 0 for d = 1. The text is not normalized here, and patterns added by instant
// update are not looked at. A missing index or a failed recall also gives 0, so 0 is no proof of
// absence.
int DimeSwitchStrategy::pattern_exists(const char* text, int d, AceReporter* rep) const {
  if (!patternIndex || !text || d < 0 || d >= num_sub_methods()) return 0;
  TeraResult result(text, 255, 3, 255, nullptr);
  if (patternIndex->recall(&result, TeraEval::EXACT, TeraEval::MAXIMUM, AceReporter::of(rep)) == -1)
    return 0;
  uint32_t mask = 0;
  for (const TeraCand& c : result) {
    const uint32_t* ids = nullptr;
    const int count = c.get(&ids);
    for (int i = 0; ids && i < count; ++i) mask |= ids[i];
  }
  return (mask >> d) & 1u;
}

// Counts the same parts that `create_snapshot` writes; a part added to one has to be added to the
// other.
uint32_t DimeSwitchStrategy::snapshot_len() const {
  uint32_t sum = subMethods.snapshot_len();
  if (extension_) sum += extension_->snapshot_len();
  return sum;
}

// Visits the sub-methods in order and the extension last. The iterator is shared and handed on, so
// `activate_snapshot` and `clean_snapshot` have to visit in the same order for each part to meet
// its own entries.
int DimeSwitchStrategy::create_snapshot(SnapshotIter* iter) const {
  int sum = 0;
  for (const auto& m : subMethods) sum += m->create_snapshot(iter);
  if (extension_) sum += extension_->create_snapshot(iter);
  return sum;
}

int DimeSwitchStrategy::activate_snapshot(SnapshotIter* iter) {
  int sum = 0;
  for (const auto& m : subMethods) sum += m->activate_snapshot(iter);
  if (extension_) sum += extension_->activate_snapshot(iter);
  return sum;
}

// Needs no iterator, so nothing depends on the order here. The first refusal ends the call, with
// the parts after it not released.
int DimeSwitchStrategy::release_snapshot() {
  if (subMethods.release_snapshot() < 0)
    return ACE_ERROR("subMethods[i]->release_snapshot()", -1, -1);
  if (extension_ && extension_->release_snapshot() < 0)
    return ACE_ERROR("instExt->release_snapshot()", -1, -1);
  return 0;
}

int DimeSwitchStrategy::clean_snapshot(SnapshotIter* iter) {
  int sum = 0;
  for (const auto& m : subMethods) sum += m->clean_snapshot(iter);
  if (extension_) sum += extension_->clean_snapshot(iter);
  return sum;
}
