#pragma once
// The JSON record sources. `DamoJsonInput` reads one JSON document, takes its records from the
// array a JMESPath record expression selects and one value per field expression from each
// record; `DamoJsonLinesInput` reads one JSON value per line, each line a record, with the same
// field expressions. Expressions are compiled once, when the input is made; one that does not
// compile fails its field in every record, which error correction then sees.
//
// A field's value string: null gives no value (error correction decides), true and false "1"
// and "0", a string its text, other numbers, arrays and objects their compact JSON text
// (`damo_json_value_string`). A field whose result is an array gives its elements' value strings
// joined with '|' (a null element as an empty string, also sent to correction; [] gives "").

#include "kernel/damo/damo_input.h"

// Reads `path` at once; `num_fields` field expressions. Throws AceException "Failed to
// initialize DamoInput for json source." naming the fault: a missing file, no fields, no
// record or field expressions, a file that is not JSON (with the place of the fault), or a
// record expression that fails or does not select an array.
[[nodiscard]] DamoInput* DamoJsonInput(const char* path, const char* jmespath_record,
                                       const char* const* jmespath_fields, int num_fields,
                                       AceReporter* reporter);
// Streams `path` line by line. Throws AceException "Failed to create reader for JSON Lines
// input file." after a warning event when there is no path or the file cannot be opened.
[[nodiscard]] DamoInput* DamoJsonLinesInput(const char* path, const char* const* jmespath_fields,
                                            int num_fields, AceReporter* reporter);
