/*
 * Stores, restores and forwards calls to the methods a strategy owns, and helps with transforms
 * and sibling file names. Saving writes a magic before the method's own data, and reading uses
 * that magic to create an empty object that then reads the rest, so both sides depend on this
 * order. DimeHeldMethods keeps methods and transforms in two vectors paired by index. Its
 * forwarded calls visit the methods in list order.
 */
#include "kernel/dime/frame/dime_held_method.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/text/tera_transform.h"

// The null test comes before the first write, so a missing method adds nothing to the file. When
// save fails the magic is already written, and the caller must treat the block as incomplete.
int dime_save_held(AceFile* file, const DastBaseMethod* method, const char* expression) {
  if (!method) return ACE_ERROR(expression, -1, -1);
  file->put_int(method->magic());
  if (method->save(file) < 0) return ACE_ERROR(expression, -1, -1);
  return 0;
}

std::unique_ptr<DastBaseMethod> dime_read_held(AceFile* file, const char* produce_expression,
                                               const char* read_expression) {
  std::unique_ptr<DastBaseMethod> method;
  // Reading the magic and creating the method share one try, so a failure in either gives the same
  // error line. Only AceException is caught; other exceptions pass through.
  try {
    method.reset(MagicConstructor<DastBaseMethod>::produce(file->get_large()));
  } catch (const AceException&) {
    return ACE_ERROR(produce_expression, -1, nullptr);
  }
  if (!method) return ACE_ERROR(produce_expression, -1, nullptr);
  int rc;
  // A throw and a negative result both end as a negative rc and are reported once. The partly read
  // method is deleted by its unique_ptr on return.
  try {
    rc = method->read(file);
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) return ACE_ERROR(read_expression, -1, nullptr);
  return method;
}

std::unique_ptr<TeraTransform> dime_named_transform(const char* name) {
  if (!name || !*name) throw AceException("Empty transform given!");
  std::unique_ptr<TeraTransform> t = TeraTransform::factory_owned(name);
  if (!t) throw AceException(nullptr, "Invalid transform '%s' given!", name);
  return t;
}

const char* dime_transformed(const TeraTransform* transform, const char* text, AceAttach* arena) {
  // Without a transform the caller's own pointer comes back uncut, so "a|b" stays "a|b". If a
  // transform produces "a|b", only "a" is returned.
  if (!transform || !text) return text;
  return dime_first_alternative(transform->code(text, arena), arena);
}

