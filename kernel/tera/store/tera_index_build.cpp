// The builds of TeraIndex: from a file, an array, a filled heap, a string tree, a reader and a
// bounded set, and the reshaping by compression and by storing equal strings once.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_collation.h"

namespace {

// Rounds a non-negative v up to a multiple of 4: 5 gives (5 + 3) / 4 * 4 = 8, while 8 stays 8.
int64_t round4(int64_t v) {
  return (v + 3) / 4 * 4;
}

// Splits `heap` (size bytes, NUL behind them) at LF, CR and CR LF in place; the line starts.
std::vector<char*> split_lines(char* heap, int64_t size) {
  std::vector<char*> lines;
  int64_t start = 0;
  for (int64_t i = 0; i < size; ++i) {
    char c = heap[i];
    if (c != '\n' && c != '\r') continue;
    heap[i] = 0;
    // The LF of a CR LF is cleared and stepped over, so the pair ends one line, not two. "a\r\nb"
    // gives "a" and "b", whereas "a\n\nb" gives "a", an empty line and "b".
    if (c == '\r' && i + 1 < size && heap[i + 1] == '\n') heap[++i] = 0;
    lines.push_back(heap + start);
    start = i + 1;
  }
  if (start < size) lines.push_back(heap + start);  // the last line had no line end
  return lines;
}

}  // namespace

// Reads the whole file into one buffer, cuts it into lines in place, then either keeps that buffer
// as the table or hands the line pointers to the array build. clean() runs before the file is
// looked for, so a failed call does not keep the old table. Returns 0 on success, -2 for a file
// that does not exist and -1 for other reported errors; a short read throws.
int TeraIndex::make(const char* path, int compress, AceReporter* reporter) {
  clean();
  AceReporter* r = AceReporter::of(reporter);
  if (!AceFile::exists(path)) {
    r->ev_wprintf("Trying to build index for file '%s' but file does not exist", path);
    return -2;
  }
  FILE* stream = AceFile::open(path, "rb");
  if (!stream) return ACE_ERROR("stream = AceFile::open(filename,\"rb\")", -1, -1);
  std::fseek(stream, 0, SEEK_END);
  long long size = std::ftell(stream);
  std::fseek(stream, 0, SEEK_SET);
  if (size < 0) size = 0;
  AceOwnedArray<char> heap;
  // One byte more than the file holds, so that a last line without a line end still gets its NUL,
  // at heap[size].
  heap.allocate(size + 1);
  long long got =
      static_cast<long long>(std::fread(heap.get(), 1, static_cast<size_t>(size), stream));
  // Closed before the sizes are compared, so the throw below does not leave the stream open.
  std::fclose(stream);
  if (got != size)
    throw AceException("Error reading TeraIndex, mismatch in size of entry buffer",
                       "Expected %lld bytes but read %lld", size, got);
  heap[size] = 0;
  std::vector<char*> lines = split_lines(heap.get(), size);
  if (lines.size() > 0xFFFFFFFEu) return ACE_ERROR("lines < 0xFFFFFFFF", -1, -1);
  ACE_TRACE(progress, "TERA_PROGRESS");
  if (compress || AceTracer::load(progress) > 0)
    r->printf("%d entries read\n", static_cast<int>(lines.size()));
  // Both builds give one string per line, so ids are line numbers in either.
  if (compress || size + 1 > align_threshold())
    return make(static_cast<int>(lines.size()), lines.data(), compress, 0, reporter);
  // Unaligned plain: the lines are the heap in place.
  entryStart.allocate(std::max<int64_t>(1, static_cast<int64_t>(lines.size())));
  // The offsets must be taken while `heap` still holds the bytes; after the swap below it stands
  // for another buffer. A file "ab\ncd" gives the starts 0 and 3 and a bufferUsed of 6.
  for (size_t i = 0; i < lines.size(); ++i)
    entryStart[i] = static_cast<uint32_t>(lines[i] - heap.get());
  numEntry = maxEntry = static_cast<uint32_t>(lines.size());
  entryBuffer.swap(heap);
  bufferSize = bufferUsed = size + 1;
  return 0;
}

