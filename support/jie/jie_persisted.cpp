/*
 * Searches the linked list of registered factories by name; records without a read function or
 * name never match.
 */
#include "support/jie/jie_persisted.h"

#include <cstring>

bool jie_has_factory(const char* name) {
  for (MagicFactory<AceWrap>* record = MagicFactory<AceWrap>::factoryList; record;
       record = record->next) {
    if (record->read_function && record->name && std::strcmp(record->name, name) == 0) return true;
  }
  return false;
}
