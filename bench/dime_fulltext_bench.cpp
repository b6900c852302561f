// Ranked full-text queries over the corpus of the full-text build benchmark (100000 documents
// of 50 to 500 words, PL_FT_DOCS to change): two- and three-word APPROX queries taken from the
// documents, exactly spelt, with one misspelt word, as a quoted phrase, with a required and
// with an excluded word. Each run answers every query of its kind once and reports the median
// and 99th percentile of the single queries. Beside it SQLite FTS5 answers the same queries
// with MATCH ordered by bm25 and a limit; a misspelt word finds nothing there.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/fulltext_corpus.h"
#include "bench/misspell.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"
#include "kernel/tera/result/tera_result.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each pass over a kind yields exactly this many samples, which is also the divisor for the found
// counter and the factor for items processed.
constexpr int kQueries = 100;
// Goes only into the FTS5 statement; the recall side takes its bound from
// options.common.num_cands.
constexpr int kLimit = 100;

// The value does three jobs: it is the benchmark argument, the index into kKindNames and part of
// the seed in queries(). A new kind goes before kKinds and needs a name at the same position.
enum Kind { kExact2, kExact3, kMisspelt, kPhrase, kRequired, kExcluded, kKinds };
const char* const kKindNames[kKinds] = {"exact2", "exact3",   "misspelt",
                                        "phrase", "required", "excluded"};

