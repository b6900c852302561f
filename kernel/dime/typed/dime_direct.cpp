/*
 * Turns decimal texts into integer keys, builds an index from key to records, and scores keys
 * against a key range. Building sorts the keys in a map, gives each a position in denseArray and
 * stores the record lists under the same positions in infoHandle, so the two must always agree. A
 * lookup parses the query once into a DimeDirectQuery, finds the range's positions and walks
 * outward from them; eval and unhit_quality score through the same query class. Keys added after
 * the build live in an optional extension, whose positions follow the built ones and which the
 * accessors consult once instant updates are enabled.
 */
#include "kernel/dime/typed/dime_direct.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_btree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/dime/frame/dime_range_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeDirectMethod();
}

// Registers the method during static initialisation, so creation by name or magic works only when
// this object file is linked in; DimeDirectMethod_init gives callers a symbol to refer to for
// that.
DimeMethodRegistration registration(DimeDirectMethod::kMagic, DimeDirectMethod::kName,
                                    &create_method, nullptr, &DimeDirectMethod::get_parser,
                                    &DimeDirectRecallOptions::get_parser);

// The factory sits in a function-local static, so it can be set from another file's static
// initialiser whatever the initialisation order.
DimeDirectMethodExt::Factory& ext_factory() {
  static DimeDirectMethodExt::Factory factory = nullptr;
  return factory;
}

// `strtoll` in base 10. A text that starts with up to 18 digits (every stored key and every
// evaluated entry) is read here, as the library call is the cost of a comparison; blanks,
// signs and longer numbers go to the library, so the value is always the library's.
long long decimal(const char* text, const char** end) {
  if (*text >= '0' && *text <= '9') {
    // Eighteen digits stay below 10^18 and so cannot overflow 64 bits. When a nineteenth digit
    // follows, the value gathered here is dropped and the library parses the text from the start,
    // saturating if need be.
    unsigned long long v = 0;
    int n = 0;
    for (; n < 18 && text[n] >= '0' && text[n] <= '9'; ++n)
      v = v * 10 + static_cast<unsigned>(text[n] - '0');
    if (!(text[n] >= '0' && text[n] <= '9')) {
      *end = text + n;
      return static_cast<long long>(v);
    }
  }
  char* e = nullptr;
  const long long v = std::strtoll(text, &e, 10);
  *end = e;
  return v;
}

// A query value: negative values are 0, larger ones saturate.
int64_t query_value(const char* text, const char** end) {
  const long long v = decimal(text, end);
  if (v < 0) return 0;
  return std::min<long long>(v, DimeDirectMethod::kMaxQuery);
}

// The decimal text of a key in `arena` (every candidate of a recall is printed).
const char* key_text(uint32_t key, AceAttach* arena) {
  // A 32-bit key has at most 10 digits, so the conversion cannot fail. to_chars writes no
  // terminator, which is why the length is passed along.
  char buffer[16];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, key);
  return arena->attach(buffer, end - buffer);
}

// Positions are searched with 32-bit keys; every stored key is below the largest one.
uint32_t search_key(int64_t v) {
  return static_cast<uint32_t>(std::min<int64_t>(v, 0xFFFFFFFFll));
}

}  // namespace

int DimeDirectMethod_init() {
  return 1;
}

void DimeDirectMethodExt::set_factory(Factory factory) {
  ext_factory() = factory;
}
DimeDirectMethodExt::Factory DimeDirectMethodExt::factory() {
  return ext_factory();
}

DimeDirectMethod::~DimeDirectMethod() {
  delete extension;
}

// Built once, on the first call; the static keeps ownership, so callers must not delete the
// pointer.
AceOptionsParser* DimeDirectMethod::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("secondary",
                          "Use as a secondary method; primary index will be disabled.");
    return made;
  }();
  return parser.get();
}

// --- Keys, codes and qualities ------------------------------------------------------------------

DimeDirectMethod::EvalType DimeDirectMethod::get_eval_type(DastOptions::Call call) {
  switch (call) {
    case DastOptions::EXACT:
      return EVAL_EXACT;
    case DastOptions::DETECT:
      return EVAL_LOWER;
    case DastOptions::COMPLETE:
      return EVAL_HIGHER;
    default:
      return EVAL_APPROX;
  }
}

