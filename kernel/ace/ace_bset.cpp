/*
 * Sums counters per string key while holding the keys kept in memory near a bound. `update` adds
 * into a tree, with a small front table catching repeats of early keys, and once the tree reaches
 * the bound `flush` writes it as a sorted, numbered run file and empties it. Readers merge the run
 * files and the live tree through a heap of streams, adding up the counters of equal keys. Front
 * counters reach the tree only through `settle`, so flushing and creating a reader on a bounded
 * set begin with it. A multi set reads several bounded sets as one.
 */
#include "kernel/ace/ace_bset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"

namespace {

constexpr int kRunBuffer = 10240;

// Writes `key` with backslash, LF and CR escaped; false when the stream failed.
bool write_line(FILE* out, long long counter, const char* key) {
  // An entry is the counter, a tab, the key and LF. Escaping LF and CR keeps it on one line; tabs
  // in the key may stay, because the reader splits at the first tab and the counter has none.
  // Plain stretches go out in one fwrite each.
  if (std::fprintf(out, "%lld\t", counter) < 0) return false;
  const char* run = key;
  for (const char* p = key;; ++p) {
    char c = *p;
    if (c != '\0' && c != '\\' && c != '\n' && c != '\r') continue;
    if (p > run && std::fwrite(run, 1, p - run, out) != static_cast<size_t>(p - run)) return false;
    if (c == '\0') break;
    const char* escape = c == '\\' ? "\\\\" : (c == '\n' ? "\\n" : "\\r");
    if (std::fwrite(escape, 1, 2, out) != 2) return false;
    run = p + 1;
  }
  return std::fputc('\n', out) != EOF;
}

// Undoes the escapes of `write_line` in place.
void unescape(char* key) {
  // Works in place because the output never gets longer than the input. A lone backslash at the
  // end is kept as it is.
  char* out = key;
  for (char* p = key; *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
      *out++ = *p == 'n' ? '\n' : (*p == 'r' ? '\r' : *p);
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
}

// A new file that does not exist yet, not reached through a link, readable by its owner only.
FILE* create_run_file(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // On success the stream owns the descriptor and fclose closes it; after a failure it has to be
  // closed by hand.
  FILE* out = ::fdopen(fd, "wb");
  if (!out) ::close(fd);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- AceBoundedSet

AceBoundedSet::AceBoundedSet(const char* base, long long bound)
    : tree_(new AceBigTree<unsigned long long>()),
      base_(arena_.attach(base ? base : "")),
      bound_(bound < kMinBound ? kMinBound : bound) {}

// The files go first, since rmdir removes only an empty folder.
AceBoundedSet::~AceBoundedSet() {
  remove_files(0, runs_);
  if (private_dir_) ::rmdir(private_dir_);
}

// The 32 extra bytes cover the dots, a run number of up to 11 characters, the suffix and the final
// zero. The name pattern must stay the same as in `flush`, `remove_files` and the readers. The
// arena owns the result.
char* AceBoundedSet::run_file_name(int run) {
  const char* base = get_run_base();
  size_t size = std::strlen(base) + 32;
  char* name = arena_.alloc_array<char>(static_cast<int64_t>(size));
  std::snprintf(name, size, "%s.%d.bset", base, run);
  return name;
}

// Runs its check once; the flag is set only on success, so a failed mkdtemp is tried again at the
// next flush. For the base "/tmp/x" with a world-writable /tmp, the runs go to "/tmp/x.", six
// characters filled in by mkdtemp, then "/x". In other folders the base is used as given.
int AceBoundedSet::prepare_run_folder() {
  if (folder_checked_) return 0;
  std::string base = base_;
  size_t slash = base.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : base.substr(0, slash));
  std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH)) {
    // Anyone may plant files or links here: the runs go into a folder of our own.
    std::string pattern = dir + "/" + (name.empty() ? "bset" : name) + ".XXXXXX";
    if (!::mkdtemp(pattern.data())) return ACE_ERROR("mkdtemp(pattern)", errno, -1);
    private_dir_ = arena_.attach(pattern.c_str());
    run_base_ = arena_.attach((pattern + "/" + (name.empty() ? "bset" : name)).c_str());
  }
  folder_checked_ = true;
  return 0;
}

