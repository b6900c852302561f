/*
 * Feeds the rows of SQL statements to the DamoInput record machinery, one row per record. The
 * constructor connects, loads the statement list and runs it up to the first result, whose column
 * count becomes the record width if none is set yet. Each read_line call then pulls rows from the
 * connection and passes them to accept, which decides whether a row is delivered, skipped or
 * handed back as an error. Field pointers live in one arena that is released before the next read,
 * so a caller must finish with a record before asking for another.
 */
#include "kernel/damo/damo_odbc_input.h"

#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_crypto.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_odbc.h"

namespace {

// Wipes a decrypted password however the connection attempt ends.
class WipedSecret {
 public:
  WipedSecret() = default;
  ~WipedSecret() {
    if (text) AceCrypto::wipe(text);
  }
  WipedSecret(const WipedSecret&) = delete;
  WipedSecret& operator=(const WipedSecret&) = delete;
  char* text = nullptr;
  AceAttach arena;  // released after the destructor's wipe
};

class _DamoOdbcInput : public DamoInput {
 public:
  _DamoOdbcInput(const char* data_source, const char* user, const char* password,
                 const char* encrypted_password, const char* key_file, const char* sql,
                 AceReporter* reporter)
      : DamoInput(reporter, 0),
        connection(std::make_unique<DamoODBCConnection>(reporter)),
        source_name(data_source ? data_source : "") {
    if (encrypted_password && *encrypted_password) {
      // The scope ends before any SQL is run, so the plain text exists only while connecting.
      WipedSecret secret;
      secret.text =
          DamoODBCConnection::decrypt_password(encrypted_password, key_file, &secret.arena);
      connection->connectDB(data_source, user, secret.text);
    } else {
      connection->connectDB(data_source, user, password);
    }
    connection->setSqlStatementList(sql);
    // connectDB threw unless connected, and a script without any result just reads no rows.
    (void)connection->executeSQL();
    // A leading statement such as an UPDATE binds nothing; going on to the first result gives
    // getNumCols a real width.
    if (!connection->is_bound()) (void)connection->executeUntilResult();
    if (num_fields <= 0) set_num_fields(connection->getNumCols());
    // Slots for the widest record any statement may give: a later statement with more
    // columns cannot write past them.
    fields = attach.calloc_array<char*>(kMaxFields);
  }

  // The value is tied to the current record's arena and lasts only until the next read. The index
  // is not checked and must be below kMaxFields.
  int set_field(int index, const char* value) override {
    fields[index] = record.attach(value);
    return 0;
  }

  long long read_header(long long* out_nr) override {
    record.release();
    int n = connection->fetchHeader(fields, kMaxFields, &record);
    // Also covers fetchHeader's -1 when nothing is bound.
    if (n != num_fields) return -1;
    if (out_nr) *out_nr = 1;
    return value_bytes();
  }

  long long read_line(long long* out_nr, int) override {
    for (;;) {
      error_num_fields = -1;
      record.release();
      if (num_fields == -1 || eof_reached) {
        if (out_nr) *out_nr = record_nr;
        return -1;
      }
      int n = connection->fetchRecord(fields, kMaxFields, &record);
      if (n < 0) {
        // Latched, so later calls return -1 without fetching again.
        eof_reached = 1;
        if (out_nr) *out_nr = record_nr;
        return -1;
      }
      // Counted before accept, so a skipped row still uses up its number: if row 2 is skipped, the
      // next one delivered is 3.
      ++record_nr;
      if (out_nr) *out_nr = record_nr;
      int verdict = accept(n, false);
      if (verdict == -2) return -2;
      if (verdict == 0) continue;
      // A delivered record counts at least one byte: 0 would tell the caller "no record".
      long long bytes = value_bytes();
      return bytes > 0 ? bytes : 1;
    }
  }

  int partition(int, int) override {
    throw AceException("ODBC sources do not support multiple parts!");
  }
  long long get_size() override { return 0; }
  const char* get_source_name() override { return source_name.c_str(); }
  int eof() override { return eof_reached; }

 private:
  // Sums text lengths without separators: "ab", "" and "c" give 3.
  long long value_bytes() const {
    long long bytes = 0;
    for (int i = 0; i < num_fields; ++i)
      if (fields[i]) bytes += static_cast<long long>(std::strlen(fields[i]));
    return bytes;
  }

  std::unique_ptr<DamoODBCConnection> connection;
  std::string source_name;
  AceAttach record;
  int eof_reached = 0;
};

}  // namespace

DamoInput* DamoOdbcInput(const char* data_source, const char* user, const char* password,
                         const char* encrypted_password, const char* key_file, const char* sql,
                         AceReporter* reporter) {
  // The caller owns the returned object.
  return new _DamoOdbcInput(data_source, user, password, encrypted_password, key_file, sql,
                            reporter);
}
