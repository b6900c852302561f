// Instant update of the FLAGS method: the extension's life and snapshots, added flag strings,
// and the domain reads that see static and instant combinations side by side.

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

constexpr unsigned int kBasicField = 0x80;

// Negated flags arrive as the bitwise complement, so flag 5 negated is -6 and comes back as 5.
// Unlike a minus sign, the complement also keeps a negated 0 apart from 0 (it is -1).
int32_t plain_flag(int32_t flag) {
  return flag >= 0 ? flag : ~flag;
}

}  // namespace

// --- Domain reads over static and instant combinations -----------------------------------------

bool FlagsDomain::carries(uint32_t c, int j) const {
  // This bound guards both branches, since neither the static column lookup nor the extension's
  // bit test checks `j` here.
  if (j < 0 || j >= value_count) return false;
  if (c < static_cast<uint32_t>(combination_count)) {
    const uint64_t* a = bitCount ? bitCount->value_array(j) : nullptr;
    // Each column holds 64 combinations per word: c = 130 is bit 2 of word 2. A missing column
    // means that no static combination carries the flag.
    return a && (a[c >> 6] >> (c & 63) & 1);
  }
  // kNone is not below the static count, so without this test it would be taken for a row number
  // of the extension.
  if (!ext || !instant || c == AceIdMap::kNone) return false;
  return ext->bits().is_set(j, c - static_cast<uint32_t>(combination_count));
}

int FlagsDomain::flags_of(uint32_t c, std::vector<int>* out, int base) const {
  out->clear();
  if (c < static_cast<uint32_t>(combination_count)) {
    if (!bitCount) return 0;
    // The buffer is sized for the largest possible answer, every flag of the domain, and then cut
    // to the number written. A negative result becomes an empty list.
    out->resize(static_cast<size_t>(value_count));
    const int n = bitCount->get_flags(static_cast<int>(c), value_count, out->data(), base);
    out->resize(static_cast<size_t>(std::max(n, 0)));
    return static_cast<int>(out->size());
  }
  if (!ext || !instant) return 0;
  return ext->get_flags(c, out, base);
}

int FlagsDomain::resolve_ext(uint32_t c, bool with_instant, std::vector<uint32_t>* out) const {
  out->clear();
  if (c < static_cast<uint32_t>(combination_count) && infoHandle) {
    const AceIdMap::Ids ids = infoHandle->get(c);
    out->assign(ids.ids, ids.ids + std::max(ids.count, 0));
  }
  // A static combination can have instant entries too, because an added item whose flags match a
  // built combination is attached to it. So this runs for every `c`, not only for added ones. Both
  // the caller's switch and the domain's own must be on.
  if (with_instant && ext && instant) {
    std::vector<uint32_t> more;
    if (ext->entries_of(c, &more) > 0) out->insert(out->end(), more.begin(), more.end());
  }
  return static_cast<int>(out->size());
}

int FlagsDomain::get_flag_combinations(int j, bool with_instant, std::vector<uint32_t>* out) const {
  out->clear();
  AceAttach scratch;
  int* combis = nullptr;
  const int n = bitCount ? bitCount->get_all_combis(j, &combis, &scratch) : 0;
  for (int i = 0; i < n; ++i) out->push_back(static_cast<uint32_t>(combis[i]));
  if (with_instant) {
    std::vector<uint32_t> rows;
    // The rows come back with the static count already added, so they can be appended to the
    // static numbers without a clash.
    get_flag_combinations_inst(j, &rows);
    out->insert(out->end(), rows.begin(), rows.end());
  }
  return static_cast<int>(out->size());
}

int FlagsDomain::get_flag_combinations_inst(int j, std::vector<uint32_t>* out) const {
  out->clear();
  if (ext && instant) ext->bits().get_all_combis(j, out, static_cast<uint32_t>(combination_count));
  return static_cast<int>(out->size());
}

