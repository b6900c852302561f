// Registrations from a translation unit other than the test's: the registries exist before
// any static initialiser uses them, whatever the link order.
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_method_stubs.h"

namespace {

// Registered under a lower-case name: stored upper-cased, so every spelling finds it.
MagicConstructor<DastBaseMethod> lane_record(
    []() -> DastBaseMethod* { return new StubMethod("LANE", "LANEM"); },
    static_cast<uint32_t>(magic_number("LANEM")), "lane");

// Two records of one name and magic: the later one shadows the earlier.
MagicConstructor<DastBaseMethod> shadow_first(
    []() -> DastBaseMethod* { return new ShadowMethod(1); },
    static_cast<uint32_t>(magic_number("SHADW")), "SHADOW");
MagicConstructor<DastBaseMethod> shadow_second(
    []() -> DastBaseMethod* { return new ShadowMethod(2); },
    static_cast<uint32_t>(magic_number("SHADW")), "SHADOW");

AceOptionsParser* lane_build_parser() {
  static AceOptionsParser parser;
  parser.add_int_option("level", 3, "lane level");
  return &parser;
}

AceOptionsParser* const registered = dast_build_options_parser("lane", lane_build_parser());

}  // namespace
