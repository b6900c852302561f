#include "kernel/damo/damo_odbc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_crypto.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_string.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_odbc_input.h"
#include "testing/capture_reporter.h"
#include "testing/damo_reads.h"
#include "testing/read_text.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

using damo_reads::message;
using damo_reads::Read;
using damo_reads::read_all;
using damo_reads::Values;

// The driver manager's configuration layer keeps what it reads from the ini files for the
// life of the process, so each connection leaves blocks behind inside it. Those are the
// platform's; blocks of ours are still reported. Full stacks are needed to see the frames of
// the driver manager, which is kept loaded to the end (below) so they can be named.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libodbc.so\nleak:libodbcinst.so\n";
}

namespace {

// Keeps the driver manager mapped for the whole run, whichever tests run.
[[maybe_unused]] const bool kDriverManagerKept =
    dlopen("libodbc.so.2", RTLD_NOW | RTLD_NODELETE) != nullptr;

void run_sqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// The data sources every test sees: a private odbcinst.ini naming the SQLite driver and an
// odbc.ini with twelve sources, the first on the database made here. Made once per process,
// before the driver manager first reads its configuration.
struct Odbc {
  Odbc() {
    main_db = dir.file("main.db");
    std::ofstream(dir.file("odbcinst.ini"))
        << "[PlSQLite3]\nDescription=SQLite3 driver of the tests\nDriver=" PL_SQLITE_ODBC_DRIVER
           "\n";
    std::ofstream(dir.file("odbc.ini"));  // the system list: empty
    std::ofstream user(dir.file("user_odbc.ini"));
    for (int i = 1; i <= 12; ++i) {
      // pl_stepped reads the main database row by row, as a large result would be read.
      std::string name = i == 1   ? "pl_main"
                         : i == 2 ? "pl_stepped"
                                  : "pl_source" + std::to_string(i);
      sources.push_back(name);
      user << "[" << name << "]\nDriver=PlSQLite3\nDescription=source " << i
           << "\nDatabase=" << (i <= 2 ? main_db : dir.file("other" + std::to_string(i) + ".db"))
           << (i == 2 ? "\nStepAPI=1" : "") << "\n\n";
    }
    user.close();
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    setenv("ODBCINI", dir.file("user_odbc.ini").c_str(), 1);
    std::string big(40000, 'x');
    std::string edge(DamoODBCConnection::kBufferSize - 1, 'y');
    run_sqlite(main_db,
               "CREATE TABLE people(id INTEGER, name TEXT, note TEXT);"
               "INSERT INTO people VALUES (1, 'Ann', 'a' || char(9) || 'b'),"
               " (2, 'Bob', NULL), (3, 'Cy', 'line1' || char(10) || 'line2' || char(13));"
               "CREATE TABLE pets(id INTEGER, kind TEXT);"
               "INSERT INTO pets VALUES (10, 'cat'), (11, 'dog');"
               "CREATE TABLE wide(a, b, c); INSERT INTO wide VALUES (1, 2, 3);"
               "CREATE TABLE big(id INTEGER, v TEXT);"
               "INSERT INTO big VALUES (1, '" +
                   big + "'), (2, '" + edge + "'), (3, 'short');");
  }
  TempDir dir;
  std::string main_db;
  std::vector<std::string> sources;  // in the order of odbc.ini
};

const Odbc& odbc() {
  static Odbc setup;
  return setup;
}

std::unique_ptr<DamoInput> input(const std::string& sql, AceReporter* reporter = nullptr,
                                 const char* source = "pl_main") {
  odbc();
  return std::unique_ptr<DamoInput>(
      DamoOdbcInput(source, "", "", nullptr, nullptr, sql.c_str(), reporter));
}

// The exception text of making an input over `sql`, or "" when none is thrown.
std::string failure(const std::string& sql) {
  try {
    input(sql);
  } catch (const AceException& e) {
    return message(e);
  }
  return "";
}

}  // namespace

