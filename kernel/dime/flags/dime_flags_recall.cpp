// Recall and evaluation of the FLAGS method: the per-domain bit-group recall, the merge of the
// domains' entry lists, the scan of a flag query, the detect levels over the flag names and the
// evaluation queries.

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// Where the numeric comparison of a stored (encoded) number with a query value holds.
bool numeric_holds(long long stored, const FlagsValue& v, bool* known) {
  *known = true;
  // A comparison type outside these four clears *known, so the caller can tell "cannot be decided"
  // from a comparison that merely does not hold; the returned false means nothing in that case.
  switch (v.cmpType) {
    case FlagsValue::NUMERIC_EQUAL:
      return stored == v.number;
    case FlagsValue::NUMERIC_NOT_EQUAL:
      return stored != v.number;
    case FlagsValue::NUMERIC_AT_LEAST:
      return stored >= v.number;
    case FlagsValue::NUMERIC_SMALLER:
      return stored < v.number;
    default:
      *known = false;
      return false;
  }
}

// The query labels as parsed, without those left without known values.
std::unique_ptr<FlagsRecall> decompose_query(const DimeFlagsMethod* method, const char* text) {
  // Null text is parsed as an empty string. A failed parse and a missing result both come back as
  // nullptr, which the callers treat as a query without matches, not as an error.
  FlagsDecomposeRecall parser(method, true, false);
  if (parser.decompose_string(text ? text : "", AceReporter::null()) < 0) return nullptr;
  std::unique_ptr<FlagsRecall> q = parser.take_result();
  if (!q) return nullptr;
  // Later code reads values[0] of a label without checking, notably for numeric labels, so labels
  // without values have to go here. The invalid count of the query is left as the parser set it.
  q->labels.erase(
      std::remove_if(q->labels.begin(), q->labels.end(),
                     [](const std::unique_ptr<FlagsLabel>& l) { return l->values.empty(); }),
      q->labels.end());
  return q;
}

// The flag id a query value stands for (negated ids complemented back).
int32_t plain_flag(int32_t flag) {
  // Complement, unlike a minus sign, can also negate id 0: 0 becomes -1 and 5 becomes -6, and
  // ~(-6) gives 5 again.
  return flag >= 0 ? flag : ~flag;
}

// The query labels per involved domain, and the first and last domain involved.
struct Distribution {
  // Borrowed pointers: the labels belong to the FlagsRecall, which has to outlive this struct.
  // There is one slot per domain of the method, empty where the query has no label.
  std::vector<std::vector<const FlagsLabel*>> per_domain;
  // The extreme starting values leave first > last when no label finds a domain. flags_scan tests
  // for exactly that, and the loop of the FlagsQuery constructor then runs zero times.
  int first = INT_MAX;
  int last = INT_MIN;
};

Distribution extract_domains(const DimeFlagsMethod& m, const FlagsRecall& q) {
  Distribution d;
  d.per_domain.resize(static_cast<size_t>(m.num_domains()));
  for (const auto& l : q.labels) {
    if (l->values.empty()) continue;
    // The first value alone decides the domain of a label. Values of the same label that lie in
    // another domain are skipped later by the range checks on the local index.
    const int dom = m.domain_of(plain_flag(l->values[0]->flag));
    // A label without a domain is dropped here but still counts in query->labels.size(), so
    // flags_scan scores against it as a label that was not met.
    if (dom < 0) continue;
    d.per_domain[static_cast<size_t>(dom)].push_back(l.get());
    d.first = std::min(d.first, dom);
    d.last = std::max(d.last, dom);
  }
  return d;
}

}  // namespace

// --- One domain ---------------------------------------------------------------------------------

