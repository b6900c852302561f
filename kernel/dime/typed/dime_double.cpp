/*
 * Indexes text fields by their value as a double. make turns each line into a key and gathers the
 * records of equal keys; the result is an ascending array keys_ and a map infoHandle, where
 * position p means the same key in both. lookup turns the query into a range, finds it by binary
 * search and scores keys outside it by distance, then lets the instant extension add its own
 * values. Without kPrimaryIndex there is no index, and only eval, which scores single texts,
 * answers queries. Options must therefore be configured before make runs.
 */
#include "kernel/dime/typed/dime_double.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_btree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/dime/frame/dime_range_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeDoubleMethod();
}

DimeMethodRegistration registration(DimeDoubleMethod::kMagic, DimeDoubleMethod::kName,
                                    &create_method, nullptr, &DimeDoubleMethod::get_parser,
                                    &DimeDoubleRecallOptions::get_parser);

// A local static is ready whenever it is first asked for, so set_factory can be called from
// another file's static initializer, whatever order those run in.
DimeDoubleMethodExt::Factory& ext_factory() {
  static DimeDoubleMethodExt::Factory factory = nullptr;
  return factory;
}

DimeDoubleMethod::Scoring scoring_of(const DimeDoubleRecallOptions& opts, double smallest) {
  return {opts.function, opts.factor, smallest};
}

}  // namespace

// A call to this function makes a static link keep this file, and with it the registration object
// above.
int DimeDoubleMethod_init() {
  return 1;
}

void DimeDoubleMethodExt::set_factory(Factory factory) {
  ext_factory() = factory;
}
DimeDoubleMethodExt::Factory DimeDoubleMethodExt::factory() {
  return ext_factory();
}

DimeDoubleMethod::~DimeDoubleMethod() {
  // The method owns its extension; clean and instant_extend delete it too and must leave the
  // pointer null or renewed.
  delete extension;
}

AceOptionsParser* DimeDoubleMethod::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("secondary", "Use as a secondary method; primary index will be disabled");
    made->add_double_option("smallest", 0, "The smallest value in the index");
    return made;
  }();
  return parser.get();
}

// --- Values and qualities -----------------------------------------------------------------------

DimeDoubleMethod::EvalType DimeDoubleMethod::get_eval_type(DastOptions::Call call) {
  // COMPLETE opens the range upwards and DETECT opens it downwards. For the query 5, DETECT gives
  // 3 the full 255 and grades 7 by its distance, while COMPLETE does the reverse.
  switch (call) {
    case DastOptions::EXACT:
      return EVAL_EXACT;
    case DastOptions::COMPLETE:
      return EVAL_HIGHER;
    case DastOptions::DETECT:
      return EVAL_LOWER;
    default:
      return EVAL_APPROX;
  }
}

// Grades a value by its distance from one bound. With the plain difference, bound 10, value 12 and
// factor 50, the distance is 2 and the quality 255 - 100 = 155.
int DimeDoubleMethod::compare(double bound, double value, const Scoring& s) {
  double d;
  switch (s.function) {
    case DimeDoubleRecallOptions::DIFF_OF_LOGS:
      // A bound at or below smallest has no logarithm to measure from. A value below smallest
      // makes the distance NaN, which the test after the switch turns into 0.
      if (bound - s.smallest <= 0) return 0;
      d = std::fabs(std::log(bound - s.smallest) - std::log(value - s.smallest));
      break;
    case DimeDoubleRecallOptions::SQRT_OF_DIFF:
      d = std::sqrt(std::fabs(bound - value));
      break;
    default:
      d = std::fabs(bound - value);
      break;
  }
  const double q = 255 - d * s.factor;
  // Not a number, or at most 0: 0.
  if (!(q > 0)) return 0;
  // The cast cuts off the fraction, so 254.5 becomes 254: a value slightly outside the range stays
  // below a full match.
  return q >= 255 ? 255 : static_cast<int>(q);
}

