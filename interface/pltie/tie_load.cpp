// The module `pltie`: the library's build information. Its five commands declare nothing, so
// any word after the command name is an argument error.

#include "interface/pltie/tie_table.h"
#include "support/tie/tie_module.h"

#ifndef PL_BUILD_LABEL
#define PL_BUILD_LABEL "pellimar"
#endif

TIE_MODULE(pltie_module, pltie);

namespace {

const TieRow kRows[] = {
    {.name = "pellimar_build_id",
     .args = {},
     .answer = TieAnswer::kString,
     .call = [](TieCall&) -> TieReply { return PL_BUILD_LABEL ":" __DATE__ " " __TIME__; },
     .timer = "pellimar_build_id"},
    {.name = "pellimar_build_type",
     .args = {},
     .answer = TieAnswer::kString,
     .call = [](TieCall&) -> TieReply { return ""; },
     .timer = "pellimar_build_type"},
};
TIE_ROWS(pltie_module, kRows);

}  // namespace
