/*
 * Finds a content by two name lookups, storage name to variable tree and variable name to Variable
 * record. A storage must be created and its variable declared before a read or write, since lookup
 * throws for names it does not know. Two arenas separate the lifetimes: Variable records stay in
 * attach, while contents lie in data_attach and are dropped together by reset_data.
 */
#include "kernel/damo/damo_storage.h"

#include <cstring>

#include "kernel/ace/ace_exception.h"

namespace {
bool is_empty(const char* text) {
  return !text || !*text;
}
}  // namespace

DamoStorage* DamoStorage::get_instance() {
  static DamoStorage* instance = new DamoStorage();
  return instance;
}

DamoStorage::DamoStorage()
    : capacity(kInitialCapacity),
      storages(std::make_unique<std::unique_ptr<VariableTree>[]>(kInitialCapacity)) {}

int DamoStorage::create_storage(const char* name) {
  if (is_empty(name)) throw AceException(nullptr, "Can't create a storage with empty name");
  // The index yields -1 for an unknown name, because 0 is the position of the first storage.
  if (storage_index.get(name) >= 0)
    throw AceException(nullptr, "A storage with the name '%s' already exists", name);
  if (num_storages == capacity) {
    // Room grows 10, 20, 40. Moving the owning pointers leaves the trees at their addresses.
    auto bigger = std::make_unique<std::unique_ptr<VariableTree>[]>(2 * capacity);
    for (int i = 0; i < num_storages; ++i) bigger[i] = std::move(storages[i]);
    storages = std::move(bigger);
    capacity *= 2;
  }
  storages[num_storages] = std::make_unique<VariableTree>(nullptr);
  // The name is entered after its tree exists, so a name found in the index has a tree behind it.
  storage_index.insert(name)->value = num_storages;
  ++num_storages;
  return 0;
}

int DamoStorage::declare_variable(const char* storage, const char* variable) {
  if (is_empty(storage)) throw AceException(nullptr, "Storages with empty name aren't allowed");
  int32_t index = storage_index.get(storage);
  if (index < 0) throw AceException(nullptr, "The storage '%s' isn't defined", storage);
  if (is_empty(variable)) throw AceException(nullptr, "No variable name given");
  VariableTree& tree = *storages[index];
  if (tree.get(variable))
    throw AceException(nullptr, "The variable '%s' is already defined", variable);
  // The record is also linked into one list over all storages, which lets reset_data reach it
  // without walking the trees.
  auto* v = attach.alloc_array<Variable>(1);
  *v = Variable{variables, -1, nullptr};
  variables = v;
  tree.insert(variable)->value = v;
  return 0;
}

DamoStorage::Variable* DamoStorage::lookup(const char* storage, const char* variable) {
  if (is_empty(storage)) throw AceException(nullptr, "Storages with empty names aren't allowed");
  if (is_empty(variable)) throw AceException(nullptr, "No variable name given");
  int32_t index = storage_index.get(storage);
  if (index < 0) throw AceException(nullptr, "The storage '%s' is not existing", storage);
  Variable* v = storages[index]->get(variable);
  if (!v)
    throw AceException(nullptr, "The variable '%s' is undeclared in storage '%s", variable,
                       storage);
  return v;
}

int DamoStorage::write_variable(const char* storage, const char* variable, const char* text) {
  Variable* v = lookup(storage, variable);
  if (!text) {
    v->length = -1;
    v->data = nullptr;
    return 0;
  }
  // The stored length includes the NUL: "ab" reads back raw as 3 and "" as 1, which keeps an empty
  // text apart from no content (-1).
  int64_t length = static_cast<int64_t>(std::strlen(text)) + 1;
  v->data = data_attach.attach(text, length - 1);
  v->length = length;
  return 0;
}

const char* DamoStorage::read_variable(const char* storage, const char* variable) {
  Variable* v = lookup(storage, variable);
  return v->data ? v->data : "";
}

int DamoStorage::write_variable_raw(const char* storage, const char* variable, int64_t length,
                                    const void* data) {
  Variable* v = lookup(storage, variable);
  if (length <= 0 || !data) {
    v->length = -1;
    v->data = nullptr;
    return 0;
  }
  v->data = static_cast<char*>(data_attach.alloc(length));
  std::memcpy(v->data, data, length);
  v->length = length;
  return 0;
}

int64_t DamoStorage::read_variable_raw(const char* storage, const char* variable,
                                       const void** data) {
  Variable* v = lookup(storage, variable);
  if (data) *data = v->data;
  return v->length;
}

int DamoStorage::reset_data() {
  // The pointers are cleared before the arena is released, otherwise variables would point at
  // freed bytes.
  for (Variable* v = variables; v; v = v->next) {
    v->length = -1;
    v->data = nullptr;
  }
  data_attach.release();
  return 0;
}
