#include <limits>

#include "interface/plcpp/pl_state.h"

#pragma GCC visibility push(default)
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/data/dare_data_manager.h"
#pragma GCC visibility pop

#include "interface/plcpp/pl_script_engine.h"
#include "pellimar/pl_ace.h"
#include "pellimar/pl_datamanager.h"

PellimarDataManager::PellimarDataManager(PellimarReporter* reporter)
    : data_(new DareDataManager(reporter ? reporter->get_reporter() : nullptr)) {}

PellimarDataManager::~PellimarDataManager() {
  delete data_;
}

int PellimarDataManager::load(PellimarLdbFile* ldb, int mode, const char* dir, int instant,
                              PellimarManager* manager, PellimarScripting* scripting) {
  if (!ldb || !manager) return -1;
  return data_->load(&ldb->get_state()->ldb, mode, dir, instant != 0,
                     &manager->get_state()->sessions, pl_script_engine(scripting));
}

int PellimarDataManager::lock(PellimarLdbFile* ldb, int mode, const char* dir) {
  if (!ldb) return -1;
  return data_->lock(&ldb->get_state()->ldb, mode, dir);
}

int PellimarDataManager::unlock(PellimarLdbFile* ldb, const char* dir) {
  if (!ldb) return -1;
  return data_->unlock(&ldb->get_state()->ldb, dir);
}

int PellimarDataManager::transfer(PellimarLdbFile* ldb, const char* previous, const char* dir,
                                  const char* previous_dir, int mode) {
  if (!ldb) return -1;
  return data_->transfer(&ldb->get_state()->ldb, previous, dir, previous_dir, mode);
}

int PellimarDataManager::diff(const char* lines, int* micros, uint64_t* memory, int* applied,
                              int* warnings, const char** warning_text, const char** error_text,
                              PellimarContain* arena) {
  if (!arena) return -1;
  int64_t us = 0;
  uint64_t mem = 0;
  int done = 0, warned = 0;
  const char* wtext = nullptr;
  const char* etext = nullptr;
  const int rc = data_->diff(lines, &us, &mem, &done, &warned, &wtext, &etext, arena->at());
  if (micros) *micros = static_cast<int>(std::min<int64_t>(us, std::numeric_limits<int>::max()));
  if (memory) *memory = mem;
  if (applied) *applied = done;
  if (warnings) *warnings = warned;
  if (warning_text) *warning_text = wtext;
  if (error_text) *error_text = etext;
  return rc;
}

int PellimarDataManager::maintenance() {
  data_->maintenance();
  return 0;
}

int64_t PellimarDataManager::get_num_records() const {
  return data_->get_num_records();
}

int PellimarDataManager::has_instant_loaded() const {
  return data_->has_instant_loaded() ? 1 : 0;
}

int PellimarDataManager::check_instant_consistency() {
  return data_->check_instant_consistency();
}

int PellimarDataManager::has_recall_base() const {
  return data_->has_recall_base() ? 1 : 0;
}

const char* PellimarDataManager::get_base_encoding() const {
  return data_->get_base_encoding();
}