// The fold depends on order, so equal sets hash alike only when both lists are sorted the same
// way. Different sets can share a hash, so a match is only a candidate.
uint64_t FlagsDomain::hash_flags(const std::vector<int>& flags) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ flags.size();
  for (int f : flags) h = (h ^ static_cast<uint64_t>(f)) * 0x100000001B3ull + (h >> 29);
  return h;
}

// Has three outcomes: a combination number; kNone when no static combination has this hash, which
// proves the set absent; kNone - 1 when the hash is known but its candidate has other flags, so
// the caller must search the columns. `present` must be ascending and `bitCount` set.
uint32_t FlagsDomain::exact_static(const std::vector<int>& present) const {
  std::call_once(exact_once_, [this] {
    // Every combination's flags from the columns: one pass over the set bits.
    std::vector<std::vector<int>> flags(static_cast<size_t>(combination_count));
    // Going through the flags in ascending order leaves every combination's list sorted, which is
    // the order `find_exact` hashes in.
    for (int j = 0; j < value_count; ++j) {
      const uint64_t* column = bitCount->value_array(j);
      if (!column) continue;
      for (int w = 0; w < bitCount->NUM_WORDS; ++w)
        for (uint64_t x = column[w]; x; x &= x - 1) {
          // Word 2 with its lowest set bit at 5 is combination 133. Bits of the last word past the
          // combination count are dropped, as they would index beyond `flags`.
          const int c = w * 64 + std::countr_zero(x);
          if (c < combination_count) flags[static_cast<size_t>(c)].push_back(j);
        }
    }
    exact_index_.reserve(flags.size());
    // `emplace` keeps the first entry for a hash, so combinations with equal hashes are
    // represented by the lowest number.
    for (size_t c = 0; c < flags.size(); ++c)
      exact_index_.emplace(hash_flags(flags[c]), static_cast<uint32_t>(c));
  });
  const auto it = exact_index_.find(hash_flags(present));
  if (it == exact_index_.end()) return AceIdMap::kNone;
  // A hash names a candidate; the columns decide.
  const uint32_t c = it->second;
  // Carrying all present flags shows only that they are a subset; the count below completes the
  // proof. For present {1, 4}, a combination with {1, 4, 9} passes this loop but has 3 flags, not
  // 2.
  for (int j : present)
    if (!carries(c, j)) return AceIdMap::kNone - 1;
  if (bitCount->get_flags(static_cast<int>(c), 0, nullptr, 0) != static_cast<int>(present.size()))
    return AceIdMap::kNone - 1;
  return c;
}

// Looks among the static combinations first, then among the added rows, so an added item reuses a
// built combination where one exists. The static hash lookup needs only the present codes; the
// column search and the extension take the complements as well.
int64_t FlagsDomain::find_exact(const std::vector<int>& codes) const {
  std::vector<int> present;
  for (int c : codes)
    if (c >= 0) present.push_back(c);
  std::sort(present.begin(), present.end());
  // An empty present set skips the static search and is looked up only in the extension.
  if (bitCount && combination_count > 0 && !present.empty()) {
    TimerScope scope("GET_EXACT");
    const uint32_t found = exact_static(present);
    // Both special results lie above the combination count and fail this test. Plain kNone then
    // falls through to the extension without a column search.
    if (found < static_cast<uint32_t>(combination_count)) return found;
    if (found == AceIdMap::kNone - 1) {
      // Another flag set with the same hash: the columns of the present flags decide.
      AceAttach scratch;
      const uint64_t* a =
          bitCount->get_exact(static_cast<int>(codes.size()), codes.data(), &scratch);
      const int first = bitCount->get_first_entry(a);
      if (first >= 0) return first;
    }
  }
  // Tests only `ext`, not `instant`, so the writer finds existing rows even while instant reads
  // are switched off.
  if (!ext) return -1;
  TimerScope inst("GET_EXACT_INST");
  return ext->get_exact(codes);
}

