#pragma once
// The text tools of the module `tie_tera` as the face's handles name them: the learners of
// error patterns and token transitions, the string statistics with their compressors and the
// quality rescales (tie_text.cpp holds their commands, with the transforms and the free text
// utilities).

#include "support/tie/tie_types.h"

TIE_TYPE_NAME(TeraCorrect, 11);
TIE_TYPE_NAME(TeraTransition, 14);
TIE_TYPE_NAME(TeraRescale, 11);
TIE_TYPE_NAME(StringStats, 11);
TIE_TYPE_NAME(StringComp, 10);

class TeraTransform;
// True while the script holds its share of `transform`: one `TeraTransform::factory` made that
// `~TeraTransform` has not yet let go.
bool tie_transform_owned(const TeraTransform* transform);