int DimeDoubleMethod::compare(double low, double high, double value, int type, const Scoring& s) {
  // NaN fails every comparison below and would reach the last line, where EVAL_HIGHER would give
  // it 255.
  if (std::isnan(value)) return 0;
  if (value >= low && value <= high) return 255;
  if (type == EVAL_EXACT) return 0;
  // Each side is measured from its nearer bound. For the range 5 to 10 under EVAL_HIGHER, 12 gets
  // 255 and 3 is graded against 5.
  if (value < low) return type == EVAL_LOWER ? 255 : compare(low, value, s);
  return type == EVAL_HIGHER ? 255 : compare(high, value, s);
}

int DimeDoubleMethod::convert(const char* text, double* low, double* high) {
  if (!text) return -1;
  double a = 0, b = 0;
  // One number makes a range of a single point, so "7" gives 7 to 7. Two may come in either order:
  // "9;3" gives 3 to 9. On failure low and high are left untouched.
  const int n = std::sscanf(text, "%lf ; %lf ", &a, &b);
  if (n < 1 || std::isnan(a) || (n == 2 && std::isnan(b))) return -1;
  if (n == 1) b = a;
  *low = std::min(a, b);
  *high = std::max(a, b);
  return 0;
}

DoubleQuery::DoubleQuery(const char* text, DimeDoubleMethod::EvalType t,
                         const DimeDoubleMethod::Scoring& s)
    : type(t), scoring(s) {
  valid_ = DimeDoubleMethod::convert(text, &low, &high) == 0;
}

int DoubleQuery::compare(const char* entry) const {
  // An empty entry must be caught here, since atof would read it as 0 and match a range that holds
  // 0.
  if (!entry || !*entry || !valid_) return 0;
  return DimeDoubleMethod::compare(low, high, std::atof(entry), type, scoring);
}

// --- Configuration ------------------------------------------------------------------------------

int DimeDoubleMethod::parse_options(const char* text) {
  // Parsed into locals first, so a bad option string leaves smallest_ and flags_ unchanged.
  bool secondary = false;
  double smallest = 0;
  if (dime_parse_options(get_parser(), text, AceReporter::use_default(),
                         "parser->parse(config_string, rep)", [&](AceOptionsParser* p) {
                           secondary = p->get_bool_value("secondary") != 0;
                           smallest = p->get_double_value("smallest");
                           // Against a NaN the test key <= smallest_ in make would never hold, and
                           // read_block would refuse the saved block.
                           if (std::isnan(smallest))
                             return ACE_ERROR("smallest is a number", -1, -1);
                           return 0;
                         }) < 0)
    return -1;
  smallest_ = smallest;
  if (!secondary) flags_ |= kPrimaryIndex;
  return 0;
}

int DimeDoubleMethod::init() {
  // Starts an indexed method with an empty map, which make or read_block later replaces.
  infoHandle = std::make_unique<AceIdMap>();
  return 0;
}

