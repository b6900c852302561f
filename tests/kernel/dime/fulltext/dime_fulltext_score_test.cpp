// The ranked full-text search against a plain scorer that reads the documents' word lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/fulltext_corpus.h"

namespace {

// Gives the index of the highest set bit, -1 for 0: 5 goes 5, 2, 1 and returns 2. Callers here
// pass at least 1, so the weights and penalties built on it are never negative.
int floor_log2(uint32_t n) {
  int v = -1;
  while (n) {
    ++v;
    n >>= 1;
  }
  return v;
}

// Only blanks separate words, and a run of them yields no empty word.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t from = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > from) out.push_back(text.substr(from, i - from));
  }
  return out;
}

// Qualities and their records, as a result holds them.
using Groups = std::map<int, std::vector<uint32_t>>;

// The sort makes groups comparable with those of Reference::search. It runs after each candidate
// because several candidates may share one quality and are merged into one list.
Groups groups_of(const TeraResult& result) {
  Groups out;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      EXPECT_EQ(std::string(c.string), std::to_string(g.qual));
      const uint32_t* ids;
      int n = c.get(&ids);
      auto& records = out[g.qual];
      records.insert(records.end(), ids, ids + n);
      std::sort(records.begin(), records.end());
    }
  return out;
}

// The plain scorer: the documents' words, skip words and frequencies counted here; every
// document's hits listed in the order the merge meets them, then summed by the scoring rules.
class Reference {
 public:
  // Keeps a reference to the corpus, which must outlive the scorer. Each word maps to a set of
  // texts, so a word repeated within one text counts once in its frequency.
  Reference(const FulltextCorpus& corpus, int skip) : corpus_(corpus) {
    n_ = static_cast<uint32_t>(corpus.texts.size());
    std::map<std::string, std::set<size_t>> docs;
    for (size_t t = 0; t < corpus.texts.size(); ++t)
      for (const auto& w : split_words(corpus.texts[t])) docs[w].insert(t);
    // Integer division, and the test below is strict: with 25 texts and skip 30 the threshold is
    // 7, so a word becomes a skip word from 8 texts on. A skip of 0 leaves no skip words.
    long long threshold = static_cast<long long>(n_) * skip / 100;
    for (const auto& [w, in] : docs) {
      df_[w] = static_cast<uint32_t>(in.size());
      if (skip >= 1 && skip <= 99 && static_cast<long long>(in.size()) > threshold) skip_.insert(w);
    }
    occurrences_.resize(corpus.texts.size());
    for (size_t t = 0; t < corpus.texts.size(); ++t) {
      // Positions start at 1 and advance on kept words only. With "the" as skip word, "the amber
      // the birch" puts amber at 1 and birch at 2, which makes them adjacent for phrases and for
      // the sequence bonus.
      uint32_t pos = 0;
      for (const auto& w : split_words(corpus.texts[t]))
        if (!skip_.count(w)) occurrences_[t][w].push_back(++pos);
    }
  }

  bool indexed(const std::string& w) const { return df_.count(w) && !skip_.count(w); }
  // The word must occur in the corpus, as at() throws otherwise. The quotient is an integer: 30
  // texts with the word in 4 of them give 30 / 4 + 1 = 8, hence weight 3.
  int word_weight(const std::string& w) const { return floor_log2(n_ / df_.at(w) + 1); }
  // A word in no text weighs as much as one found in a single text, floor_log2(n_ + 1). A skip
  // word weighs 0 and is reported through `skip`.
  int slot_weight(const std::string& w, bool* skip) const {
    *skip = df_.count(w) && skip_.count(w);
    if (*skip) return 0;
    return df_.count(w) ? word_weight(w) : floor_log2(n_ + 1);
  }
  // About a third of the largest word weight, but at least 1: v = 5 gives 430 >> 8 = 1, v = 6
  // gives 516 >> 8 = 2.
  int phrase_weight() const {
    int v = floor_log2(n_ + 1);
    return v > 2 ? (v * 86) >> 8 : 1;
  }