// Packs the strings one behind another, each with its NUL, and records a start only for the first
// string of each block of 1 << shift; the others follow it in id order. A null string is stored as
// an empty one. Bad arguments are refused before clean(), so they leave the table as it was.
int TeraIndex::make(int n, const char* const* strings, int compress, int shift,
                    AceReporter* reporter) {
  if (n < 0 || shift < 0 || shift > kMaxShift || (n > 0 && !strings))
    return ACE_ERROR("valid_arguments(n, shift)", -1, -1);
  AceReporter* r = AceReporter::of(reporter ? reporter : AceReporter::use_default());
  clean();
  if (compress) return compress_strings(static_cast<uint32_t>(n), strings, shift, false, r);
  r->pstart(20, "Reading entries");
  int64_t total = 0;
  for (int i = 0; i < n; ++i) total += (strings[i] ? std::strlen(strings[i]) : 0) + 1;
  r->pstop("Reading entries");
  // Beyond the threshold the starts count units of 4 bytes, which lets a 32-bit start reach four
  // times as far. The padding costs at most 3 bytes a block, so 4 more bytes per string cover it
  // for every shift.
  bool aligned = total > align_threshold();
  if (aligned) total += int64_t{4} * n;
  blockSize = 1u << shift;
  numEntry = maxEntry = static_cast<uint32_t>(n);
  entryStart.allocate(std::max<int64_t>(1, num_blocks()));
  entryBuffer.allocate(total + 1);
  // With n == 0 the loop below writes nothing; this byte and the minimum of 1 for bufferUsed make
  // the content a single zero byte.
  entryBuffer[0] = 0;
  bufferSize = total + 1;
  intAligned = aligned ? 1 : 0;
  r->pstart(95, "Making array");
  r->pscale(num_blocks(), "");
  int64_t at = 0;
  for (uint32_t b = 0; b < num_blocks(); ++b) {
    entryStart[b] = static_cast<uint32_t>(aligned ? at / 4 : at);
    // The last block may be short: with 10 strings and shift 2, block 2 starts at id 8 and ends at
    // min(10, 12) = 10.
    uint32_t end = std::min(numEntry, (b + 1) * blockSize);
    for (uint32_t i = b * blockSize; i < end; ++i) {
      const char* s = strings[i] ? strings[i] : "";
      size_t len = std::strlen(s);
      std::memcpy(entryBuffer + at, s, len + 1);
      at += static_cast<int64_t>(len) + 1;
    }
    if (aligned) {
      // Padding up to a multiple of 4 makes at / 4 exact for the next block: at = 10 gets two zero
      // bytes and the next start is stored as 3.
      int64_t to = round4(at);
      std::memset(entryBuffer + at, 0, static_cast<size_t>(to - at));
      at = to;
    }
    if (at > bufferSize) {
      r->pstop("Making array");
      r->ev_wprintf("Buffer for compressed records is too small.\n");
      return -1;
    }
  }
  r->pstop("Making array");
  bufferUsed = std::max<int64_t>(at, 1);
  return 0;
}

// Goes over the strings twice: once for the statistics that the model is made from, once to code
// them block by block into a local buffer. As the members are swapped in at the end, `strings` may
// point into the present entryBuffer, which is what compress() passes.
int TeraIndex::compress_strings(uint32_t n, const char* const* strings, int shift, bool align,
                                AceReporter* reporter) {
  AceReporter* r = AceReporter::of(reporter);
  r->pstart(20, "Making statistics for compression");
  StringStats stats(StringComp::kMaxContexts);
  for (uint32_t i = 0; i < n; ++i) stats.insert(strings[i]);
  r->pstop("Making statistics for compression");
  std::unique_ptr<StringComp> model(stats.make(nullptr));
  if (!model) return ACE_ERROR("comp_handle->make(stats)", -1, -1);
  uint32_t bs = 1u << shift;
  uint32_t blocks = (n + bs - 1) / bs;
  // Every block ends on a byte boundary and an aligned one on a multiple of 4; the bit stream
  // writes four bytes at a time, hence the slack.
  int64_t size = (model->totalBits + 7) / 8 + blocks + (align ? int64_t{3} * blocks : 0) + 8;
  if (size > 0xFFFFFFFFLL) {
    r->ev_wprintf("Too much data for compression.\n");
    return -1;
  }
  AceOwnedArray<uint32_t> slots;
  slots.allocate(std::max<uint32_t>(1, blocks));
  AceOwnedArray<char> heap;
  heap.allocate(size, true);
  r->pstart(65, "Writing compressed records");
  int64_t at = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    slots[b] = static_cast<uint32_t>(align ? at / 4 : at);
    // The last block takes what is left: n = 10 and bs = 4 give 4, 4 and 10 - 8 = 2 strings.
    uint32_t count = std::min(bs, n - b * bs);
    int used = model->code(static_cast<int>(count), strings + int64_t{b} * bs, heap + at);
    if (used < 0) {
      r->pstop("Writing compressed records");
      return ACE_ERROR("comp_size", -1, -1);
    }
    at += used;
    if (align) at = round4(at);
    // Holds back the 8 bytes of slack that `size` includes, so they are still there behind the
    // position when the next block is written.
    if (at + 8 > size) {
      r->pstop("Writing compressed records");
      r->ev_wprintf("Buffer for compressed records is too small.\n");
      return -1;
    }
  }
  r->pstop("Writing compressed records");
  // The table changes only now, so a failure above leaves it as it was.
  entryStart.swap(slots);
  entryBuffer.swap(heap);
  compHandle = std::move(model);
  numEntry = maxEntry = n;
  blockSize = bs;
  intAligned = align ? 1 : 0;
  bufferUsed = at + 1;  // one zero byte behind the last block
  bufferSize = size;
  heapMode = 0;
  return 0;
}

