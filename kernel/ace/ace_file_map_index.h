#pragma once
// Append-only table of strings in file-mapped shared memory. Each appended string gets the next
// id (0, 1, 2, ...); strings are fetched by id and found by text through a shared AVL tree. One
// writer appends; readers in every process read without locks while it grows.
//
// Shared items, in chain order: the "ARRAR" roots of the characters ("ARRAC", blocks of 16,384),
// of the offsets ("ARRAL", blocks of 1,024) and of the tree nodes ("ARRAE"), then "TREER" and
// "IDXSH" (the published string count). String k occupies characters offs[k] .. offs[k+1] - 1,
// the last its NUL; the offsets hold one entry more than there are strings.
//
// Publication order of append: the characters, then their count, then the end offset, then
// the tree, then (after a full fence) the string count. A reader reads the string count first,
// so every id below it is complete. A writer that died inside an append leaves at most one
// unpublished string: the next append completes it when its offset was stored (the characters
// are then whole) and otherwise writes over it.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_file_map_tree.h"

// The "IDXSH" item.
struct AceFileMapIndexShare : FileMapItem {
  static constexpr const char* kTag = "IDXSH";
  uint32_t count;  // strings published; ids below it are complete
};
static_assert(sizeof(AceFileMapIndexShare) == file_map_item_size("IDXSH"));

class AceFileMapIndex {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kCharBlock = 16384;
  static constexpr uint32_t kOffsetBlock = 1024;

  // Touches no shared memory.
  explicit AceFileMapIndex(AceFileMapMem* memory);
  virtual ~AceFileMapIndex() = default;
  AceFileMapIndex(const AceFileMapIndex&) = delete;
  AceFileMapIndex& operator=(const AceFileMapIndex&) = delete;

  // Creates the five items and the first offset 0: 0, or -1 with an error line.
  [[nodiscard]] int create();
  // Attaches the same items in the same order: 0, or -1 after an error line naming the step.
  [[nodiscard]] int load();

  // Stores `s` and returns its id; kNone (with an error line) for a null string, when the
  // memory is exhausted or when the search tree cannot take the string (it is then not
  // published but pending: the next append completes it once the tree takes it, and refuses
  // until then). Writer only.
  [[nodiscard]] uint32_t append(const char* s);
  // The id of a string equal to `s` under cmp, through the tree; kNone when there is none, the
  // string is null, or its id is not published yet.
  uint32_t search(const char* s);
  // The smallest id whose text equals `s` byte for byte, by a linear scan; kNone as search.
  uint32_t search_unsorted(const char* s);

  // The string of a published id, "" for any other. A pointer into the shared memory when the
  // string lies in one block, otherwise a copy in `arena`.
  const char* get_line(uint32_t id, AceAttach* arena);
  // As get_line for an id the caller knows to be below the count; a damaged entry gives "".
  const char* get_string(uint32_t id, AceAttach* arena);
  // Always a copy in `arena`; "" (copied too) for an id not published.
  char* get_line_copy(uint32_t id, AceAttach* arena);
  char* get_string_copy(uint32_t id, AceAttach* arena);

  // strcmp of `s` with the text of `id`, and of two texts. A derived index may order its strings
  // otherwise; search and the tree use whatever order the object has.
  virtual int cmp(const char* s, uint32_t id);
  virtual int cmp(uint32_t a, uint32_t b);

  // Completes the string of a writer that died after storing its end offset and before
  // publishing it: 0, or -1 with an error line. A writer that takes over calls it before it
  // looks at the count; append calls it too.
  [[nodiscard]] int recover();

  // The published string count; 0 before create or load.
  uint32_t count() const;
  AceFileMapTree<AceFileMapIndex, const char*>& tree() { return searchTree; }
  AceFileMapArray<char>& characters() { return strBuffer; }
  AceFileMapArray<unsigned int>& offsets() { return offsArray; }

 protected:
  // Start and length (NUL included) of string `id`, checked against the published counts;
  // false for a damaged entry.
  [[nodiscard]] bool extent(uint32_t id, uint32_t* start, uint32_t* length);
  void publish_count(uint32_t n);

  AceFileMapMem* mapMem;
  AceFileMapArray<char> strBuffer;
  AceFileMapArray<unsigned int> offsArray;
  AceFileMapTree<AceFileMapIndex, const char*> searchTree;
  AceFileMapIndexShare* sharedItem = nullptr;
};
