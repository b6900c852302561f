/*
 * Keeps one process-wide factory pointer in an atomic slot, null until set_factory stores one, so
 * threads can exchange it without a lock.
 */
#include "kernel/dime/dime_edit_extension.h"

#include <atomic>

namespace {
std::atomic<DimeEditExtension::Factory>& factory_slot() {
  static std::atomic<DimeEditExtension::Factory> slot{nullptr};
  return slot;
}
}  // namespace

void DimeEditExtension::set_factory(Factory factory) { factory_slot().store(factory); }

DimeEditExtension::Factory DimeEditExtension::factory() { return factory_slot().load(); }