int FlagsDomain::recall(TeraResult* result, const std::vector<const FlagsLabel*>& labels,
                        FlagHolder* holder, AceReporter* rep) const {
  TimerScope scope("DOMAIN_RECALL");
  time_analysis_print(0, kTimeMessage, "Current domain '%s'",
                      has_name ? domain_name.c_str() : "default");
  result->flags |= TERA_RESULT_COMPRESS_MODE;
  // Without bit data there is nothing to match: the result stays without candidates and the label
  // count is returned, since a negative value would make flags_scan fail as a whole.
  if (!bitCount || !infoHandle) return static_cast<int>(labels.size());
  if (combination_count == 0) {
    // Only added combinations: the query's flags are named as for the static ones.
    for (const FlagsLabel* l : labels)
      for (const auto& v : l->values) {
        // Flag ids are global to the method; subtracting offset gives the index inside this
        // domain, valid from 0 to value_count - 1.
        const int local = plain_flag(v->flag) - offset;
        if (local >= 0 && local < value_count) holder->add(local);
      }
    holder->deduplicate();
    return inst_recall(result, labels, rep);
  }
  AceAttach attach;
  const int words = bitCount->NUM_WORDS;
  // An all-zero group stands for a label that no combination meets. Pushing it instead of skipping
  // the label keeps one group per label, on which the weights computed in flags_scan depend.
  uint64_t* none = attach.calloc_array<uint64_t>(std::max(words, 1));
  std::vector<const uint64_t*> groups;
  for (const FlagsLabel* l : labels) {
    if (l->numeric_index >= 0) {
      const FlagsValue& v = *l->values[0];
      const int first = v.flag - offset;
      // width is the index of the highest bit, not a number of bits, hence the loops up to and
      // including it. It is cut at the end of the domain: with value_count 20, first 15 and
      // highest_bit 7 it becomes 4, covering flags 15 to 19.
      const int width = std::min(l->highest_bit, value_count - 1 - first);
      if (first < 0 || first >= value_count || width < 0) {
        groups.push_back(none);
        continue;
      }
      // Every bit of the number goes into the holder, so that entries with different stored
      // numbers get different folded keys in flags_scan.
      for (int b = 0; b <= width; ++b) holder->add(first + b);
      // Builds the group for one comparison. Null, for a negative number or an unknown comparison
      // type, makes the recall of this domain fail with -1, and with it the whole scan.
      auto numeric = [&](const FlagsValue& value) -> uint64_t* {
        if (value.number < 0) {
          rep->ev_wprintf("String '%s' is not a valid integer\n", value.text.c_str());
          return nullptr;
        }
        switch (value.cmpType) {
          case FlagsValue::NUMERIC_EQUAL:
          case FlagsValue::NUMERIC_NOT_EQUAL:
            return bitCount->get_numeric_exact(value.number, first, width,
                                               value.cmpType == FlagsValue::NUMERIC_NOT_EQUAL,
                                               &attach);
          case FlagsValue::NUMERIC_AT_LEAST:
            return bitCount->get_numeric_geq(value.number, first, width, &attach);
          case FlagsValue::NUMERIC_SMALLER:
            return bitCount->get_numeric_smaller(value.number, first, width, &attach);
          default:
            return nullptr;
        }
      };
      uint64_t* a = numeric(v);
      if (!a) return ACE_ERROR("numeric_recall(value, highest_bit, &group, holder, rep)", -1, -1);
      // A range is two comparisons on the same bits, merged in place into a: conjunction 1 keeps
      // combinations that meet both, any other value those that meet either.
      if (v.rangeValue) {
        uint64_t* b = numeric(*v.rangeValue);
        if (!b)
          return ACE_ERROR("numeric_recall(range_value, highest_bit, &group, holder, rep)", -1, -1);
        if (v.conjunction == 1)
          bitCount->intersect(a, b, a);
        else
          bitCount->bit_union(a, b, a);
      }
      groups.push_back(a);
      continue;
    }
    std::vector<int> codes;
    for (const auto& v : l->values) {
      const int local = plain_flag(v->flag) - offset;
      // A value of another domain (a label name that several domains hold) is not this one's.
      if (local < 0 || local >= value_count) continue;
      // Negation is carried over to the local index. With offset 10, flag -13 is the negated id
      // 12, so local is 2 and the code pushed is ~2 = -3.
      codes.push_back(v->flag >= 0 ? local : ~local);
      // Negated flags are held under their plain index too, because folding asks which flags a
      // combination carries, whatever the query wanted of them.
      holder->add(local);
    }
    const uint64_t* g =
        codes.empty() ? nullptr
                      : bitCount->get_group(static_cast<int>(codes.size()), codes.data(), &attach);
    groups.push_back(g ? g : none);
  }
  // The candidates that come back carry combination ids, not entries; the loop below replaces
  // them. The groups point into attach, which therefore has to live until this call is done.
  if (bitCount->match(result, static_cast<int>(groups.size()), groups.data(), TeraEval::QUERY_RAW) <
      0)
    return ACE_ERROR("bitCount->match(result, ngroups, groups, model)", -1, -1);
  // Combinations to their entries.
  for (TeraCand& c : result->writable_cands()) {
    const uint32_t* combis = nullptr;
    const int n = c.get(&combis);
    if (n <= 0 || !combis) return ACE_ERROR("candidate with combinations", n, -1);
    std::vector<uint32_t> entries, more;
    for (int i = 0; i < n; ++i) {
      resolve_ext(combis[i], instant, &more);
      entries.insert(entries.end(), more.begin(), more.end());
    }
    // Different combinations may resolve to the same entry. The list must be ascending and free of
    // duplicates, because the sweep in flags_scan merges sorted lists and adds the weight of a
    // list once per occurrence of an entry.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // The vector dies with this iteration, so the ids move to the arena of the result, where
    // flags_scan later points into them. At least one element is requested even if no entry was
    // found; the count is then 0 and flags_scan skips the candidate.
    auto* copy = result->arena.arena.alloc_array<uint32_t>(
        static_cast<int64_t>(std::max<size_t>(entries.size(), 1)));
    std::copy(entries.begin(), entries.end(), copy);
    c.set_info(static_cast<int>(entries.size()), copy);
  }
  holder->deduplicate();
  // Static combinations are matched by now; with an extension present, inst_recall works on the
  // same result and its return value becomes that of the whole recall.
  if (instant && ext) return inst_recall(result, labels, rep);
  return static_cast<int>(labels.size());
}

