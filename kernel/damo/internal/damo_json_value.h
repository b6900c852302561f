#pragma once
// JSON values of the JSON sources (internal to kernel/damo: only its sources and the tests
// include this header, so the public headers need no JSON library). A value is an `nlohmann::json`:
// objects keep their members sorted by key in byte order, numbers keep whether they were written as
// integers. Every document the sources read goes through `damo_json_parse`, which refuses nesting
// deeper than `kDamoJsonMaxDepth` levels before it is built (so no later walk can run out of stack)
// and names the place of a syntax error. `damo_json_text` is the one compact text of a value:
// integers as integers, other numbers in the shortest form that reads back to the same double
// (1.5, 1e+100, 2.0), objects with their keys in sorted order, no blanks.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

using DamoJsonValue = nlohmann::json;

inline constexpr int kDamoJsonMaxDepth = 1024;
// An integer literal too large for 64 bits keeps its digits: it is held as a binary value of
// this subtype whose bytes are the literal as written, and prints as those digits.
inline constexpr std::uint64_t kDamoJsonBigInteger = 0x4249;

// Parses `length` bytes of `text` as one JSON value. Throws AceException "Invalid JSON" with
// the byte offset, line and column of the fault, or with the depth for a document nested
// deeper than kDamoJsonMaxDepth.
DamoJsonValue damo_json_parse(const char* text, size_t length);
// Parses the whole file at `path`; throws AceException "Invalid JSON" as above, or "File not
// found" with the path when it cannot be read.
// With `max_string` of 0 or more, a string of more than that many bytes (as written, escapes
// counted) throws AceException "String too long" as soon as reading passes it: neither it nor
// the rest of the file is read.
DamoJsonValue damo_json_parse_file(const char* path, long long max_string = -1);
// True for an integer held as its digits (kDamoJsonBigInteger).
bool damo_json_is_big_integer(const DamoJsonValue& value);
// The compact text of `value`.
std::string damo_json_text(const DamoJsonValue& value);
// Appends the compact text of `value` to `out`.
void damo_json_append_text(const DamoJsonValue& value, std::string* out);

// The value string of `value` in a record, appended to `out`; false (nothing appended) for
// null. true and false give "1" and "0", a string its text, anything else its compact text.
bool damo_json_value_string(const DamoJsonValue& value, std::string* out);