int DimeDoubleMethod::configure_build_options(const char* options, const TeraMap*) {
  if (parse_options(options) < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  if ((flags_ & kPrimaryIndex) && init() < 0) return ACE_ERROR("init()", -1, -1);
  return 0;
}

int DimeDoubleMethod::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

int DimeDoubleMethod::reconfigure(const DastBaseMethod* other) {
  // The cast gives null both for a null method and for one of another class, so one test covers
  // both.
  const auto* config_method = dynamic_cast<const DimeDoubleMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeDoubleMethod*> (method)", -1, -1);
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  flags_ = config_method->flags_;
  return 0;
}

DimeDoubleRecallOptions DimeDoubleMethod::options_for(DastOptions::Call call) const {
  DimeDoubleRecallOptions opts;
  // Options set for the level of this call replace the method's own as a whole; the two are not
  // merged. Without a level, or with nothing set for it, recallOpts applies.
  const int level = DetectModeResource<DimeDoubleRecallOptions>::level_of(call);
  if (level >= 0 && DetectModeResource<DimeDoubleRecallOptions>::get_if_set(level, &opts))
    return opts;
  return recallOpts;
}

// --- Building -----------------------------------------------------------------------------------

int DimeDoubleMethod::make(TeraReader* reader, int type, AceReporter* rep, const char*) {
  if (!(flags_ & kPrimaryIndex)) return kCannotKeepStrings;
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  rep = AceReporter::of(rep);
  rep->pscale(100, "Double Method");
  AceBulk bulk(100000);
  // A NaN would compare as smaller than any key from either side and break the tree's order, so
  // the loop below must keep it out.
  BTree<double, AceBulk::List*>::Compare by_value = [](double a, double b) {
    return a == b ? 0 : (a > b ? 1 : -1);
  };
  // Keys are above `smallest`, so the tree's minimal entry is never a key.
  BTree<double, AceBulk::List*> values(&by_value, -std::numeric_limits<double>::infinity());
  rep->psect(50, "Reading File");
  const char* text;
  uint32_t info;
  long long position;
  int rc;
  std::vector<char> trimmed;
  while ((rc = reader->get_line(&text, &info, &position)) > 0) {
    // A null text is treated like an empty line.
    const char* from = text ? text : "";
    while (std::isspace(static_cast<unsigned char>(*from))) ++from;
    size_t len = std::strlen(from);
    while (len > 0 && std::isspace(static_cast<unsigned char>(from[len - 1]))) --len;
    // A number holds no blank, so strtod stops within the trimmed text; the copy is made
    // only for the warning.
    char* end = nullptr;
    // For an empty line strtod consumes nothing and returns 0. As len is 0 too, end equals from +
    // len, and the line gets key 0 without a warning.
    double key = std::strtod(from, &end);
    // Trailing characters, or no number at all (NaN orders nothing).
    if (end != from + len || std::isnan(key)) {
      trimmed.assign(from, from + len);
      trimmed.push_back('\0');
      rep->ev_wprintf("'%s' not double, using key %lf \n", trimmed.data(), 0.0);
      key = 0;
    }
    // Keeps key - smallest_ positive, as DIFF_OF_LOGS needs. A key of 0 put in for unreadable text
    // is tested as well: with smallest at 0 it ends the build, with smallest at -1 it is filed
    // under 0.
    if (key <= smallest_) {
      rep->printf("Key %lf is smaller than or equal the minimal value %lf", key, smallest_);
      return ACE_ERROR("key > smallest", -1, -1);
    }
    // Lines with equal numbers, such as "2" and "2.0", share one list, so each distinct key takes
    // one position.
    AceBulk::List** list = values.insert(key);
    if (!bulk.inc(list, info)) return ACE_ERROR("bulk.inc(list, info)", -1, -1);
    if (rep->ppset(position, "Reading File") < 0) return ACE_ERROR("rep->ppset(line)", -1, -1);
  }
  if (rc < 0) return ACE_ERROR("reader->get_line(&text, &info, &position)", -1, -1);
  rep->pstop("Reading File");
  std::vector<double> keys;
  std::vector<AceBulk::List*> lists;
  // Both vectors are filled in step, so an index names a key and its list alike. The keys must
  // arrive in ascending order, because bin_search and the check in read_block depend on it.
  values.root->action([&](double key, AceBulk::List** list) -> long long {
    if (*list) {
      keys.push_back(key);
      lists.push_back(*list);
    }
    return 0;
  });
  rep->pset(70, "Filled Blocks");
  rep->psect(80, "Make Info");
  // Made even when there are no keys, so an empty index still has a map to save.
  auto hits = std::make_unique<AceIdMap>();
  const int n = static_cast<int>(keys.size());
  if (n > 0 && hits->build(n, lists.data(), nullptr) < 0)
    return ACE_ERROR("infoHandle->build(num_keys, lists, rep)", -1, -1);
  rep->pstop("Made Info");
  if ((type & IN_INDEX_STORAGE) && n > 0) {
    if (hits->build_reverse() < 0) return ACE_ERROR("infoHandle->build_reverse()", -1, -1);
    rep->pset(80, "Reversed Info");
  }
  // Taken over only now, so a failed build leaves the method as it was.
  keys_.assign(keys.data(), n);
  key_count_ = n;
  infoHandle = std::move(hits);
  rep->pset(100, "Finished");
  return n;
}

int DimeDoubleMethod::clean() {
  // Drops the index and the extension but keeps flags_, smallest_ and recallOpts, so make can run
  // again with the same configuration; reset clears those as well.
  keys_.reset();
  key_count_ = 0;
  infoHandle.reset();
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

int DimeDoubleMethod::bin_search(double value, bool downward) const {
  // Gives the first key at or above value, or with downward the last key at or below it. For the
  // keys 1, 3, 5 and value 4 that is position 2 or 1; for value 3 it is 1 both ways. The ends are
  // open: 9 gives 3, which is key_count_, and 0 downward gives -1, so the result must be checked
  // before it indexes keys_.
  const double* begin = keys_;
  const double* at = std::lower_bound(begin, begin + key_count_, value);
  int p = static_cast<int>(at - begin);
  if (downward && !(p < key_count_ && keys_[p] == value)) --p;
  return p;
}

TeraScanGraphHandle DimeDoubleMethod::lookup(const char* query, DastOptions::Call call,
                                             AceReporter*) {
  if (!(flags_ & kPrimaryIndex)) return nullptr;
  const DimeDoubleRecallOptions opts = options_for(call);
  // Handed to result, and no path here deletes it separately; keys and the extension scan go on
  // using it.
  auto* q = new DoubleQuery(query, get_eval_type(call), scoring_of(opts, smallest_));
  const DimeRecallOptions& common = opts.primaryOptions;
  auto* result =
      new TeraResult(query ? query : "", common.min_value, common.num_cands, common.max_dist, q);
  // Unreadable query text gives a graph without hits. Null is kept for a method without an index
  // and for a failed extension scan.
  if (!q->valid()) return TeraScanGraphHandle::adopt(dime_result_graph(result, query ? query : ""));
  if (key_count_ > 0 && infoHandle) {
    // Gives dime_range_recall its view of the index: which positions have records, how to add one,
    // and the quality of a key below or above the range.
    struct Keys {
      const DimeDoubleMethod* m;
      const DoubleQuery* q;
      const DimeDoubleRecallOptions* opts;
      TeraResult* result;
      bool has_hits(int p) const { return m->infoHandle->get(static_cast<uint32_t>(p)).count > 0; }
      bool add(int p, int quality) const {
        const AceIdMap::Ids ids = m->infoHandle->get(static_cast<uint32_t>(p));
        const char* text = opts->print(m->keys_[p], &result->arena.arena);
        return result->add(quality, new TeraCand(ids.count, ids.ids, text)) != 0;
      }
      int64_t below(int p) const { return compare(q->low, m->keys_[p], q->scoring); }
      int64_t above(int p) const { return compare(q->high, m->keys_[p], q->scoring); }
    } keys{this, q, &opts, result};
    // When no key lies in the range, p_lo ends up one past p_hi: for the keys 1, 3, 5 and the
    // range 3.5 to 4.5 they are 2 and 1.
    const int p_lo = bin_search(q->low, false);
    const int p_hi = bin_search(q->high, true);
    const EvalType t = q->type;
    // Mirrors the five-argument compare. Below the range EVAL_LOWER takes keys in full while
    // EVAL_APPROX and EVAL_HIGHER grade them; above it EVAL_HIGHER takes them in full and the
    // other two grade. An exact lookup looks at neither side.
    const int sides = t == EVAL_EXACT
                          ? 0
                          : dime_range_sides(t == EVAL_LOWER, t == EVAL_APPROX || t == EVAL_HIGHER,
                                             t == EVAL_HIGHER, t == EVAL_APPROX || t == EVAL_LOWER);
    dime_range_recall(result, key_count_, p_lo, p_hi, sides, keys);
  }
  // Runs after the static keys and fills the same result, so a failure here throws away the static
  // hits too.
  if (instant_enabled_ && extension && extension->scan(*q, opts, result) < 0) {
    delete result;
    return ACE_ERROR("instExt->scan(query, result)", -1, nullptr);
  }
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query ? query : ""));
}

