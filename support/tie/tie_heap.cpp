// Command module "tie_heap": the priority queue `HandleHeap` for scripts, and the temporary
// files of numbered runs.

#include "support/tie/tie_heap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "support/tie/tie_define.h"

int hp_cmp(HandlePrio* a, HandlePrio* b) {
  return (a->prio > b->prio) - (a->prio < b->prio);
}

HandleHeap::~HandleHeap() {
  for (uint32_t i = 0; i < count; ++i) delete storage.data[i];
}

int HandleHeap::push(int elem, int prio) {
  auto record = std::make_unique<HandlePrio>(HandlePrio{prio, elem});
  int rose = insert(record.get());
  record.release();
  return rose;
}

int HandleHeap::substitute(int elem, int prio) {
  if (count == 0) {
    push(elem, prio);
    return -1;
  }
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
  if (h.done()) return h.error;
  return h.handle_result(new HandleHeap);
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_ident, "HandleHeap::ident") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("ident", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.handle_result(heap);
}

TIE_DEFINE(tie_heap_module, HandleHeap_delcmd, "~HandleHeap") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("object", TieHandle::kRequired);
  if (h.done()) return h.error;
  tie_erase(heap);
  delete heap;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_push, "HandleHeap::push") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
  int elem = h.arg("elem", TieHandle::kRequired, 0);
  int prio = h.arg("prio", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  return h.result(heap->push(elem, prio));
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_substitute, "HandleHeap::substitute") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
  int elem = h.arg("elem", TieHandle::kRequired, 0);
  int prio = h.arg("prio", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  return h.result(heap->substitute(elem, prio));
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_demote, "HandleHeap::demote") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
  int prio = h.arg("prio", TieHandle::kRequired, 0);
  if (h.done()) return h.error;
  return h.result(heap->demote(prio));
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_fetch, "HandleHeap::fetch") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.result(heap->fetch());
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_minimum, "HandleHeap::minimum") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.result(heap->minimum());
}

TIE_DEFINE(tie_heap_module, cmd_HandleHeap_empty, "HandleHeap::empty") {
  HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.result(heap->empty() ? 1 : 0);
}

}  // namespace
