/*
 * Keeps the process-wide lists from which methods, detectors and option parsers are found by name
 * or magic, and supplies the default behaviour of a method. Each list is a singly linked chain
 * behind an atomic head. Registration takes one shared lock, fills in the record and publishes it
 * as the new head, while lookups walk the chain without locking. This works because records are
 * only ever put in front, and a published record's name and link are not changed here afterwards.
 */
#include "kernel/dast/frame/dast_method.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_lock.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Null gives an empty string. The cast to unsigned char is needed because toupper is undefined for
// negative char values.
std::string upper_case(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Registrations of every list are serialised by one lock; lookups read the heads atomically.
AceLock& registry_lock() {
  static AceLock lock;
  return lock;
}

template <class T>
std::atomic<MagicConstructor<T>*>& constructor_head() {
  static std::atomic<MagicConstructor<T>*> head{nullptr};
  return head;
}

std::atomic<AceOptionsParser*>& recall_parsers() {
  static std::atomic<AceOptionsParser*> head{nullptr};
  return head;
}

std::atomic<AceOptionsParser*>& build_parsers() {
  static std::atomic<AceOptionsParser*> head{nullptr};
  return head;
}

// A set name doubles as the mark of a registered parser, so it is tested under the lock. As a
// parser has just one name and one link, the same object cannot be entered in both the recall and
// the build list.
AceOptionsParser* register_parser(std::atomic<AceOptionsParser*>& head, const char* name,
                                  AceOptionsParser* parser) {
  if (!parser) return AceOptionsParser::get_parser(head.load(std::memory_order_acquire), name);
  if (!name) return ACE_ERROR("parser name != null", -1, nullptr);
  AceLocked held(registry_lock());
  if (parser->name) return nullptr;
  parser->name = parser->arena.attach(upper_case(name).c_str());
  parser->next = head.load(std::memory_order_relaxed);
  // The release store comes last, so a reader that acquires this head also sees the name and link
  // written above.
  head.store(parser, std::memory_order_release);
  return parser;
}

const char* defaults_of(AceOptionsParser* parser) {
  const char* text = parser ? parser->get_defaults_string() : nullptr;
  return text ? text : "";
}

}  // namespace

// --- Method defaults ----------------------------------------------------------------------------

int DastBaseMethod::reconfigure(const DastDetectorInterface* other) {
  const auto* method = dynamic_cast<const DastBaseMethod*>(other);
  if (!method) return -1;
  // The static type DastBaseMethod selects the typed overload; passing `other` itself would call
  // this function again without end.
  return reconfigure(method);
}

int DastBaseMethod::make(const char* path, int flags, AceReporter* rep) {
  if (!path) return ACE_ERROR("path != null", -1, -1);
  std::unique_ptr<AceFileInput> input;
  try {
    input = std::make_unique<AceFileInput>(path, kWordListBuffer);
  } catch (const AceException&) {
    return ACE_ERROR("AceFileInput(path)", -1, -1);
  }
  // The reader works on the raw input pointer. Being declared after the input, it is destroyed
  // first.
  TeraStandardReader reader(input.get(), kWordListBase);
  return make(&reader, flags, rep, path);
}

TeraScanGraph* DastBaseMethod::detect_single(const char* word, DastOptions::Call call,
                                             AceReporter* rep) {
  AceReporter::of(rep)->ev_wprintf("%s\n", kNoSingleDetection);
  return nullptr;
}

// --- Registries ---------------------------------------------------------------------------------

template <class T>
MagicConstructor<T>::MagicConstructor(Factory factory, uint32_t magic, const char* name)
    : magic(magic), name(name), factory(factory) {
  (void)get_constructors(this);  // enters this record; the head is not needed here
}

template <class T>
MagicConstructor<T>* MagicConstructor<T>::get_constructors(MagicConstructor* record) {
  auto& head = constructor_head<T>();
  if (!record) return head.load(std::memory_order_acquire);
  AceLocked held(registry_lock());
  if (!record->registered_) {
    // Lookups upper-case the name they are given, so only an upper-case name can be found.
    record->stored_name_ = upper_case(record->name);
    // The name points into the record's own string, which is one reason records cannot be copied
    // and the string must stay unchanged.
    record->name = record->stored_name_.c_str();
    record->registered_ = true;
    record->next = head.load(std::memory_order_relaxed);
    // Registering A and then B leaves the head at B, with B linked to A.
    head.store(record, std::memory_order_release);
  }
  return head.load(std::memory_order_relaxed);
}

template <class T>
T* MagicConstructor<T>::create(const char* name) {
  if (!name) return nullptr;
  const std::string upper = upper_case(name);
  // The first match ends the search, even when its factory is null.
  for (MagicConstructor* r = get_constructors(nullptr); r; r = r->next)
    if (upper == r->name) return r->factory ? r->factory() : nullptr;
  return nullptr;
}

template <class T>
T* MagicConstructor<T>::produce(uint32_t magic) {
  for (MagicConstructor* r = get_constructors(nullptr); r; r = r->next)
    if (r->magic == magic) return r->factory ? r->factory() : nullptr;
  return nullptr;
}

// The template bodies are visible only here, so a further T needs its own instantiation line.
template struct MagicConstructor<DastBaseMethod>;
template struct MagicConstructor<DastDetectorInterface>;

AceOptionsParser* dast_recall_options_parser(const char* name, AceOptionsParser* parser) {
  return register_parser(recall_parsers(), name, parser);
}

AceOptionsParser* dast_build_options_parser(const char* name, AceOptionsParser* parser) {
  return register_parser(build_parsers(), name, parser);
}

const char* get_recall_options_defaults(const char* name) {
  return defaults_of(dast_recall_options_parser(name, nullptr));
}

const char* get_build_options_defaults(const char* name) {
  return defaults_of(dast_build_options_parser(name, nullptr));
}