  // One hit as the merge would deliver it. With kind 0 it is scored as a word; any other kind
  // marks a word of a phrase and only causes that phrase to be judged. A weight of 0 means that
  // the slot's own weight applies.
  struct Event {
    int hit, span;
    uint32_t pos, slots;
    uint32_t kind;
    int offset, weight, tf;
    int part = 0;  // the excluded part of a marker (from 1), 0 for a query phrase
  };

  // Whether text t holds `words` at consecutive positions, skip words taking none (the index
  // gives them no position); the earliest start in `*start`. A word that is not indexed, or a
  // skip word when `skip_breaks` (an excluded phrase, whose skip words have no marker), means
  // the phrase is never held.
  bool holds(size_t t, const std::vector<std::string>& words, bool skip_breaks,
             uint32_t* start) const {
    std::vector<std::string> kept;
    for (const std::string& w : words) {
      if (df_.count(w) && skip_.count(w) && !skip_breaks) continue;
      // This also catches a skip word when `skip_breaks` is set, since indexed() is false for skip
      // words.
      if (!indexed(w)) return false;
      kept.push_back(w);
    }
    const auto& occ = occurrences_[t];
    // A phrase made of skip words alone leaves nothing to place, so it is not held.
    if (kept.empty()) return false;
    for (const std::string& w : kept)
      if (!occ.count(w)) return false;
    // Word i has to stand exactly at p + i. The same word twice therefore needs two neighbouring
    // occurrences; a single one cannot serve both.
    for (uint32_t p : occ.at(kept[0])) {
      bool all = true;
      for (size_t i = 1; i < kept.size() && all; ++i) {
        const auto& at = occ.at(kept[i]);
        all = std::find(at.begin(), at.end(), p + static_cast<uint32_t>(i)) != at.end();
      }
      if (all) {
        *start = p;
        return true;
      }
    }
    return false;
  }