// Returns which of the given flags combination c carries, packed into words. Numbers below
// combination_count are static and those from there on belong to the extension, rebased to 0: with
// 100 static combinations, c = 103 is number 3 of the extension.
AceBulk::List* FlagsDomain::fold_any(uint32_t c, const std::vector<int>& flags,
                                     AceBulk* bulk) const {
  if (c < static_cast<uint32_t>(combination_count))
    return bitCount->fold(static_cast<int>(c), static_cast<int>(flags.size()), flags.data(),
                          nullptr, bulk);
  if (ext && instant && c != AceIdMap::kNone)
    return ext->bits().fold(c - static_cast<uint32_t>(combination_count), flags, bulk);
  // Without the extension an added combination carries none of the flags.
  AceBulk::List* list = nullptr;
  // One word covers 31 flags, and bit 31 is set in each word but the last. For 70 flags the loop
  // runs with i = 0, 31 and 62, giving two words with the top bit set and a final 0.
  for (size_t i = 0; i < flags.size(); i += 31)
    if (!bulk->inc(&list, i + 31 < flags.size() ? 1u << 31 : 0))
      return ACE_ERROR("bulk->inc(&list, word)", -1, nullptr);
  return list;
}

// --- Scan ---------------------------------------------------------------------------------------

TeraResult* DimeFlagsMethod::scan(const char* query, DastOptions::Call call, AceReporter* rep) {
  const DimeFlagsRecallOptions::Settings s = recallOpts.settings(call);
  // Held until it is handed out: a malformed query throws out of the recall.
  auto result = std::make_unique<TeraResult>(query ? query : "", s.min_value, s.num_cands,
                                             s.max_dist, nullptr);
  // A method without labels or domains yields an empty result; nullptr is kept for failures.
  if (numLabels == 0 || flagDomains.empty()) return result.release();
  // The detect calls search the flag names themselves, the others the entries. The range test
  // relies on DETECT0 to DETECT9 being consecutive enumerators.
  const bool single = call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9;
  const int rc = single ? flags_single_recall(result.get(), s) : flags_scan(result.get(), s, rep);
  if (rc < 0)
    return ACE_ERROR(single ? "flags_single_recall(result, mode)" : "flags_scan(result,mode,rep)",
                     -1, nullptr);
  // Ownership passes to the caller. On the error path above, the unique_ptr frees the result
  // instead.
  return result.release();
}