TeraQueryRef DimeDoubleMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  // Uses the same options and scoring as lookup, so a text scored alone gets the quality its key
  // would get from the index.
  return tera_make_query<DoubleQuery>(query, get_eval_type(call),
                                      scoring_of(options_for(call), smallest_));
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimeDoubleMethod::show(uint32_t id, AceAttach* arena) const {
  // Records from first_base_id on are looked up in the extension alone; one without a value there
  // gives null and does not fall back to the static map.
  if (instant_enabled_ && extension && id >= extension->first_base_id()) {
    double value;
    return extension->value_of(id, &value) ? recallOpts.print(value, arena) : nullptr;
  }
  if (!infoHandle || key_count_ == 0) return nullptr;
  const uint32_t p = infoHandle->get_index(id);
  // The bound check keeps a position from the map from reading past the end of keys_.
  if (p == AceIdMap::kNone || p >= static_cast<uint32_t>(key_count_)) return nullptr;
  return recallOpts.print(keys_[p], arena);
}

int DimeDoubleMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  if (instant_enabled_ && extension && id >= extension->first_base_id())
    return extension->get_items(id, items, arena);
  if (!infoHandle || key_count_ == 0) return 0;
  const uint32_t p = infoHandle->get_index(id);
  if (p == AceIdMap::kNone) return 0;
  return dime_one_item(p, items, arena);
}

