// The transform base, the prototype list and factory, the magic persistence and chains.

#include "kernel/tera/text/tera_transform.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"

namespace {
// The part of an unknown name a refusal quotes: short, so that the names allowed fit the
// message (kFailureMessage).
constexpr size_t kQuotedName = 24;
}  // namespace

int TeraTransform::code(const char* text, char*** results, AceAttach* arena) const {
  char** array = arena->alloc_array<char*>(1);
  array[0] = code(text, arena);
  *results = array;
  return 1;
}

int TeraTransform::eval(const char*) const {
  return -1;
}

int TeraTransform::read(AceFile*) {
  return 0;
}

int TeraTransform::save(AceFile*) const {
  return 0;
}

int TeraTransform::needs_map() const {
  return 1;
}

int TeraTransform::is_parallelizable() const {
  return 0;
}

// The list head lives in a function so that records of any translation unit can register
// during static initialisation, whatever the order of the units.
static TeraTransform::Factory*& factory_head() {
  static TeraTransform::Factory* head = nullptr;
  return head;
}

TeraTransform::Factory* TeraTransform::factories() {
  return factory_head();
}

TeraTransform::Factory::Factory(TeraTransform* proto, int prio) : prototype(proto), priority(prio) {
  Factory** link = &factory_head();
  for (Factory* f = *link; f; f = f->next)
    if (f == this) return;
  while (*link && (*link)->priority >= priority) link = &(*link)->next;
  next = *link;
  *link = this;
}

namespace {

// Every value ever set stays allocated, so a pointer handed out by `resource_path` stays valid
// while another thread sets a new one.
struct ResourcePaths {
  std::mutex lock;
  std::deque<std::string> values;
  std::atomic<const char*> current{nullptr};
};
ResourcePaths& resource_paths() {
  static ResourcePaths paths;
  return paths;
}

bool c_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Position of the first "<" from the second byte on that an even number of backslashes
// precedes; -1 when there is none.
int split_point(const char* name) {
  for (int i = 1; name[i]; i++) {
    if (name[i] != '<') continue;
    int slashes = 0;
    for (int k = i - 1; k >= 0 && name[k] == '\\'; k--) slashes++;
    if (slashes % 2 == 0) return i;
  }
  return -1;
}

}  // namespace

const char* TeraTransform::resource_path() {
  return resource_paths().current.load(std::memory_order_acquire);
}

void TeraTransform::set_resource_path(const char* path) {
  ResourcePaths& paths = resource_paths();
  std::lock_guard<std::mutex> held(paths.lock);
  if (!path) {
    paths.current.store(nullptr, std::memory_order_release);
    return;
  }
  const char* now = paths.current.load(std::memory_order_relaxed);
  if (now && std::strcmp(now, path) == 0) return;
  paths.values.emplace_back(path);
  paths.current.store(paths.values.back().c_str(), std::memory_order_release);
}

std::string TeraTransform::names() const {
  return {};
}

TeraTransform* TeraTransform::factory(const char* name, const char* encoding) {
  if (!name || !*name) return nullptr;
  if (!encoding) encoding = "utf-8";
  int p = split_point(name);
  if (p < 0) {
    for (Factory* f = factory_head(); f; f = f->next) {
      TeraTransform* t = f->prototype->make(name, encoding);
      if (t) return t;
    }
    // A misspelt name must not pass for a script's command: every later use would fail.
    std::string allowed;
    for (Factory* f = factory_head(); f; f = f->next) {
      const std::string names = f->prototype->names();
      if (names.empty()) continue;
      if (!allowed.empty()) allowed += ", ";
      allowed += names;
    }
    const size_t length = std::strlen(name);
    ACE_REFUSE(-1, "Unknown transform '%.*s%s': the names allowed are %s, and chains 'A<B' of them",
               static_cast<int>(std::min<size_t>(length, kQuotedName)), name,
               length > kQuotedName ? "..." : "", allowed.c_str());
    return nullptr;
  }
  int lo = 0, hi = p;
  while (lo < hi && name[lo] == ' ') lo++;
  while (hi > lo && name[hi - 1] == ' ') hi--;
  std::string left(name + lo, name + hi);
  const char* right = name + p + 1;
  while (*right && c_space(static_cast<unsigned char>(*right))) right++;
  std::unique_ptr<TeraTransform> a(factory(left.c_str(), encoding));
  if (!a) return nullptr;
  std::unique_ptr<TeraTransform> b(factory(right, encoding));
  if (!b) return nullptr;
  return new TeraChainTransform(a.release(), b.release());
}

