#pragma once
// Shared memories of every file-mapped structure, packed into one byte string so that a fuzzer
// can mutate the chunk files together: the writer that makes the seeds, the unpacker that turns
// any bytes back into chunk files, and a reader that attaches every structure in the creator's
// order and reads all that it publishes. Shared by the memory fuzz target, its seed writer and a
// test of the samples.
//
// A packed memory is a run of chunk records, chunk 0 first, at most kMaxChunks of them:
//   u32 file size, u32 n, n bytes of content
// (little endian). The file is the first bytes of the content, zero-padded to its size. A size
// of kMissing leaves the chunk file out, kDirectory puts a directory in its place. A record
// cut short takes what is there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace file_map_sample {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMaxChunks = 12;
constexpr uint32_t kMissing = 0xFFFFFFFFu;
constexpr uint32_t kDirectory = 0xFFFFFFFEu;
// Larger sizes are cut to this, which bounds the disk a fuzz input can take.
constexpr uint32_t kMaxFileSize = 1u << 22;

struct Sample {
  std::string name;  // file name in the corpus
  Bytes bytes;       // a packed memory
};

// Memories made by the real writers: empty, a few entries, and enough to spread over chunks.
std::vector<Sample> samples();

// Writes the chunk files of `base` ("<base>#<k>.pls") from a packed memory; the number of
// records unpacked.
uint32_t unpack(const uint8_t* data, size_t size, const std::string& base);
// Packs the chunk files of `base` that exist, trailing zeros of each left to its size.
Bytes pack(const std::string& base);

// What reading a memory gave.
struct Outcome {
  bool attached = false;  // the memory and every structure in it attached
  uint64_t values = 0;    // values read (a digest of the work done)
  std::string fault;      // the first broken promise; empty when none
};

// Opens the memory of `base` and reads it all, then takes it over as a writer would (finishing
// what a dead writer left, adding an entry to every structure) and reads it again. Errors of the
// library are silenced; a refusal by any step is an outcome, not a fault.
Outcome read_all(const std::string& base);

}  // namespace file_map_sample
