#include <new>

#pragma GCC visibility push(default)
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_alloc_classes.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/vesk/vesk_signal.h"
#pragma GCC visibility pop

#include "interface/plcpp/pl_gen_reporter.h"
#include "interface/plcpp/pl_translate.h"
#include "pellimar/pl_ace.h"

int pl_init() {
  const PlCall scope;
  AceTimer::calibrate(10000);
  ace_alloc_init(kAceHostAllocClasses);
  return 0;
}

int pl_trace_on(const char* name, int level) {
  const PlCall scope;
  if (!name) return -1;
  AceTracer::set(name, level);
  return 0;
}

int pl_set_resources_path(const char* path) {
  const PlCall scope;
  if (!path) return -1;
  TeraTransform::set_resource_path(path);
  return 0;
}

int pl_signal_handler() {
  const PlCall scope;
  vesk_signal_handler();
  return 0;
}

int pl_make_threadsafe() {
  const PlCall scope;
  return 0;
}
int pl_terminate_thread() {
  const PlCall scope;
  return 0;
}

namespace {

// Deletes a held reporter; the process default must not be left pointing at it.
void drop_reporter(AceReporter*& reporter) {
  if (!reporter) return;
  if (AceReporter::use_default() == reporter) AceReporter::clear_default();
  delete reporter;
  reporter = nullptr;
}

}  // namespace

PellimarReporter::PellimarReporter(PellimarReportFunc report, PellimarEventFunc event) {
  init(report, event);
}

PellimarReporter::~PellimarReporter() {
  drop_reporter(reporter_);
}

int PellimarReporter::init(PellimarReportFunc report, PellimarEventFunc event) {
  const PlCall scope;
  drop_reporter(reporter_);
  if (!report) return -1;
  reporter_ = new GenReporter(report, event);
  return 0;
}

int PellimarReporter::set_as_default() {
  const PlCall scope;
  return reporter_ ? reporter_->set_as_default() : -1;
}

int PellimarReporter::clear_default() {
  const PlCall scope;
  return reporter_ ? AceReporter::clear_default() : -1;
}

PellimarTimer::PellimarTimer(const char* name, int clock) {
  const PlCall scope;
  timer_ = name ? AceTimer::get(name, clock) : nullptr;
  if (!timer_)
    (void)pl_refuse(-1, "PellimarTimer", name ? "a name above 480 characters" : "no name");
}

int PellimarTimer::start() {
  const PlCall scope;
  return timer_ ? timer_->start() : -1;
}
int PellimarTimer::stop() {
  const PlCall scope;
  return timer_ ? timer_->stop() : -1;
}
int PellimarTimer::reset() {
  const PlCall scope;
  return timer_ ? timer_->reset() : -1;
}

int PellimarTimer::get_seconds(double* seconds) const {
  const PlCall scope;
  if (!timer_) return -1;
  if (seconds) *seconds = timer_->get_sec();
  return timer_->starts;
}

PellimarContain::PellimarContain() : arena_(new AceAttach) {}
PellimarContain::~PellimarContain() {
  delete arena_;
}

void* PellimarContain::alloc(int size) {
  const PlCall scope;
  if (size < 0) {
    (void)pl_refuse(-1, "PellimarContain::alloc", "a negative size");
    return nullptr;
  }
  try {
    return arena_->alloc(size);
  } catch (const std::bad_alloc&) {
    // The host asked for the block: its answer says there is none, not an exception.
    (void)ace_note_failure(-1, "PellimarContain::alloc: no memory for a block of %d bytes", size);
    return nullptr;
  }
}
