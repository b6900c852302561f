// Command module "tie_heap": the priority queue `HandleHeap` for scripts, and the temporary
// files of numbered runs.

#include "support/tie/tie_heap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "support/tie/tie_define.h"

// Implements a script-visible priority queue on individually allocated records, which this
// comparison orders, and opens numbered temporary files. The Tcl commands below resolve a handle
// to a heap, read its integers and pass them to one queue method, whose answer becomes the Tcl
// result. Records enter in `push` and leave in `fetch` or the destructor; `substitute` and
// `demote` rewrite the top one in place. An element -1 reads the same as the empty answer, so
// callers storing it must ask `empty`.
int hp_cmp(HandlePrio* a, HandlePrio* b) {
  return (a->prio > b->prio) - (a->prio < b->prio);
}

HandleHeap::~HandleHeap() {
  for (uint32_t i = 0; i < count; ++i) delete storage.data[i];
}

int HandleHeap::push(int elem, int prio) {
  auto record = std::make_unique<HandlePrio>(HandlePrio{prio, elem});
  // Growing the storage may throw, so the `unique_ptr` keeps the record until `insert` has
  // returned; from then on the heap's slot owns it.
  int rose = insert(record.get());
  record.release();
  return rose;
}

int HandleHeap::substitute(int elem, int prio) {
  if (count == 0) {
    push(elem, prio);
    return -1;
  }
  // The top record is reused, so nothing is allocated and `count` stays. With priorities 3, 4, 5
  // held by elements 8, 9, 7, substitute(6, 10) returns 8 and leaves 9 on top.
  HandlePrio* top = get_min();
  int former = top->elem;
  top->prio = prio;
  top->elem = elem;
  demote_min();
  return former;
}

int HandleHeap::demote(int prio) {
  if (count == 0) return -1;
  HandlePrio* top = get_min();
  top->prio = prio;
  demote_min();
  // Moving down shifts pointers, not records: `top` still names the element whose priority
  // changed, which may no longer be the minimum.
  return top->elem;
}

int HandleHeap::fetch() {
  if (count == 0) return -1;
  std::unique_ptr<HandlePrio> top(fetch_min());
  return top->elem;
}

int HandleHeap::minimum() const {
  return count == 0 ? -1 : storage.data[0]->elem;
}

FILE* open_tmp_file(const char* dir, const char* name, long long number, const char* mode) {
  if (!name) name = "";
  char digits[32];
  // Three digits are a minimum: 7 gives "007", 1234 stays "1234".
  std::snprintf(digits, sizeof digits, "%03lld", number);
  std::string path = dir ? std::string(dir) + "/" : std::string();
  path += std::string(name) + "." + digits + ".tmp";
  FILE* stream = nullptr;
  if (mode && (mode[0] == 'w' || mode[0] == 'a')) {
    int flags = std::strchr(mode, '+') ? O_RDWR : O_WRONLY;
    if (mode[0] == 'a') flags |= O_APPEND;
    // A predictable name in a shared directory: never reuse or follow what is already there.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      stream = fdopen(fd, mode);
      // Without the unlink, the empty file just created would make the next exclusive open of this
      // name fail.
      if (!stream) {
        ::close(fd);
        ::unlink(path.c_str());
      }
    }
  } else {
    stream = AceFile::open(path.c_str(), mode);
  }
  if (!stream) throw AceException("Cannot open temporary file", "'%s'", path.c_str());
  return stream;
}

TIE_MODULE(tie_heap_module, tie_heap);

namespace {

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_new, "HandleHeap", "HandleHeap_new") {
  return tie_new_body<HandleHeap>(h);
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_ident, "HandleHeap::ident") {
  return tie_ident_body<HandleHeap>(h);
}

TIE_DEFINE(tie_heap_module, HandleHeap_delcmd, "~HandleHeap") {
  return tie_delete_body<HandleHeap>(h);
}

// A heap operation: the heap, the integer arguments `names` (at most two), then `op(heap, values)`.
template <class Op>
int heap_command(TieHandle& h, std::initializer_list<const char*> names, Op op) {
  HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
  int values[2] = {};
  int n = 0;
  for (const char* name : names) values[n++] = h.arg(name, TieHandle::kRequired, 0);
  // Must precede `op`: when only usage text is wanted or parsing failed, `heap` can be null and
  // the values mere defaults.
  if (h.done()) return h.error;
  return h.result(op(heap, values));
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_push, "HandleHeap::push") {
  return heap_command(h, {"elem", "prio"},
                      [](HandleHeap* q, int* v) { return q->push(v[0], v[1]); });
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_substitute, "HandleHeap::substitute") {
  return heap_command(h, {"elem", "prio"},
                      [](HandleHeap* q, int* v) { return q->substitute(v[0], v[1]); });
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_demote, "HandleHeap::demote") {
  return heap_command(h, {"prio"}, [](HandleHeap* q, int* v) { return q->demote(v[0]); });
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_fetch, "HandleHeap::fetch") {
  return heap_command(h, {}, [](HandleHeap* q, int*) { return q->fetch(); });
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_minimum, "HandleHeap::minimum") {
  return heap_command(h, {}, [](HandleHeap* q, int*) { return q->minimum(); });
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_empty, "HandleHeap::empty") {
  return heap_command(h, {}, [](HandleHeap* q, int*) { return q->empty() ? 1 : 0; });
}

}  // namespace
