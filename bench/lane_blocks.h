#pragma once
// The word index's own form of the kernel benchmarks' blocks (bench/random_blocks.h): the token
// vectors as bit modules of kBlocks sections of one length, their lane-order copy (TeraLaneForm)
// with the query's rows in it, and the pass that recall makes over such a section: multi-block
// runs that store every block's value straight into the columns of a counter.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/random_blocks.h"
#include "kernel/tera/bits/tera_lane_form.h"
#include "kernel/tera/bits/tera_module.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_multi.h"

constexpr int kRun = 64;  // blocks per multi-block call

// The kernel of an edit mode; null for a mode without one.
inline TeraTableau::Kernel kernel_of(int mode) {
  TeraTableau::Kernel k = nullptr;
  if (TeraTableau::select_edit_tableau(static_cast<TeraEval::Mode>(mode), 0, &k) < 0)
    return nullptr;
  return k;
}

struct LaneBlocks {
  std::vector<TeraModule> modules = std::vector<TeraModule>(256);
  std::vector<uint32_t> starts;
  std::unique_ptr<TeraLaneForm> form;
  // The query's rows in groups of `lanes` blocks; null where the form has none (one lane, or no
  // room under the process bound), so runs interleave those rows themselves.
  std::vector<const uint64_t*> rows;

  LaneBlocks(const RandomBlocks& index, int lanes) {
    for (int b = 0; b <= kBlocks; ++b) starts.push_back(static_cast<uint32_t>(b * index.len));
    for (int c = 0; c < 256; ++c) {
      const auto& w = index.token[c];
      if (std::none_of(w.begin(), w.end(), [](uint64_t x) { return x != 0; })) continue;
      modules[c].init(kBlocks * index.len);
      std::copy(w.begin(), w.end(), modules[c].words());
    }
    form = std::make_unique<TeraLaneForm>(modules.data(), 256, starts.data(), kBlocks);
    const TeraLaneForm::Run* run = form->run(0, lanes);
    for (char c : index.query) rows.push_back(run ? run->row(static_cast<uint8_t>(c)) : nullptr);
  }
};

// Every block of `index` through `kernel` in runs of kRun blocks on `multi`'s path, each run's
// values stored by run_sums into the columns of `proc` (kBlocks * 64 lanes); `help` holds
// 4 * stride * kRun words. False when a run fails or the counter refuses its columns.
inline bool run_columns(TeraTableauMulti* multi, TeraTableau::Kernel kernel,
                        const RandomBlocks& index, const LaneBlocks& laned, int lanes,
                        TeraProc* proc, uint64_t* help, int stride) {
  const int q = static_cast<int>(index.query.size());
  for (int b0 = 0; b0 < kBlocks; b0 += kRun) {
    const TeraLaneRows lane{lanes, laned.rows.data(), b0};
    TeraColumns columns;
    if (proc->columns(b0, kRun, &columns) < 0) return false;
    // A failed run leaves the width unset (its result is the kernel's, negative for this one).
    int width = 0;
    multi->run_sums(kernel, kRun, b0 * index.len, index.len, q, index.rows.data(), help, stride,
                    &width, &lane, &columns);
    proc->columns_written(columns);
    if (width == 0) return false;
  }
  return true;
}
