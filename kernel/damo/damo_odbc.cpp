/*
 * Runs SQL through an ODBC driver manager that is loaded at run time, so the program itself does
 * not link against it. The constructor loads the library, binds its functions and allocates the
 * environment and connection handles; a connection must then be opened before statements run. One
 * statement handle is open at a time: running a statement frees the previous one, binds a text
 * buffer per result column and sets `bound`, which the fetching methods test first. Rows go either
 * to the caller's arena or to a TAB-separated file. Failures of ODBC calls mostly end in
 * `throw_error`, which collects the driver's diagnostics.
 */
#include "kernel/damo/damo_odbc.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_crypto.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string.h"

// The functions of the driver manager, bound in this order (one a line: the formatter's
// layout of this list changes from one run to the next).
// clang-format off
#define DAMO_ODBC_FUNCTIONS(X) \
  X(SQLConnect) \
  X(SQLAllocHandle) \
  X(SQLGetDiagRec) \
  X(SQLDataSources) \
  X(SQLFreeHandle) \
  X(SQLBindCol) \
  X(SQLNumResultCols) \
  X(SQLExecDirect) \
  X(SQLFreeStmt) \
  X(SQLCloseCursor) \
  X(SQLFetch) \
  X(SQLDisconnect) \
  X(SQLSetEnvAttr) \
  X(SQLDescribeCol)
// clang-format on

struct DamoODBCConnection::Api {
// `decltype` takes each pointer's type from the ODBC headers without using the function itself, so
// no symbol has to be resolved at link time.
#define DAMO_ODBC_POINTER(f) decltype(&::f) f = nullptr;
  DAMO_ODBC_FUNCTIONS(DAMO_ODBC_POINTER)
#undef DAMO_ODBC_POINTER
};

namespace {

// Tells `throw_error` which handle holds the diagnostic records of the failed call.
enum ErrorKind { kEnvironment = 0, kConnection = 1, kStatement = 2 };

// Diagnostic records read per failure at most; a driver that never ends its list stops here.
constexpr int kMaxDiagRecords = 64;

// "No data" is not a success here, so callers for which it is a normal answer test for it
// themselves, as `run` and `fetch_row` do.
bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// TAB, LF and CR become blanks: they would break the TAB-separated lines built from values.
void clean_separators(char* text) {
  // Each separator is replaced by one blank in place, so the length stays the same and a bound
  // buffer can be cleaned where it lies.
  for (char* p = text; *p; ++p)
    if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
}

}  // namespace

// ---- statement splitting

std::vector<std::string> damo_split_sql(const char* sql) {
  // Cuts a script at semicolons that lie outside comments and quotes. The pieces keep their inner
  // comments but lose the white space around them and the semicolon.
  std::vector<std::string> out;
  if (!sql) return out;
  const char* start = sql;
  bool code = false;  // the statement so far holds more than white space and comments
  // Trims the piece from `start` to `to` and keeps it only if it holds code. "SELECT 1; ; -- end"
  // gives one statement: the second piece is blank and the third only a comment, so both are
  // dropped.
  auto push = [&](const char* to) {
    while (start < to && std::isspace(static_cast<unsigned char>(*start))) ++start;
    while (to > start && std::isspace(static_cast<unsigned char>(to[-1]))) --to;
    if (code) out.emplace_back(start, to);
    code = false;
  };
  const char* p = sql;
  while (*p) {
    char c = *p;
    if (c == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (c == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      p = end ? end + 2 : p + std::strlen(p);
    } else if (c == ';') {
      push(p);
      // The next piece starts after the semicolon, which drivers need not accept as part of a
      // statement.
      start = ++p;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A quoted literal or identifier; a doubled closing quote stays inside it.
      code = true;
      char close = c == '[' ? ']' : c;
      for (++p; *p; ++p) {
        if (*p != close) continue;
        // In 'it''s; ok' the doubled quote is stepped over as a pair, so the literal goes on and
        // its semicolon does not split the statement.
        if (close != ']' && p[1] == close) {
          ++p;
          continue;
        }
        break;
      }
      // The loop stops at the closing quote or at the end of the text. Stepping on in the second
      // case would read past the terminating zero.
      if (*p) ++p;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) code = true;
      ++p;
    }
  }
  // The last statement needs no semicolon after it.
  push(p);
  return out;
}