// Two statements give one run of records, numbered from 1 after the header, which leaves the
// numbering alone.
TEST(DamoOdbcInput, StatementsGiveOneSequenceOfRecords) {
  auto in =
      input("SELECT id, name FROM people ORDER BY id; SELECT id, kind FROM pets ORDER BY id;");
  EXPECT_EQ(in->get_num_fields(), 2);
  long long nr = -1;
  EXPECT_EQ(in->read_header(&nr), 6);  // "id" + "name"
  EXPECT_EQ(nr, 1);
  EXPECT_EQ(damo_reads::values(*in), (Values{"id", "name"}));
  std::vector<Read> want = {{1, 1, {"1", "Ann"}},
                            {1, 2, {"2", "Bob"}},
                            {1, 3, {"3", "Cy"}},
                            {1, 4, {"10", "cat"}},
                            {1, 5, {"11", "dog"}}};
  EXPECT_EQ(read_all(in.get()), want);
  EXPECT_TRUE(in->eof());
  EXPECT_EQ(in->read_line(&nr, 0), -1);
  EXPECT_EQ(nr, 5);
}

// What one single-column statement delivers as its value.
TEST(DamoOdbcInput, ValuesArriveAsText) {
  struct Case {
    const char* sql;
    const char* value;
  };
  const Case cases[] = {
      {"SELECT note FROM people WHERE id = 1", "a b"},           // TAB
      {"SELECT note FROM people WHERE id = 2", ""},              // NULL
      {"SELECT note FROM people WHERE id = 3", "line1 line2 "},  // LF and CR
      {"SELECT 42", "42"},
      {"SELECT 1.5", "1.5"},
      {"SELECT 'x;y'", "x;y"},
      {"SELECT 'it''s; fine' -- a comment", "it's; fine"},
      {"SELECT \"name\" FROM people /* a comment */ WHERE id = 3", "Cy"},
      {"SELECT ''", ""},
  };
  for (const auto& c : cases) {
    try {
      auto in = input(c.sql);
      EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{1, 1, {c.value}}})) << c.sql;
    } catch (const AceException& e) {
      ADD_FAILURE() << c.sql << ": " << message(e);
    }
  }
}

// Every column has its own length indicator: a value longer than the buffer arrives cut to
// its last byte and is warned about with its column, one that just fits is not.
TEST(DamoOdbcInput, LongValuesAreCutWithAWarning) {
  CaptureReporter reporter;
  auto in = input("SELECT id, v, id FROM big ORDER BY id", &reporter);
  std::vector<Read> got = read_all(in.get());
  ASSERT_EQ(got.size(), 3u);
  const size_t kept = DamoODBCConnection::kBufferSize - 1;
  EXPECT_EQ(got[0].fields, (Values{"1", std::string(kept, 'x'), "1"}));
  EXPECT_EQ(got[1].fields, (Values{"2", std::string(kept, 'y'), "2"}));
  EXPECT_EQ(got[2].fields, (Values{"3", "short", "3"}));
  ASSERT_EQ(reporter.lines.size(), 1u) << reporter.all();
  EXPECT_EQ(reporter.lines[0].text,
            "ODBC value of column 'v' in row 1 cut to 32767 of 40000 bytes\n");
  EXPECT_EQ(reporter.lines[0].event, "wPELL_0000");
}

// Statements without a result run for their effect; the rows of the next ones follow. A list
// of such statements alone gives an input of no values that ends at once.
TEST(DamoOdbcInput, StatementsWithoutResultRunForTheirEffect) {
  auto in = input(
      "CREATE TEMP TABLE t(a); INSERT INTO t VALUES ('p'); SELECT a FROM t;"
      "UPDATE t SET a = 'q'; DELETE FROM t WHERE a = 'none'; SELECT a FROM t");
  EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{1, 1, {"p"}}, {1, 2, {"q"}}}));

  auto empty = input("CREATE TEMP TABLE u(a);");
  EXPECT_EQ(empty->get_num_fields(), 0);
  long long nr = -1;
  EXPECT_EQ(empty->read_line(&nr, 0), -1);
  EXPECT_EQ(nr, 0);
  EXPECT_TRUE(empty->eof());
}

// A later statement with another width meets error correction like any record of the wrong
// width; its values never spill past the slots.
TEST(DamoOdbcInput, OtherWidthsGoToErrorCorrection) {
  struct Case {
    int mode;
    std::vector<Read> want;
  };
  const Case cases[] = {
      {0, {{1, 1, {"10"}}, {1, 2, {"11"}}, {-2, 3, {}}, {1, 4, {"x"}}}},
      {DamoInput::kIgnoreFields, {{1, 1, {"10"}}, {1, 2, {"11"}}, {1, 3, {"1"}}, {1, 4, {"x"}}}},
      {DamoInput::kIgnoreLine, {{1, 1, {"10"}}, {1, 2, {"11"}}, {1, 4, {"x"}}}},
  };
  for (const auto& c : cases) {
    auto in = input("SELECT id FROM pets ORDER BY id; SELECT a, b, c FROM wide; SELECT 'x'");
    in->set_error_correction(c.mode, nullptr, nullptr);
    EXPECT_EQ(read_all(in.get()), c.want) << c.mode;
  }
  // Narrower rows are filled.
  auto in = input("SELECT a, b, c FROM wide; SELECT 'x'");
  in->set_error_correction(DamoInput::kFillFields, "F", nullptr);
  EXPECT_EQ(read_all(in.get()),
            (std::vector<Read>{{1, 1, {"1", "2", "3"}}, {1, 2, {"x", "F", "F"}}}));
}