TeraScanGraphHandle DimeFlagsMethod::lookup(const char* query, DastOptions::Call call,
                                            AceReporter* rep) {
  if (!query) return nullptr;
  TeraResult* result = scan(query, call, rep);
  if (!result) return ACE_ERROR("result = scan(query, mode, rep)", -1, nullptr);
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

// Recalls each involved domain separately, merges the resulting entry lists in one ascending sweep
// that sums up the met labels per entry, then turns groups of equal-looking entries into
// candidates. A return of 0 also covers queries that find nothing.
int DimeFlagsMethod::flags_scan(TeraResult* result, const DimeFlagsRecallOptions::Settings& s,
                                AceReporter* rep) {
  TimerScope scope("FLAGS_SCAN");
  rep = AceReporter::of(rep);
  const bool full = recallOpts.full_cands;
  std::unique_ptr<FlagsRecall> query;
  {
    TimerScope extract_scope("EXTRACT_FLAGS");
    query = decompose_query(this, result->query_string);
  }
  if (!query || query->labels.empty()) return 0;
  // Both counts are taken now because query is moved away before the sweep needs them.
  const int q = static_cast<int>(query->labels.size());
  const int invalid = query->invalid;
  const TeraEval::ModelFunc model = TeraEval::get_model_func(s.model, 0);
  if (!model) return ACE_ERROR("TeraEval::get_model_func(model, 0)", s.model, -1);

  // The flags the query names, for the candidates' strings.
  std::vector<int32_t> show;
  for (const auto& l : query->labels)
    for (const auto& v : l->values) {
      if (l->numeric_index >= 0) {
        // A numeric label occupies consecutive flags: flag 40 with highest_bit 3 adds 40, 41, 42
        // and 43. Its first value already names them all, hence the break.
        for (int b = 0; b <= l->highest_bit; ++b) show.push_back(v->flag + b);
        break;
      }
      show.push_back(plain_flag(v->flag));
    }
  std::sort(show.begin(), show.end());
  show.erase(std::unique(show.begin(), show.end()), show.end());

  // Under MAXIMUM only an entry that meets every query label, and no unknown one, reaches 255:
  // asked for 255, every domain keeps only its combinations that meet all its labels.
  const bool all_labels = s.model == TeraEval::MAXIMUM && s.min_value >= 255;
  if (all_labels && invalid > 0) return 0;
  const Distribution dist = extract_domains(*this, *query);
  if (dist.first > dist.last) return 0;
  const int first = dist.first, last = dist.last;
  const int span = last - first + 1;
  // The labels move with their unique_ptrs and keep their addresses, so the pointers in dist stay
  // valid as long as the new query exists.
  result->add_query(new FlagsQuery(this, std::move(query), s.model), 1);
  result->flags |= TERA_RESULT_COMPRESS_MODE;

  // One sorted entry list per qualified domain candidate.
  struct List {
    // Points into the arena of a domain result and is not owned here.
    const uint32_t* ids;
    int count;
    int pos;
    // Number of this domain's labels that the entries of the list meet.
    int weight;
    int domain;  // relative to `first`
  };
  std::vector<List> lists;
  // Keeps the domain results, and so the ids the lists point to, alive until the sweep is over.
  std::vector<std::unique_ptr<TeraResult>> domain_results;
  // One holder per domain of the span. Domains without query labels keep an empty one, which the
  // sweep turns into a plain 0 in the key.
  std::vector<FlagHolder> holders(static_cast<size_t>(span));
  {
    TimerScope recall_scope("Domain Recall");
    for (int d = first; d <= last; ++d) {
      const auto& labels = dist.per_domain[static_cast<size_t>(d)];
      const int L = static_cast<int>(labels.size());
      if (L == 0) continue;
      // The domain threshold tolerates about half of the labels being missed, but never goes below
      // 250. For 3 labels it is max(254 - 1, 250) = 253, for 10 labels max(249, 250) = 250.
      auto dr = std::make_unique<TeraResult>(result->query_string,
                                             all_labels ? 255 : std::max(254 - L / 2, 250),
                                             s.num_cands, 255, nullptr);
      const int rc = flagDomains[static_cast<size_t>(d)]->recall(
          dr.get(), labels, &holders[static_cast<size_t>(d - first)], rep);
      if (rc < 0) {
        rep->ev_wprintf("Error during recall on Flags domain\nError code: %i\n", rc);
        return -1;
      }
      for (const TeraCandGroup& g : dr->group_list())
        for (const TeraCand& c : g) {
          const uint32_t* ids = nullptr;
          const int n = c.get(&ids);
          // A raw quality of 255 means all L labels are met, and each point less means one label
          // fewer: with L = 3, quality 254 gives 3 + 254 - 255 = 2. Empty lists must stay out, as
          // the sweep reads ids[0] of every list.
          if (n > 0) lists.push_back({ids, n, 0, L + g.qual - 255, d - first});
        }
      domain_results.push_back(std::move(dr));
    }
  }
  {
    // The sum is kept in 64 bits since many lists together can exceed an int; it is capped just
    // for the message.
    int64_t total = 0;
    int shortest = 0, longest = 0;
    for (const List& l : lists) {
      total += l.count;
      // The first list sets the minimum; compared with the initial 0 it would stay 0.
      shortest = &l == lists.data() ? l.count : std::min(shortest, l.count);
      longest = std::max(longest, l.count);
    }
    time_analysis_print(
        0, kTimeMessage, "Created %i hit iterators with a total length of %i entries",
        static_cast<int>(lists.size()), static_cast<int>(std::min<int64_t>(total, INT_MAX)));
    time_analysis_print(0, kTimeMessage, "Shortest list: %i, longest list: %i", shortest, longest);
  }

  // The sweep over entry positions: entries of all lists in ascending order, each with the
  // sum of its lists' weights and the domains it qualified in.
  const int mask_words = (span + 63) / 64;
  // Groups entries that look the same to the query. The key holds the folded flags of each domain,
  // then length and score; the value holds the entries, ascending because the sweep visits them in
  // that order.
  std::map<std::vector<uint32_t>, std::vector<uint32_t>> keys;
  {
    TimerScope collect_scope("COLLECT_INTERVALS");
    using Item = std::pair<uint32_t, int>;
    // std::greater turns the queue into a min-heap, so the smallest pending entry id is on top.
    // The second member is the index of the list it came from.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (size_t i = 0; i < lists.size(); ++i) heap.push({lists[i].ids[0], static_cast<int>(i)});
    std::vector<uint64_t> mask(static_cast<size_t>(mask_words));
    AceBulk bulk(10000);
    std::vector<uint32_t> key;
    while (!heap.empty()) {
      const uint32_t entry = heap.top().first;
      int v = 0;
      std::fill(mask.begin(), mask.end(), 0);
      // Takes the entry from every list that has it at its front. If entry 7 is in a list of
      // domain 0 with weight 2 and in one of domain 3 with weight 1, v becomes 3 and mask bits 0
      // and 3 are set.
      while (!heap.empty() && heap.top().first == entry) {
        List& l = lists[static_cast<size_t>(heap.top().second)];
        // Popping does not disturb l, which refers to lists and not to the heap. The list goes
        // back in with its next id, or drops out when exhausted.
        heap.pop();
        v += l.weight;
        mask[static_cast<size_t>(l.domain / 64)] |= uint64_t{1} << (l.domain % 64);
        if (++l.pos < l.count) heap.push({l.ids[l.pos], static_cast<int>(&l - lists.data())});
      }
      // A list can have weight 0: a single label with quality 254 gives 1 + 254 - 255. Entries
      // found in such lists alone meet nothing.
      if (v <= 0) continue;
      const int len = get_entry_length(entry);
      // Unknown labels count towards the query size, so they lower the share of met labels. The
      // clamp keeps the score within 0 to 255 before it is tested and stored in the key.
      const int G = std::clamp(model(q + invalid, v, len), 0, 255);
      // Testing here avoids folding the flags of entries that would be rejected anyway.
      if (!result->accept(G)) continue;
      key.clear();
      for (int d = 0; d < span; ++d) {
        // A domain in which the entry did not qualify contributes a single 0, so that entries
        // differing in that domain alone still share a key.
        if (!(mask[static_cast<size_t>(d / 64)] >> (d % 64) & 1)) {
          key.push_back(0);
          continue;
        }
        const FlagsDomain& dom = *flagDomains[static_cast<size_t>(first + d)];
        const FlagHolder& h = holders[static_cast<size_t>(d)];
        const uint32_t c = combination_in(first + d, entry);
        AceBulk::List* folded =
            c == AceIdMap::kNone || h.flags.empty() ? nullptr : dom.fold_any(c, h.flags, &bulk);
        if (!folded) {
          key.push_back(0);
          continue;
        }
        // The words are copied before the list is given back to bulk on the next line; folded must
        // not be read afterwards.
        key.insert(key.end(), folded->ids(), folded->ids() + folded->count);
        bulk.put(&folded);
      }
      // Length and score have to be the last two elements in this order, because candidate
      // generation reads them from the end. With two domains, {5, 0, 12, 240} means folded word 5,
      // nothing in the second domain, length 12 and score 240.
      key.push_back(static_cast<uint32_t>(len));
      key.push_back(static_cast<uint32_t>(G));
      keys[key].push_back(entry);
    }
  }

  TimerScope generate_scope("GENERATE_CANDIDATES");
  if (!full) result->flags |= TERA_RESULT_ARTIFICIAL;
  int created = 0;
  for (const auto& [k, entries] : keys) {
    const int G = static_cast<int>(k.back());
    const int len = static_cast<int>(k[k.size() - 2]);
    // Asked again because candidates have been added to the result since the sweep made the same
    // test.
    if (!result->accept(G)) continue;
    if (!full) {
      // The text is built from the group's lowest entry id and restricted to the flags named in
      // the query, within the domains involved.
      const std::string text = get_string(get_flags(entries[0], first, last, &show), len);
      // The id list is copied to the arena of the result, as keys is gone once this method
      // returns.
      auto* ids = result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(entries.size()));
      std::copy(entries.begin(), entries.end(), ids);
      result->add(G, TeraCand::create_collection_cand(result->arena.arena.attach(text.c_str()),
                                                      static_cast<int>(entries.size()), ids));
      ++created;
      continue;
    }
    for (uint32_t entry : entries) {
      // With full candidates each entry gets its own, and its text covers all domains with no
      // restriction to the flags of the query.
      const std::string text = get_string(get_flags(entry, 0, num_domains() - 1, nullptr), len);
      result->add(G, new TeraCand(entry, result->arena.arena.attach(text.c_str())));
      ++created;
    }
  }
  time_analysis_print(0, kTimeMessage, "Created %i candidates", created);
  return 0;
}

