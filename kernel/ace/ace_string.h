#pragma once
// Growable string built piece by piece, by copy or printf-style formatting, without ever
// moving stored text: the text is a chain of chunks in the string's own arena, read back as
// one NUL-terminated string at the end. Also a byte buffer: reserve room at the end, let a
// socket write there, `claim` what arrived, `consume` processed bytes from the front.

#include <cstdarg>

#include "kernel/ace/ace_attach.h"

// One piece of the chain. An owned chunk's text is a block of capacity + 1 bytes, kept
// terminated after its used bytes while it is the last chunk; a referring chunk points at a
// text handed in whole (capacity == used), so nothing is appended into it.
struct AceStringChunk {
  AceStringChunk* next;
  char* text;
  int capacity;
  int used;
  int borrowed;  // the text is the caller's (appended with no-copy): never written into
};

// Throws only std::bad_alloc; print and the cutting calls fail by value.
class AceString : public AceMerge {
 public:
  static constexpr int kChunk = 2000;
  static constexpr int kPrintBuffer = 10000;

  // With n > 0 the first chunk, of capacity n, is made at once; it sets the capacity of every
  // owned chunk that later appends add. Otherwise the first append makes a standard chunk.
  explicit AceString(int n = 0);
  ~AceString() = default;

  // Formats and appends; a result of 10,000 bytes or more is cut to 9,996 bytes and "...".
  // The new length, 0 for an empty result, -1 (reported) when formatting fails.
  int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vprint(const char* format, va_list args);
  // Appends `n` bytes of `text` (n == 0: up to its terminator). A piece that does not fit
  // the last chunk goes whole into a new one; a piece at least as long as the first chunk's
  // capacity is referred to, as an arena copy or, with `no_copy`, as the caller's text
  // itself (which must then outlive the string). The new length.
  int append(const char* text, int n = 0, int no_copy = 0);
  int append(char c);
  // Moves `other`'s whole chain behind / in front of this one; `other` stays usable, empty.
  // The new length, -1 for null.
  int append(AceString* other);
  int prepend(AceString* other);
  // On an empty string: a standard chunk as the whole chain; its text. Null otherwise.
  [[nodiscard]] char* initial_block();
  // The whole text, terminated, in `arena`.
  char* string(AceAttach* arena) const;
  // At most size - 1 bytes of the text, terminated; the bytes copied.
  int string(char* buffer, int size) const;
  // Room for `n` bytes at the end (a new chunk of capacity n when the last has no room);
  // null for n <= 0.
  [[nodiscard]] char* reserve(int n);
  // The address behind the text and the bytes free there; null without a chunk.
  [[nodiscard]] char* get_buffer(int* free_room);
  // Commits `n` bytes written at the get_buffer address: the new length, or -1 (nothing
  // changed) without a chunk or room.
  [[nodiscard]] int claim(int n);
  // Drops the first / last `n` bytes: the new length, or -1 (nothing changed) when the
  // string has fewer.
  [[nodiscard]] int consume(int n);
  [[nodiscard]] int trim(int n);
  // The whole text as one terminated string in the string's arena; the chain is replaced
  // by that text.
  char* clean();

  int length = 0;  // total text bytes: the sum of the used counts of the chain
  AceStringChunk* first = nullptr;
  AceStringChunk* last = nullptr;

 private:
  AceStringChunk* new_chunk(int capacity);
  AceStringChunk* refer(char* text, int n, int borrowed);
  void link_last(AceStringChunk* chunk);
};
