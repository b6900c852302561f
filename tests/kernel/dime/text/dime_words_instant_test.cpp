#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/text/dime_words_method.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;

const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

std::unique_ptr<DimeWordsMethod> built(const TempDir& dir, const char* options,
                                       const std::vector<edit_test::Line>& lines) {
  auto m = std::make_unique<DimeWordsMethod>();
  EXPECT_EQ(m->configure_build_options(options, letters()), 0);
  edit_test::VectorReader reader(lines);
  CaptureReporter rep;
  EXPECT_EQ(m->make(&reader, DastDetectorInterface::kKeepStrings, &rep, dir.file("F").c_str()), 0)
      << rep.all();
  return m;
}

// Records added through the method are found in every call mode as in a method built with them.
TEST(DimeWordsInstant, AddedRecordsAreFoundAsInARebuiltMethod) {
  std::mt19937 rng(8105);
  const std::vector<std::string> vocab = {"the",    "old",      "man",  "sea", "wolf",
                                          "yeller", "farewell", "arms", "sun", "rises"};
  const std::vector<std::string> fresh = {"harbour", "lighthouse", "seal"};
  // Which words are frequent enough to skip is a build's statistic, which an added record does
  // not revise: these builds skip none.
  for (const char* options :
       {"-single_hits -skip 100", "-single_hits -unique -skip 100", "-skip 100",
        "-use_auto -skip 100", "-single_hits -use_auto -skip 100"}) {
    SCOPED_TRACE(options);
    auto title = [&](bool with_fresh) {
      std::string t;
      const int k = 1 + rng() % 4;
      for (int i = 0; i < k; ++i)
        t += (i ? " " : "") + (with_fresh && rng() % 3 == 0 ? fresh[rng() % fresh.size()]
                                                            : vocab[rng() % vocab.size()]);
      return t;
    };
    std::vector<edit_test::Line> stored, all;
    for (uint32_t i = 1; i <= 30; ++i) stored.push_back({title(false), i});
    all = stored;
    for (uint32_t i = 31; i <= 45; ++i)
      all.push_back({rng() % 4 ? title(true) : stored[rng() % stored.size()].text, i});

    TempDir dir;
    auto live = built(dir, options, stored);
    AceFileMapMem mem(dir.file("shared").c_str(), 1u << 14);
    ASSERT_EQ(live->instant_extend(&mem, 31, 0), 0);
    live->instant_ext_create();
    AceSnapshotShare share;
    ASSERT_EQ(share.create(&mem, live.get()), 0);
    ASSERT_EQ(mem.commit(), 0);
    ASSERT_EQ(live->set_instant_enabled(true), 0);
    CaptureReporter rep;
    {
      AceFileMapWriterLock lock(&mem);  // the base's diff holds it: the method does not nest one
      ASSERT_EQ(lock.status(), 0);
      for (size_t i = stored.size(); i < all.size(); ++i)
        ASSERT_EQ(live->add_instant_item(all[i].id, all[i].text.c_str(), &rep),
                  static_cast<int>(all[i].id))
            << rep.all();
      share.publish();
    }
    Snapshot* s = share.copy();
    share.activate(s);

    TempDir other;
    auto rebuilt = built(other, options, all);
    for (int probe = 0; probe < 12; ++probe) {
      std::string query = all[rng() % all.size()].text;
      if (probe % 2) query[rng() % query.size()] = 'e';
      for (C::Call call : {C::APPROX, C::EXACT, C::COMPLETE, C::DETECT, C::DETECT0}) {
        EXPECT_EQ(method_test::lookup(*live, query.c_str(), call),
                  method_test::lookup(*rebuilt, query.c_str(), call))
            << "'" << query << "' mode " << call;
      }
    }
    AceAttach arena;
    for (size_t i = stored.size(); i < all.size(); ++i) {
      const char* shown = live->show(all[i].id, &arena);
      ASSERT_NE(shown, nullptr) << all[i].id;
      EXPECT_STREQ(shown, all[i].text.c_str());
    }
    share.release();
    share.discard(s);
  }
}

}  // namespace
