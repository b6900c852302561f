// The prototypes of the built-in transform kinds, registered at library load. Kinds of equal
// priority are asked in the order of their records here.

#include "kernel/tera/text/tera_any_to_latin_transform.h"
#include "kernel/tera/text/tera_geo_normalize.h"
#include "kernel/tera/text/tera_phonetic_transform.h"
#include "kernel/tera/text/tera_pinyin_transform.h"
#include "kernel/tera/text/tera_standard_transform.h"
#include "kernel/tera/text/tera_stem_transform.h"
#include "kernel/tera/text/tera_table_transform.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

StandardTransform standard_prototype(StandardTransform::TRIM_ALL);
TeraTransform::Factory standard_record(&standard_prototype, 2);
AnyToLatinTransform any_to_latin_prototype("ascii");
TeraTransform::Factory any_to_latin_record(&any_to_latin_prototype, 2);
TranslitTransform translit_prototype;
TeraTransform::Factory translit_record(&translit_prototype, 2);
PinyinTransform pinyin_prototype;
TeraTransform::Factory pinyin_record(&pinyin_prototype, 2);
PhoneTransform phone_prototype;
TeraTransform::Factory phone_record(&phone_prototype, 2);
SnowballTransform stem_prototype;
TeraTransform::Factory stem_record(&stem_prototype, 2);
// Coordinate normalisation takes no name either: only a saved block re-creates it.
GeoNormalize geo_normalize_prototype;
TeraTransform::Factory geo_normalize_record(&geo_normalize_prototype, 2);
// The chain takes no name; it is in the list so that a saved chain is read back as one.
TeraChainTransform chain_prototype(nullptr, nullptr);
TeraTransform::Factory chain_record(&chain_prototype, -1);

}  // namespace
