#pragma once
// Every format the library saves or maps, each with valid sample files and a loader that takes
// arbitrary bytes as that format by stream, from a buffer and by mapping, then uses what it got
// and checks the promises every reader makes: the three modes agree, a failed load leaves the
// object as after construction and keeps nothing of a released mapping, a load replaces what
// the object held, the factory returns null instead of throwing. Shared by the fuzz target
// (one leading byte picks the format), its seed-corpus writer and a test of the samples.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace saved_formats {

using Bytes = std::vector<uint8_t>;

enum Mode { kStream, kBuffer, kMapped, kModes };

// What loading one input gave.
struct Outcome {
  bool loaded[kModes] = {};
  // The first broken promise ("mapped: failed load keeps data"); empty when none.
  std::string fault;
};

struct Sample {
  std::string name;  // file name in the corpus, without the format's key
  Bytes bytes;       // a whole file of the format
};

struct Format {
  char key;          // the leading byte of a fuzz input that picks this format
  const char* name;  // what is read ("character map")
  std::vector<Sample> (*samples)();
  // Loads `size` bytes (also written to `path`) as the format in every mode.
  Outcome (*load)(const uint8_t* data, size_t size, const char* path);
};

const std::vector<Format>& formats();
// The format picked by `key`; null for a byte that picks none.
const Format* format_of(uint8_t key);

// A sample damaged where a load once took it and then misbehaved: the bytes `was` at `at`
// overwritten by `now`. Each is refused in every mode, and seeds the fuzz target as
// "<key>-<name>".
struct Damaged {
  char key;            // the format
  const char* sample;  // the name of the sample it is made from
  const char* name;
  size_t at;
  Bytes was;
  Bytes now;
};
const std::vector<Damaged>& damaged_samples();
// The damaged file; empty when the sample is gone or no longer holds `was` at `at`.
Bytes damaged_bytes(const Damaged& d);

// A private file for the bytes under test, made once per process and removed at exit.
const char* scratch_path();
// Writes `size` bytes to `path`; false when the file cannot be written.
bool write_file(const char* path, const uint8_t* data, size_t size);

}  // namespace saved_formats