// The first kFrontKeys distinct keys since the last flush get a counter beside the tree. Adding
// "a" three times with value 1 leaves 1 in the tree and 2 in front_counts_, until `settle` makes
// it 3. A null key is ignored.
int AceBoundedSet::update(const char* key, unsigned long long value) {
  if (!key) return 0;
  const size_t length = std::strlen(key);
  const int64_t known = front_.find(key, length);
  if (known >= 0) {
    front_counts_[static_cast<size_t>(known)] += value;
    return 0;
  }
  unsigned long long* slot = tree_->insert(key);
  if (!slot) return ACE_ERROR("tree_->insert(key)", -1, -1);
  *slot += value;
  // Returns before the key can enter the front table: a flush empties the tree, and `settle`
  // relies on each front key being in it.
  if (tree_->memory >= bound_) return flush() < 0 ? ACE_ERROR("flush()", -1, -1) : 0;
  if (front_keys_.size() < kFrontKeys) {
    // The front table outlives this call, so it needs its own copy of the caller's key. Its
    // counter starts at 0 because this value already went into the tree.
    const char* copy = front_arena_.attach(key, static_cast<int64_t>(length));
    front_.insert(copy, length, static_cast<uint32_t>(front_keys_.size()));
    front_keys_.push_back(copy);
    front_counts_.push_back(0);
  }
  return 0;
}

// Moves the front counters into the tree. Zeroing each one afterwards makes a repeated call add
// nothing.
void AceBoundedSet::settle() {
  for (size_t k = 0; k < front_keys_.size(); ++k) {
    if (!front_counts_[k]) continue;
    // The key is in the tree already: no node is added, the memory stays as it is.
    *tree_->insert(front_keys_[k]) += front_counts_[k];
    front_counts_[k] = 0;
  }
}

void AceBoundedSet::clear_front() {
  // front_keys_ points into front_arena_, so the tables are emptied before the arena is released.
  front_ = AceStrIds();
  front_keys_.clear();
  front_counts_.clear();
  front_arena_.release();
}

int AceBoundedSet::flush() {
  settle();
  unsigned long long* empty = tree_->search("");
  // Nothing but the empty key at count 0: no run file is written.
  if (tree_->size() == 1 && empty && *empty == 0) return 0;
  if (prepare_run_folder() < 0) return ACE_ERROR("prepare_run_folder()", -1, -1);
  // Fetched after `prepare_run_folder`, which may have set a new base.
  const char* base = get_run_base();
  std::string path = base + std::string(".") + std::to_string(runs_) + ".bset";
  AceReporter* reporter = AceReporter::use_default();
  reporter->ev_iprintf("Flushing bounded set to file '%s'", path.c_str());
  struct stat st;
  // lstat sees a dangling link too. A leftover has to go because `create_run_file` refuses an
  // existing path; if the unlink fails, that call reports it.
  if (::lstat(path.c_str(), &st) == 0) {
    reporter->ev_wprintf(
        "Target file '%s' does already exist and will be overwritten. Did the previous build "
        "exit cleanly?",
        path.c_str());
    // Unlinking removes a link itself, never what it points to.
    ::unlink(path.c_str());
  }
  FILE* out = create_run_file(path.c_str());
  if (!out) return ACE_ERROR("create_run_file(path)", errno, -1);
  // The keys leave memory only once the whole run is on disk.
  long long entries = 0;
  bool ok = true;
  // Entries must arrive in strcmp order, because the readers merge the runs as sorted streams.
  // After a failed write the walk goes on without writing.
  tree_->root->const_action([&](const char* key, const unsigned long long* value) -> long long {
    if (ok) ok = write_line(out, static_cast<long long>(*value), key);
    ++entries;
    return 0;
  });
  // Buffered bytes may reach the disk only here, so a full disk can show up first in fclose.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return ACE_ERROR("write_line(out, value, key)", errno, -1);
  }
  // Taken before `clear`, while the tree still knows its memory.
  dumped_memory_ += tree_->memory;
  flushed_entries_ += entries;
  tree_->clear();
  clear_front();
  // Raised last, so that readers, which open runs 0 to runs_ - 1, meet only complete files.
  ++runs_;
  return 0;
}

// The caller deletes the reader. It walks the live tree by node pointers, so the set must not be
// updated, flushed or destroyed while the reader is in use.
AceSetReader* AceBoundedSet::create_reader() {
  settle();
  return new BoundedSetReader(get_run_base(), runs_, tree_.get());
}

// An upper estimate: a key present in two runs and in the tree counts three times, where
// `exact_size` counts it once. Front keys need no `settle` here, as they are in the tree already.
long long AceBoundedSet::estimated_size() {
  return flushed_entries_ + tree_->size();
}

