#pragma once
// Connection to a database through the ODBC driver manager. The driver manager is loaded at
// run time ("libodbc.so.1", then "libodbc.so.2"), so the library does not need it at link
// time; 14 of its functions are used, ODBC version 3 is asked for and every column is fetched
// as text.
//
//   DamoODBCConnection db(reporter);
//   db.connectDB("sales", user, password);
//   db.setSqlStatementList("SELECT id, name FROM a; SELECT id, name FROM b");
//   db.executeSQL();
//   for (int n; (n = db.fetchRecord(values, capacity, &arena)) >= 0;) use(values, n);
//
// The SQL text is the user's and runs unchanged; it is split into statements only at ';'
// outside quoted literals, quoted identifiers and comments, and empty statements are
// skipped. The rows of the statements follow one another; a statement without a result (an
// UPDATE, a CREATE) is run for its effect and the rows of the next one follow. Each column
// is bound to a text buffer of kBufferSize bytes with its own length indicator: a NULL is the
// empty string, and a longer value is cut to kBufferSize - 1 bytes with a warning naming the
// column. Failures of ODBC calls throw AceException with the failing handle's diagnostic
// records; user names and passwords never appear in them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AceAttach;
class AceReporter;
class AceString;

// One data source as the driver manager lists it.
struct DamoOdbcSource {
  DamoOdbcSource* next = nullptr;
  char name[33] = {};          // up to 32 characters
  char description[100] = {};  // up to 99 characters
};

// The data sources, the last one reported at the head; owns its entries.
class DamoOdbcSourceList {
 public:
  DamoOdbcSourceList() = default;
  ~DamoOdbcSourceList();
  DamoOdbcSourceList(const DamoOdbcSourceList&) = delete;
  DamoOdbcSourceList& operator=(const DamoOdbcSourceList&) = delete;

  // Puts a new entry in front; it becomes the tail when it is the first.
  DamoOdbcSource* push_front();

  DamoOdbcSource* head = nullptr;
  DamoOdbcSource* tail = nullptr;  // the first source reported
  int count = 0;
};

// Splits `sql` into its statements: at ';' outside '...' literals, "...", `...` and [...]
// identifiers, "--" line comments and "/*...*/" comments; a doubled quote inside a literal or
// identifier stays part of it. Statements are trimmed of surrounding white space, and ones of
// white space and comments only are left out. An unterminated literal or comment runs to the
// end of the text.
std::vector<std::string> damo_split_sql(const char* sql);

// Throws AceException: loading the driver manager, connecting, a failing statement or fetch and
// the password calls; executeSQL, executeUntilResult and the fetch calls report the rest by value.
class DamoODBCConnection {
 public:
  static constexpr int kMaxStatements = 10;
  static constexpr int kBufferSize = 32768;
  // Cut values warned about one by one; after that a single line says more follow.
  static constexpr int kMaxCutWarnings = 10;

  // Loads the driver manager (`library`, then `fallback`) and allocates the environment and
  // connection handles. Warnings go to `reporter` (the default reporter when null). Throws
  // AceException "Failed to load libodbc.so: %s, %s", "Failed to load symbol `%s' from
  // libodbc.so: %s" or the environment or connection error.
  explicit DamoODBCConnection(AceReporter* reporter = nullptr, const char* library = "libodbc.so.1",
                              const char* fallback = "libodbc.so.2");
  ~DamoODBCConnection();
  DamoODBCConnection(const DamoODBCConnection&) = delete;
  DamoODBCConnection& operator=(const DamoODBCConnection&) = delete;

  // 0, or throws the connection error.
  int connectDB(const char* dsn, const char* user, const char* password);
  // Releases the current statement and disconnects; 0.
  int disconnectDB();

  // Splits `sql` into the statement list (see `damo_split_sql`) and starts it from the first.
  // More than kMaxStatements statements throw AceException "Too many SQL statements".
  int setSqlStatementList(const char* sql);
  int get_num_statements() const { return static_cast<int>(statements.size()); }
  const char* get_statement(int i) const { return statements[static_cast<size_t>(i)].c_str(); }

  // Runs the next statement of the list: 0, or -1 when not connected (the statement is
  // passed over). Throws when the list is exhausted or the statement fails.
  [[nodiscard]] int executeSQL();
  // Runs `statement` outside the list (the list does not move); as above.
  [[nodiscard]] int executeSQL(const char* statement);
  // Runs statements of the list until one has a result: 0, or -1 when none is left.
  [[nodiscard]] int executeUntilResult();

  int getNumCols() const { return num_cols; }
  bool is_connected() const { return connected; }
  bool is_bound() const { return bound; }
  // Values cut to kBufferSize - 1 bytes since the connection was made.
  long long get_cut_values() const { return cut_values; }

  // Copies of up to `capacity` column names into `values` (in `arena`); the number of
  // columns, or -1 when values is null or nothing is bound.
  [[nodiscard]] int fetchHeader(char** values, int capacity, AceAttach* arena);
  // The next row, going on with the next statements when a result runs out: copies of up to
  // `capacity` values (TAB, LF and CR as blanks) into `values`, and the number of columns;
  // -1 at the end. A failing fetch throws the statement error.
  [[nodiscard]] int fetchRecord(char** values, int capacity, AceAttach* arena);
  void clean_rowvalues();
  void clean_header();
  // Closes and frees the current statement, if any.
  void freeRecords();
  // Writes the current result (header line, then the rows, TAB-separated, LF-ended) to
  // `path`: 0. Throws "Unable to fetch all obtained records and write them to file" when
  // nothing is bound, an I/O or fetch failure otherwise; a failed file is removed.
  [[nodiscard]] int fetchAllRecstoFile(const char* path);

  // The data sources; an empty list when the driver manager reports none.
  std::unique_ptr<DamoOdbcSourceList> listDataSources();
  // Appends "name\t\t\t[description]\n" for each source in the order reported; their number.
  int listDataSourcesStr(AceString* out);

  // Passwords stored as hex text of their RSA-OAEP encryption under a key pair of the
  // installation's own: there is no built-in pair, so `key_file` is required (the public key
  // to encrypt, the private key, readable by its owner only, to decrypt). Throw AceException.
  static char* encrypt_password(const char* password, const char* key_file, AceAttach* arena);
  static char* decrypt_password(const char* encrypted, const char* key_file, AceAttach* arena);

 private:
  struct Api;
  struct Column {
    std::string name;
    int16_t type = 0;
    std::unique_ptr<char[]> buffer;
    int64_t indicator = 0;
  };

  void load_library(const char* library, const char* fallback);
  int run(const char* statement);
  [[nodiscard]] int bindResultstoMem();
  // Fetches one row into the buffers: 1, 0 at the end of the result; throws on failure.
  [[nodiscard]] int fetch_row();
  // Throws the error text of `kind` with the diagnostic records of its handle, or of
  // `records_of` (the connection or environment handle) when given.
  [[noreturn]] void throw_error(int kind, int rc, void* records_of = nullptr);
  void warn_cut(const Column& column, int64_t length);

  std::unique_ptr<Api> api;
  void* library = nullptr;
  void* env = nullptr;
  void* dbc = nullptr;
  void* stmt = nullptr;
  bool connected = false;
  bool executed = false;
  bool bound = false;
  int num_cols = 0;
  std::vector<Column> columns;
  std::vector<std::string> statements;
  int next_statement = 0;
  long long row_nr = 0;  // rows fetched from the current statement
  long long cut_values = 0;
  AceReporter* reporter = nullptr;
};