// Each threshold is the first value that the code with one exponent bit less can no longer tell
// apart. With 2 bits the code reaches 255 at 511, with 3 bits at 4095 and with 4 bits at 524287.
// Below 256 the plain value is used.
int DimeDirectMethod::get_expo_bits(int32_t log_max) {
  if (log_max >= 524288) return 5;
  if (log_max >= 4096) return 4;
  if (log_max >= 512) return 3;
  if (log_max >= 256) return 2;
  return 0;
}

// Clamps x, compresses it when expo_bits is positive, then applies factor as a percentage; a
// factor of 0 or less leaves the code as it is. With 5 exponent bits, 10 stays 10, 100 becomes 36
// and 1000 becomes 63, so the steps 10 to 100 and 100 to 1000 cost 26 and 27.
int64_t DimeDirectMethod::scale(int64_t x, int32_t factor, int expo_bits) {
  const int64_t m = std::clamp<int64_t>(x, 0, kMaxQuery);
  int64_t c = m;
  if (expo_bits > 0) {
    const int t = 8 - expo_bits;
    // Values up to 2^(t + 1) are their own code, and the compressed branch takes over there
    // without a jump: for t = 6, 128 maps to 128, 129 also to 128 and 130 to 129.
    if (m > (int64_t{1} << (t + 1))) {
      // An 8-bit code of `expo_bits` exponent and t mantissa bits that continues the identity.
      int j = 63 - __builtin_clzll(static_cast<unsigned long long>(m));
      if (j > 31) j = 31;
      // The first term counts powers of two, the second takes the t bits below the leading one.
      // For m = 100 and t = 3, j is 6, giving 8 * 4 + (12 & 7) = 36.
      c = (int64_t{1} << t) * (j - t + 1) + ((m >> (j - t)) & ((int64_t{1} << t) - 1));
      if (c > 255) c = 255;
    }
  }
  if (factor <= 0) return c;
  // c <= 2^32 - 1 and factor < 2^31: the product fits in 64 bits.
  return std::min<int64_t>(c * factor / 100, kMaxQuery);
}

// Accepts a number that ends the text or is followed by ',' or '.', and a range with ';'. So
// "42.7" is the key 42, "12abc" is refused, and a text without any characters counts as 0. Both
// outputs are written in every case.
bool DimeDirectMethod::convert(const char* text, int64_t* low, int64_t* high) {
  *low = *high = -1;
  if (!text) return false;
  const char* end = nullptr;
  const int64_t lo = query_value(text, &end);
  if (*end == '\0' || *end == ',' || *end == '.') {
    *low = *high = lo;
    return true;
  }
  if (*end != ';') return false;
  // Whatever follows the second number is ignored. The high end never drops below the low one:
  // "45;40" becomes 45 to 45, and "40;" becomes 40 to 40.
  const char* rest_end = nullptr;
  *low = lo;
  *high = std::max(lo, query_value(end + 1, &rest_end));
  return true;
}

// Null or a text that does not start with a number gives key 0 with no clamp reported, and
// anything after the number is ignored.
int64_t DimeDirectMethod::parse_key(const char* text, int* clamped) {
  *clamped = 0;
  const char* end = nullptr;
  const long long v = text ? decimal(text, &end) : 0;
  if (v < 0) {
    *clamped = -1;
    return 0;
  }
  if (v > kMaxKey) {
    *clamped = 1;
    return kMaxKey;
  }
  return v;
}

// A text that convert refuses leaves low at -1, which is what valid() tests and what makes every
// comparison return 0. The range ends are scaled once here, so a comparison has to scale only the
// key.
DimeDirectQuery::DimeDirectQuery(const char* text, DimeDirectMethod::EvalType t,
                                 const DimeDirectRecallOptions& opts)
    : type(t), factor(opts.factor), expo_bits(DimeDirectMethod::get_expo_bits(opts.log_max)) {
  if (!DimeDirectMethod::convert(text, &low, &high)) return;
  scaled_low = DimeDirectMethod::scale(low, factor, expo_bits);
  scaled_high = DimeDirectMethod::scale(high, factor, expo_bits);
}