int DimeFlagsMethod::flags_single_recall(TeraResult* result,
                                         const DimeFlagsRecallOptions::Settings& s) {
  TimerScope scope("FLAGS_SINGLE_RECALL");
  result->flags |= TERA_RESULT_COMPRESS_MODE;
  // Here the query is matched against the names in flagNames, so the candidates are flag names and
  // c.num below is a name's number, not an entry id.
  if (flagNames->recall(result, s.mode, s.model, s.transpose ? TeraEval::TRANSPOSE : 0, 1, 0,
                        nullptr, 50) < 0)
    return ACE_ERROR(
        "flagNames.recall(result, eval_mode, eval_model, options_detect, 1, 0, nullptr)", -1, -1);
  result->high_first();
  for (TeraCand& c : result->writable_cands()) {
    // The name is fetched first, while the candidate still has its number and info; afterwards the
    // info is cleared and the candidate stands for its string.
    if (!c.string && c.is_unresolved())
      c.string = flagNames->get_entry(c.num, &result->arena.arena);
    c.set_info(0, nullptr);
    c.flags |= TERA_CAND_ARTIFICIAL;
  }
  // Uses the same mode, model and transpose setting as the recall above, so later comparisons
  // follow the rules that selected the candidates.
  result->add_query(new SingleFlagsQuery(this, result->query_string, s.mode, s.model, s.transpose),
                    1);
  result->flags |= TERA_RESULT_ARTIFICIAL;
  return 0;
}

