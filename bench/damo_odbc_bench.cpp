// Reading 1,000,000 rows of four columns from a SQLite table through the ODBC input (the
// driver manager with the SQLite driver, every column as text), the driver reading row by row
// (StepAPI) or the whole result at once; the same SELECT through SQLite's own interface is the
// floor. Figures: items_per_second (rows). The database and the ODBC configuration are made
// once in damo_odbc_bench/ under the temporary directory.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_dir.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_odbc_input.h"

namespace {

// The ODBC benchmarks and the floor all start from database(), whose one-time initializer fills
// the table, writes the driver and data source definitions and points the driver manager at them.
// That call therefore has to come before an input is opened. Both ODBC variants go through
// read_rows and differ only in the data source name they pass. Connecting and preparing happen
// inside the timed loop on both sides, so the figures include them.
constexpr long long kRows = 1000000;
constexpr const char* kSelect = "SELECT id, name, city, score FROM people";

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "sqlite3_exec failed";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

const std::string& database() {
  static std::string path = [] {
    std::filesystem::path dir = bench_dir::run() / "damo_odbc_bench";
    std::filesystem::create_directories(dir);
    std::string db_path = (dir / "people.db").string();
    // CREATE TABLE would fail on a file left in this directory; removing a path that does not
    // exist is no error.
    std::filesystem::remove(db_path);
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    // The limit in the SQL text must change together with kRows, which read_rows checks against.
    // Row 1000, for instance, becomes 'Name 1000', 'City 23' (1000 % 977) and 0.5.
    exec(db,
         "CREATE TABLE people(id INTEGER, name TEXT, city TEXT, score REAL);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)"
         " INSERT INTO people SELECT i, 'Name ' || i, 'City ' || (i % 977), (i % 1000) + 0.5"
         " FROM n;");
    sqlite3_close(db);
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // anything reads them. The macro must expand to a string literal for the concatenation to
    // compile.
    std::ofstream(dir / "odbcinst.ini") << "[PlSQLite3]\nDriver=" PL_SQLITE_ODBC_DRIVER "\n";
    std::ofstream(dir / "odbc.ini");
    std::ofstream(dir / "user.ini")
        << "[bench_step]\nDriver=PlSQLite3\nStepAPI=1\nDatabase=" << db_path
        << "\n\n[bench_whole]\nDriver=PlSQLite3\nDatabase=" << db_path << "\n";
    // ODBCSYSINI names the directory holding odbcinst.ini and odbc.ini, ODBCINI the user's data
    // source file. Existing values are overwritten for this process.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir / "user.ini").c_str(), 1);
    return db_path;
  }();
  return path;
}

void read_rows(benchmark::State& state, const char* source) {
  database();
  long long rows = 0;
  for (auto _ : state) {
    std::unique_ptr<DamoInput> in(
        DamoOdbcInput(source, "", "", nullptr, nullptr, kSelect, nullptr));
    long long nr;
    // -1 ends the input; only positive results count as rows.
    for (long long rc; (rc = in->read_line(&nr, 0)) != -1;) {
      if (rc > 0) ++rows;
      benchmark::DoNotOptimize(in->fields_of_record()[3]);
    }
  }
  // rows adds up over the iterations, so two of them must give 2,000,000. A short read is reported
  // as an error instead of passing for a fast one.
  if (rows != kRows * static_cast<long long>(state.iterations())) state.SkipWithError("row count");
  state.SetItemsProcessed(rows);
}

void BM_OdbcInputStepped(benchmark::State& state) {
  read_rows(state, "bench_step");
}
void BM_OdbcInputWholeResult(benchmark::State& state) {
  read_rows(state, "bench_whole");
}

void BM_SqliteTextColumns(benchmark::State& state) {
  const std::string& path = database();
  long long rows = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Asking for text makes SQLite convert the integer id and the real score too, as the ODBC
      // input has every column as text.
      for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
      ++rows;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(rows);
}

}  // namespace

BENCHMARK(BM_OdbcInputStepped)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OdbcInputWholeResult)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteTextColumns)->Unit(benchmark::kMillisecond)->Iterations(2);
