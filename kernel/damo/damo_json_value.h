#pragma once
// JSON values of the JSON sources. A value is an `nlohmann::json`: objects keep their members
// sorted by key in byte order, numbers keep whether they were written as integers. Every
// document the sources read goes through `damo_json_parse`, which refuses nesting deeper than
// `kDamoJsonMaxDepth` levels before it is built (so no later walk can run out of stack) and
// names the place of a syntax error. `damo_json_text` is the one compact text of a value:
// integers as integers, other numbers in the shortest form that reads back to the same double
// (1.5, 1e+100, 2.0), objects with their keys in sorted order, no blanks.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

using DamoJsonValue = nlohmann::json;

inline constexpr int kDamoJsonMaxDepth = 1024;

// Parses `length` bytes of `text` as one JSON value. Throws AceException "Invalid JSON" with
// the byte offset, line and column of the fault, or with the depth for a document nested
// deeper than kDamoJsonMaxDepth.
DamoJsonValue damo_json_parse(const char* text, size_t length);
// Parses the whole file at `path`; throws AceException "Invalid JSON" as above, or "File not
// found" with the path when it cannot be read.
DamoJsonValue damo_json_parse_file(const char* path);
// The compact text of `value`.
std::string damo_json_text(const DamoJsonValue& value);
// Appends the compact text of `value` to `out`.
void damo_json_append_text(const DamoJsonValue& value, std::string* out);