// Builds one row bit set per query label, lets `match` count how many of these sets each row is
// in, and expands the rows into entries grouped by the number of labels missed. Numeric labels
// must have at least one value.
int FlagsDomain::inst_recall(TeraResult* result, const std::vector<const FlagsLabel*>& labels,
                             AceReporter* rep) const {
  // With nothing to add the label count is still returned, as on success, and `result` stays
  // untouched.
  if (!ext || !instant) return static_cast<int>(labels.size());
  InstBitIndex& bits = ext->bits();
  const uint32_t rows = bits.visible_rows();
  if (rows == 0) return static_cast<int>(labels.size());
  std::vector<InstBitIndex::Bits> groups;
  for (const FlagsLabel* l : labels) {
    if (l->numeric_index >= 0) {
      const FlagsValue& v = *l->values[0];
      const int first = v.flag - offset;
      // `width` is the index of the highest bit, not a count of bits. With 10 flags, first = 7 and
      // highest_bit = 5 it becomes 2, so the columns 7 to 9 are read.
      const int width = std::min(l->highest_bit, value_count - 1 - first);
      if (first < 0 || first >= value_count || width < 0) {
        // A label that cannot match still takes a group. Skipping it would lower `n` and make rows
        // look as if they missed fewer labels.
        groups.push_back(bits.no_rows());
        continue;
      }
      // Only equality and "at least" are computed from the bit columns; the other two comparisons
      // are their complements. Returns -1 for a negative number and -3 for an unknown comparison,
      // and the caller passes either on.
      auto numeric = [&](const FlagsValue& value, InstBitIndex::Bits* out) -> int {
        if (value.number < 0) {
          rep->ev_wprintf("String '%s' is not a valid integer\n", value.text.c_str());
          return -1;
        }
        switch (value.cmpType) {
          case FlagsValue::NUMERIC_EQUAL:
            *out = bits.get_numeric_eq_bits(value.number, first, width);
            return 0;
          case FlagsValue::NUMERIC_NOT_EQUAL:
            *out = bits.get_numeric_eq_bits(value.number, first, width);
            bits.complement(out);
            return 0;
          case FlagsValue::NUMERIC_AT_LEAST:
            *out = bits.get_numeric_ge_bits(value.number, first, width);
            return 0;
          case FlagsValue::NUMERIC_SMALLER:
            *out = bits.get_numeric_ge_bits(value.number, first, width);
            bits.complement(out);
            return 0;
          default:
            return -3;
        }
      };
      InstBitIndex::Bits a, b;
      if (const int rc = numeric(v, &a); rc < 0) return ACE_ERROR("inst numeric group", rc, rc);
      if (v.rangeValue) {
        if (const int rc = numeric(*v.rangeValue, &b); rc < 0)
          return ACE_ERROR("inst numeric range group", rc, rc);
        // A range is two comparisons on the same columns, joined word by word. With conjunction 1,
        // "at least 3" and "smaller than 7" leave the rows from 3 to 6; any other conjunction
        // gives the union.
        for (size_t w = 0; w < a.size(); ++w) a[w] = v.conjunction == 1 ? a[w] & b[w] : a[w] | b[w];
      }
      groups.push_back(std::move(a));
      continue;
    }
    std::vector<int> codes;
    for (const auto& v : l->values) {
      // The complement is undone before the offset is subtracted and applied again after. With
      // offset 10, the negated flag 12 (-13) becomes local 2 and code -3; subtracting from -13
      // directly would give -23, the complement of 22.
      const int local = plain_flag(v->flag) - offset;
      if (local < 0 || local >= value_count) continue;
      codes.push_back(v->flag >= 0 ? local : ~local);
    }
    // Values of other domains were skipped above. If none is left, the label counts as missed by
    // every row.
    groups.push_back(codes.empty() ? bits.no_rows() : bits.get_group_bits(codes));
  }
  const int n = static_cast<int>(groups.size());
  // Rows by quality (255 - groups missed); a row that meets no group is no candidate.
  std::vector<std::vector<uint32_t>> by_missed(static_cast<size_t>(n));
  std::vector<std::vector<uint32_t>> by_held;
  // `by_held[h]` lists the combinations that meet exactly h groups, numbered from the static count
  // so that `entries_of` can take them directly.
  bits.match(groups, static_cast<uint32_t>(combination_count), &by_held);
  std::vector<uint32_t> entries;
  for (int held = 1; held <= n; ++held) {
    const int q = TeraEval::get_model_func(TeraEval::QUERY_RAW, 0)(n, held, 0);
    // The quality is tested before the entries are fetched, so rows the result would refuse cost
    // no expansion.
    if (by_held[static_cast<size_t>(held)].empty() || !result->accept(q)) continue;
    auto& into = by_missed[static_cast<size_t>(n - held)];
    for (uint32_t c : by_held[static_cast<size_t>(held)]) {
      ext->entries_of(c, &entries);
      into.insert(into.end(), entries.begin(), entries.end());
    }
  }
  for (int missed = 0; missed < n; ++missed) {
    auto& list = by_missed[static_cast<size_t>(missed)];
    if (list.empty()) continue;
    // The lists of several rows were simply appended, so they are put in ascending order and
    // repeated entries removed before they become one candidate.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // The ids are copied to the result's arena because the candidate keeps using them after the
    // local vectors are gone.
    auto* ids = result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(list.size()));
    std::copy(list.begin(), list.end(), ids);
    // With 3 labels, a row that holds 2 has missed 1, and its entries get quality 254.
    result->add(255 - missed, new TeraCand(static_cast<int>(list.size()), ids, ""));
  }
  return static_cast<int>(labels.size());
}