// Builds the table from a heap the caller has filled, where pointers[i] is the start of string i
// inside it. Ownership passes only on success: ace_delete comes after the last check, so after a
// -1 the caller still owns `heap`.
int TeraIndex::heap_make(int n, char** pointers, long long heap_length, char* heap) {
  clean();
  if (n < 0 || heap_length < 1 || !heap || (n > 0 && !pointers))
    return ACE_ERROR("valid_arguments(n, heap)", -1, -1);
  entryStart.allocate(std::max(1, n));
  // Null pointers all get the position of the first NUL, which reads as an empty string. If the
  // heap has no NUL, strnlen gives heap_length and the range check below refuses the null pointer.
  int64_t first_end = static_cast<int64_t>(strnlen(heap, static_cast<size_t>(heap_length)));
  for (int i = 0; i < n; ++i) {
    int64_t pos = pointers[i] ? pointers[i] - heap : first_end;
    if (pos < 0 || pos >= heap_length) {
      clean();
      return ACE_ERROR("pointers[i] - heap < heap_length", -1, -1);
    }
    entryStart[i] = static_cast<uint32_t>(pos);
  }
  // The heap is taken over: kept as a copy of ours with a NUL behind it, the caller's freed.
  entryBuffer.allocate(heap_length + 1);
  std::memcpy(entryBuffer.get(), heap, static_cast<size_t>(heap_length));
  entryBuffer[heap_length] = 0;
  ace_delete(heap);
  numEntry = maxEntry = static_cast<uint32_t>(n);
  bufferSize = bufferUsed = heap_length + 1;
  return 0;
}

// Recodes a plain table with 1 << shift strings a block, keeping its alignment. A compressed table
// returns 0 whatever the shift is, and a blocked, mapped or empty one returns 0 unchanged, so a 0
// does not prove that anything was compressed.
int TeraIndex::compress(int shift) {
  if (compHandle) return 0;
  if (shift < 0 || shift > kMaxShift) return ACE_ERROR("0 <= shift <= 5", -1, -1);
  if (blockSize != 1 || isMapped) return 0;
  // These pointers lead into the present entryBuffer. They hold because compress_strings reads
  // them before it swaps the buffer, and must not be used after that call.
  std::vector<const char*> strings(numEntry);
  for (uint32_t i = 0; i < numEntry; ++i) strings[i] = plain_at(position_of(entryStart[i]));
  if (numEntry == 0) return 0;
  TeraCollation* keep = collation;
  if (compress_strings(numEntry, strings.data(), shift, intAligned != 0, nullptr) < 0) return -1;
  collation = keep;
  bufferUsed -= 1;  // no trailing byte after a compression of a built table
  return 0;
}

// Stores each distinct string once, in byte order, and points every id with that text at the same
// copy, so ids keep their strings. Unaligned, "b", "a", "b" becomes "a" at 0 and "b" at 2, with
// the starts 2, 0, 2 and a total of 4 bytes. Returns 0 without a change for a blocked, compressed
// or mapped table.
long long TeraIndex::optimize(AceReporter* reporter) {
  if (blockSize != 1 || compHandle || isMapped) return 0;
  // The keys are views into the old buffer, so that buffer has to stay in place until the last
  // lookup below.
  std::unordered_map<std::string_view, int64_t> distinct;
  for (uint32_t i = 0; i < numEntry; ++i) distinct.emplace(plain_at(position_of(entryStart[i])), 0);
  std::vector<std::string_view> order;
  order.reserve(distinct.size());
  for (auto& d : distinct) order.push_back(d.first);
  std::sort(order.begin(), order.end());
  int64_t total = 0;
  for (auto& s : order) total += static_cast<int64_t>(s.size()) + 1;
  bool aligned = total > align_threshold();
  // The sum is made anew because here every string is padded by itself: "abcd" takes 5 bytes with
  // its NUL, and 8 when aligned.
  if (aligned) total = 0;
  if (aligned)
    for (auto& s : order) total += round4(static_cast<int64_t>(s.size()) + 1);
  AceOwnedArray<char> heap;
  heap.allocate(std::max<int64_t>(total, 1), true);
  int64_t at = 0;
  for (auto& s : order) {
    // Copies the text without its NUL. Terminator and padding are bytes this loop never writes, so
    // the buffer has to start out zeroed.
    std::memcpy(heap + at, s.data(), s.size());
    distinct[s] = at;
    at += static_cast<int64_t>(s.size()) + 1;
    if (aligned) at = round4(at);
  }
  // Old starts are resolved through the old buffer and the old intAligned, which is why both
  // change only after this loop.
  for (uint32_t i = 0; i < numEntry; ++i) {
    int64_t pos = distinct[plain_at(position_of(entryStart[i]))];
    entryStart[i] = static_cast<uint32_t>(aligned ? pos / 4 : pos);
  }
  long long saved = bufferUsed - total;
  entryBuffer.swap(heap);
  bufferSize = bufferUsed = total;
  intAligned = aligned ? 1 : 0;
  heapMode = 1;
  AceReporter::of(reporter)->printf("Saved %lld bytes in TeraIndex\n", saved);
  return saved;
}