// ---- data source list

DamoOdbcSourceList::~DamoOdbcSourceList() {
  // `next` is read before the entry is deleted, since the link goes with it.
  while (head) {
    DamoOdbcSource* next = head->next;
    delete head;
    head = next;
  }
}

// The list keeps ownership of the returned entry. `tail` is set by the first insertion alone,
// because later entries go in front of it.
DamoOdbcSource* DamoOdbcSourceList::push_front() {
  auto* entry = new DamoOdbcSource;
  entry->next = head;
  head = entry;
  if (!tail) tail = entry;
  ++count;
  return entry;
}

// ---- connection

DamoODBCConnection::DamoODBCConnection(AceReporter* reporter, const char* library_name,
                                       const char* fallback)
    : api(std::make_unique<Api>()), reporter(reporter) {
  // The destructor does not run for an object whose constructor throws, so the handler below has
  // to release what was obtained so far.
  try {
    load_library(library_name, fallback);
    // Each handle is allocated into a local and stored in its member only after success, so the
    // cleanup never frees a handle that was not given out.
    SQLHENV e = SQL_NULL_HENV;
    SQLRETURN rc = api->SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
    if (!ok(rc)) throw_error(kEnvironment, rc);
    env = e;
    // ODBC requires the version to be set before a connection is allocated from the environment.
    // The number itself travels in the pointer argument.
    rc = api->SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                            SQL_IS_INTEGER);
    if (!ok(rc)) throw_error(kEnvironment, rc);
    SQLHDBC d = SQL_NULL_HDBC;
    rc = api->SQLAllocHandle(SQL_HANDLE_DBC, env, &d);
    if (!ok(rc)) throw_error(kConnection, rc);  // dbc still null: the environment's records
    dbc = d;
  } catch (...) {
    // Connection before environment, and the library last: the functions that free the handles are
    // code inside it.
    if (dbc) api->SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) api->SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (library) dlclose(library);
    throw;
  }
}

// The statement goes before the disconnect, and the disconnect before the connection handle is
// freed, since ODBC refuses to free a handle that is still connected.
DamoODBCConnection::~DamoODBCConnection() {
  try {
    if (connected) {
      freeRecords();
      api->SQLDisconnect(dbc);
    }
  } catch (...) {
    // A destructor reports nothing: the handles are freed below in any case.
  }
  if (dbc) api->SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (env) api->SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (library) dlclose(library);
}

void DamoODBCConnection::load_library(const char* name, const char* fallback) {
  library = dlopen(name, RTLD_NOW);
  if (!library) {
    const char* e = dlerror();
    // Copied at once, because the next `dlopen` may overwrite the text that `dlerror` returned.
    std::string first = e ? e : "";
    library = dlopen(fallback, RTLD_NOW);
    if (!library) {
      e = dlerror();
      throw AceException(nullptr, "Failed to load libodbc.so: %s, %s", first.c_str(), e ? e : "");
    }
  }
  auto symbol = [this](const char* function) {
    // Clears any older error, so that the `dlerror` after `dlsym` speaks of this lookup alone.
    dlerror();
    void* address = dlsym(library, function);
    const char* e = dlerror();
    if (e || !address)
      throw AceException(nullptr, "Failed to load symbol `%s' from libodbc.so: %s", function,
                         e ? e : "null address");
    return address;
  };
// Expands to one assignment per listed function. A missing symbol throws, so once loading has
// succeeded no pointer in `api` is null.
#define DAMO_ODBC_BIND(f) api->f = reinterpret_cast<decltype(&::f)>(symbol(#f));
  DAMO_ODBC_FUNCTIONS(DAMO_ODBC_BIND)
#undef DAMO_ODBC_BIND
}

