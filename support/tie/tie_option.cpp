#include "support/tie/tie_option.h"

void TieOptionTable::enter(const char* name, TieOption* option) {
  Node* node = cursor && std::strcmp(cursor->key, name) == 0 ? cursor : insert(name);
  if (!node) throw AceException("TieOptionTable::enter", "option table without order");
  node->value = option;
  if (name[0] != '-') dashed = false;
}

void TieOptionTable::reset_all() {
  for_each([](const char*, TieOption* option) { return option ? option->reset() : 0; });
}

FlagOption::FlagOption(int bit, int* target, const char* name, TieOptionTable* table)
    : bit(bit), target(target) {
  table->enter(name, this);
}

int FlagOption::eval(const char*, TieHandle*) {
  *target = static_cast<int>(1u << (static_cast<unsigned>(bit) % 32u));
  return 0;
}

int FlagOption::help(const char* name, TieHandle* handle) {
  if (handle->mode == TieHandle::kSignature)
    handle->print("{Flag %s} ", name);
  else
    handle->print("Flag     %2d : %s\n", bit, name);
  return 0;
}

int FlagOption::reset() {
  *target = 0;
  return 0;
}

HelpOption::HelpOption(const char* text, TieOptionTable* table) : text(text ? text : "") {
  table->enter("-help", this);
}

int HelpOption::eval(const char*, TieHandle* handle) {
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] == '\n')
    handle->print("%s", text);
  else
    handle->print("%s\n", text);
  if (handle->position >= 1) --handle->position;
  handle->mode = TieHandle::kUsage;
  handle->help_requested = true;
  return -1;
}

int HelpOption::help(const char*, TieHandle* handle) {
  if (handle->mode == TieHandle::kSignature) {
    handle->print("{Flag -help} ");
  } else {
    handle->print("Option      : -help\n");
    handle->print("%s", text);
    handle->print("\n");
  }
  return 0;
}