// Sets buildAlign for the length of one build and resets it on every way out, exceptions included.
// It goes back to -1, not to the value found, so two of these must not be nested on one index.
struct TeraIndex::AlignOfBuild {
  TeraIndex* index;
  explicit AlignOfBuild(TeraIndex* t) : index(t) { index->buildAlign = align_threshold(); }
  ~AlignOfBuild() { index->buildAlign = -1; }
  AlignOfBuild(const AlignOfBuild&) = delete;
  AlignOfBuild& operator=(const AlignOfBuild&) = delete;
};

// Walks the tree twice: first to count keys and bytes for init, then to store the keys under the
// ids 0, 1, 2 in walk order. The first walk also overwrites each value with the key's offset among
// the joined keys: "ab" and "c" get 0 and 3. Both walks must skip empty keys alike, or ids and
// count would differ.
int TeraIndex::tree_make(AceBigTree<long long>* tree, int consume) {
  AlignOfBuild align(this);
  clean();
  int64_t total = 0;
  int keys = 0;
  tree->action([&](const char* key, long long* value) {
    if (!*key) return 0LL;
    *value = total;
    total += static_cast<int64_t>(std::strlen(key)) + 1;
    ++keys;
    return 0LL;
  });
  init(keys, total + 1);
  set_collation(TeraCollation::factory("ascii"));
  heapMode = 1;
  uint32_t id = 0;
  int rc = 0;
  tree->action([&](const char* key, long long*) {
    // A failed update still uses up its id and does not stop the walk; it shows only in the -1
    // returned at the end.
    if (*key && update(id++, key, 0) < 0) rc = -1;
    return 0LL;
  });
  if (consume) tree->clear();
  return rc < 0 ? -1 : keys;
}

// Runs the reader twice, first for the largest id and the byte total, then to store. clean() waits
// until the first run and the id check have passed, so a failure there leaves the old entries
// alone. The reader chooses the ids, which may have gaps: the table is set up for largest + 1 of
// them.
int TeraIndex::reader_make(TeraReader* reader) {
  AlignOfBuild align(this);
  TeraReaderStream stream(reader);
  int64_t total = 0;
  uint32_t largest = 0;
  if (stream.for_each([&](const char* s, uint32_t id) {
        total += static_cast<int64_t>(std::strlen(s)) + 1;
        largest = std::max(largest, id);
        return 0;
      }) < 0)
    return -1;
  if (largest >= kMaxIds)
    return ACE_ERROR("largest id < TeraIndex::kMaxIds", static_cast<int>(largest), -1);
  clean();
  init(static_cast<int>(largest) + 1, total + 1);
  int rc = 0;
  long long lines = stream.for_each([&](const char* s, uint32_t id) {
    if (update(id, s, 0) < 0) rc = -1;
    return 1;
  });
  if (lines < 0 || rc < 0) return -1;
  return static_cast<int>(lines);
}

// Reads the set only once and therefore sizes the table from its estimate, clamped so that init
// gets at least one entry and a count that fits an int.
int TeraIndex::set_make(AceBSInterface* set) {
  AlignOfBuild align(this);
  clean();
  long long bytes = 0;
  long long n = set->estimate_heap(&bytes);
  init(static_cast<int>(std::clamp<long long>(n, 1, 0x7FFFFFFE)), std::max<long long>(bytes, 1));
  if (bytes > buildAlign) intAligned = 1;
  set_collation(TeraCollation::factory("ascii"));
  heapMode = 1;
  AceSetReader* reader = set->create_reader();
  const char* key;
  long long value;
  uint32_t id = 0;
  // Only an accepted key uses up an id, so the stored ids have no gaps and the final id is the
  // number of keys stored.
  while (reader->read_line(&key, &value) > 0)
    if (update(id, key, 0) == 0) ++id;
  delete reader;
  return static_cast<int>(id);
}