// Inside the range the raw key decides, outside it the scaled distance to the nearer end. For
// "40;45" with APPROX, factor 100 and no compression, key 50 scores 255 - 5 = 250 and key 30
// scores 245. LOWER gives 255 to every key below the range, HIGHER to every key above it.
int DimeDirectQuery::compare_item(int64_t key) const {
  if (low < 0) return 0;
  if (key >= low && key <= high) return 255;
  int64_t diff;
  if (key < low) {
    if (type == DimeDirectMethod::EVAL_EXACT) return 0;
    if (type == DimeDirectMethod::EVAL_LOWER) return 255;
    diff = scaled_low - DimeDirectMethod::scale(key, factor, expo_bits);
  } else {
    if (type == DimeDirectMethod::EVAL_EXACT) return 0;
    if (type == DimeDirectMethod::EVAL_HIGHER) return 255;
    diff = DimeDirectMethod::scale(key, factor, expo_bits) - scaled_high;
  }
  // The clamp also covers a distance beyond 255, which scores 0 rather than a negative quality.
  return static_cast<int>(std::clamp<int64_t>(255 - diff, 0, 255));
}

int DimeDirectQuery::compare(const char* entry) const {
  if (!entry || !*entry || low < 0) return 0;
  int clamped;
  return compare_item(DimeDirectMethod::parse_key(entry, &clamped));
}

// --- Configuration ------------------------------------------------------------------------------

int DimeDirectMethod::parse_options(const char* text) {
  bool secondary = false;
  if (dime_parse_options(get_parser(), text, AceReporter::use_default(),
                         "parser->parse(config_string, rep)", [&](AceOptionsParser* p) {
                           secondary = p->get_bool_value("secondary") != 0;
                           return 0;
                         }) < 0)
    return -1;
  if (!secondary) flags_ |= kPrimaryIndex;
  return 0;
}

// With an empty map in place, lookups and accessors on a method that was configured but not yet
// built see zero positions.
int DimeDirectMethod::init() {
  infoHandle = std::make_unique<AceIdMap>();
  return 0;
}