// Never returns. The diagnostics must be read while the failed handle still exists, so callers
// free handles only after this has thrown.
void DamoODBCConnection::throw_error(int kind, int rc, void* records_of) {
  AceString text;
  SQLSMALLINT handle_type = 0;
  SQLHANDLE handle = nullptr;
  switch (kind) {
    case kEnvironment:
      text.print("::Error in DamoODBCConnection Environment: %d.", rc);
      handle_type = SQL_HANDLE_ENV;
      handle = env;
      break;
    case kConnection:
      text.print("::Error in DamoODBCConnection DB Connection: %d.", rc);
      // ODBC posts the error of a failed allocation on the parent handle, which is the environment
      // while there is no connection handle yet.
      handle_type = dbc ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
      handle = dbc ? dbc : env;
      break;
    case kStatement:
      text.print("::Error in DamoODBCConnection Statement: %d.", rc);
      handle_type = SQL_HANDLE_STMT;
      handle = stmt;
      break;
    default:
      text.append("Unrecognized handler connection in Error Display of DamoODBCConnection\n");
  }
  // Overrides the handle chosen by `kind`: a failed statement allocation is reported as a
  // statement error, but its records sit on the connection.
  if (records_of) {
    handle_type = records_of == dbc ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    handle = records_of;
  }
  // Diagnostic records are numbered from 1. With a null handle the loop is skipped and the message
  // holds just the return code.
  for (SQLSMALLINT record = 1; handle && record <= kMaxDiagRecords; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLRETURN drc = api->SQLGetDiagRec(handle_type, handle, record, state, &native, message,
                                       sizeof message, nullptr);
    if (!ok(drc)) break;
    text.print("Diag: %d, SQLSTATE: %s NativeError: %d ErrMsg: %s", record,
               reinterpret_cast<char*>(state), static_cast<int>(native),
               reinterpret_cast<char*>(message));
  }
  throw AceException(nullptr, "%s", text.clean());
}

// Null arguments are passed as empty strings. The casts serve ODBC's non-const parameters, and
// SQL_NTS says that the texts end with a zero.
int DamoODBCConnection::connectDB(const char* dsn, const char* user, const char* password) {
  auto text = [](const char* s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s ? s : ""));
  };
  SQLRETURN rc =
      api->SQLConnect(dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS);
  if (!ok(rc)) throw_error(kConnection, rc);
  connected = true;
  return 0;
}

// Does nothing when not connected. The environment and connection handles stay allocated, so
// `connectDB` can be called again.
int DamoODBCConnection::disconnectDB() {
  if (connected) {
    freeRecords();
    api->SQLDisconnect(dbc);
    connected = false;
  }
  return 0;
}

int DamoODBCConnection::setSqlStatementList(const char* sql) {
  std::vector<std::string> list = damo_split_sql(sql);
  // Dropping the statements after the tenth would run a shortened script as if whole.
  if (list.size() > static_cast<size_t>(kMaxStatements))
    throw AceException("Too many SQL statements", "%d statements given, at most %d are run",
                       static_cast<int>(list.size()), kMaxStatements);
  // Reached only after the size check, so a refused script leaves the earlier statements and the
  // position in them as they were.
  statements = std::move(list);
  next_statement = 0;
  return 0;
}

// Runs the next statement of the list. Without a connection it still steps past the statement and
// returns -1.
int DamoODBCConnection::executeSQL() {
  if (next_statement >= get_num_statements())
    throw AceException(
        "Error trying to execute SQL Statement. Trying to execute statement that doesn't exist");
  const std::string& statement = statements[static_cast<size_t>(next_statement)];
  if (!connected) {
    ++next_statement;
    return -1;
  }
  run(statement.c_str());
  // Advanced only after `run` returns, so a statement that throws remains the current one.
  ++next_statement;
  return 0;
}

// Runs a statement from outside the list and leaves `next_statement` alone.
int DamoODBCConnection::executeSQL(const char* statement) {
  if (!statement)
    throw AceException(
        "Error trying to execute SQL Statement. Expected string but null-pointer found.");
  if (!connected) return -1;
  run(statement);
  return 0;
}

// Runs listed statements until one has result columns. For "UPDATE ...; SELECT ..." the first
// leaves `bound` false and the loop goes on; the second sets it and 0 is returned. The answer is
// -1 when the list is used up.
int DamoODBCConnection::executeUntilResult() {
  // A statement without a result (an UPDATE between two SELECTs) must not end the script's rows.
  while (next_statement < get_num_statements()) {
    if (executeSQL() < 0) return -1;  // not connected
    if (bound) return 0;
  }
  return -1;
}