  // The sums of text t, and whether the merge meets it at all.
  bool score(size_t t, const FulltextPlan& plan, const DimeFulltextRecallOptions& o, double* k,
             double* h, int* j) const {
    std::vector<Event> events;
    const auto& occ = occurrences_[t];
    for (size_t s = 0; s < plan.slots.size(); ++s) {
      const FulltextSlot& slot = plan.slots[s];
      if (!indexed(slot.word) || !occ.count(slot.word)) continue;
      const auto& at = occ.at(slot.word);
      int tf = static_cast<int>(at.size());
      for (uint32_t p : at) {
        // A phrase word gives two events: this marker, which carries the phrase's requirement, and
        // the plain hit below, which then carries none. Otherwise one word of a required phrase
        // would already satisfy it.
        if (slot.phrase_mask)
          events.push_back(
              {256, 1, p, 1u << s, slot.phrase_mask, slot.sign > 0 ? 0x10000 : 0, 0, tf});
        events.push_back({255, 1, p, 1u << s, 0,
                          slot.sign > 0 && slot.phrase_mask == 0 ? 0x10000 : 0,
                          word_weight(slot.word), tf});
      }
    }
    for (size_t x = 0; x < plan.excluded.size(); ++x) {
      const FulltextExcluded& ex = plan.excluded[x];
      auto words = split_words(ex.text);
      for (int i = 0; i < ex.words; ++i) {
        const std::string& w = words[static_cast<size_t>(i)];
        if (!indexed(w) || !occ.count(w)) continue;
        const auto& at = occ.at(w);
        // Excluded words take the top bits of the slot mask: a part of two words uses bits 30 and
        // 31. The offset of -0x10000 outweighs any quality, so a document that earns it drops
        // below the minimum.
        for (uint32_t p : at)
          events.push_back({256, ex.words, p, 1u << (32 - ex.words + i), ex.kind, -0x10000, 0,
                            static_cast<int>(at.size()), ex.kind ? static_cast<int>(x) + 1 : 0});
      }
    }
    // Met only by the words of excluded parts, a document is not met at all.
    if (std::all_of(events.begin(), events.end(),
                    [](const Event& e) { return e.hit == 256 && e.offset == -0x10000; }))
      return false;
    // Markers (256) come before word hits (255), so phrases are judged first. Word hits then
    // follow by position in the text, not by order in the query, which is why the sequence bonus
    // ignores the query's word order.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      if (a.hit != b.hit) return a.hit > b.hit;
      if (a.span != b.span) return a.span > b.span;
      if (a.pos != b.pos) return a.pos < b.pos;
      return a.slots < b.slots;
    });
    int weights[32] = {};
    for (size_t s = 0; s < plan.slots.size(); ++s) weights[s] = plan.slots[s].weight;
    double length = 1;
    uint32_t document = corpus_.document_of(t);
    if (o.norm_tf && corpus_.index.average_length() > 0) {
      length =
          static_cast<double>(corpus_.index.length_of(document)) / corpus_.index.average_length();
      if (length == 0) length = 1;
    }
    *k = 0;
    *h = plan.initial_weight;
    *j = plan.offset;
    uint32_t hit_mask = 0;
    bool has_last = false;
    uint32_t last = 0;
    std::vector<uint32_t> counted;
    std::vector<std::pair<uint32_t, int>> done;  // phrases judged
    // Credits one hit. A text position gives its weight once, even if several slots ask for the
    // same word; a later hit there can only pay back a requirement. A phrase adds to `k` but not
    // to `h`, and does not claim its position.
    auto count = [&](int m, double c, int offset, bool word, uint32_t pos) {
      if (m <= 0) return;
      if (std::count(counted.begin(), counted.end(), pos)) {
        if (offset >= 0x10000) *j += offset;  // the requirement is met all the same
        return;
      }
      *k += m * c;
      *j += offset;
      if (word) {
        *h += c;
        counted.push_back(pos);
      }
    };
    // __builtin_ctz is undefined for 0, hence the test.
    auto lowest = [](uint32_t m) { return m ? __builtin_ctz(m) : 0; };
    for (size_t e = 0; e < events.size();) {
      const Event& ev = events[e];
      if (ev.kind == 0) {
        ++e;
        // A slot counts once. As hits come by position, it is the word's earliest occurrence that
        // counts; the number of occurrences enters through `tf`.
        if (hit_mask & ev.slots) continue;
        int r = ev.weight ? ev.weight : weights[lowest(ev.slots)];
        // The frequency is damped by the logarithm: 1 to 3 occurrences count as 1, 8 as 3.
        int z = std::max(1, floor_log2(static_cast<uint32_t>(ev.tf)));
        if (o.sequence_bonus && has_last) {
          // Two slots with the same word meet at the same position; that distance of 0 is treated
          // as adjacent. With bonus 8 and proximity 3, distance 1 pays 8, distance 2 pays
          // int(5.33) = 5 and distance 4 nothing.
          int d = static_cast<int>(ev.pos) - static_cast<int>(last);
          if (d == 0) d = 1;
          if (d > 0 && d <= o.max_prox)
            *j += static_cast<int>(static_cast<double>(o.sequence_bonus) / o.max_prox *
                                   (o.max_prox + 1 - d));
        }
        // For z = 1 and length 1 the factor is 3 / 3, the full weight; for z = 4 it is 12 / 6,
        // double. It stays below 3 however often the word occurs, and a longer document lowers it.
        double c = z * 3.0 / (z + 2 * length) * r;
        // The two penalties apply one after the other. With both factors at 5, slot 3 loses 15%,
        // and position 8 then takes 15% of what is left.
        c -= o.position_factor / 100.0 * lowest(ev.slots) * c;
        c -= o.first_word_factor / 100.0 * c * floor_log2(ev.pos);
        // With position factor 100, slot 2 would lose twice its weight; a hit must not lower the
        // sums.
        c = std::max(0.0, c);
        count(ev.hit, c, ev.offset, true, ev.pos);
        // The slot is taken as hit even if count() found its position already used, so it is not
        // charged as missing at the end.
        hit_mask |= ev.slots;
        last = ev.pos;
        has_last = true;
        continue;
      }
      ++e;
      // Each word of a phrase brings a marker, yet the phrase may count only once. The part number
      // belongs to the key because excluded phrases of equal length share the same slots.
      const std::pair<uint32_t, int> phrase{ev.kind, ev.part};
      if (std::count(done.begin(), done.end(), phrase)) continue;
      done.push_back(phrase);
      // The phrase read off the query: its slots' words, or the excluded part's.
      std::vector<std::string> words;
      if (ev.part > 0) {
        const FulltextExcluded& ex = plan.excluded[static_cast<size_t>(ev.part - 1)];
        words = split_words(ex.text);
        words.resize(static_cast<size_t>(ex.words));
      } else {
        // The bits of `kind` are query slots here, so walking the slots upwards gives the phrase's
        // words in query order.
        for (size_t s = 0; s < plan.slots.size(); ++s)
          if (ev.kind >> s & 1) words.push_back(plan.slots[s].word);
      }
      uint32_t start;
      if (holds(t, words, ev.part > 0, &start)) {
        count(255, plan.phrase_weight, ev.offset, false, start);
      }
    }
    // Slots without a hit add to `h` only and so pull the quality k / h down. Their share equals
    // that of a single occurrence, 3 / (1 + 2 * length).
    for (size_t s = 0; s < plan.slots.size(); ++s) {
      if (hit_mask & (1u << s)) continue;
      // The position penalty is cut to a whole number before it multiplies, unlike the one for
      // hits. With factor 20, slots 0 to 4 keep the full weight and slot 5 drops to 0.
      double w = weights[s];
      if (o.position_factor)
        w = std::max(0.0, w - w * static_cast<int>(o.position_factor / 100.0 * s));
      *h += w * 3 / (2 * length + 1);
    }
    return true;
  }

  // The groups of the whole search.
  Groups search(const FulltextPlan& plan, const DimeFulltextRecallOptions& o, int min_value) const {
    struct Hit {
      uint32_t record;
      int quality;
      double h;
    };
    // Two passes are needed: the spread within a quality depends on the lowest and highest `h` of
    // all its documents, known only after every text is scored.
    std::vector<Hit> hits;
    std::map<int, std::pair<double, double>> range;  // quality -> lowest, highest H
    for (size_t t = 0; t < corpus_.texts.size(); ++t) {
      double k, h;
      int j;
      // The test of `h` must precede the division. A missed requirement leaves about -65536 in `j`
      // and fails the minimum here.
      if (!score(t, plan, o, &k, &h, &j) || h <= 0 || k / h + j < min_value) continue;
      int q = std::min(255, static_cast<int>(k / h + j + 0.5));
      hits.push_back({corpus_.record_of(t), q, h});
      auto it = range.find(q);
      if (it == range.end())
        range[q] = {h, h};
      else
        it->second = {std::min(it->second.first, h), std::max(it->second.second, h)};
    }
    Groups out;
    for (const Hit& hit : hits) {
      auto [low, high] = range[hit.quality];
      int q = hit.quality;
      // The document with the highest `h` keeps its quality and the lowest loses 5. With low 4,
      // high 8 and h = 5 the loss is floor(-15 / -4) = 3. Without the test for low != high this
      // would divide by zero.
      if (hit.h < high && low != high)
        q -= static_cast<int>(std::floor((hit.h - high) * 5 / (low - high)));
      q = std::clamp(q, 0, 255);
      // Tested again because the spread can push a document below the minimum it had passed.
      if (q < min_value) continue;
      out[q].push_back(hit.record);
    }
    for (auto& [q, records] : out) std::sort(records.begin(), records.end());
    return out;
  }

 private:
  const FulltextCorpus& corpus_;
  uint32_t n_ = 0;
  // Number of texts that hold each word, skip words included; indexed() and slot_weight() tell the
  // two apart with the help of skip_.
  std::map<std::string, uint32_t> df_;
  std::set<std::string> skip_;
  // For each text, the ascending positions of its words. Skip words have no entry.
  std::vector<std::map<std::string, std::vector<uint32_t>>> occurrences_;
};