TeraQueryRef DimeFlagsMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  if (numLabels == 0 || flagDomains.empty()) return nullptr;
  const DimeFlagsRecallOptions::Settings s = recallOpts.settings(call);
  // Has to select the detect calls by the same range as scan does, or a result would be evaluated
  // by the wrong kind of query.
  if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9)
    return tera_make_query<SingleFlagsQuery>(this, query, s.mode, s.model, s.transpose);
  std::unique_ptr<FlagsRecall> q = decompose_query(this, query);
  if (!q || q->labels.empty()) return nullptr;
  // Checked before the query is built, because the FlagsQuery constructor cannot report an unknown
  // model; its compare would just return 0 for everything.
  if (!TeraEval::get_model_func(s.model, 0)) return nullptr;
  return tera_make_query<FlagsQuery>(this, std::move(q), s.model);
}

// --- Evaluation queries -------------------------------------------------------------------------

FlagsQuery::FlagsQuery(const DimeFlagsMethod* method, std::unique_ptr<FlagsRecall> query, int model)
    : method_(method), query_(std::move(query)), model_(TeraEval::get_model_func(model, 0)) {
  const Distribution dist = extract_domains(*method_, *query_);
  // Prepares the labels once per domain, so that compare does not have to sort out domains and
  // offsets for every entry.
  for (int d = std::max(dist.first, 0); d <= dist.last; ++d) {
    const auto& labels = dist.per_domain[static_cast<size_t>(d)];
    if (labels.empty()) continue;
    const FlagsDomain& dom = *method_->domain(d);
    Part p{d, {}, {}, {}};
    for (size_t i = 0; i < labels.size(); ++i) {
      if (labels[i]->numeric_index >= 0) {
        p.numeric.push_back(labels[i]);
        continue;
      }
      // codes and groups run in parallel, with the label's position as the group. Two labels with
      // local values 3, 8 and 5 give codes {3, 8, 5} and groups {0, 0, 1}; the values of one label
      // must stay adjacent, since compare counts by runs.
      for (const auto& v : labels[i]->values) {
        const int local = plain_flag(v->flag) - dom.offset;
        if (local < 0 || local >= dom.value_count) continue;
        p.codes.push_back(v->flag >= 0 ? local : ~local);
        p.groups.push_back(static_cast<int>(i));
      }
    }
    parts_.push_back(std::move(p));
  }
}

