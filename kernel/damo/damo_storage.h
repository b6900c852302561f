#pragma once
// Process-wide registry of named storages, each holding named variables with a text or byte
// content. Code that runs while an extraction transforms a record keeps values here for that
// record: the extraction empties every variable after each record (`reset_data`). Storages
// and their declared variables live as long as the process. Every failure is an AceException
// that carries only its message. No locks: it belongs to the thread running the extraction.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"

// Throws AceException: create_storage, declare_variable and lookup for an empty, taken or unknown
// name; nothing fails by value.
class DamoStorage {
 public:
  static constexpr int kInitialCapacity = 10;

  // The one instance, created on first use; never deleted by callers.
  static DamoStorage* get_instance();

  int create_storage(const char* name);
  // The variable starts without content.
  int declare_variable(const char* storage, const char* variable);
  // The content becomes a copy of `text` with its NUL; a null text removes it. 0.
  int write_variable(const char* storage, const char* variable, const char* text);
  // The content, or "" without one; valid until the next `reset_data`.
  const char* read_variable(const char* storage, const char* variable);
  // The content becomes `length` bytes of `data`; length <= 0 or null data removes it. 0.
  int write_variable_raw(const char* storage, const char* variable, int64_t length,
                         const void* data);
  // The content's length (-1 without one) and its bytes in `data`.
  [[nodiscard]] int64_t read_variable_raw(const char* storage, const char* variable,
                                          const void** data);
  // Every variable loses its content; declarations stay. 0.
  int reset_data();

  int get_num_storages() const { return num_storages; }
  int get_capacity() const { return capacity; }

 private:
  struct Variable {
    Variable* next;
    int64_t length;
    char* data;
  };
  using VariableTree = StrAvlTree<Variable*>;

  DamoStorage();
  Variable* lookup(const char* storage, const char* variable);

  AceAttach attach;
  AceAttach data_attach;
  StrAvlTree<int32_t> storage_index{-1};
  int num_storages = 0;
  int capacity = 0;
  std::unique_ptr<std::unique_ptr<VariableTree>[]> storages;
  Variable* variables = nullptr;
};