// Neither "the" nor "absent" is listed: the first is added separately to become a skip word, the
// second stays unknown to each corpus.
const char* const kVocabulary[] = {"amber", "birch", "cedar", "delta",  "ember",
                                   "fjord", "glade", "heron", "irises", "jasper"};

std::vector<std::string> random_texts(std::mt19937& rng, int documents) {
  std::vector<std::string> texts;
  for (int d = 0; d < documents; ++d) {
    std::string text;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 24); k < n; ++k) {
      if (rng() % 3 == 0) text += "the ";
      // The smaller of two draws favours the front of the list: "amber" comes up 19 times in 100,
      // "jasper" once. This spreads the document frequencies, and with them the word weights.
      text += kVocabulary[std::min(rng() % 10, rng() % 10)];
      text += ' ';
    }
    texts.push_back(text);
  }
  return texts;
}

// A query of random parts; `mark` before every searched word ("=" for exact search).
std::string random_query(std::mt19937& rng, const std::vector<std::string>& texts,
                         const std::string& mark) {
  auto word = [&]() -> std::string {
    if (rng() % 12 == 0) return "absent";
    if (rng() % 10 == 0) return "the";
    return kVocabulary[rng() % 10];
  };
  auto phrase = [&](bool marked) {
    auto words = split_words(texts[rng() % texts.size()]);
    size_t n = 2 + rng() % 2;
    std::string out = "\"";
    // Three times in four the words are a run copied from a text, so that phrases often hold;
    // independent random words would rarely stand together. Texts shorter than the phrase fall
    // back to random words.
    if (words.size() >= n && rng() % 4 != 0) {
      size_t from = rng() % (words.size() - n + 1);
      for (size_t i = 0; i < n; ++i) out += (marked ? mark : "") + words[from + i] + " ";
    } else {
      for (size_t i = 0; i < n; ++i) out += (marked ? mark : "") + word() + " ";
    }
    return out + "\"";
  };
  std::string query;
  if (rng() % 15 == 0) {
    // Forty words: the first 32 take the slots.
    query = "\"";
    for (int i = 0; i < 40; ++i) query += mark + kVocabulary[rng() % 10] + " ";
    return query + "\"";
  }
  for (int p = 0, parts = 1 + static_cast<int>(rng() % 6); p < parts; ++p) {
    switch (rng() % 7) {
      case 0:
      case 1:
        query += mark + word();
        break;
      case 2:
        query += "+" + mark + word();
        break;
      case 3:
        // Excluded words and phrases get no mark. misspell() changes marked words only, so the
        // misspelt query excludes the same words as the exact one.
        query += "-" + word();
        break;
      case 4:
        query += phrase(true);
        break;
      case 5:
        query += "+" + phrase(true);
        break;
      default:
        query += "-" + phrase(false);
        break;
    }
    query += ' ';
  }
  return query;
}