// Counts the labels the entry meets over all prepared domains and hands the sum to the model along
// with the entry's length.
int FlagsQuery::compare(uint32_t entry) const {
  int s = 0;
  for (const Part& p : parts_) {
    const FlagsDomain& dom = *method_->domain(p.domain);
    // An added entry finds its combination through the extension, static or added.
    const uint32_t c = method_->combination_in(p.domain, entry);
    // An entry without a combination in this domain gains nothing from it, not even for negated
    // flags it does not carry.
    if (c == AceIdMap::kNone) continue;
    const bool added = c >= static_cast<uint32_t>(dom.combination_count);
    if (!p.codes.empty() && !added)
      s += dom.bitCount->reeval(static_cast<int>(c), static_cast<int>(p.codes.size()),
                                p.codes.data(), p.groups.data());
    if (!p.codes.empty() && added) {
      // As TeraCount::reeval: a run of met codes of one label counts once.
      bool any = false;
      // Group 0 is a real label, so this initial value alone cannot signal "none yet"; any does
      // that. With groups {0, 0, 1} and all codes met, s grows by 2.
      int last_group = 0;
      for (size_t i = 0; i < p.codes.size(); ++i) {
        const int code = p.codes[i];
        const bool met = code >= 0 ? dom.carries(c, code) : !dom.carries(c, ~code);
        if (!met) continue;
        if (!any || p.groups[i] != last_group) ++s;
        any = true;
        last_group = p.groups[i];
      }
    }
    for (const FlagsLabel* l : p.numeric) {
      const FlagsValue& v = *l->values[0];
      const int first = v.flag - dom.offset;
      // The same cut as in FlagsDomain::recall, so that both read the number from the same bits.
      const int width = std::min(l->highest_bit, dom.value_count - 1 - first);
      if (first < 0 || first >= dom.value_count || width < 0) continue;
      long long stored = 0;
      if (!added) {
        stored = dom.bitCount->get_numeric_flag(static_cast<int>(c), first, width);
      } else {
        // Added combinations have their number assembled flag by flag, lowest bit first: flags
        // first and first + 2 give 1 + 4 = 5. The limit of 63 keeps the shift within the 64 bits
        // of the type.
        for (int b = 0; b <= std::min(width, 63); ++b)
          if (dom.carries(c, first + b)) stored |= static_cast<long long>(1ULL << b);
      }
      bool known = true;
      bool holds = numeric_holds(stored, v, &known);
      if (known && v.rangeValue) {
        bool known2 = true;
        const bool second = numeric_holds(stored, *v.rangeValue, &known2);
        // For "at least 3" and "smaller than 8", a stored 9 fails under conjunction 1 but holds
        // otherwise, since one side is enough there.
        holds = v.conjunction == 1 ? holds && second : holds || second;
        known = known2;
      }
      // An undecidable comparison is reported and its label counts as not met, while the rest of
      // the query is still evaluated.
      if (!known) {
        AceReporter::use_default()->ev_wprintf("Unknown comparison mode for numeric flags.\n");
        continue;
      }
      if (holds) ++s;
    }
  }
  if (!model_) return 0;
  return std::clamp(model_(num_labels(), s, method_->get_entry_length(entry)), 0, 255);
}

