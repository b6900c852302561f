/*
 * Stores text as a chain of chunks taken from the string's arena, so growing links another chunk
 * instead of moving bytes already stored. Formatted output is built in a stack buffer and handed
 * to append, which copies into the last chunk, starts a new one or links a chunk that refers to
 * the text. Direct writers get an address from reserve or get_buffer, fill it and then call claim,
 * because bytes count only once claimed. Consume and trim cut the ends by changing counts and
 * pointers, without moving text.
 */
#include "kernel/ace/ace_string.h"

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_error.h"

AceString::AceString(int n) {
  if (n > 0) first = last = new_chunk(n);
}

AceStringChunk* AceString::new_chunk(int capacity) {
  auto* chunk = static_cast<AceStringChunk*>(arena.calloc(sizeof(AceStringChunk)));
  // The extra byte holds the terminator of a full chunk; widening before the addition keeps the
  // largest int capacity from overflowing.
  chunk->text = static_cast<char*>(arena.alloc(static_cast<int64_t>(capacity) + 1));
  chunk->text[0] = '\0';
  chunk->capacity = capacity;
  return chunk;
}

AceStringChunk* AceString::refer(char* text, int n, int borrowed) {
  auto* chunk = static_cast<AceStringChunk*>(arena.calloc(sizeof(AceStringChunk)));
  chunk->text = text;
  // Leaves no free room, so the next append cannot pick this chunk and links another.
  chunk->capacity = chunk->used = n;
  chunk->borrowed = borrowed;
  return chunk;
}

void AceString::link_last(AceStringChunk* chunk) {
  if (last)
    last->next = chunk;
  else
    first = chunk;
  last = chunk;
}

int AceString::vprint(const char* format, va_list args) {
  char buf[kPrintBuffer];
  int len = std::vsnprintf(buf, sizeof buf, format, args);
  if (len < 0)
    return ace_error(__FILE__, __LINE__, "len = vsnprintf(buf,10000,format, ap)", len, -1);
  if (len == 0) return 0;
  if (len >= kPrintBuffer) {
    // 9,996 bytes of the text and "...": 9,999 bytes in all.
    std::memcpy(buf + kPrintBuffer - 4, "...", 4);
    // vsnprintf returned the length of the uncut text, so the count must be reset to what buf
    // holds.
    len = kPrintBuffer - 1;
  }
  return append(buf, len, 0);
}

int AceString::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vprint(format, args);
  va_end(args);
  return rc;
}

int AceString::append(const char* text, int n, int no_copy) {
  if (!text || n < 0) return length;
  if (n == 0) n = static_cast<int>(std::strlen(text));
  if (n == 0) {
    // Even empty text leaves a chunk behind, so get_buffer has an address to give afterwards.
    if (!first) first = last = new_chunk(kChunk);
    return length;
  }
  if (!first) first = last = new_chunk(kChunk);
  // The test is strict: with capacity 2000 and 1990 bytes used, 9 bytes go here but 10 start
  // another chunk.
  if (last->capacity - last->used > n) {
    std::memcpy(last->text + last->used, text, static_cast<size_t>(n));
    last->used += n;
    last->text[last->used] = '\0';
  } else if (n < first->capacity) {
    AceStringChunk* chunk = new_chunk(first->capacity);
    std::memcpy(chunk->text, text, static_cast<size_t>(n));
    chunk->used = n;
    chunk->text[n] = '\0';
    link_last(chunk);
  } else if (no_copy) {
    link_last(refer(const_cast<char*>(text), n, 1));
  } else {
    link_last(refer(arena.attach(text, n), n, 0));
  }
  length += n;
  return length;
}

int AceString::append(char c) {
  if (!first) first = last = new_chunk(kChunk);
  if (last->capacity - last->used <= 1) link_last(new_chunk(kChunk));
  last->text[last->used++] = c;
  last->text[last->used] = '\0';
  return ++length;
}

int AceString::append(AceString* other) {
  if (!other) return -1;
  if (other == this || !other->first) return length;
  if (last)
    last->next = other->first;
  else
    first = other->first;
  last = other->last;
  length += other->length;
  other->first = other->last = nullptr;
  other->length = 0;
  // The chunks just linked were allocated from other's arena, so relinking alone is not enough.
  merge(other);
  return length;
}