TEST(DamoOdbcInput, RefusesPartitions) {
  auto in = input("SELECT 1");
  EXPECT_EQ(in->get_size(), 0);
  EXPECT_STREQ(in->get_source_name(), "pl_main");
  try {
    (void)in->partition(0, 2);
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_EQ(message(e), "ODBC sources do not support multiple parts!");
  }
}

// A failing statement names the ODBC result code and the driver's diagnostic records, which
// follow the first line directly, numbered from 1.
TEST(DamoOdbcInput, FailuresCarryTheDiagnosticRecords) {
  std::string text = failure("SELECT * FROM no_such_table");
  EXPECT_EQ(text.rfind("::Error in DamoODBCConnection Statement: -1.Diag: 1, SQLSTATE: ", 0), 0u)
      << text;
  EXPECT_NE(text.find("no such table: no_such_table"), std::string::npos) << text;
  EXPECT_EQ(text.find("Diag: 2"), std::string::npos) << text;

  EXPECT_EQ(
      failure(""),
      "Error trying to execute SQL Statement. Trying to execute statement that doesn't exist");
  EXPECT_EQ(
      failure(" ;; -- nothing\n"),
      "Error trying to execute SQL Statement. Trying to execute statement that doesn't exist");

  // An unknown source; the password given never shows.
  odbc();
  try {
    std::unique_ptr<DamoInput> in(
        DamoOdbcInput("pl_nowhere", "someone", "Pw-s3cr3t", nullptr, nullptr, "SELECT 1", nullptr));
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    std::string m = message(e);
    EXPECT_EQ(
        m.rfind("::Error in DamoODBCConnection DB Connection: -1.Diag: 1, SQLSTATE: IM002", 0), 0u)
        << m;
    EXPECT_EQ(m.find("Pw-s3cr3t"), std::string::npos) << m;
  }
}

// An error met while the rows are fetched is thrown; the input does not end as if complete.
TEST(DamoOdbcInput, FetchErrorsAreThrown) {
  std::vector<Read> got;
  std::string text;
  try {
    auto in = input(
        "SELECT CASE WHEN id < 3 THEN id ELSE abs(-9223372036854775807 - 1) END "
        "FROM people",
        nullptr, "pl_stepped");
    for (int i = 0; i < 10; ++i) {
      long long nr;
      if (in->read_line(&nr, 0) == -1) break;
      got.push_back({1, nr, damo_reads::values(*in)});
    }
  } catch (const AceException& e) {
    text = message(e);
  }
  EXPECT_EQ(text.rfind("::Error in DamoODBCConnection Statement: -1.Diag: 1, SQLSTATE: ", 0), 0u)
      << text << " after " << got.size() << " records";
  EXPECT_NE(text.find("integer overflow"), std::string::npos) << text;
  EXPECT_EQ(got.size(), 2u);
}