// The query with every "="-marked word searched error-tolerantly and one of its letters
// replaced by another.
std::string misspell(std::mt19937& rng, const std::string& query) {
  std::string out;
  for (size_t i = 0; i < query.size(); ++i) {
    if (query[i] != '=') {
      out += query[i];
      continue;
    }
    // A word ends at a blank or at the closing quote of its phrase.
    size_t end = query.find_first_of(" \"", i + 1);
    if (end == std::string::npos) end = query.size();
    std::string word = query.substr(i + 1, end - i - 1);
    if (!word.empty()) {
      char& c = word[rng() % word.size()];
      // The shift is between 1 and 25, so the letter always changes: 'y' shifted by 3 wraps to
      // 'b'. This relies on lower-case words.
      c = static_cast<char>('a' + (c - 'a' + 1 + rng() % 25) % 26);
    }
    out += word;
    // The loop's own increment then lands on the delimiter, which is copied as it is.
    i = end - 1;
  }
  return out;
}

// Zeros switch single rules off, the proximity of 3 puts many pairs out of reach, and the position
// factor of 100 drives weights into their lower bound of 0.
DimeFulltextRecallOptions random_options(std::mt19937& rng) {
  DimeFulltextRecallOptions o;
  o.norm_tf = rng() % 2;
  const int bonus[] = {0, 5, 8}, prox[] = {16, 3}, position[] = {5, 0, 20, 100}, first[] = {5, 0};
  o.sequence_bonus = bonus[rng() % 3];
  o.max_prox = prox[rng() % 2];
  o.position_factor = position[rng() % 4];
  o.first_word_factor = first[rng() % 2];
  return o;
}

