#include "support/seam/script_engine/script_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_string.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/capture_reporter.h"
#include "testing/recording_script_engine.h"

namespace {

// The vtable slot of a virtual member function: on this ABI a pointer to one holds 1 plus the
// slot's byte offset in the vtable.
template <class Member>
int slot_of(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(uintptr_t));
  uintptr_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  if ((raw[0] & 1) == 0) return -1;
  return static_cast<int>((raw[0] - 1) / sizeof(void*));
}

// Slots 0 and 1 are the two destructors; the engines and their glue rely on the rest.
TEST(ScriptEngine, SlotOrder) {
#if defined(__x86_64__) && defined(__GXX_ABI_VERSION)
  const std::vector<std::pair<const char*, int>> slots = {
      {"source", slot_of(&ScriptEngine::source)},
      {"set_precision", slot_of(&ScriptEngine::set_precision)},
      {"set_data_dir", slot_of(&ScriptEngine::set_data_dir)},
      {"set_resources_dir", slot_of(&ScriptEngine::set_resources_dir)},
      {"set_global_variable", slot_of(&ScriptEngine::set_global_variable)},
      {"append_auto_path", slot_of(&ScriptEngine::append_auto_path)},
      {"session_init", slot_of(&ScriptEngine::session_init)},
      {"session_hook", slot_of(&ScriptEngine::session_hook)},
      {"collect_garbage", slot_of(&ScriptEngine::collect_garbage)},
      {"has_garbage_collection", slot_of(&ScriptEngine::has_garbage_collection)},
      {"log_class", slot_of(&ScriptEngine::log_class)},
      {"unlog_class", slot_of(&ScriptEngine::unlog_class)},
  };
  for (size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(slots[i].second, static_cast<int>(i) + 2) << slots[i].first;
  // A derived engine keeps them.
  EXPECT_EQ(slot_of(&RecordingScriptEngine::unlog_class), 13);
#else
  GTEST_SKIP() << "vtable layout not checked on this ABI";
#endif
}

TEST(ScriptEngine, ScriptingReporterFallsBackToTheDefault) {
  ScriptEngine::set_scripting_reporter(nullptr);
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), AceReporter::use_default());
  {
    CaptureDefault capture;  // follows the default as it changes
    EXPECT_EQ(ScriptEngine::get_scripting_reporter(), &capture);
  }
  CaptureReporter scripts;
  EXPECT_EQ(ScriptEngine::set_scripting_reporter(&scripts), 0);
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), &scripts);
  ScriptEngine::get_scripting_reporter()->printf("puts %d\n", 42);
  EXPECT_EQ(scripts.all(), "puts 42\n");
  ScriptEngine::set_scripting_reporter(nullptr);
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), AceReporter::use_default());
}

// The stand-in engine: every call through the interface is noted with its arguments, the
// answers follow the interface, and `source` can fail the way a real engine does.
TEST(ScriptEngine, RecordingEngineNotesCallsThroughTheInterface) {
  auto recording = std::make_unique<RecordingScriptEngine>();
  RecordingScriptEngine* notes = recording.get();
  std::unique_ptr<ScriptEngine> engine = std::move(recording);
  notes->failing.insert("/load/bad.tcl");

  EXPECT_EQ(engine->set_data_dir("/data"), 0);
  EXPECT_EQ(engine->set_resources_dir(nullptr), -1);
  EXPECT_EQ(engine->append_auto_path(""), -1);
  EXPECT_EQ(engine->set_global_variable("mode", nullptr), -1);
  EXPECT_EQ(engine->set_precision(3), 3);
  EXPECT_EQ(engine->source("/load/a.tcl", "/load"), 0);
  try {
    engine->source("/load/bad.tcl", "/load");
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    AceString text;
    e.print(&text);
    EXPECT_STREQ(text.clean(), "Error sourcing script: couldn't read file \"/load/bad.tcl\"\n");
  }
  int template_tag = 0;
  auto* session = reinterpret_cast<DastSession*>(&template_tag);
  EXPECT_EQ(engine->session_init(session), 0);
  const char* queries[] = {"berlin", "x"};
  const char* modes[] = {"approx", "-"};
  DareMultiQuery query(2, queries, modes);
  EXPECT_EQ(engine->session_hook(session, &query, "checkAddress"), nullptr);
  EXPECT_EQ(engine->has_garbage_collection(), 0);
  EXPECT_EQ(engine->log_class("Session", "*", nullptr), 0);

  const std::vector<std::string> expected = {
      "set_data_dir /data",
      "set_resources_dir (null)",
      "append_auto_path ",
      "set_global_variable mode (null)",
      "set_precision 3",
      "source /load/a.tcl /load",
      "source /load/bad.tcl /load",
      "session_init session",
      "session_hook session checkAddress berlin/4 (null)/0",
      "log_class Session * (null)",
  };
  EXPECT_EQ(notes->calls, expected);
  EXPECT_EQ(notes->sessions, std::vector<DastSession*>{session});
}

}  // namespace