int DimeDoubleMethod::get_num_items() {
  int n = key_count_;
  if (instant_enabled_ && extension) n += extension->get_num_items();
  return n;
}

int DimeDoubleMethod::can_sort() const {
  // Static positions follow the order of the values, so records can be sorted by position.
  // Appended values break that: with the keys 1 and 5, a later 3 gets position 2.
  return infoHandle && !instant_enabled_ ? 1 : 0;
}

const char* DimeDoubleMethod::get_item(uint32_t item, AceAttach* arena) {
  // A position with its top bit set, such as 0xFFFFFFFF, gives an empty text; an unknown position
  // below that gives null.
  if (static_cast<int32_t>(item) < 0) return arena->attach("");
  if (item < static_cast<uint32_t>(key_count_)) return recallOpts.print(keys_[item], arena);
  double value;
  // Extension values are numbered on from the static keys: with 100 keys, item 102 is the
  // extension's value 2.
  if (instant_enabled_ && extension && extension->value_at(item - key_count_, &value))
    return recallOpts.print(value, arena);
  return nullptr;
}

// --- Instant update -----------------------------------------------------------------------------

int DimeDoubleMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                     unsigned int type) {
  const DimeDoubleMethodExt::Factory factory = DimeDoubleMethodExt::factory();
  if (!factory) return ACE_ERROR("DimeDoubleMethodExt::factory()", -1, -1);
  // A field that is not indexed has no static positions, so its extension is set up with zeros and
  // without a reverse map.
  const bool indexed = (type & SCANNABLE) != 0;
  const DimeDoubleMethodExt::Setup setup{mem, indexed ? static_cast<uint32_t>(key_count_) : 0u,
                                         indexed ? first_base_id : 0u,
                                         indexed && (type & IN_INDEX_STORAGE) != 0};
  // The new extension is made before the old one is deleted, so a factory that returns null leaves
  // the old one in place. instant_enabled_ is not changed here, and until it is set the lookups
  // ignore the extension.
  DimeDoubleMethodExt* made = factory(setup);
  if (!made) return ACE_ERROR("instExt = factory(setup)", -1, -1);
  delete extension;
  extension = made;
  return 0;
}

