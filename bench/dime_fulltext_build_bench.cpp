// Full-text index build over documents in document files: a seeded generator writes documents
// of 50 to 500 words (Zipf-like draws from the installed word lists) with WriteFileCache, and
// the whole build (id index, counting walk, partition, distributing walk, automaton, subindex
// maps) runs at 1 and 4 threads. Items are word occurrences. Beside it SQLite FTS5 indexes the
// same documents in one transaction. PL_FT_DOCS sets the number of documents (100000).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/fulltext_corpus.h"
#include "bench/installed_words.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"

namespace {

using fulltext_corpus::Corpus;
using fulltext_corpus::corpus;
using fulltext_corpus::document;

void BM_FulltextBuild(benchmark::State& state) {
  const Corpus& c = corpus();
  AceTracer::set("NUM_THREADS_FULLTEXT_MAKE", static_cast<int>(state.range(0)));
  int64_t size = 0;
  int subindexes = 0;
  for (auto _ : state) {
    DimeFulltext index;
    if (index.init(nullptr, c.dir.string().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 30,
                   1, nullptr, -1, nullptr, 2) < 0) {
      state.SkipWithError("init failed");
      return;
    }
    WordReader reader(&c.refs);  // the document ids, one record each
    if (index.make(&reader, 0, nullptr, AceReporter::null()) < 0) {
      state.SkipWithError("build failed");
      return;
    }
    state.PauseTiming();
    size = index.size();
    subindexes = index.num_subindexes();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * c.occurrences);
  state.counters["index_MB"] = static_cast<double>(size) / 1e6;
  state.counters["subindexes"] = subindexes;
  state.counters["documents"] = static_cast<double>(c.refs.size());
  AceTracer::set("NUM_THREADS_FULLTEXT_MAKE", 0);
}
BENCHMARK(BM_FulltextBuild)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_Fts5Build(benchmark::State& state) {
  const Corpus& c = corpus();
  int n = static_cast<int>(c.refs.size());
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(n));
  for (int d = 0; d < n; ++d) texts.push_back(document(d));
  int64_t size = 0;
  for (auto _ : state) {
    std::string path = (c.dir / "fts5.db").string();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      state.SkipWithError("no fts5");
      sqlite3_close(db);
      return;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs(body) VALUES (?)", -1, &insert, nullptr);
    for (const auto& t : texts) {
      sqlite3_bind_text(insert, 1, t.c_str(), static_cast<int>(t.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    state.PauseTiming();
    size = static_cast<int64_t>(std::filesystem::file_size(path));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * c.occurrences);
  state.counters["index_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_Fts5Build)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