int DamoODBCConnection::run(const char* statement) {
  // Frees the previous statement and its buffers, so rows not yet fetched from it are gone.
  freeRecords();
  SQLHSTMT s = SQL_NULL_HSTMT;
  SQLRETURN rc = api->SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
  if (!ok(rc)) throw_error(kStatement, rc, dbc);  // no statement yet: the connection's records
  stmt = s;
  executed = true;
  row_nr = 0;
  rc = api->SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS);
  // A searched UPDATE or DELETE that meets no row answers "no data": that is no failure.
  if (!ok(rc) && rc != SQL_NO_DATA) {
    // The records belong to `stmt`, so `throw_error` reads them first and the handle is freed
    // while the exception passes through.
    try {
      throw_error(kStatement, rc);
    } catch (...) {
      freeRecords();
      throw;
    }
  }
  // A statement without result columns binds nothing; `bound` tells the callers.
  (void)bindResultstoMem();
  return 0;
}

// Describes all columns, then gives each a buffer for the driver to fill. Returns -1 for a
// statement without result columns and leaves `bound` false.
int DamoODBCConnection::bindResultstoMem() {
  num_cols = 0;
  SQLSMALLINT n = 0;
  SQLRETURN rc = api->SQLNumResultCols(stmt, &n);
  if (!ok(rc)) throw_error(kStatement, rc);
  if (n <= 0) return -1;
  columns.clear();
  // Sized once before binding: the driver keeps the address of each column's `indicator`, so the
  // vector must not reallocate or change size while columns are bound.
  columns.resize(static_cast<size_t>(n));
  for (SQLUSMALLINT i = 0; i < static_cast<SQLUSMALLINT>(n); ++i) {
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    SQLSMALLINT type = 0;
    // ODBC numbers columns from 1, the vector from 0.
    rc = api->SQLDescribeCol(stmt, i + 1, name, sizeof name, &length, &type, nullptr, nullptr,
                             nullptr);
    if (!ok(rc)) throw_error(kStatement, rc);
    columns[i].name = reinterpret_cast<char*>(name);
    columns[i].type = type;
  }
  for (SQLUSMALLINT i = 0; i < static_cast<SQLUSMALLINT>(n); ++i) {
    Column& c = columns[i];
    c.buffer = std::make_unique<char[]>(kBufferSize);
    static_assert(sizeof(SQLLEN) == sizeof(c.indicator), "one length indicator per column");
    // Binding as SQL_C_CHAR makes the driver convert numbers and dates to text too, so every value
    // can be handled as a string.
    rc = api->SQLBindCol(stmt, i + 1, SQL_C_CHAR, c.buffer.get(), kBufferSize,
                         reinterpret_cast<SQLLEN*>(&c.indicator));
    if (!ok(rc)) throw_error(kStatement, rc);
    c.buffer[0] = '\0';
  }
  num_cols = n;
  // Set last, so `bound` means that every column has its buffer.
  bound = true;
  return 0;
}

// Ends the current statement and resets the result state; harmless to call twice. The cursor is
// closed and the columns unbound only if a result was bound.
void DamoODBCConnection::freeRecords() {
  if (!stmt) {
    executed = bound = false;
    return;
  }
  if (bound) {
    api->SQLCloseCursor(stmt);
    api->SQLFreeStmt(stmt, SQL_UNBIND);
  }
  api->SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  stmt = nullptr;
  // The buffers go after the statement, because the driver holds their addresses until it is
  // unbound or freed.
  columns.clear();
  num_cols = 0;
  executed = bound = false;
}