int DimeDirectMethod::configure_build_options(const char* options, const TeraMap*) {
  if (parse_options(options) < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  if ((flags_ & kPrimaryIndex) && init() < 0) return ACE_ERROR("init()", -1, -1);
  return 0;
}

int DimeDirectMethod::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// Takes over the recall options and flags only; the index, the hit lists and the maximum key stay
// this method's own.
int DimeDirectMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeDirectMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeDirectMethod*>(method)", -1, -1);
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  flags_ = config_method->flags_;
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

int DimeDirectMethod::make(TeraReader* reader, int type, AceReporter* rep, const char*) {
  if (!(flags_ & kPrimaryIndex)) return kCannotKeepStrings;
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  rep = AceReporter::of(rep);
  rep->pscale(100, "Direct Method");
  AceBulk bulk(100000);
  BMap<AceBulk::List*> keys;
  rep->psect(50, "Reading File");
  // Slot 0 counts negative keys and slot 1 too large ones. After kWarnings messages of a kind one
  // closing line follows; later keys of that kind are still clamped, but silently.
  int warned[2] = {0, 0};
  static const char* const kWarn[2] = {"'%s' negative, using '%lld'\n",
                                       "'%s' too large, using '%lld'\n"};
  static const char* const kEnough[2] = {"Ignoring further warnings about negative keys\n",
                                         "Ignoring further warnings about too large keys\n"};
  const char* text;
  uint32_t info;
  long long position;
  int rc;
  while ((rc = reader->get_line(&text, &info, &position)) > 0) {
    int clamped;
    const int64_t key = parse_key(text, &clamped);
    if (clamped) {
      const int kind = clamped < 0 ? 0 : 1;
      if (warned[kind] < kWarnings) {
        rep->ev_wprintf(kWarn[kind], text, static_cast<long long>(key));
        if (++warned[kind] == kWarnings) rep->ev_wprintf("%s", kEnough[kind]);
      }
    }
    AceBulk::List** list = keys.insert(key);
    if (!bulk.inc(list, info)) return ACE_ERROR("bulk.inc(list, info)", -1, -1);
    if (rep->ppset(position, "Reading File") < 0) return ACE_ERROR("rep->ppset(line)", -1, -1);
  }
  if (rc < 0) return ACE_ERROR("reader->get_line(&text, &info, &position)", -1, -1);
  rep->pstop("Reading File");

  // The index needs the keys in ascending order twice: the first walk counts them so that prepare
  // can lay out the blocks, the second places them. Both walks must visit the same keys in the
  // same order.
  BlockIndex index;
  int distinct = 0;
  if (keys.root)
    keys.root->action([&](long long key, AceBulk::List**) -> long long {
      if (index.in_order_count(static_cast<uint32_t>(key)) < 0)
        return ACE_ERROR("index.in_order_count(static_cast<uint32_t>(key))", -1, -1);
      ++distinct;
      return 0;
    });
  rep->pset(60, "Counted Blocks");
  int positions = index.prepare();
  if (positions < 0) return ACE_ERROR("denseArray.prepare()", -1, -1);
  // Sized by positions rather than by distinct keys, because the index may hold positions without
  // a record; those keep a null list.
  std::vector<AceBulk::List*> lists(static_cast<size_t>(positions), nullptr);
  int64_t max_key = 0;
  bool placed = true;
  if (keys.root)
    keys.root->action([&](long long key, AceBulk::List** list) -> long long {
      // The callback cannot return from make itself, so a bad position is noted in placed and
      // tested after the walk. The bounds check protects the write into lists.
      const int p = index.in_order_insert(static_cast<uint32_t>(key));
      if (p < 0 || p >= positions) {
        placed = false;
        return 0;
      }
      // The walk ascends, so the last assignment leaves the largest key, the same value that
      // read_block later compares with the last position.
      max_key = key;
      lists[static_cast<size_t>(p)] = *list;
      return 0;
    });
  if (!placed) return ACE_ERROR("denseArray.in_order_insert(key)", -1, -1);
  rep->pset(70, "Filled Blocks");
  rep->psect(80, "Make Info");
  auto hits = std::make_unique<AceIdMap>();
  if (positions > 0 && hits->build(positions, lists.data(), nullptr) < 0)
    return ACE_ERROR("infoHandle->build(num_positions, lists, rep)", -1, -1);
  // The reverse map leads from a record to its position; show and get_items depend on it for built
  // records.
  if ((type & IN_INDEX_STORAGE) && positions > 0) {
    if (hits->build_reverse() < 0) return ACE_ERROR("infoHandle->build_reverse()", -1, -1);
    rep->pset(80, "Reversed Info");
  }
  rep->pstop("Make Info");
  index.finish();
  if (positions == 0) index.clean();
  // Taken over only now, so a failed build leaves the method as it was.
  if (denseArray.copy(index) < 0) return ACE_ERROR("denseArray.copy(index)", -1, -1);
  // The copy above is the last step that can fail. Taking over the hit lists and the maximum key
  // before it could leave them paired with the old index.
  infoHandle = std::move(hits);
  max_key_ = max_key;
  rep->pset(100, "Finished");
  return distinct;
}

// Drops the index, the hit lists and the extension but keeps options, flags and maximum key; reset
// clears those as well.
int DimeDirectMethod::clean() {
  denseArray.clean();
  infoHandle.reset();
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

bool DimeDirectMethod::add_position(TeraResult* result, int p, int q) const {
  const AceIdMap::Ids ids = infoHandle->get(static_cast<uint32_t>(p));
  const char* text = nullptr;
  if (ids.count > 0 || (instant_enabled_ && extension))
    text = key_text(denseArray.get_orig(p), &result->arena.arena);
  if (ids.count > 0 && !result->add(q, new TeraCand(ids.count, ids.ids, text))) return false;
  if (instant_enabled_ && extension) {
    const uint32_t* more = nullptr;
    const int n = extension->get_forward(static_cast<uint32_t>(p), &more, &result->arena.arena);
    if (n > 0 && !result->add(q, new TeraCand(n, more, text))) return false;
  }
  return true;
}

// An invalid query gives a graph without candidates, not an error. Otherwise the built positions
// are recalled first and the extension then adds its own keys to the same result, even when
// nothing has been built.
TeraScanGraphHandle DimeDirectMethod::lookup(const char* query, DastOptions::Call call,
                                             AceReporter* rep) {
  const DimeDirectRecallOptions opts = recallOpts;
  auto* q = new DimeDirectQuery(query, get_eval_type(call), opts);
  const DimeRecallOptions& common = opts.primaryOptions;
  auto* result =
      new TeraResult(query ? query : "", common.min_value, common.num_cands, common.max_dist, q);
  if (!q->valid()) return TeraScanGraphHandle::adopt(dime_result_graph(result, query ? query : ""));
  const int n = infoHandle ? denseArray.size() : 0;
  if (n > 0) {
    // Adapter through which dime_range_recall sees the positions. below and above compute the same
    // distance quality as compare_item but leave it unclamped, so a far key yields a negative
    // number.
    struct Keys {
      const DimeDirectMethod* m;
      const DimeDirectQuery* q;
      TeraResult* result;
      bool has_hits(int p) const {
        // A position counts as filled if either the build or the extension has records for it; the
        // null arguments ask the extension for the count only.
        if (m->infoHandle->get(static_cast<uint32_t>(p)).count > 0) return true;
        return m->instant_enabled_ && m->extension &&
               m->extension->get_forward(static_cast<uint32_t>(p), nullptr, nullptr) > 0;
      }
      bool add(int p, int quality) const { return m->add_position(result, p, quality); }
      int64_t code(int p) const {
        return scale(m->denseArray.get_orig(p), q->factor, q->expo_bits);
      }
      int64_t below(int p) const { return 255 - (q->scaled_low - code(p)); }
      int64_t above(int p) const { return 255 - (code(p) - q->scaled_high); }
    } keys{this, q, result};
    const int p_lo = denseArray.get_pos(search_key(q->low), true);
    const int p_hi = denseArray.get_pos(search_key(q->high), false);
    const EvalType t = q->type;
    // The four flags mirror compare_item: full score below the range for LOWER, falling score
    // below for APPROX and HIGHER, full score above for HIGHER, falling score above for APPROX and
    // LOWER. A change to one must be made in the other, or lookup and eval would disagree.
    const int sides = t == EVAL_EXACT
                          ? 0
                          : dime_range_sides(t == EVAL_LOWER, t == EVAL_APPROX || t == EVAL_HIGHER,
                                             t == EVAL_HIGHER, t == EVAL_APPROX || t == EVAL_LOWER);
    dime_range_recall(result, n, p_lo, p_hi, sides, keys);
  }
  if (instant_enabled_ && extension && extension->scan(*q, result) < 0) {
    // The query object was handed to the result, so only the result is deleted here.
    delete result;
    return ACE_ERROR("instExt->scan(query, result)", -1, nullptr);
  }
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query ? query : ""));
}