// Without runs the tree size is exact; otherwise the whole merge is read through, which costs a
// pass over all run files.
long long AceBoundedSet::exact_size() {
  if (runs_ == 0) return tree_->size();
  settle();
  BoundedSetReader reader(get_run_base(), runs_, tree_.get());
  long long n = 0;
  while (reader.get_next(nullptr)) ++n;
  return n;
}

long long AceBoundedSet::estimate_heap(long long* memory) {
  if (memory) *memory = tree_->memory + dumped_memory_;
  return estimated_size();
}

int AceBoundedSet::remove() {
  remove_files(0, runs_);
  tree_->clear();
  clear_front();
  runs_ = 0;
  return 0;
}

// Covers runs from `from` up to but not including `to`. A file that cannot be removed is just left
// out of the returned count.
int AceBoundedSet::remove_files(int from, int to) {
  int removed = 0;
  const char* base = get_run_base();
  for (int run = from; run < to; ++run) {
    std::string path = base + std::string(".") + std::to_string(run) + ".bset";
    if (std::remove(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// ---------------------------------------------------------------- MultiBoundedSet

MultiBoundedSet::~MultiBoundedSet() {
  // The multi set owns both the members and the array that holds them.
  for (int i = 0; i < n; ++i) delete members[i];
  delete[] members;
}

// New keys go to the first member only; the others contribute what they already hold.
int MultiBoundedSet::update(const char* key, unsigned long long value) {
  if (n < 1) return ACE_ERROR("n >= 1", -1, -1);
  return members[0]->update(key, value);
}

int MultiBoundedSet::flush() {
  int rc = 0;
  // A failing member does not stop the rest from being flushed; the result is still -1.
  for (int i = 0; i < n; ++i)
    if (members[i]->flush() < 0) rc = ACE_ERROR("members[i]->flush()", i, -1);
  return rc;
}

long long MultiBoundedSet::estimated_size() {
  long long sum = 0;
  for (int i = 0; i < n; ++i) sum += members[i]->estimated_size();
  return sum;
}

long long MultiBoundedSet::estimate_heap(long long* memory) {
  if (memory)
    for (int i = 0; i < n; ++i) *memory += members[i]->get_dumped_mem();
  return estimated_size();
}

// Counts by merging, so a key held by several members counts once, unlike in `estimated_size`.
long long MultiBoundedSet::exact_size() {
  MultiBoundedSetReader reader(n, members);
  long long count = 0;
  while (reader.get_next(nullptr)) ++count;
  return count;
}

AceSetReader* MultiBoundedSet::create_reader() {
  return new MultiBoundedSetReader(n, members);
}

long long MultiBoundedSet::get_current_memory() {
  long long sum = 0;
  for (int i = 0; i < n; ++i) sum += members[i]->get_current_memory();
  return sum;
}

long long MultiBoundedSet::get_dumped_mem() {
  long long sum = 0;
  for (int i = 0; i < n; ++i) sum += members[i]->get_dumped_mem();
  return sum;
}

// ---------------------------------------------------------------- readers

AceSetReader::Stream::~Stream() {
  delete input;
}

// Moves to the next entry, or sets a null key and returns -1 at the end. A file stream's key
// points into the line just read, so it has to be copied before the next call.
int AceSetReader::Stream::next() {
  if (input) {
    for (;;) {
      char* line = nullptr;
      if (input->read_line(&line, nullptr) < 0) break;
      char* tab = std::strchr(line, '\t');
      if (!tab) {
        AceReporter::use_default()->ev_wprintf("Line without TAB in run file '%s' skipped",
                                               input->get_path());
        continue;
      }
      // strtoll stops at the tab. A counter above the signed range was written as a negative
      // number and becomes the same unsigned value again when the reader casts it.
      counter = std::strtoll(line, nullptr, 10);
      unescape(tab + 1);
      key = tab + 1;
      return 0;
    }
    key = nullptr;
    return -1;
  }
  // The cursor: the path from the root to the current leaf entry.
  while (!path.empty()) {
    auto& [node, index] = path.back();
    // A leaf is pushed with index -1, so this first increment lands on entry 0.
    if (++index < node->count) {
      if (node->leaf) {
        key = node->entries()[index].key;
        counter = static_cast<long long>(node->entries()[index].value);
        return 0;
      }
      // The child is fetched before `path` grows, because emplace_back may move the elements that
      // `node` and `index` refer to. Inner nodes go in with index 0, the child being entered, so
      // coming back to them moves on to child 1.
      AceBigSet<unsigned long long>* n = node->entries()[index].child;
      while (!n->leaf) {
        path.emplace_back(n, 0);
        n = n->entries()[0].child;
      }
      path.emplace_back(n, -1);
      continue;
    }
    path.pop_back();
  }
  key = nullptr;
  return -1;
}

// Equal keys are ordered by stream number, which puts a tree (-1) ahead of the runs. A null key
// sorts behind all others, so finished streams stay in the heap without getting in the way.
int AceSetReader::Stream::cmp(Stream* a, Stream* b) {
  if (a->key && b->key) {
    int r = std::strcmp(a->key, b->key);
    if (r) return r;
  } else if (a->key || b->key) {
    return a->key ? -1 : 1;
  }
  return a->number < b->number ? -1 : (a->number > b->number ? 1 : 0);
}

AceSetReader::AceSetReader(int capacity) : heap_(&Stream::cmp, capacity > 0 ? capacity : 0) {}

AceSetReader::~AceSetReader() {
  for (Stream* s : streams_) delete s;
}

void AceSetReader::add(Stream* stream) {
  // Ownership is recorded first: if reading or inserting throws, the destructor still deletes the
  // stream. It must stand on its first entry before entering the heap, which orders by key.
  streams_.push_back(stream);
  // An empty stream ends at once with a null key, which the heap orders last.
  (void)stream->next();
  heap_.insert(stream);
}

void AceSetReader::add_file(const char* path, int number) {
  auto* s = new Stream();
  s->number = number;
  // The stream is not in streams_ yet, so nobody else would delete it if opening the file throws.
  try {
    s->input = new AceFileInput(path, kRunBuffer);
  } catch (...) {
    delete s;
    throw;
  }
  add(s);
}

void AceSetReader::add_tree(AceBigTree<unsigned long long>* tree, int number) {
  auto* s = new Stream();
  s->number = number;
  // Builds the path to the leftmost leaf, stopping just before its first entry as `next` expects.
  AceBigSet<unsigned long long>* n = tree->root;
  while (!n->leaf) {
    s->path.emplace_back(n, 0);
    n = n->entries()[0].child;
  }
  s->path.emplace_back(n, -1);
  add(s);
}

// The returned key lives until the next call, which releases the arena. If run 0 holds "a" with 2
// and the tree "a" with 3, one call returns "a" with 5.
const char* AceSetReader::get_next(unsigned long long* value) {
  arena_.release();
  if (heap_.count == 0 || !heap_.get_min()->key) return nullptr;
  Stream* top = heap_.get_min();
  // Copied because advancing the stream may overwrite its key, which the loop still compares
  // against.
  char* key = arena_.attach(top->key);
  unsigned long long sum = static_cast<unsigned long long>(top->counter);
  for (;;) {
    (void)top->next();  // an exhausted stream gets a null key and sinks
    // The top stream's key has just changed, so the heap order must be restored before get_min is
    // used again.
    heap_.demote_min();
    top = heap_.get_min();
    if (!top->key || std::strcmp(top->key, key) != 0) break;
    sum += static_cast<unsigned long long>(top->counter);
  }
  if (value) *value = sum;
  return key;
}

// Returns 1 for an entry and 0 at the end, where *key becomes null and *value is left untouched.
long long AceSetReader::read_line(const char** key, long long* value) {
  unsigned long long sum = 0;
  const char* k = get_next(&sum);
  if (key) *key = k;
  if (!k) return 0;
  if (value) *value = static_cast<long long>(sum);
  return 1;
}

BoundedSetReader::BoundedSetReader(const char* base, int runs, AceBigTree<unsigned long long>* tree)
    : AceSetReader(runs + 1) {
  for (int run = 0; run < runs; ++run) {
    std::string path = base + std::string(".") + std::to_string(run) + ".bset";
    add_file(path.c_str(), run);
  }
  // The tree's number -1 keeps it apart from the runs, which count from 0.
  if (tree) add_tree(tree, -1);
}

MultiBoundedSetReader::MultiBoundedSetReader(int n, AceBSInterface** members)
    : AceSetReader(2 * n) {
  for (int i = 0; i < n; ++i) {
    auto* set = dynamic_cast<AceBoundedSet*>(members[i]);
    // Runs and tree are reached through the concrete class, so a member of another kind cannot be
    // merged.
    if (!set) throw AceException("Not a bounded set", "member %d", i);
    for (int run = 0; run < set->get_runs(); ++run) {
      std::string path = set->get_run_base() + std::string(".") + std::to_string(run) + ".bset";
      // Run numbers repeat across members. Such ties do no harm, since equal keys are summed in
      // whatever order they come.
      add_file(path.c_str(), run);
    }
    add_tree(set->get_tree(), -1);
  }
}