// standard_ is built from the characters of query_, so query_ must be constructed first. The order
// of the member declarations in the class decides that, not the order of this list.
SingleFlagsQuery::SingleFlagsQuery(const DimeFlagsMethod* method, const char* query, int mode,
                                   int model, bool transpose)
    : method_(method),
      query_(query ? query : ""),
      standard_(new TeraStandardQuery(query_.c_str(), mode, model, method->get_map(),
                                      transpose ? TeraEval::TRANSPOSE : 0)) {}

SingleFlagsQuery::~SingleFlagsQuery() {
  // The standard query is reference-counted, so the reference held here is released instead of
  // deleting the object.
  standard_->unref();
}

int SingleFlagsQuery::compare(const char* text) const {
  if (!text) return 0;
  AceAttach arena;
  // With a feature extractor the text is first coded into a flag string. The arena is declared
  // outside this block because the coded text is still needed by the parse below.
  if (method_->featureExtract) {
    text = method_->featureExtract->code(text, &arena);
    if (!text || !*text) return 0;
  }
  std::unique_ptr<FlagsRecall> q = decompose_query(method_, text);
  if (!q || q->labels.empty()) return 0;
  int best = 0;
  // The text scores as its best single flag value: names comparing at 120, 200 and 90 give 200.
  // Several good matches do not add up.
  for (const auto& l : q->labels)
    for (const auto& v : l->values) best = std::max(best, standard_->compare(v->name.c_str()));
  return best;
}
