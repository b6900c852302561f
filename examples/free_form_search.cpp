// Free-form search on a session: a seeded base of names, streets and cities from the installed
// word lists with a words detector over the three fields; one session field takes a whole
// misspelt line such as "name street city" in any order, and the free-form evaluation answers
// with whole records ("name;street;city" and the records holding those values).
//
//   free_form_search [records]      (default 20000; 1000000 for the full base)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/freeform_base.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  auto t0 = Clock::now();
  freeform_base::Data d = freeform_base::build(records, "pl_free_form_search");
  if (!d.base) {
    std::fprintf(stderr, "building the base failed (are the word lists installed?)\n");
    return 1;
  }
  std::printf("built %zu records with a words detector in %.0f ms\n", records, ms_since(t0));
  DastSession tmpl(d.base, false);
  if (tmpl.config_session(freeform_base::template_text().c_str(), AceReporter::null()) < 0) {
    std::fprintf(stderr, "the session template was refused\n");
    return 1;
  }
  std::unique_ptr<DastSession> s(tmpl.clone(false, AceReporter::null()));
  s->switch_active_combination("free");
  const DareFlexConfig* config = &s->get_config().get_active_combination()->flexConfig;
  DareSessionField* input = s->get_config().get_session_field("INPUT");

  std::mt19937 rng(2026);
  for (int q = 0; q < 3; ++q) {
    const size_t r = 1 + rng() % records;
    // The record's words misspelt, in a shuffled order.
    std::vector<std::string> words;
    for (int k = 0; k < 3; ++k) words.push_back(freeform_base::misspelt(d.values[k][r], rng));
    std::shuffle(words.begin(), words.end(), rng);
    const std::string text = words[0] + " " + words[1] + " " + words[2];
    s->sync_field(input, text.c_str(), DastOptions::FS_DETECT, true);
    t0 = Clock::now();
    std::unique_ptr<TeraResult> result(s->flexform(config, nullptr, true, AceReporter::null()));
    const double ms = ms_since(t0);
    std::printf("\n'%s' (record %zu: %s %s %s) in %.1f ms\n", text.c_str(), r,
                d.values[0][r].c_str(), d.values[1][r].c_str(), d.values[2][r].c_str(), ms);
    if (!result) {
      std::printf("  no result\n");
      continue;
    }
    result->high_first();
    int shown = 0;
    for (const TeraCandGroup& g : result->group_list()) {
      for (const TeraCand& c : g) {
        if (shown++ == 5) break;
        const uint32_t* ids = nullptr;
        const int n = c.get(&ids);
        std::printf("  %3d  %-40s %d record%s:", g.qual, c.string ? c.string : "", n,
                    n == 1 ? "" : "s");
        for (int i = 0; i < n && i < 5; ++i) std::printf(" %u", ids[i]);
        std::printf("%s\n", n > 5 ? " ..." : "");
      }
      if (shown > 5) break;
    }
  }
  d.base->destroy();
  std::filesystem::remove_all(d.dir);
  return 0;
}