// Counts every cut value, but reports singly only the first `kMaxCutWarnings`; the next one prints
// a closing line and later ones are silent. `run` restarts `row_nr` but not this count, so the
// limit spans statements.
void DamoODBCConnection::warn_cut(const Column& column, int64_t length) {
  ++cut_values;
  AceReporter* r = reporter ? reporter : AceReporter::use_default();
  if (cut_values <= kMaxCutWarnings) {
    // The driver could not tell the full length, so the message leaves it out.
    if (length == SQL_NO_TOTAL)
      r->ev_wprintf("ODBC value of column '%s' in row %lld cut to %d bytes\n", column.name.c_str(),
                    row_nr, kBufferSize - 1);
    else
      r->ev_wprintf("ODBC value of column '%s' in row %lld cut to %d of %lld bytes\n",
                    column.name.c_str(), row_nr, kBufferSize - 1, static_cast<long long>(length));
  } else if (cut_values == kMaxCutWarnings + 1) {
    r->ev_wprintf("ODBC values: more values cut to %d bytes\n", kBufferSize - 1);
  }
}

// Fetches the next row into the bound buffers: 1 for a row, 0 at the end of the result.
int DamoODBCConnection::fetch_row() {
  SQLRETURN rc = api->SQLFetch(stmt);
  if (rc == SQL_NO_DATA) return 0;
  // Thrown, not taken as the end: a reader would pass the rows before it on as the whole result.
  if (!ok(rc)) throw_error(kStatement, rc);
  ++row_nr;
  for (Column& c : columns) {
    // A null is told by the indicator alone, so the buffer is emptied lest it show an earlier
    // row's text. Readers cannot tell a null from an empty string.
    if (c.indicator == SQL_NULL_DATA) {
      c.buffer[0] = '\0';
      continue;
    }
    // The indicator is the length without the terminating zero: a value of `kBufferSize` - 1 bytes
    // just fits, one of `kBufferSize` bytes loses its last.
    if (c.indicator == SQL_NO_TOTAL || c.indicator >= kBufferSize) warn_cut(c, c.indicator);
    clean_separators(c.buffer.get());
  }
  return 1;
}

// Returns the full number of columns even when `capacity` is smaller; only the names that fit are
// stored. A result above `capacity` therefore tells the caller that columns were left out.
int DamoODBCConnection::fetchHeader(char** values, int capacity, AceAttach* arena) {
  if (!values || !bound) return -1;
  for (int i = 0; i < num_cols && i < capacity; ++i)
    values[i] = arena->attach(columns[static_cast<size_t>(i)].name.c_str());
  return num_cols;
}

// Joins the results of a script into one stream of rows: when one result ends, the following
// statements run until another has columns. The width may change between calls, so the returned
// count belongs to this row.
int DamoODBCConnection::fetchRecord(char** values, int capacity, AceAttach* arena) {
  if (!values) return -1;
  clean_rowvalues();
  if (!bound) return -1;
  while (!fetch_row())
    if (executeUntilResult() < 0) return -1;
  for (int i = 0; i < num_cols && i < capacity; ++i)
    values[i] = arena->attach(columns[static_cast<size_t>(i)].buffer.get());
  return num_cols;
}

// Empties the texts but keeps the buffers, whose addresses the driver still holds.
void DamoODBCConnection::clean_rowvalues() {
  for (Column& c : columns)
    if (c.buffer) c.buffer[0] = '\0';
}

void DamoODBCConnection::clean_header() {
  for (Column& c : columns) c.name.clear();
}

// Writes a header line and the remaining rows of the current result. Unlike `fetchRecord` it does
// not go on to later statements.
int DamoODBCConnection::fetchAllRecstoFile(const char* path) {
  if (!bound) {
    freeRecords();
    throw AceException("Unable to fetch all obtained records and write them to file");
  }
  SQLSMALLINT n = 0;
  // Asked before the file is opened, so a statement in error throws without truncating a file
  // already at `path`.
  SQLRETURN rc = api->SQLNumResultCols(stmt, &n);
  if (!ok(rc)) throw_error(kStatement, rc);
  FILE* file = path ? std::fopen(path, "w") : nullptr;
  if (!file)
    throw AceException(nullptr, "Cannot open '%s' for the ODBC result: %s", path ? path : "(null)",
                       std::strerror(errno));
  // Writes one line with TABs between the fields and returns false at the first failed write,
  // which also ends the fetching.
  auto write_line = [&](auto text_of) {
    for (int i = 0; i < num_cols; ++i) {
      if (i && std::fputc('\t', file) == EOF) return false;
      if (std::fputs(text_of(i), file) == EOF) return false;
    }
    return std::fputc('\n', file) != EOF;
  };
  bool written = false;
  try {
    // Column names are cleaned here, as `fetch_row` cleans only values; a TAB in a name would
    // shift the header against the rows.
    for (Column& c : columns) clean_separators(c.name.data());
    written = write_line([this](int i) { return columns[static_cast<size_t>(i)].name.c_str(); });
    while (written && fetch_row())
      written = write_line([this](int i) { return columns[static_cast<size_t>(i)].buffer.get(); });
  } catch (...) {
    // A failure while fetching removes the file, so that a partial result is not taken for a whole
    // one.
    std::fclose(file);
    std::remove(path);
    throw;
  }
  // Closing flushes the last buffered bytes, so a full disk may show up only here.
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    std::remove(path);
    throw AceException(nullptr, "Cannot write the ODBC result to '%s'", path);
  }
  return 0;
}

