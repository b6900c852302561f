#include "kernel/tera/bits/tera_lane_form.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Modules over sections of the given widths, random words; every third module has none.
struct Modules {
  std::vector<TeraModule> modules;
  std::vector<uint32_t> start;
};

Modules random_modules(std::mt19937_64& rng, const std::vector<int>& widths, int count) {
  Modules m;
  m.start.push_back(0);
  for (int w : widths) m.start.push_back(m.start.back() + static_cast<uint32_t>(w));
  m.modules.resize(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) {
    if (c % 3 == 2) continue;
    m.modules[c].init(static_cast<int>(m.start.back()));
    for (uint32_t i = 0; i < m.start.back(); ++i) m.modules[c].words()[i] = rng();
  }
  return m;
}

// Every run of equal widths, in groups of 4 and 8, holds each module's words where the layout
// says, zero in lanes past the run; modules without words and runs of one section have none.
TEST(TeraLaneForm, RunsHoldTheModulesInLaneOrder) {
  std::mt19937_64 rng(62);
  const std::vector<int> widths = {1, 2, 2, 2, 2, 2, 3, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 9, 9};
  Modules m = random_modules(rng, widths, 7);
  const int64_t before = TeraLaneForm::in_use();
  {
    TeraLaneForm form(m.modules.data(), 7, m.start.data(), static_cast<int>(widths.size()));
    for (int lanes : {4, 8}) {
      for (int s = 0; s < static_cast<int>(widths.size()); ++s) {
        const TeraLaneForm::Run* run = form.run(s, lanes);
        int first = s, last = s;
        while (first > 0 && widths[first - 1] == widths[s]) --first;
        while (last + 1 < static_cast<int>(widths.size()) && widths[last + 1] == widths[s]) ++last;
        if (first == last) {
          EXPECT_EQ(run, nullptr) << "section " << s;
          continue;
        }
        ASSERT_NE(run, nullptr) << "section " << s;
        EXPECT_EQ(run, form.run(first, lanes));  // made once per run
        EXPECT_EQ(run->first, first);
        EXPECT_EQ(run->count, last - first + 1);
        EXPECT_EQ(run->width, widths[s]);
        EXPECT_EQ(run->lanes, lanes);
        for (int c = 0; c < 9; ++c) {
          const uint64_t* row = run->row(c);
          if (c >= 7 || !m.modules[c].has_words()) {
            EXPECT_EQ(row, nullptr) << c;
            continue;
          }
          ASSERT_NE(row, nullptr);
          EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 64, 0u);
          const int groups = (run->count + lanes - 1) / lanes;
          for (int g = 0; g < groups; ++g)
            for (int x = 0; x < run->width; ++x)
              for (int l = 0; l < lanes; ++l) {
                const int sec = first + g * lanes + l;
                const uint64_t want =
                    sec <= last ? m.modules[c].words()[m.start[sec] + x] : uint64_t{0};
                ASSERT_EQ(row[(g * run->width + x) * lanes + l], want)
                    << "module " << c << " section " << sec << " word " << x;
              }
        }
      }
      EXPECT_EQ(form.run(-1, lanes), nullptr);
      EXPECT_EQ(form.run(static_cast<int>(widths.size()), lanes), nullptr);
    }
    EXPECT_EQ(form.run(1, 2), nullptr);
    EXPECT_EQ(TeraLaneForm::in_use(), before + form.bytes());
    EXPECT_GT(form.bytes(), 0);
  }
  EXPECT_EQ(TeraLaneForm::in_use(), before);  // dropped with the form
}

// The position order: every run holds each module's words where its layout says, zero in the
// padding to a multiple of 8 sections, made once, and counted in the form's bytes.
TEST(TeraLaneForm, RunsHoldTheModulesInPositionOrder) {
  std::mt19937_64 rng(620);
  const std::vector<int> widths = {3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 7, 7, 2};
  Modules m = random_modules(rng, widths, 5);
  const int64_t before = TeraLaneForm::in_use();
  {
    TeraLaneForm form(m.modules.data(), 5, m.start.data(), static_cast<int>(widths.size()));
    EXPECT_EQ(form.positions(0), nullptr);  // a run of one section
    EXPECT_EQ(form.positions(14), nullptr);
    EXPECT_EQ(form.positions(15), nullptr);  // outside
    for (int s : {1, 12}) {
      const TeraLaneForm::Run* run = form.positions(s);
      ASSERT_NE(run, nullptr) << s;
      EXPECT_EQ(run, form.positions(s + 1));  // made once per run
      EXPECT_EQ(run->lanes, 0);
      EXPECT_EQ(run->stride, (run->count + 7) / 8 * 8);
      for (int c = 0; c < 5; ++c) {
        const uint64_t* row = run->row(c);
        if (!m.modules[c].has_words()) {
          EXPECT_EQ(row, nullptr) << c;
          continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 64, 0u);
        for (int x = 0; x < run->width; ++x)
          for (int64_t i = 0; i < run->stride; ++i) {
            const int64_t sec = run->first + i;
            const uint64_t want =
                i < run->count ? m.modules[c].words()[m.start[sec] + x] : uint64_t{0};
            ASSERT_EQ(row[x * run->stride + i], want)
                << "module " << c << " section " << sec << " word " << x;
          }
      }
    }
    // The lane order of the same run is a separate copy.
    EXPECT_NE(form.run(1, 4), nullptr);
    EXPECT_EQ(TeraLaneForm::in_use(), before + form.bytes());
  }
  EXPECT_EQ(TeraLaneForm::in_use(), before);
}

// A run that does not fit the process bound is not made, and stays refused.
TEST(TeraLaneForm, StaysWithinTheBound) {
  std::mt19937_64 rng(7);
  Modules m = random_modules(rng, std::vector<int>(40, 6), 4);
  const int64_t limit = TeraLaneForm::limit();
  TeraLaneForm::set_limit(TeraLaneForm::in_use() + 100);
  TeraLaneForm form(m.modules.data(), 4, m.start.data(), 40);
  EXPECT_EQ(form.run(3, 8), nullptr);
  TeraLaneForm::set_limit(limit);
  EXPECT_EQ(form.run(3, 8), nullptr);
  EXPECT_NE(form.run(3, 4), nullptr);
  EXPECT_EQ(form.bytes(), form.run(0, 4)->bytes);
}

}  // namespace