TEST(DamoSplitSql, SplitsOnlyOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1;", {"SELECT 1"}},
      {" ; ;\n\t; ", {}},
      {"-- only a comment; and more\n; /* another */ ;", {}},
      {"", {}},
      {"SELECT 'a;b'; SELECT 2", {"SELECT 'a;b'", "SELECT 2"}},
      {"SELECT 'x'';DROP TABLE t;--'", {"SELECT 'x'';DROP TABLE t;--'"}},
      {"SELECT \"a;\"\"b\" FROM t; SELECT 2", {"SELECT \"a;\"\"b\" FROM t", "SELECT 2"}},
      {"SELECT `a;b`, [c;d] FROM t", {"SELECT `a;b`, [c;d] FROM t"}},
      {"SELECT 1 -- one; two\n; SELECT 2", {"SELECT 1 -- one; two", "SELECT 2"}},
      {"SELECT 1 /* a; b */ ; SELECT 2", {"SELECT 1 /* a; b */", "SELECT 2"}},
      {"SELECT 1 - 1; SELECT 2 / 1", {"SELECT 1 - 1", "SELECT 2 / 1"}},
      {"SELECT 'open; SELECT 2", {"SELECT 'open; SELECT 2"}},
      {"SELECT 1 /* open; SELECT 2", {"SELECT 1 /* open; SELECT 2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(damo_split_sql(c.sql), c.statements) << c.sql;
  EXPECT_TRUE(damo_split_sql(nullptr).empty());
}

// The statement list: ten statements run, an eleventh is refused rather than dropped; a
// connection that is not connected passes statements over; running past the list throws.
TEST(DamoODBCConnection, RunsItsStatementList) {
  odbc();
  DamoODBCConnection db;
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "SELECT " + std::to_string(i) + ";";
  EXPECT_EQ(db.setSqlStatementList(ten.c_str()), 0);
  EXPECT_EQ(db.get_num_statements(), 10);
  try {
    db.setSqlStatementList((ten + "SELECT 10").c_str());
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_EQ(message(e), "Too many SQL statements|11 statements given, at most 10 are run");
  }
  EXPECT_EQ(db.get_num_statements(), 10);  // the old list stays

  EXPECT_EQ(db.executeSQL(), -1);  // not connected
  db.connectDB("pl_main", nullptr, nullptr);
  EXPECT_EQ(db.executeSQL(), 0);
  EXPECT_TRUE(db.is_bound());
  AceAttach arena;
  char* values[4] = {};
  EXPECT_EQ(db.fetchRecord(values, 4, &arena), 1);
  EXPECT_STREQ(values[0], "1");  // statement 0 was passed over
  for (int i = 2; i < 10; ++i) {
    EXPECT_EQ(db.fetchRecord(values, 4, &arena), 1);
    EXPECT_EQ(values[0], std::to_string(i));
  }
  EXPECT_EQ(db.fetchRecord(values, 4, &arena), -1);
  try {
    EXPECT_TRUE(succeeded(db.executeSQL()));
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_EQ(
        message(e),
        "Error trying to execute SQL Statement. Trying to execute statement that doesn't exist");
  }
  EXPECT_EQ(db.executeSQL("SELECT 'outside'"), 0);
  EXPECT_EQ(db.fetchRecord(values, 4, &arena), 1);
  EXPECT_STREQ(values[0], "outside");
  EXPECT_EQ(db.fetchHeader(nullptr, 4, &arena), -1);
  EXPECT_EQ(db.disconnectDB(), 0);
  EXPECT_FALSE(db.is_connected());
  EXPECT_EQ(db.fetchHeader(values, 4, &arena), -1);
}

// The driver manager comes from the first library that loads; a library without its
// functions is refused by name.
TEST(DamoODBCConnection, LoadsTheDriverManagerOrSaysWhy) {
  EXPECT_NO_THROW(DamoODBCConnection(nullptr, "libodbc-missing.so.1", "libodbc.so.2"));
  struct Case {
    const char* first;
    const char* second;
    const char* text;
  };
  const Case cases[] = {
      {"libpl-none-a.so", "libpl-none-b.so",
       "Failed to load libodbc.so: libpl-none-a.so: cannot open shared object file: No such file "
       "or directory, libpl-none-b.so: cannot open shared object file: No such file or directory"},
      {"libpl-none-a.so", "libm.so.6", "Failed to load symbol `SQLConnect' from libodbc.so: "},
  };
  for (const auto& c : cases) {
    try {
      DamoODBCConnection db(nullptr, c.first, c.second);
      ADD_FAILURE() << c.text;
    } catch (const AceException& e) {
      EXPECT_EQ(message(e).rfind(c.text, 0), 0u) << message(e);
    }
  }
}

// Twelve sources come back as a list headed by the last one reported; the text lists them in
// the order reported, and the count is the result.
TEST(DamoODBCConnection, ListsTheDataSourcesLastReportedFirst) {
  const Odbc& o = odbc();
  DamoODBCConnection db;
  std::unique_ptr<DamoOdbcSourceList> list = db.listDataSources();
  ASSERT_EQ(list->count, 12);
  std::vector<std::string> from_head;
  for (const DamoOdbcSource* e = list->head; e; e = e->next) from_head.push_back(e->name);
  std::vector<std::string> reported(o.sources.rbegin(), o.sources.rend());
  EXPECT_EQ(from_head, reported);
  EXPECT_STREQ(list->tail->name, "pl_main");
  EXPECT_EQ(list->tail->next, nullptr);

  AceString text;
  EXPECT_EQ(db.listDataSourcesStr(&text), 12);
  AceAttach arena;
  std::istringstream lines(text.string(&arena));
  std::string line;
  std::vector<std::string> names;
  while (std::getline(lines, line)) {
    names.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(line.substr(names.back().size(), 4), "\t\t\t[") << line;
    EXPECT_EQ(line.back(), ']') << line;
  }
  EXPECT_EQ(names, o.sources);
}

TEST(DamoODBCConnection, WritesTheWholeResultToAFile) {
  odbc();
  TempDir dir;
  DamoODBCConnection db;
  db.connectDB("pl_main", "", "");
  std::string path = dir.file("people.tsv");
  try {
    EXPECT_TRUE(succeeded(db.fetchAllRecstoFile(path.c_str())));
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_EQ(message(e), "Unable to fetch all obtained records and write them to file");
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  EXPECT_TRUE(
      succeeded(db.executeSQL("SELECT id, name, note AS \"a\tnote\" FROM people ORDER BY id")));
  EXPECT_EQ(db.fetchAllRecstoFile(path.c_str()), 0);
  EXPECT_EQ(read_text(path), "id\tname\ta note\n1\tAnn\ta b\n2\tBob\t\n3\tCy\tline1 line2 \n");

  EXPECT_TRUE(succeeded(db.executeSQL("SELECT id FROM people")));
  std::string missing = dir.file("no/such/dir.tsv");
  EXPECT_THROW((void)db.fetchAllRecstoFile(missing.c_str()), AceException);
}

// Stored passwords need the installation's key pair; the private key must be its owner's
// alone. Each encryption differs and each decrypts to the password, which then connects.
TEST(DamoODBCConnection, PasswordsNeedTheInstallationsKeyFile) {
  odbc();
  TempDir dir;
  std::string priv = dir.file("odbc.key"), pub = dir.file("odbc.pub");
  AceCrypto::generate_keys(priv.c_str(), pub.c_str(), 1024);
  AceAttach arena;
  const char* password = "Pw-s3cr3t";
  char* one = DamoODBCConnection::encrypt_password(password, pub.c_str(), &arena);
  char* two = DamoODBCConnection::encrypt_password(password, pub.c_str(), &arena);
  EXPECT_STRNE(one, two);
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(one, priv.c_str(), &arena), password);
  EXPECT_STREQ(DamoODBCConnection::decrypt_password(two, priv.c_str(), &arena), password);

  std::unique_ptr<DamoInput> in(
      DamoOdbcInput("pl_main", "someone", nullptr, one, priv.c_str(), "SELECT 7", nullptr));
  EXPECT_EQ(read_all(in.get()), (std::vector<Read>{{1, 1, {"7"}}}));

  std::string other_priv = dir.file("other.key"), other_pub = dir.file("other.pub");
  AceCrypto::generate_keys(other_priv.c_str(), other_pub.c_str(), 1024);
  char* foreign = DamoODBCConnection::encrypt_password(password, other_pub.c_str(), &arena);
  std::string open_priv = dir.file("open.key");
  std::filesystem::copy_file(priv, open_priv);
  chmod(open_priv.c_str(), 0644);

  struct Case {
    const char* encrypted;
    const char* key_file;
    const char* cond;
  };
  const Case cases[] = {
      {one, nullptr, "No key file for stored passwords"},
      {one, "", "No key file for stored passwords"},
      {one, open_priv.c_str(), "Private key file is open to other users"},
      {foreign, priv.c_str(), "Cannot decrypt the ODBC password"},
      {"00FF", priv.c_str(), "Cannot decrypt the ODBC password"},
  };
  for (const auto& c : cases) {
    try {
      std::unique_ptr<DamoInput> bad(DamoOdbcInput("pl_main", "someone", nullptr, c.encrypted,
                                                   c.key_file, "SELECT 7", nullptr));
      ADD_FAILURE() << c.cond;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, c.cond) << message(e);
      EXPECT_EQ(message(e).find(password), std::string::npos) << message(e);
    }
  }
  EXPECT_THROW(DamoODBCConnection::encrypt_password(password, nullptr, &arena), AceException);
}