TEST(DimeFulltextScore, RankedSearchMatchesPlainScorer) {
  // The fixed seed repeats the same corpora and queries on every run. The order of the rng calls
  // is part of that: an added draw changes all later cases.
  std::mt19937 rng(101);
  for (int corpus_round = 0; corpus_round < 6; ++corpus_round) {
    const int skip = corpus_round % 3 == 0 ? 0 : 30;
    FulltextCorpus corpus(random_texts(rng, 20 + static_cast<int>(rng() % 30)), skip, 0,
                          corpus_round % 2 ? 7 : 0);
    ASSERT_EQ(corpus.paths, static_cast<int>(corpus.texts.size()) + 1) << corpus.rep.all();
    Reference reference(corpus, skip);
    EXPECT_EQ(corpus.index.phrase_weight(), reference.phrase_weight());
    for (int round = 0; round < 40; ++round) {
      std::string query = random_query(rng, corpus.texts, "=");
      DimeFulltextRecallOptions o = random_options(rng);
      SCOPED_TRACE(query);
      // The plan must get the same sequence bonus as the recall below, because the plain scorer
      // starts from the plan's offset.
      FulltextPlan plan = corpus.index.plan_query(query.c_str(), false, o.sequence_bonus, nullptr);
      // The plan's weights, skip slots and offset from the plain counts.
      uint32_t skip_mask = 0;
      int non_skip = 0, required = 0;
      for (size_t s = 0; s < plan.slots.size(); ++s) {
        bool is_skip;
        EXPECT_EQ(plan.slots[s].weight, reference.slot_weight(plan.slots[s].word, &is_skip))
            << plan.slots[s].word;
        if (is_skip)
          skip_mask |= 1u << s;
        else
          ++non_skip;
        const auto& slot = plan.slots[s];
        // A required phrase is one requirement, counted at its lowest slot; a required single word
        // counts by itself.
        if (slot.sign > 0 &&
            (slot.phrase_mask == 0 || __builtin_ctz(slot.phrase_mask) == static_cast<int>(s)))
          ++required;
      }
      EXPECT_EQ(plan.skip_mask, skip_mask);
      // Three words that are not skip words with a bonus of 5 start at -10, which two adjacent
      // pairs pay back in full.
      int offset = o.sequence_bonus && non_skip >= 2 ? -o.sequence_bonus * (non_skip - 1) : 0;
      EXPECT_EQ(plan.offset, offset - 0x10000 * required);

      TeraResult result(query.c_str(), 0, 100000, 255, nullptr);
      ASSERT_EQ(corpus.index.recall(&result, DastOptions::APPROX, &o), 0);
      Groups expected = reference.search(plan, o, 0);
      ASSERT_EQ(groups_of(result), expected);

      // Every searched word misspelt by one substitution. The merge still meets every
      // document found exactly; without the sequence bonus, whose budget a lower hit quality
      // can leave unpaid, every such document is still found.
      std::string misspelt = misspell(rng, query);
      SCOPED_TRACE(misspelt);
      std::vector<FtSums> met;
      TeraResult fuzzy(misspelt.c_str(), 0, 100000, 255, nullptr);
      ASSERT_EQ(corpus.index.recall(&fuzzy, DastOptions::APPROX, &o, &met), 0);
      std::set<uint32_t> met_documents;
      for (const FtSums& s : met) met_documents.insert(s.document);
      // Records are numbered from 1 and texts from 0, so record r belongs to text r - 1.
      for (const auto& [q, records] : expected)
        for (uint32_t r : records)
          EXPECT_TRUE(met_documents.count(corpus.document_of(r - 1))) << "not met: record " << r;
      DimeFulltextRecallOptions flat = o;
      flat.sequence_bonus = 0;
      TeraResult exact_flat(query.c_str(), 0, 100000, 255, nullptr);
      ASSERT_EQ(corpus.index.recall(&exact_flat, DastOptions::APPROX, &flat), 0);
      TeraResult fuzzy_flat(misspelt.c_str(), 0, 100000, 255, nullptr);
      ASSERT_EQ(corpus.index.recall(&fuzzy_flat, DastOptions::APPROX, &flat), 0);
      std::set<uint32_t> found;
      for (const auto& [q, records] : groups_of(fuzzy_flat))
        found.insert(records.begin(), records.end());
      // Only inclusion is checked, as the error-tolerant search may find further documents and
      // rate the shared ones differently.
      for (const auto& [q, records] : groups_of(exact_flat))
        for (uint32_t r : records) EXPECT_TRUE(found.count(r)) << "lost: record " << r;
    }
  }
}

}  // namespace
