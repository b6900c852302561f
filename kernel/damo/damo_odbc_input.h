#pragma once
// The ODBC record source: every row of the statements' results is a record, every column a
// value, as text. The statements run one after the other on one connection; the record width
// is that of the first statement with a result, and rows of a later statement with another
// column count go to error correction like any record of the wrong width.
//
// A password is given either plainly or encrypted (see
// `DamoODBCConnection::encrypt_password`) together with the key file that decrypts it; the
// decrypted text is wiped right after connecting, and the input keeps no password at all.

class AceReporter;
class DamoInput;

// Connects to `data_source`, runs the first statement of `sql` and makes the input; throws
// AceException when loading the driver manager, connecting, decrypting or a statement fails.
// A non-empty `encrypted_password` is used instead of `password`.
[[nodiscard]] DamoInput* DamoOdbcInput(const char* data_source, const char* user,
                                       const char* password, const char* encrypted_password,
                                       const char* key_file, const char* sql,
                                       AceReporter* reporter);