TeraQueryRef DimeDirectMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  return tera_make_query<DimeDirectQuery>(query, get_eval_type(call), recallOpts);
}

// Walks up and then down from the range until a key scores under kept. With keys 30, 42, 50 and
// 60, query "40;45", APPROX, factor 100, no compression and kept 250, the upward walk passes 255
// and 250 and stops at 240, the downward one stops at 245, and the result is 245.
int DimeDirectMethod::unhit_quality(const char* query, DastOptions::Call call, int kept, int,
                                    AceReporter*) {
  // With instant updates on, the walk over built keys would miss the added ones and the answer
  // would no longer be exact, so none is given.
  if (!query || kept < 1 || kept > 255 || instant_enabled_ || !infoHandle) return -1;
  const DimeDirectQuery q(query, get_eval_type(call), recallOpts);
  if (!q.valid()) return -1;
  const int n = denseArray.size();
  // The first key at or above the range's low end: qualities fall from there upwards (255 in
  // the range, then by distance) and, from the key before it, downwards.
  const int start = std::clamp(denseArray.get_pos(search_key(q.low), true), 0, n);
  // The step count runs on across both walks and includes positions without records, so it bounds
  // the work of the whole call.
  int best = 0, steps = 0;
  for (int p = start; p < n; ++p) {
    if (++steps > kMaxUnhitSteps) return -1;
    if (infoHandle->get(static_cast<uint32_t>(p)).count == 0) continue;  // a key of no record
    const int quality = q.compare_item(denseArray.get_orig(p));
    if (quality < kept) {
      best = std::max(best, quality);
      break;
    }
  }
  for (int p = start - 1; p >= 0; --p) {
    if (++steps > kMaxUnhitSteps) return -1;
    if (infoHandle->get(static_cast<uint32_t>(p)).count == 0) continue;
    const int quality = q.compare_item(denseArray.get_orig(p));
    if (quality < kept) {
      best = std::max(best, quality);
      break;
    }
  }
  return best;
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimeDirectMethod::show(uint32_t id, AceAttach* arena) const {
  if (instant_enabled_ && extension && id >= extension->first_base_id()) {
    // An added record on a key the build knew sits on that key's static position.
    uint32_t* items = nullptr;
    if (infoHandle && extension->get_items(id, &items, arena) > 0 && items &&
        items[0] < static_cast<uint32_t>(denseArray.size())) {
      const uint32_t key = denseArray.get_orig(static_cast<int>(items[0]));
      // All bits set is the index's answer for a position without a key. It cannot be mistaken for
      // a real key, since stored keys end at kMaxKey.
      return key == static_cast<uint32_t>(-1) ? nullptr : key_text(key, arena);
    }
    return extension->show(id, arena);
  }
  if (!infoHandle) return nullptr;
  const uint32_t p = infoHandle->get_index(id);
  if (p == AceIdMap::kNone) return nullptr;
  const uint32_t key = denseArray.get_orig(static_cast<int>(p));
  if (key == static_cast<uint32_t>(-1)) return nullptr;
  return key_text(key, arena);
}

// A record has a single key, so the result is one position, or 0 items when the record is unknown.
int DimeDirectMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  if (instant_enabled_ && extension && id >= extension->first_base_id())
    return extension->get_items(id, items, arena);
  if (!infoHandle) return 0;
  const uint32_t p = infoHandle->get_index(id);
  if (p == AceIdMap::kNone) return 0;
  return dime_one_item(p, items, arena);
}