// --- Method: extension life -------------------------------------------------------------------

int DimeFlagsMethod::instant_extend(AceFileMapMem* mem, unsigned int first, unsigned int flags) {
  if (!mem) return ACE_ERROR("mapMem", -1, -1);
  const uint32_t entry = (flags & kBasicField) ? first : numCombinations;
  // The extension objects are only constructed here; `instant_ext_create` or `instant_ext_load`
  // then sets up their shared items. All domains get the same first entry as the method, so an
  // entry id means the same in each.
  instExt = std::make_unique<DimeFlagsMethodExt>(mem, entry);
  for (auto& d : flagDomains)
    d->ext = std::make_unique<FlagsDomainExt>(mem, d->value_count, d->combination_count, entry);
  // Added entries take the alias flags built ones show; a loaded method reads the pairs again.
  if (aliasFile && *aliasFile)
    for (auto& d : flagDomains) {
      if (d->alias_pairs_read) continue;
      try {
        d->collect_alias_pairs(*this, aliasFile);
      } catch (const AceException&) {
        // A missing alias file does not fail the call. The loop stops because the remaining
        // domains would read the same file, and 0 is still returned.
        AceReporter::use_default()->ev_wprintf(
            "Alias file '%s' cannot be read: added entries get no alias flags.\n", aliasFile);
        break;
      }
    }
  return 0;
}

// Has no return value, so a failure shows only as an error line. It stops at the first failure,
// and the domains after it are then not created.
void DimeFlagsMethod::instant_ext_create() {
  if (!instExt) return;
  if (instExt->create() < 0) {
    ACE_ERROR("instExt->create()", -1, -1);
    return;
  }
  for (auto& d : flagDomains)
    if (d->ext && d->ext->create() < 0) {
      ACE_ERROR("fdom->instant_ext_create()", -1, -1);
      return;
    }
}

int DimeFlagsMethod::instant_ext_load() {
  if (!instExt) return 0;
  if (instExt->load() < 0) return ACE_ERROR("instExt->load()", -1, -1);
  // Domains are attached in the same order in which `instant_ext_create` made them, after the
  // method's own items.
  for (auto& d : flagDomains)
    if (d->ext && d->ext->load() < 0) return ACE_ERROR("fdom->instant_ext_load()", -1, -1);
  return 0;
}

int DimeFlagsMethod::set_instant_enabled(bool on) {
  if (dime_set_instant_enabled(on, instExt != nullptr, &instant_enabled_,
                               "Flags method has no instant extension.\n") < 0)
    return -1;
  for (auto& d : flagDomains) {
    if (on && !d->ext) {
      AceReporter::use_default()->ev_wprintf("Flags domain has no instant extension.\n");
      instant_enabled_ = false;
      return -1;
    }
    // The domain reads test their own `instant`, while the method tests `instant_enabled_`, so
    // both must be switched together.
    d->instant = on;
  }
  return 0;
}