// Splits at spaces only, so punctuation stays attached to its word. Runs of spaces give no empty
// words: in "ab  cd" the second space is found at i = 3 with j = 3, nothing is pushed, and "cd"
// follows from i = 4.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Letters a to z alone keep quotes, plus and minus signs out of the query strings, so the
// operators added in queries() are the only ones in them.
bool plain_word(const std::string& w) {
  return w.size() >= 4 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

// One query in our syntax and in FTS5's.
struct Query {
  std::string ours, fts;
};

// Queries of a kind: neighbouring plain words of seeded documents.
std::vector<Query> queries(Kind kind) {
  // Both benchmarks call this with the same kind and so get the same list, while each kind has its
  // own sequence (kPhrase uses seed 503).
  std::mt19937 rng(500 + kind);
  std::vector<Query> out;
  const int n = fulltext_corpus::num_docs();
  // Draws are rejected until enough are accepted, so the corpus must hold neighbouring plain
  // words. Duplicate queries are not filtered out.
  while (static_cast<int>(out.size()) < kQueries) {
    auto words = words_of(fulltext_corpus::document(static_cast<int>(rng() % n)));
    const size_t need = kind == kExact3 || kind == kExcluded ? 3 : 2;
    if (words.size() < need) continue;
    // The size check above keeps the subtraction from wrapping. With 50 words and need = 3 there
    // are 48 starts, 0 to 47, and the last one still has two words behind it.
    size_t at = rng() % (words.size() - need + 1);
    bool plain = true;
    for (size_t i = 0; i < need; ++i) plain = plain && plain_word(words[at + i]);
    if (!plain) continue;
    const std::string& a = words[at];
    const std::string& b = words[at + 1];
    const std::string c = need > 2 ? words[at + 2] : "";
    Query q;
    switch (kind) {
      case kExact2:
        q = {a + " " + b, "\"" + a + "\" \"" + b + "\""};
        break;
      case kExact3:
        q = {a + " " + b + " " + c, "\"" + a + "\" \"" + b + "\" \"" + c + "\""};
        break;
      case kMisspelt: {
        // Only the second word is altered, and both engines receive the same altered form.
        std::string m = misspell(b, 1, false, rng);
        q = {a + " " + m, "\"" + a + "\" \"" + m + "\""};
        break;
      }
      case kPhrase:
        q = {"\"" + a + " " + b + "\"", "\"" + a + " " + b + "\""};
        break;
      case kRequired:
        // FTS5 requires each term by default, so its string has the same form as for kExact2; only
        // our syntax needs the plus sign.
        q = {"+" + a + " " + b, "\"" + a + "\" \"" + b + "\""};
        break;
      default:
        // FTS5 binds the implicit AND tighter than NOT, so this reads as (a AND b) NOT c. The
        // excluded word comes from the same document as the other two, so that document itself
        // must not be found.
        q = {a + " " + b + " -" + c, "\"" + a + "\" \"" + b + "\" NOT \"" + c + "\""};
        break;
    }
    out.push_back(q);
  }
  return out;
}

// Built on the first call and shared by the runs of all kinds. BM_FulltextQuery calls it ahead of
// its timed loop, so the build is not measured.
const DimeFulltext& index() {
  static const std::unique_ptr<DimeFulltext> built = [] {
    const auto& c = fulltext_corpus::corpus();
    auto index = std::make_unique<DimeFulltext>();
    // Fixed settings and corpus: an index that cannot be built leaves nothing to measure.
    if (index->init(nullptr, c.dir.string().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                    30, 1, nullptr, -1, nullptr, 2) < 0)
      std::abort();
    WordReader reader(&c.refs);
    if (index->make(&reader, 0, nullptr, AceReporter::null()) < 0) std::abort();
    return index;
  }();
  return *built;
}

// Filled once and kept open for the rest of the process. If SQLite lacks FTS5, the table is
// missing and BM_Fts5Query reports it when it prepares its select.
sqlite3* fts5() {
  static sqlite3* db = [] {
    sqlite3* made = nullptr;
    sqlite3_open(":memory:", &made);
    sqlite3_exec(made, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr);
    sqlite3_exec(made, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(made, "INSERT INTO docs(rowid, body) VALUES (?, ?)", -1, &insert, nullptr);
    for (int d = 0; d < fulltext_corpus::num_docs(); ++d) {
      std::string t = fulltext_corpus::document(d);
      sqlite3_bind_int(insert, 1, d + 1);
      // SQLITE_TRANSIENT makes SQLite copy the text: a binding survives sqlite3_reset, while t is
      // gone at the end of the iteration.
      sqlite3_bind_text(insert, 2, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(made, "COMMIT", nullptr, nullptr, nullptr);
    return made;
  }();
  return db;
}

// Sorts its own copy of the samples, which must not be empty. With 100 samples the median is
// element 50, the upper of the two middle ones, and the 99th percentile is element 100 * 99 / 100
// = 99, the slowest query.
void report(benchmark::State& state, std::vector<double> ms, double found) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["found"] = found;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kQueries);
}

void BM_FulltextQuery(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  state.SetLabel(kKindNames[kind]);
  const DimeFulltext& ft = index();
  const auto qs = queries(kind);
  DimeFulltextRecallOptions options;
  std::vector<double> ms;
  double found = 0;
  for (auto _ : state) {
    // Samples and hits start afresh in each iteration, so the counters describe the last pass
    // only.
    ms.clear();
    found = 0;
    bool ok = true;
    for (size_t k = 0; k < qs.size() && ok; ++k) {
      const Query& q = qs[k];
      const auto start = Clock::now();
      // Constructing the result counts towards the sample; its destruction comes after the clock
      // is read and shows only in the iteration time.
      TeraResult result(q.ours.c_str(), options.common.min_value, options.common.num_cands,
                        options.common.max_dist, nullptr);
      ok = ft.recall(&result, DastOptions::APPROX, &options) >= 0;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      found += static_cast<double>(result.get_num_infos());
    }
    if (!ok) return state.SkipWithError("recall failed");
  }
  report(state, ms, found / kQueries);
}
BENCHMARK(BM_FulltextQuery)
    ->DenseRange(0, kKinds - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Fts5Query(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  state.SetLabel(kKindNames[kind]);
  sqlite3* db = fts5();
  const auto qs = queries(kind);
  sqlite3_stmt* select = nullptr;
  const std::string sql = "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT " +
                          std::to_string(kLimit);
  // Prepared once outside the loop, so the samples hold binding, stepping and reset but no SQL
  // compilation.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
    state.SkipWithError("no fts5");
    return;
  }
  std::vector<double> ms;
  double found = 0;
  for (auto _ : state) {
    ms.clear();
    found = 0;
    for (const Query& q : qs) {
      const auto start = Clock::now();
      // SQLITE_STATIC avoids a copy and is enough here, because qs outlives the statement.
      sqlite3_bind_text(select, 1, q.fts.c_str(), static_cast<int>(q.fts.size()), SQLITE_STATIC);
      while (sqlite3_step(select) == SQLITE_ROW) ++found;
      // A statement must be reset before it can be bound again; the reset is part of the measured
      // time.
      sqlite3_reset(select);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  sqlite3_finalize(select);
  report(state, ms, found / kQueries);
}
BENCHMARK(BM_Fts5Query)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