int DimeDirectMethod::get_num_items() {
  int n = infoHandle ? denseArray.size() : 0;
  if (instant_enabled_ && extension) n += extension->get_num_items();
  return n;
}

// Built positions ascend with their keys. Appended keys get later positions whatever their value,
// so with instant updates on the item order no longer follows the key order.
int DimeDirectMethod::can_sort() const {
  return infoHandle && !instant_enabled_ ? 1 : 0;
}

const char* DimeDirectMethod::get_item(uint32_t item, AceAttach* arena) {
  // Items from 2^31 upward are negative as a signed number and stand for "no item", which gives an
  // empty text rather than null.
  if (static_cast<int32_t>(item) < 0) return arena->attach("");
  const int statics = infoHandle ? denseArray.size() : 0;
  // Built and added keys share one numbering, and the extension receives the item number
  // unshifted, so it has to know how many static positions precede its own.
  if (instant_enabled_ && extension && item >= static_cast<uint32_t>(statics))
    return extension->get_item(item, arena);
  if (item >= static_cast<uint32_t>(statics)) return nullptr;
  const uint32_t key = denseArray.get_orig(static_cast<int>(item));
  if (key == static_cast<uint32_t>(-1)) return nullptr;
  return key_text(key, arena);
}

// --- Instant update -----------------------------------------------------------------------------

int DimeDirectMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                     unsigned int type) {
  const DimeDirectMethodExt::Factory factory = DimeDirectMethodExt::factory();
  if (!factory) return ACE_ERROR("DimeDirectMethodExt::factory()", -1, -1);
  const bool indexed = (type & SCANNABLE) != 0;
  // Without SCANNABLE the extension starts from zero positions and record 0 and keeps no reverse
  // map.
  const DimeDirectMethodExt::Setup setup{
      mem, indexed && infoHandle ? static_cast<uint32_t>(denseArray.size()) : 0u,
      indexed ? first_base_id : 0u, indexed && (type & IN_INDEX_STORAGE) != 0};
  DimeDirectMethodExt* made = factory(setup);
  if (!made) return ACE_ERROR("instExt = factory(setup)", -1, -1);
  // The old extension goes only once the new one exists, so a failing factory leaves the method
  // unchanged.
  delete extension;
  extension = made;
  return 0;
}