int DimeFlagsMethod::set_from_limit(unsigned int limit) {
  for (auto& d : flagDomains)
    if (d->ext) d->ext->set_from_limit(limit);
  return 0;
}

// --- Snapshots ----------------------------------------------------------------------------------

uint32_t DimeFlagsMethod::snapshot_len() const {
  if (!instExt) return 0;
  // One word for the method's extension and three for each domain: 4 domains take 13 words. This
  // must agree with what the extensions write in `create_snapshot`.
  return 1 + 3 * static_cast<uint32_t>(flagDomains.size());
}

int DimeFlagsMethod::create_snapshot(SnapshotIter* iter) const {
  if (!instExt) return 0;
  // The iterator is handed from one extension to the next, so the words have no labels but their
  // position. `activate_snapshot` and `clean_snapshot` must walk in this same order, or an
  // extension would read another's words.
  int n = instExt->create_snapshot(iter);
  for (const auto& d : flagDomains) n += d->ext ? d->ext->create_snapshot(iter) : 0;
  return n;
}

int DimeFlagsMethod::activate_snapshot(SnapshotIter* iter) {
  if (!instExt) return 0;
  int n = instExt->activate_snapshot(iter);
  for (auto& d : flagDomains) n += d->ext ? d->ext->activate_snapshot(iter) : 0;
  return n;
}

int DimeFlagsMethod::release_snapshot() {
  if (!instExt) return 0;
  int rc = instExt->release_snapshot();
  // The codes are ORed so that one failure shows in the result while the remaining domains are
  // still released.
  for (auto& d : flagDomains) rc |= d->ext ? d->ext->release_snapshot() : 0;
  return rc;
}

int DimeFlagsMethod::clean_snapshot(SnapshotIter* iter) {
  if (!instExt) return 0;
  int n = instExt->clean_snapshot(iter);
  for (auto& d : flagDomains) n += d->ext ? d->ext->clean_snapshot(iter) : 0;
  return n;
}

// --- Entries ------------------------------------------------------------------------------------

uint32_t DimeFlagsMethod::combination_in(int d, uint32_t entry) const {
  const FlagsDomain& dom = *flagDomains[static_cast<size_t>(d)];
  // While the extension is active, ids from its first entry on belong to it; when it is off, every
  // id goes to the static lookup.
  if (instant_active() && entry >= instExt->first_entry()) {
    // An entry's combinations are stored before its length is published, so a domain may already
    // know an entry that does not count yet. The visibility test hides it.
    if (!instExt->visible(entry) || !dom.ext) return AceIdMap::kNone;
    return dom.ext->combination_of(entry);
  }
  return dom.combination_of(entry);
}

std::pair<uint32_t, uint32_t> DimeFlagsMethod::instant_entries() const {
  if (!instant_active()) return {0, 0};
  const uint32_t first = instExt->first_entry();
  // A damaged count must not wrap the range.
  return {first, first + std::min(instExt->get_num_items(), 0xFFFFFFFFu - first)};
}

// Intersects the entry lists of the named combinations. A skipped domain is not examined, so the
// length decides there: for an item with one label, an entry sharing that combination but having a
// second label elsewhere has length 2 and is passed over.
int64_t DimeFlagsMethod::match_item(const std::vector<int64_t>& combinations, int length) const {
  TimerScope scope("MATCH_EXACT");
  std::vector<uint32_t> common;
  bool any = false;
  for (size_t d = 0; d < combinations.size() && d < flagDomains.size(); ++d) {
    if (combinations[d] < 0) continue;
    std::vector<uint32_t> entries;
    flagDomains[d]->resolve_ext(static_cast<uint32_t>(combinations[d]), instant_active(), &entries);
    // `set_intersection` needs ascending input, and `resolve_ext` only appends the instant entries
    // to the static ones.
    std::sort(entries.begin(), entries.end());
    // `any` tells "no domain seen yet" from "nothing in common". Testing for an empty `common`
    // instead would let a later domain refill a failed intersection.
    if (!any) {
      common = std::move(entries);
      any = true;
      continue;
    }
    std::vector<uint32_t> cut;
    std::set_intersection(common.begin(), common.end(), entries.begin(), entries.end(),
                          std::back_inserter(cut));
    common = std::move(cut);
  }
  // `common` is ascending, so the lowest matching entry is returned. If every domain was skipped
  // it is empty and the result is -1.
  for (uint32_t e : common)
    if (get_entry_length(e) == length) return e;
  return -1;
}

