/*
 * Compresses strings with Huffman codes, choosing the tree for each byte by the byte before it.
 * `StringStats` counts lengths and bytes, and `StringComp::make` turns the counts into one length
 * tree and up to one byte tree per context. Coding writes the length first and then the bytes;
 * decoding, skipping and random drawing walk the trees in the same order, so all of them must
 * begin at `kFirstContext` and update the context alike. `longest`, derived from the length tree,
 * bounds what a decoder accepts. `save` and `read` share one layout, and `read` checks the tree
 * patterns before a loaded model is used.
 */
#include "kernel/tera/text/tera_string_comp.h"

#include <climits>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"

namespace {

// Keeps a null string from reaching a %s in the error messages.
const char* shown(const char* s) {
  return s ? s : "";
}

// Patterns a loaded tree may hand out: bytes for the contexts, lengths (or -1) for the lengths.
struct PatternCheck {
  // Exclusive upper bound: 256 for byte trees.
  uint32_t below;
  bool allow_null;
  bool ok = true;
};

int check_pattern(unsigned int pattern, unsigned int, int, void* user) {
  auto* c = static_cast<PatternCheck*>(user);
  // 0xFFFFFFFF is -1 as an unsigned number, the length that stands for a null string. It passes
  // only where `allow_null` is set.
  if (pattern >= c->below && !(c->allow_null && pattern == 0xFFFFFFFFu)) c->ok = false;
  return 0;
}

bool valid_patterns(HuffmanTree* tree, uint32_t below, bool allow_null) {
  if (tree->prepare() != 0) return false;
  PatternCheck check{below, allow_null};
  tree->action(check_pattern, &check);
  return check.ok;
}

int note_positive(unsigned int pattern, unsigned int, int, void* user) {
  // Leaves out both the empty string (0) and the null marker, which lies above INT_MAX.
  if (pattern > 0 && pattern <= static_cast<unsigned int>(INT_MAX))
    *static_cast<bool*>(user) = true;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

StringStats::StringStats(int contexts) : numContexts(contexts < 0 ? 0 : contexts) {
  // With no contexts one unused element is still allocated, so the pointer is valid either way.
  tokenStat = new HuffmanStat[numContexts > 0 ? numContexts : 1];
}

StringStats::~StringStats() {
  delete[] tokenStat;
}

int StringStats::insert(const char* string) {
  if (!string) {
    // A null string is counted as length -1, which gives it a code distinct from the empty
    // string's.
    lengthStat.insert(-1, 1);
    return 0;
  }
  int len = static_cast<int>(std::strlen(string));
  lengthStat.insert(len, 1);
  unsigned int context = StringComp::kFirstContext;
  for (int i = 0; i < len; ++i) {
    unsigned int byte = static_cast<unsigned char>(string[i]);
    // A byte whose context lies beyond `numContexts` is not counted, but it still becomes the
    // context of the next byte.
    if (context < static_cast<unsigned int>(numContexts)) tokenStat[context].insert(byte, 1);
    context = byte;
  }
  // The length plus its terminator, rounded up to a multiple of 4: 3 gives 4, while 4 and 5 give
  // 8.
  return (len & ~3) + 4;
}

// The caller owns the returned model; null means that building it failed.
StringComp* StringStats::make(AceReporter* reporter) {
  auto* comp = new StringComp;
  if (comp->make(&lengthStat, numContexts, tokenStat, reporter) < 0) {
    delete comp;
    return ACE_ERROR("comp->make(lengthStat, numContexts, tokenStat)", -1, nullptr);
  }
  return comp;
}

// ---------------------------------------------------------------------------------------------

int64_t StringComp::make(HuffmanStat* length_stat, int contexts, HuffmanStat* token_stats,
                         AceReporter* reporter) {
  // Checked before `clean`, so bad arguments leave an existing model untouched.
  if (!token_stats || !length_stat || contexts < 0) return -1;
  clean();
  AceReporter* r = AceReporter::of(reporter);
  r->pstart(10, "Making Huffman Trees");
  numContexts = contexts;
  // The parentheses set every entry to null. A context without statistics keeps its null, and
  // `clean` can delete a partly filled table.
  tokenTree = new HuffmanTree*[numContexts > 0 ? numContexts : 1]();
  for (int i = 0; i < numContexts; ++i) {
    if (token_stats[i].total <= 0) continue;
    auto* tree = new HuffmanTree;
    int64_t bits = tree->make(&token_stats[i]);
    if (bits < 0) {
      delete tree;
      // Closes the progress section on the failing path too, so that it pairs with `pstart`.
      r->pstop("Making Huffman Trees");
      return ACE_ERROR("tokenTree[i]->make(&tokenStat[i])", -1, -1);
    }
    tokenTree[i] = tree;
    totalBits += bits;
  }
  // The empty string must always have a code.
  length_stat->insert(0, 1);
  lengthTree = new HuffmanTree;
  int64_t bits = lengthTree->make(length_stat);
  r->pstop("Making Huffman Trees");
  if (bits < 0) return ACE_ERROR("lengthTree->make(lengthStat)", -1, -1);
  totalBits += bits;
  longest = longest_code();
  return totalBits;
}

int32_t StringComp::longest_code() const {
  unsigned int most = 0;
  if (lengthTree)
    lengthTree->action(
        [](unsigned int p, unsigned int, int, void* u) {
          auto* m = static_cast<unsigned int*>(u);
          // Passes over the null marker: for lengths -1, 0, 7 and 12 the result is 12.
          if (p <= static_cast<unsigned int>(INT_MAX) && p > *m) *m = p;
          return 0;
        },
        &most);
  return static_cast<int32_t>(most);
}

int StringComp::code(const char* string, int length, BitStream* stream) {
  // Null is written as an empty string here; only the overload for an array of strings keeps null
  // apart.
  if (length < 0 || !string) length = 0;
  if (!lengthTree || stream->put(lengthTree, static_cast<unsigned int>(length)) < 0) {
    AceReporter* r = AceReporter::use_default();
    r->printf("Error in length tree with %s, %d\n", shown(string), length);
    if (lengthTree) lengthTree->print(r);
    return -1;
  }
  unsigned int context = kFirstContext;
  for (int i = 0; i < length; ++i) {
    unsigned int byte = static_cast<unsigned char>(string[i]);
    HuffmanTree* tree = tree_of(context);
    // A byte the model never saw in this context has no code: coding it would lose it.
    if (!tree || stream->put(tree, byte) < 0)
      return ACE_ERROR("stream.put(tokenTree[context], byte)", -1, -1);
    context = byte;
  }
  return 0;
}

int StringComp::code(const char* string, int length, char* out) {
  BitStream stream;
  // No size is passed, so the caller must provide room for the whole coded string.
  stream.current = stream.start = reinterpret_cast<unsigned char*>(out);
  if (length < 0 || !string) length = 0;
  // Looks the code up before anything is written, so an unknown length is reported with the buffer
  // untouched.
  if (!lengthTree || lengthTree->length(static_cast<unsigned int>(length)) < 0) {
    AceReporter::use_default()->ev_wprintf("Failed to insert string in stream: string='%s', len=%i",
                                           shown(string), length);
    return -1;
  }
  if (code(string, length, &stream) < 0) return -1;
  return stream.end();
}

// All strings share one bit stream that is ended once, so they can only be read back in order,
// with the array form of `decode` or one by one from a `BitSource`.
int StringComp::code(int n, const char* const* strings, char* out) {
  BitStream stream;
  stream.current = stream.start = reinterpret_cast<unsigned char*>(out);
  for (int i = 0; i < n; ++i) {
    const char* s = strings[i];
    if (!s) {
      // Works only if the model was trained with a null string; otherwise the marker has no code
      // and the call fails.
      if (!lengthTree || stream.put(lengthTree, 0xFFFFFFFFu) < 0)
        return ACE_ERROR("stream.put(lengthTree, (Bit)-1)", -1, -1);
      continue;
    }
    int len = static_cast<int>(std::strlen(s));
    if (!lengthTree || lengthTree->length(static_cast<unsigned int>(len)) < 0)
      return ACE_ERROR("stream.put(lengthTree, len)", -1, -1);
    if (code(s, len, &stream) < 0) return -1;
  }
  return stream.end();
}

// Repeats the context steps of `code`. `out` needs `len` + 1 bytes, the last for the terminator.
bool StringComp::decode_bytes(BitSource* source, int len, char* out) const {
  unsigned int context = kFirstContext;
  for (int i = 0; i < len; ++i) {
    HuffmanTree* tree = tree_of(context);
    if (!tree) return false;
    unsigned int byte = source->get(tree);
    // A value above 255 is no byte, so decoding stops instead of storing a cut-off value.
    if (byte > 255) return false;
    out[i] = static_cast<char>(byte);
    context = byte;
  }
  out[len] = 0;
  return true;
}

char* StringComp::decode(const char* in, char* buffer, AceAttach* arena, int* used) {
  BitSource source;
  source.current = source.start = reinterpret_cast<const unsigned char*>(in);
  char* string = nullptr;
  // The null marker becomes -1 in this cast, which skips the decoding below and returns null.
  int len = lengthTree ? static_cast<int>(source.get(lengthTree)) : -1;
  // Runs before the bytes are stored, so a caller's own `buffer` needs at most `longest` + 1
  // bytes.
  if (len > longest) return ACE_ERROR("str_len <= longest", len, nullptr);
  if (len >= 0) {
    string = buffer;
    if (!string) {
      // Widened before adding, because INT_MAX + 1 would overflow an int.
      string = arena ? static_cast<char*>(arena->alloc(int64_t{len} + 1)) : nullptr;
      if (!string) return ACE_ERROR("at->malloc(string, str_len + 1)", -1, nullptr);
    }
    if (!decode_bytes(&source, len, string))
      return ACE_ERROR("decode_bytes(source, str_len, string)", -1, nullptr);
  }
  int n = source.end();
  // Set for a null string as well but not on an error, which is how a caller can tell the two null
  // results apart.
  if (used) *used = n;
  return string;
}

int StringComp::decode(const char* in, int n, char** strings, AceAttach* arena) {
  BitSource source;
  source.current = source.start = reinterpret_cast<const unsigned char*>(in);
  for (int i = 0; i < n; ++i)
    if (decode_one(&source, &strings[i], arena) == -2) return -1;
  return source.end();
}

int StringComp::decode(BitSource* source, char** string, AceAttach* arena) {
  int len = decode_one(source, string, arena);
  // Merges the null string (-1) and the failure (-2) into one -1.
  return len < 0 ? -1 : len;
}

// Returns the length, -1 for a null string or -2 for a failure. `*string` is null in both negative
// cases.
int StringComp::decode_one(BitSource* source, char** string, AceAttach* arena) {
  *string = nullptr;
  int len = lengthTree ? static_cast<int>(source->get(lengthTree)) : -1;
  if (len < 0) return -1;
  // A damaged length code must not make us allocate what no string of the table needs.
  if (len > longest) return ACE_ERROR("str_len <= longest", len, -2);
  char* s = arena ? static_cast<char*>(arena->alloc(int64_t{len} + 1)) : nullptr;
  if (!s) return ACE_ERROR("at->malloc(*string,str_len+1)", -1, -2);
  if (!decode_bytes(source, len, s))
    return ACE_ERROR("decode_bytes(source, str_len, *string)", -1, -2);
  *string = s;
  return len;
}

// Code lengths vary and each tree depends on the byte before, so even skipping has to decode every
// byte. A null string gives -1 and damaged data -2.
int StringComp::skip(BitSource* source) {
  int len = lengthTree ? static_cast<int>(source->get(lengthTree)) : -1;
  if (len > longest) return -2;
  unsigned int context = kFirstContext;
  for (int i = 0; i < len; ++i) {
    HuffmanTree* tree = tree_of(context);
    // Tested at every byte, so a wrong length ends soon after the input does.
    if (!tree || source->overrun()) return -2;
    context = source->get(tree);
  }
  return source->overrun() ? -2 : len;
}

int StringComp::length(const char* in) {
  // Needs the `lengths` table of the tree. The result -1 may mean no such table, a null string or
  // a length beyond `longest`.
  if (!lengthTree || !lengthTree->lengths) return -1;
  int len = static_cast<int>(lengthTree->first(in));
  return len > longest ? -1 : len;
}

// Consumes only the length code; the source then stands at the first byte of the string.
int StringComp::length(BitSource* source) {
  int len = lengthTree ? static_cast<int>(source->get(lengthTree)) : -1;
  return len > longest ? -1 : len;
}

int StringComp::random(char* buffer) {
  // Set first, so each early return leaves a valid empty string.
  buffer[0] = 0;
  if (!lengthTree) return 0;
  // A model of empty strings alone has no length to draw.
  bool positive = false;
  lengthTree->action(note_positive, &positive);
  if (!positive) return 0;
  BitSource source;
  int len;
  // Draws again on empty and null lengths. The check above guarantees that a positive length
  // exists, without which this loop could not end.
  do {
    len = static_cast<int>(source.rnd(lengthTree));
  } while (len <= 0);
  unsigned int context = kFirstContext;
  int i = 0;
  for (; i < len; ++i) {
    HuffmanTree* tree = tree_of(context);
    // A drawn byte may lead to a context that was never trained; the draw then goes on from the
    // starting context.
    if (!tree) tree = tree_of(kFirstContext);
    // With no usable tree the string ends early, so the returned length can be less than the one
    // drawn.
    if (!tree || !tree->lengths) break;
    unsigned int byte = source.rnd(tree);
    buffer[i] = static_cast<char>(byte);
    context = byte;
  }
  buffer[i] = 0;
  return i;
}

char* StringComp::random(AceAttach* arena) {
  // The longest length the model can draw bounds the buffer.
  char* buffer = static_cast<char*>(arena->alloc(int64_t{longest_code()} + 1));
  if (!buffer) return ACE_ERROR("at->malloc(string, len + 1)", -1, nullptr);
  random(buffer);
  return buffer;
}

int StringComp::print(AceReporter* reporter) {
  AceReporter* r = AceReporter::of(reporter);
  r->printf("STRING_LENGTHS\n");
  if (lengthTree) lengthTree->write(r);
  for (int i = 0; i < numContexts; ++i) {
    // Contexts without statistics have no tree and are left out of the listing.
    if (!tokenTree[i]) continue;
    r->printf("TOKEN\t'%c'\n", i);
    tokenTree[i]->print(r);
  }
  return 0;
}

int StringComp::clean() {
  if (tokenTree) {
    // Needs the old `numContexts`, so that is reset only after the loop.
    for (int i = 0; i < numContexts; ++i) delete tokenTree[i];
    delete[] tokenTree;
  }
  tokenTree = nullptr;
  delete lengthTree;
  lengthTree = nullptr;
  numContexts = 0;
  totalBits = 0;
  // With the trees gone no length is valid; `make` and `read_trees` set this again.
  longest = 0;
  return 0;
}

int StringComp::save(AceFile* file) const {
  if (file->put_magic("COMP") < 0) return ACE_ERROR("file->put_magic(\"COMP\")", -1, -1);
  // `read_trees` must take the fields in this same order: contexts, bits, length tree, then a flag
  // for each context followed by its tree when the flag is 1.
  file->put_int(numContexts);
  file->put_huge(static_cast<long long>(totalBits));
  if (lengthTree) {
    if (lengthTree->save(file) < 0) return ACE_ERROR("lengthTree->save(file)", -1, -1);
  } else {
    // An empty tree takes the place of a missing one, so the layout stays the same.
    HuffmanTree none;
    if (none.save(file) < 0) return ACE_ERROR("none.save(file)", -1, -1);
  }
  for (int i = 0; i < numContexts; ++i) {
    file->put_int(tokenTree[i] ? 1 : 0);
    if (tokenTree[i] && tokenTree[i]->save(file) < 0)
      return ACE_ERROR("tokenTree[i]->save(file)", i, -1);
  }
  return 0;
}

int StringComp::read(AceFile* file) {
  // The old model is dropped first, so it is lost even when the magic does not match.
  clean();
  int rc = file->get_magic("COMP");
  if (rc != 0) return ACE_ERROR("file->get_magic(\"COMP\")", rc, -1);
  // A failed read keeps nothing: trees read before the fault may point into a mapping or
  // buffer that the caller releases.
  try {
    rc = read_trees(file);
  } catch (const AceException&) {
    clean();
    return ACE_ERROR("file->get_int()", -1, -1);  // the block ends early
  }
  if (rc < 0) clean();
  return rc;
}

int StringComp::read_trees(AceFile* file) {
  int32_t contexts = file->get_int();
  int64_t bits = file->get_huge();
  // Bounds the count before it sizes the table below.
  if (contexts < 0 || contexts > kMaxContexts || bits < 0)
    return ACE_ERROR("valid_header(numContexts, totalBits)", -1, -1);
  lengthTree = new HuffmanTree;
  // The bound is 2147483648, so every accepted length fits an int; the null marker is the one
  // exception.
  if (lengthTree->read(file) < 0 ||
      !valid_patterns(lengthTree, static_cast<uint32_t>(INT_MAX) + 1, true))
    return ACE_ERROR("lengthTree->read(file)", -1, -1);
  numContexts = contexts;
  totalBits = bits;
  // Allocated right after `numContexts` is set, with null entries, so `clean` can release the
  // model if a later tree fails.
  tokenTree = new HuffmanTree*[numContexts > 0 ? numContexts : 1]();
  for (int i = 0; i < numContexts; ++i) {
    int present = file->get_int();
    if (present == 0) continue;
    // The flag is 0 or 1; another number means the data is damaged.
    if (present != 1) return ACE_ERROR("tokenTree[i]->read(file)", -1, -1);
    tokenTree[i] = new HuffmanTree;
    // Byte trees may hold only 0 to 255 and no null marker, since each value is both an output
    // byte and the next context.
    if (tokenTree[i]->read(file) < 0 || !valid_patterns(tokenTree[i], 256, false))
      return ACE_ERROR("tokenTree[i]->read(file)", -1, -1);
  }
  // Not stored in the file. Left at the 0 set by `clean`, it would make `decode` refuse every
  // string that is not empty.
  longest = longest_code();
  return 0;
}