std::unique_ptr<DamoOdbcSourceList> DamoODBCConnection::listDataSources() {
  auto list = std::make_unique<DamoOdbcSourceList>();
  SQLCHAR name[33];
  SQLCHAR description[100];
  // The first call starts the driver manager's enumeration and the later ones continue it.
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    name[0] = description[0] = '\0';
    SQLRETURN rc = api->SQLDataSources(env, direction, name, sizeof name, nullptr, description,
                                       sizeof description, nullptr);
    if (!ok(rc)) break;
    DamoOdbcSource* entry = list->push_front();
    // Copies the whole local buffers, so the entry's fields must be at least as large as these.
    std::memcpy(entry->name, name, sizeof name);
    std::memcpy(entry->description, description, sizeof description);
    entry->name[sizeof entry->name - 1] = '\0';
    entry->description[sizeof entry->description - 1] = '\0';
  }
  return list;
}

// Adds one line per source to `out`, the description in brackets after three TABs, and returns the
// number of sources.
int DamoODBCConnection::listDataSourcesStr(AceString* out) {
  std::unique_ptr<DamoOdbcSourceList> list = listDataSources();
  // The list runs from the last source reported; the text follows the reported order.
  std::vector<const DamoOdbcSource*> reported;
  for (const DamoOdbcSource* e = list->head; e; e = e->next) reported.push_back(e);
  for (auto e = reported.rbegin(); e != reported.rend(); ++e)
    out->print("%s\t\t\t[%s]\n", (*e)->name, (*e)->description);
  return list->count;
}

// ---- passwords

namespace {

// Failures of the cryptography come as standard exceptions; callers of the data preparation
// tools catch AceException.
template <class F>
char* crypto_call(const char* cond, F&& f) {
  // `f` runs inside the try block, and its result is passed through unchanged.
  try {
    return f();
  } catch (const AceException&) {
    // Placed before the general handler so that an AceException keeps its own condition and text
    // instead of being wrapped again.
    throw;
  } catch (const std::exception& e) {
    throw AceException(cond, "%s", e.what());
  }
}

}  // namespace

char* DamoODBCConnection::encrypt_password(const char* password, const char* key_file,
                                           AceAttach* arena) {
  if (!password) throw AceException("No password to encrypt");
  return crypto_call("Cannot encrypt the ODBC password",
                     [&] { return AceCrypto::encrypt_password(key_file, password, arena); });
}

char* DamoODBCConnection::decrypt_password(const char* encrypted, const char* key_file,
                                           AceAttach* arena) {
  if (!encrypted) throw AceException("No encrypted password");
  // Without a key file name there is no file to test, and the argument goes on to `AceCrypto` as
  // it is.
  if (key_file && *key_file) {
    // A private key others can read decrypts every stored password for them too.
    struct stat st;
    // The mask 077 covers the group's and others' bits: mode 0640 leaves 040 and is refused, 0600
    // leaves 0 and passes. When `stat` fails, the decryption call deals with the file.
    if (::stat(key_file, &st) == 0 && (st.st_mode & 077) != 0)
      throw AceException("Private key file is open to other users",
                         "'%s' must be readable by its owner only (mode 0600)", key_file);
  }
  return crypto_call("Cannot decrypt the ODBC password",
                     [&] { return AceCrypto::decrypt_password(key_file, encrypted, arena); });
}