int AceString::prepend(AceString* other) {
  if (!other) return -1;
  if (other == this || !other->first) return length;
  other->last->next = first;
  if (!last) last = other->last;
  // From now on the capacity of other's first chunk is the one append compares piece lengths with.
  first = other->first;
  length += other->length;
  other->first = other->last = nullptr;
  other->length = 0;
  merge(other);
  return length;
}

char* AceString::initial_block() {
  if (length != 0) return nullptr;
  first = last = new_chunk(kChunk);
  return first->text;
}

namespace {

// Copies at most `limit` characters of the chunk chain from `first` into `to` and terminates
// them; the number copied.
int copy_chunks(const AceStringChunk* first, int limit, char* to) {
  int copied = 0;
  for (const AceStringChunk* c = first; c && copied < limit; c = c->next) {
    int n = c->used < limit - copied ? c->used : limit - copied;
    std::memcpy(to + copied, c->text, static_cast<size_t>(n));
    copied += n;
  }
  to[copied] = '\0';
  return copied;
}

}  // namespace

char* AceString::string(AceAttach* out) const {
  char* text = static_cast<char*>(out->alloc(static_cast<int64_t>(length) + 1));
  copy_chunks(first, length, text);
  return text;
}

int AceString::string(char* buffer, int size) const {
  if (!buffer || size < 1) return 0;
  return copy_chunks(first, length < size - 1 ? length : size - 1, buffer);
}

char* AceString::reserve(int n) {
  if (n <= 0) return nullptr;
  if (last && last->capacity - last->used > n) return last->text + last->used;
  link_last(new_chunk(n));
  return last->text;
}

char* AceString::get_buffer(int* free_room) {
  if (!last) {
    if (free_room) *free_room = 0;
    return nullptr;
  }
  if (free_room) *free_room = last->capacity - last->used;
  return last->text + last->used;
}

int AceString::claim(int n) {
  // Room for exactly n is enough, since the terminator has its own byte beyond the capacity.
  if (!last || n < 0 || last->capacity - last->used < n) return -1;
  // Returns before the terminator is written, so claiming nothing leaves the chunk's bytes
  // untouched.
  if (n == 0) return length;
  last->used += n;
  last->text[last->used] = '\0';
  length += n;
  return length;
}

int AceString::consume(int n) {
  if (!first || n < 0 || n > length) return -1;
  int rest = n;
  // With chunks of 5 and 3 bytes, consume(6) drops the first and skips 1 byte of the second. A
  // chunk used up exactly stays as first with 0 bytes, so the chain never becomes empty here.
  while (first->used < rest) {
    rest -= first->used;
    first = first->next;
  }
  first->text += rest;
  first->used -= rest;
  // Lowered along with the moved text pointer, so that text + capacity still marks the same end of
  // the block.
  first->capacity -= rest;
  length -= n;
  return length;
}

int AceString::trim(int n) {
  if (!first || n < 0 || n > length) return -1;
  int keep = length - n;
  if (last->used >= n) {
    last->used -= n;
  } else {
    int before = 0;
    AceStringChunk* c = first;
    // Finds the chunk holding the last kept byte: with chunks of 5, 3 and 4 bytes, trim(6) keeps
    // 6, so the second chunk ends up with 1 byte and becomes last.
    while (before + c->used < keep) {
      before += c->used;
      c = c->next;
    }
    c->used = keep - before;
    c->next = nullptr;
    last = c;
  }
  // Terminate at the new end so that a flattened single chunk shows no dropped bytes; the
  // caller's own text is never written.
  if (!last->borrowed) last->text[last->used] = '\0';
  length = keep;
  return length;
}

char* AceString::clean() {
  if (first && first == last && !first->borrowed) {
    // Bytes written behind the text but never claimed must not show.
    first->text[first->used] = '\0';
    return first->text;
  }
  char* text = string(&arena);
  int n = length;
  first = last = nullptr;
  length = 0;
  if (n == 0) {
    first = last = new_chunk(kChunk);
    return text;
  }
  // No copy is needed for lifetime, as the text lies in this string's own arena. Under 2000 bytes
  // append still copies it into a fresh chunk; longer text is linked by reference.
  append(text, n, 1);
  return text;
}