// Reuses the position of a key the build already knows and appends the key otherwise. After a
// build whose largest key is 9, adding "9" is looked up in the index while "12" goes straight to
// append_item. Out-of-range values are clamped as in make, but without a warning.
int DimeDirectMethod::add_instant_item(unsigned int id, const char* text, AceReporter*) {
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  char* end = nullptr;
  long long v = text ? std::strtoll(text, &end, 10) : 0;
  const int64_t key = std::clamp<long long>(v, 0, kMaxKey);
  int position = -1;
  // This shortcut relies on max_key_ being the true largest built key; a smaller value would
  // append keys that already have a static position.
  if (infoHandle && key <= max_key_) position = denseArray.get_key(static_cast<uint32_t>(key));
  if (position < 0) position = extension->append_item(key);
  if (position < 0) return ACE_ERROR("instExt->append_item(key)", -1, -1);
  if (extension->add_hit(id, static_cast<uint32_t>(position)) < 0)
    return ACE_ERROR("instExt->add_hit(id, position)", -1, -1);
  return static_cast<int>(id);
}

// --- File block ---------------------------------------------------------------------------------

int DimeDirectMethod::save(AceFile* file) const {
  file->mem_open("Direct Method");
  file->put_int(flags_);
  file->put_huge(static_cast<long long>(max_key_));
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  if (flags_ & kPrimaryIndex) {
    file->mem_point("Index compression");
    if (denseArray.save(file) < 0) return ACE_ERROR("denseArray.save(file)", -1, -1);
    file->mem_point("Hit Lists");
    if (dime_save_hits(file, infoHandle.get()) < 0) return -1;
  }
  file->mem_close();
  return 0;
}

void DimeDirectMethod::reset() {
  clean();
  recallOpts = DimeDirectRecallOptions();
  flags_ = 0;
  max_key_ = 0;
}

// Passes reset along as the way back, which is why read_block may assign members before its last
// check has passed.
int DimeDirectMethod::read(AceFile* file) {
  return dime_read_or_reset(
      "DIRCT block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

int DimeDirectMethod::read_block(AceFile* file) {
  const int32_t flags = file->get_int();
  const int64_t max_key = file->get_huge();
  // Unknown flag bits are refused, as they would mean a layout that the reads below do not follow.
  if (flags & ~kPrimaryIndex) return ACE_ERROR("flags word within primary index", flags, -1);
  if (max_key < 0 || max_key > kMaxKey)
    return ACE_ERROR("maximum key within 0 .. 2147482647", -1, -1);
  DimeDirectRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  flags_ = flags;
  max_key_ = max_key;
  recallOpts = opts;
  if (!(flags & kPrimaryIndex)) return 0;
  if (denseArray.read(file) < 0) return ACE_ERROR("denseArray.read(file)", -1, -1);
  // Positions from denseArray are used directly to index the hit lists, so the two counts must
  // match before the lists are taken over.
  auto hits = std::make_unique<AceIdMap>();
  if (hits->read(file) < 0) return ACE_ERROR("infoHandle->read(file)", -1, -1);
  // Every position has a hit list, and no key lies above the maximum key.
  if (static_cast<int64_t>(hits->numKeys) != denseArray.size() &&
      !(denseArray.size() == 0 && hits->numKeys == 0))
    return ACE_ERROR("denseArray positions == infoHandle keys", -1, -1);
  // Ties the stored maximum to the last key, because add_instant_item skips the index for every
  // key above max_key_.
  if (denseArray.size() > 0 &&
      static_cast<int64_t>(denseArray.get_orig(denseArray.size() - 1)) != max_key)
    return ACE_ERROR("last key == maximum key", -1, -1);
  infoHandle = std::move(hits);
  return 0;
}