const char* dime_sibling_path(const char* path, const char* ext, AceAttach* arena) {
  if (!path || !ext || std::strchr(ext, '/')) return nullptr;
  // For "data/words.txt" the last slash is at index 4, so the name starts at index 5 and dir is 5.
  // A path without a slash is all name, with dir 0.
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (!*name || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return nullptr;
  const char* made = strext(path, ext, arena);
  if (!made) return nullptr;
  // The suffix change touches the file name part only; check so, whatever `strext` did.
  const size_t dir = static_cast<size_t>(name - path);
  // This also rejects a result shorter than the directory part, since strncmp stops at its
  // terminator. The pointer made + dir is therefore formed only inside the string.
  if (std::strncmp(made, path, dir) != 0) return nullptr;
  const char* made_name = made + dir;
  // With dir 0 the prefix comparison accepts anything, so this slash test is what keeps a bare
  // name in its directory.
  if (std::strchr(made_name, '/') || !std::strcmp(made_name, "..") || !std::strcmp(made_name, "."))
    return nullptr;
  return made;
}

// --- DimeHeldMethods ----------------------------------------------------------------------------

DimeHeldMethods::DimeHeldMethods() = default;

DimeHeldMethods::DimeHeldMethods(DastBaseMethod* method) {
  if (method) methods_.emplace_back(method);
}

// These members are defaulted here because the header only forward-declares the method and
// transform types, and unique_ptr needs the complete types to delete them.
DimeHeldMethods::~DimeHeldMethods() = default;
DimeHeldMethods::DimeHeldMethods(DimeHeldMethods&&) noexcept = default;
DimeHeldMethods& DimeHeldMethods::operator=(DimeHeldMethods&&) noexcept = default;

// The old transforms are dropped too, since they were paired with the old methods.
DimeHeldMethods& DimeHeldMethods::operator=(Method method) {
  clear();
  if (method) methods_.push_back(std::move(method));
  return *this;
}

// Whatever was held before is destroyed. The sizes are not compared and null methods are not
// filtered out, so the caller must pass real methods, with either no transforms or one for each.
void DimeHeldMethods::assign(std::vector<Method> methods, std::vector<Transform> transforms) {
  methods_ = std::move(methods);
  transforms_ = std::move(transforms);
}

void DimeHeldMethods::clear() {
  methods_.clear();
  transforms_.clear();
}

void DimeHeldMethods::release() {
  // Each pointer must give up its object before the vectors are cleared, or clearing would delete
  // objects that the other owner still uses.
  for (auto& m : methods_) (void)m.release();
  for (auto& t : transforms_) (void)t.release();
  methods_.clear();
  transforms_.clear();
}

const TeraTransform* DimeHeldMethods::transform(int i) const {
  return i >= 0 && i < num_transforms() ? transforms_[static_cast<size_t>(i)].get() : nullptr;
}

std::vector<const TeraTransform*> DimeHeldMethods::transform_list() const {
  std::vector<const TeraTransform*> out;
  // Null entries are kept so that index i still belongs to method i.
  for (const auto& t : transforms_) out.push_back(t.get());
  return out;
}

const TeraMap* DimeHeldMethods::first_map() const {
  for (const auto& m : methods_)
    if (const TeraMap* map = m->get_map()) return map;
  return nullptr;
}

const char* DimeHeldMethods::first_shown(uint32_t id, AceAttach* arena) const {
  for (const auto& m : methods_)
    if (const char* s = m->show(id, arena)) return s;
  return nullptr;
}

// A null transform means the text passes unchanged, so it cannot prevent parallel use. Methods are
// dereferenced without a test.
bool DimeHeldMethods::is_parallelizable() const {
  for (const auto& t : transforms_)
    if (t && !t->is_parallelizable()) return false;
  for (const auto& m : methods_)
    if (!m->is_parallelizable()) return false;
  return true;
}

bool DimeHeldMethods::makes_on_any_thread() const {
  for (const auto& t : transforms_)
    if (t && !t->is_parallelizable()) return false;
  for (const auto& m : methods_)
    if (!m->makes_on_any_thread()) return false;
  return true;
}

bool DimeHeldMethods::is_extendable() const {
  for (const auto& m : methods_)
    if (!m->is_extendable()) return false;
  return true;
}

// Nothing is rolled back on failure: if the second of three methods fails, the first stays
// extended and the third is never called.
int DimeHeldMethods::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                    unsigned int type) {
  for (const auto& m : methods_)
    if (m->instant_extend(mem, first_base_id, type) < 0) return -1;
  return 0;
}

void DimeHeldMethods::instant_ext_create() {
  for (const auto& m : methods_) m->instant_ext_create();
}

int DimeHeldMethods::instant_ext_load() {
  for (const auto& m : methods_)
    if (m->instant_ext_load() < 0) return -1;
  return 0;
}

int DimeHeldMethods::set_instant_enabled(bool on) {
  for (const auto& m : methods_)
    if (m->set_instant_enabled(on) < 0) return -1;
  return 0;
}

int DimeHeldMethods::set_from_limit(unsigned int first) {
  for (const auto& m : methods_)
    if (m->set_from_limit(first) < 0) return -1;
  return 0;
}

// Two methods needing 100 and 20 words give 120; an empty list gives 0.
uint32_t DimeHeldMethods::snapshot_len() const {
  uint32_t sum = 0;
  for (const auto& m : methods_) sum += m->snapshot_len();
  return sum;
}

// One iterator is handed from method to method, so the list order decides the order of the parts
// in the snapshot.
int DimeHeldMethods::create_snapshot(SnapshotIter* iter) const {
  for (const auto& m : methods_)
    if (m->create_snapshot(iter) < 0) return -1;
  return 0;
}

// The methods must stand in the same order as when the snapshot was created, or a method would be
// handed another one's part.
int DimeHeldMethods::activate_snapshot(SnapshotIter* iter) {
  for (const auto& m : methods_)
    if (m->activate_snapshot(iter) < 0) return -1;
  return 0;
}

int DimeHeldMethods::release_snapshot() {
  for (const auto& m : methods_)
    if (m->release_snapshot() < 0) return -1;
  return 0;
}

int DimeHeldMethods::clean_snapshot(SnapshotIter* iter) {
  for (const auto& m : methods_)
    if (m->clean_snapshot(iter) < 0) return -1;
  return 0;
}
