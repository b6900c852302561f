#pragma once
// Deletion sets: records of a built base named by the values of identifying fields. A text set
// holds one record per line, TAB-separated, the primary id fields' values first, then the
// secondary ones; `DastBase::compile_delset` resolves it against the base into the binary set
// "<text file>.bin", which `DastBase::load_delset` reads back as a record set.
//
// Binary set (plain, no magic): the count n as a signed 32-bit little-endian word; when n > 0 a
// zero pad word, then n unsigned 32-bit ids, ascending, without duplicates. A file that says
// otherwise, or whose size does not hold exactly that, is refused: with no magic, the size and
// the order of the ids are all a reader can check.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AceAttach;
struct DastInfoList;

// The message lines of `compile_delset`, exactly as reported.
inline constexpr const char* kDelsetNoIdFields = "Cannot compile deletion set without ID fields";
inline constexpr const char* kDelsetNoPrimary =
    "Cannot compile deletion set: Primary ID field '%s' does not exist";
inline constexpr const char* kDelsetNoSecondary =
    "Cannot compile deletion set: Secondary ID field '%s' does not exist";
inline constexpr const char* kDelsetProcessing = "Processing deletion set file '%s'";
inline constexpr const char* kDelsetSkipping =
    "Skipping line %lld in deletion set. Expected %d fields but found %d";
inline constexpr const char* kDelsetDone =
    "Successfully read deletion file '%s' with a total of %i actually deleted records";

// The bytes of a binary set holding `ids` (ascending, distinct).
std::vector<uint8_t> dast_delset_bytes(const std::vector<uint32_t>& ids);

// Checks `size` bytes as a binary set of a base with `num_records` records (ids below it) and
// copies the ids, 8-aligned, into `arena` as a set of single ids in `*out`. 0, or -1 with the
// reason in `why` (may be null) and `*out` untouched.
[[nodiscard]] int dast_parse_delset(const uint8_t* data, size_t size, uint32_t num_records,
                                    AceAttach* arena, DastInfoList* out, std::string* why);

// One line of a text set split at TAB into at most `expected + 1` values (a longer line is not
// read further: it is wrong either way). The pointers go into `line`, which is cut in place.
int dast_split_delset_line(char* line, int expected, std::vector<const char*>* values);