int TeraTransform::magic_save(const TeraTransform* transform, AceFile* file) {
  file->put_int(transform->magic());
  return transform->save(file);
}

namespace {

// Chains nest one level per member that is a chain again; a file of nested chain tags must not
// recurse without end. Far deeper than any name the factory is given.
constexpr int kMaxChainDepth = 256;
thread_local int t_chain_depth = 0;

}  // namespace

TeraTransform* TeraTransform::magic_read(AceFile* file) {
  try {
    int magic = file->get_int();
    for (Factory* f = factory_head(); f; f = f->next) {
      if (f->prototype->magic() != magic) continue;
      std::unique_ptr<TeraTransform> rc(f->prototype->make(nullptr, nullptr));
      if (!rc) return nullptr;
      int code = rc->read(file);
      if (code < 0) return ACE_ERROR("rc->read(file)", code, nullptr);
      return rc.release();
    }
  } catch (const AceException& e) {
    // A payload that ends early is a failed read like any other.
    e.print(AceReporter::use_default());
    return ACE_ERROR("transform payload within the file", -1, nullptr);
  }
  return nullptr;
}

char* TeraChainTransform::code(const char* text, AceAttach* arena) const {
  if (!first_ || !second_) return nullptr;
  return first_->code(second_->code(text, arena), arena);
}

int TeraChainTransform::eval(const char* text) const {
  if (!first_ || !second_) return -1;
  AceAttach scratch;
  return first_->eval(second_->code(text, &scratch));
}

int TeraChainTransform::save(AceFile* file) const {
  if (!first_ || !second_) return ACE_ERROR("first_ && second_", -1, -1);
  if (int rc = magic_save(first_.get(), file); rc < 0)
    return ACE_ERROR("magic_save(first_.get(), file)", rc, -1);
  if (int rc = magic_save(second_.get(), file); rc < 0)
    return ACE_ERROR("magic_save(second_.get(), file)", rc, -1);
  return 0;
}

int TeraChainTransform::read(AceFile* file) {
  first_.reset();
  second_.reset();
  if (t_chain_depth >= kMaxChainDepth)
    return ACE_ERROR("chain nesting within the limit", t_chain_depth, -1);
  struct Level {
    Level() { ++t_chain_depth; }
    ~Level() { --t_chain_depth; }
  } level;
  first_.reset(magic_read(file));
  if (!first_) return ACE_ERROR("first_ = magic_read(file)", -1, -1);
  second_.reset(magic_read(file));
  if (!second_) return ACE_ERROR("second_ = magic_read(file)", -1, -1);
  return 0;
}

int TeraChainTransform::magic() const {
  static const int tag = magic_number("CHNX");
  return tag;
}

TeraTransform* TeraChainTransform::make(const char* name, const char*) {
  return name ? nullptr : new TeraChainTransform(nullptr, nullptr);
}

TeraTransform* TeraChainTransform::copy() const {
  return new TeraChainTransform(first_ ? first_->copy() : nullptr,
                                second_ ? second_->copy() : nullptr);
}

int TeraChainTransform::needs_map() const {
  return (first_ && first_->needs_map()) || (second_ && second_->needs_map()) ? 1 : 0;
}

int TeraChainTransform::is_parallelizable() const {
  return first_ && second_ && first_->is_parallelizable() && second_->is_parallelizable() ? 1 : 0;
}