int DimeDoubleMethod::add_instant_item(unsigned int id, const char* text, AceReporter*) {
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  // A missing text, or one that does not start with a number, is stored as 0.
  const double value = text ? std::atof(text) : 0;
  const int index = extension->append_value(value);
  if (index < 0) return ACE_ERROR("instExt->append_value(value)", -1, -1);
  // The value has to be appended first, because its index decides the position: with 100 static
  // keys, index 2 becomes position 102.
  if (extension->add_hit(id, static_cast<uint32_t>(key_count_ + index)) < 0)
    return ACE_ERROR("instExt->add_hit(id, position)", -1, -1);
  return static_cast<int>(id);
}

// --- File block ---------------------------------------------------------------------------------

int DimeDoubleMethod::save(AceFile* file) const {
  file->mem_open("Double Method");
  // The order of these writes is the file format; read_block takes the same fields in the same
  // order, so both must change together.
  file->put_int(flags_);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->put_double(smallest_);
  file->put_int(key_count_);
  if (key_count_ > 0) {
    file->mem_point("Key Array");
    file->write(static_cast<int64_t>(key_count_) * 8, keys_.get(), 8);
  }
  // Depends on the flag and not on the key count, so an index without keys still writes its map,
  // and read_block expects one.
  if (flags_ & kPrimaryIndex) {
    file->mem_point("Hit Lists");
    if (dime_save_hits(file, infoHandle.get()) < 0) return -1;
  }
  file->mem_close();
  return 0;
}

void DimeDoubleMethod::reset() {
  // Brings the method back to an unconfigured state, so what a failed read leaves behind has no
  // index and no flags.
  clean();
  recallOpts = DimeDoubleRecallOptions();
  flags_ = 0;
  smallest_ = 0;
}

int DimeDoubleMethod::read(AceFile* file) {
  return dime_read_or_reset(
      "DOUBL block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

int DimeDoubleMethod::read_block(AceFile* file) {
  const int32_t flags = file->get_int();
  // Any other bit means a block this code cannot interpret, so it is refused before more is read.
  if (flags & ~kPrimaryIndex) return ACE_ERROR("flags word within primary index", flags, -1);
  DimeDoubleRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  const double smallest = file->get_double();
  const int32_t count = file->get_int();
  if (std::isnan(smallest)) return ACE_ERROR("smallest is a number", -1, -1);
  if (count < 0 || (count > 0 && !(flags & kPrimaryIndex)))
    return ACE_ERROR("key count >= 0, keys only with the primary index", count, -1);
  AceOwnedArray<double> keys;
  if (keys.read(file, count) < 0) return ACE_ERROR("key array within the file", -1, -1);
  // The negated comparisons also refuse NaN, which a plain <= would let through. The order is
  // strict, so 1, 2, 2 fails at index 2: a repeated key would give one value two positions.
  for (int32_t i = 0; i < count; ++i)
    if (!(keys[i] > smallest) || (i > 0 && !(keys[i - 1] < keys[i])))
      return ACE_ERROR("keys ascending above smallest", i, -1);
  std::unique_ptr<AceIdMap> hits;
  if (flags & kPrimaryIndex) {
    hits = std::make_unique<AceIdMap>();
    if (hits->read(file) < 0) return ACE_ERROR("infoHandle->read(file)", -1, -1);
    // Positions index both the keys and the hit lists, so the two counts must agree.
    if (static_cast<int64_t>(hits->numKeys) != count)
      return ACE_ERROR("key count == infoHandle keys", -1, -1);
  }
  // The members are set only after every check has passed, so no mix of old and new parts can
  // arise.
  flags_ = flags;
  recallOpts = opts;
  smallest_ = smallest;
  key_count_ = count;
  keys_ = std::move(keys);
  infoHandle = std::move(hits);
  return 0;
}