// --- Adding -------------------------------------------------------------------------------------

int DimeFlagsMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  TimerScope scope("ADD_INSTANT_ITEM");
  rep = AceReporter::of(rep);
  if (!instExt) return ACE_ERROR("instExt != null", -1, -1);
  if (!instExt->memory()->holds_writer_lock())
    return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  const uint32_t first = instExt->first_entry();
  // The first test also protects the unsigned subtraction, which would wrap for an id below
  // `first`.
  if (id < first || id - first >= 0x7FFFFFFEu)
    return ACE_ERROR("id >= first instant entry", -1, -1);
  // An entry is stored once: a second item for it would give it two combinations.
  for (const auto& d : flagDomains)
    if (d->ext && d->ext->combination_of(id) != FlagsDomainExt::kNone)
      return ACE_ERROR("entry not stored yet", -1, -1);
  // A missing text, or one the feature extraction leaves empty, returns the id as success, but
  // nothing is stored for it.
  if (!text || flagDomains.empty()) return static_cast<int>(id);
  // Declared outside the branch because `text` may point into it while the parser runs.
  AceAttach scratch;
  if (featureExtract) {
    text = featureExtract->code(text, &scratch);
    if (!text || !*text) return static_cast<int>(id);
  }
  FlagsDecomposeRecall parser(this, true, true);
  if (parser.decompose_string(text, rep) < 0) return ACE_ERROR("decompose_string(text)", -1, -1);
  std::unique_ptr<FlagsRecall> q = parser.take_result();
  if (!q) return ACE_ERROR("decompose_string(text)", -1, -1);
  // Everything is checked before anything is stored: an item is whole or absent.
  if (q->invalid > 0) return ACE_ERROR("every flag known", q->invalid, -1);
  const int domains = num_domains();
  std::vector<std::vector<int>> present(static_cast<size_t>(domains));
  // Labels are counted apart from flags, because one label can set several flags or, for a number
  // without set bits, none. The count decides whether a domain is stored at all and makes up the
  // entry's length.
  std::vector<int> labels_in(static_cast<size_t>(domains), 0);
  for (const auto& l : q->labels) {
    if (l->values.empty()) continue;
    // The first value picks the label's domain; the loop below refuses the item if another value
    // lies elsewhere.
    const int d = domain_of(plain_flag(l->values[0]->flag));
    if (d < 0) return ACE_ERROR("label in a domain", -1, -1);
    const FlagsDomain& dom = *flagDomains[static_cast<size_t>(d)];
    if (l->numeric_index >= 0) {
      const FlagsValue& v = *l->values[0];
      const int bit0 = v.flag - dom.offset;
      const int width = std::min(l->highest_bit, dom.value_count - 1 - bit0);
      // With width 2 there are three bits, so 7 fits and 8 does not. From width 31 on, every
      // non-negative number is accepted and the shift is not evaluated.
      const bool fits =
          width >= 0 && v.number >= 0 &&
          (width >= 31 || static_cast<int64_t>(v.number) < (int64_t{1} << (width + 1)));
      // An item states one definite number, so ranges, alternatives and comparisons other than
      // equality are refused.
      if (l->values.size() != 1 || v.rangeValue || v.cmpType != FlagsValue::NUMERIC_EQUAL ||
          bit0 < 0 || !fits) {
        rep->ev_wprintf("Numeric value '%s' does not fit its label.\n", v.text.c_str());
        return ACE_ERROR("numeric value within the label's bits", -1, -1);
      }
      // The number 5 is binary 101 and sets the flags bit0 and bit0 + 2.
      for (int b = 0; b <= width; ++b)
        if ((static_cast<uint32_t>(v.number) >> b) & 1)
          present[static_cast<size_t>(d)].push_back(bit0 + b);
      ++labels_in[static_cast<size_t>(d)];
      continue;
    }
    for (const auto& v : l->values) {
      if (v->flag < 0) return ACE_ERROR("no negated value in an item", -1, -1);
      // A flag is taken by its own name only, not by a completion of the text.
      const char* value = flagHeap.get_line(static_cast<uint32_t>(v->flag), &scratch);
      const char* label = label_name(label_of(v->flag));
      if (!value || v->name != flags_flag_name(label, value))
        return ACE_ERROR("flag named exactly", -1, -1);
      const int local = v->flag - dom.offset;
      if (local < 0 || local >= dom.value_count || domain_of(v->flag) != d)
        return ACE_ERROR("values of a label in one domain", -1, -1);
      present[static_cast<size_t>(d)].push_back(local);
    }
    ++labels_in[static_cast<size_t>(d)];
  }
  int length = 0;
  std::vector<int64_t> found(static_cast<size_t>(domains), -1);
  {
    TimerScope find("FIND_EXACT");
    // Every lookup finishes before the first write, so an error in this loop leaves the shared
    // memory unchanged.
    for (int d = 0; d < domains; ++d) {
      auto& p = present[static_cast<size_t>(d)];
      if (labels_in[static_cast<size_t>(d)] == 0) continue;
      // `apply_alias_pairs` expects sorted flags, and the merge that builds `codes` walks `p` once
      // in ascending order. Repeated values are removed so that `k` cannot get stuck on a
      // duplicate.
      std::sort(p.begin(), p.end());
      p.erase(std::unique(p.begin(), p.end()), p.end());
      length += labels_in[static_cast<size_t>(d)];
      const FlagsDomain& dom = *flagDomains[static_cast<size_t>(d)];
      // Changes `present` in place, so the lookup and a new row both see the alias flags. The
      // length is not affected, as it counts labels.
      dom.apply_alias_pairs(&p);
      if (!dom.ext) return ACE_ERROR("fdom->ext", -1, -1);
      // Present flags, and every other flag of the domain absent.
      std::vector<int> codes;
      size_t k = 0;
      // For 4 flags and p = {1, 3} the codes are -1, 1, -3, 3: each absent flag appears as its
      // complement, so a combination with extra flags does not match.
      for (int j = 0; j < dom.value_count; ++j) {
        const bool in = k < p.size() && p[k] == j;
        if (in) ++k;
        codes.push_back(in ? j : ~j);
      }
      found[static_cast<size_t>(d)] = dom.find_exact(codes);
    }
  }
  // In a position-dependent field every entry has the full number of labels, however many this
  // item fills.
  if (position_dependent_) length = numLabels;
  for (int d = 0; d < domains; ++d) {
    // A domain without labels gets no combination for this entry, so `combination_of` reports none
    // there.
    if (labels_in[static_cast<size_t>(d)] == 0) continue;
    FlagsDomain& dom = *flagDomains[static_cast<size_t>(d)];
    int64_t c = found[static_cast<size_t>(d)];
    // A row is added only when neither a static combination nor an earlier row has these flags, so
    // later items with the same flags share it.
    if (c < 0) {
      c = dom.ext->add_combination(present[static_cast<size_t>(d)],
                                   labels_in[static_cast<size_t>(d)]);
      if (c < 0) return ACE_ERROR("fdom->add_combi(query)", -1, -1);
    }
    if (dom.ext->add_hit(static_cast<uint32_t>(c), id) < 0)
      return ACE_ERROR("fdom->ext->add_hit(c, e)", -1, -1);
  }
  // The length last: an entry counts as added once its length is published.
  if (instExt->append_item(id, length) < 0)
    return ACE_ERROR("instExt->append_item(e, len)", -1, -1);
  return static_cast<int>(id);
}
