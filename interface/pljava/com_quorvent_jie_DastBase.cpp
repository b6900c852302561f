// Natives of com/quorvent/jie/DastBase: declaring a record base, typing and configuring its
// fields, building it and its access structures, saving and loading it. The configure natives
// are the kernel's ready-made field methods (dast_field_presets.h): caller strings enter their
// option texts only as braced values, so they can add no options of their own.

#include "com_quorvent_jie_DastBase.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "interface/pljava/jie_strings_in.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dast/build/dast_field_presets.h"
#include "kernel/dast/field/dast_base.h"
#include "support/jie/jie_alias_reader.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_persisted.h"
#include "support/jie/jie_string.h"

namespace {

// The reporter of a `report` that may be null: the process default then, since the kernel's
// builds and type checks report on the one they are given.
AceReporter* reporter_or_default(JieHandle& h, jobject report) {
  AceReporter* rep = h.object_of<AceReporter>(report);
  return rep ? rep : AceReporter::use_default();
}

// The common course of the configure natives (dast_field_presets.h): the field's index, with
// the error line of a step that failed.
int configure(JieHandle& h, DastBase* base, const char* field, DastFieldPreset preset) {
  const int index = preset.failed ? -1 : dast_configure_preset(base, field, &preset);
  if (preset.failed) ACE_ERROR(preset.failed, preset.code, -1);
  return h.check(index);
}

}  // namespace

extern "C" int jie_load_DastBase_module() {
  return 0;
}

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastBase_createInstance(JNIEnv* env, jobject jobj,
                                                                     jstring version,
                                                                     jobjectArray names,
                                                                     jstring access_dir) {
  JieHandle h(env, "DastBase", "createInstance");
  jie_native(h, [&] {
    if (!version) throw AceNullpointerException("version");
    const char* version_text = h.string(version);
    jie_require_strings(env, names, "names");
    if (!access_dir) throw AceNullpointerException("access_dir");
    jsize n = env->GetArrayLength(names);
    if (n > DastBase::kMaxFields)
      throw AceException("Error in PL Java API for  variable !",
                         "a base takes at most %d fields, %d were given", DastBase::kMaxFields,
                         static_cast<int>(n));
    std::vector<const char*> texts(static_cast<size_t>(n));
    for (jsize i = 0; i < n; ++i) {
      auto element = static_cast<jstring>(env->GetObjectArrayElement(names, i));
      texts[static_cast<size_t>(i)] = jie_get_string(env, element, &h.arena);
      env->DeleteLocalRef(element);
    }
    DastBase* base = new DastBase(n, texts.data(), nullptr, nullptr, h.string(access_dir), nullptr,
                                  0, 0, version_text, 0, 0);
    try {
      JieTypeWrap<DastBase>::init_obj(env, jobj, base, 1, nullptr, 1, JieClass<DastBase>::path);
    } catch (...) {
      base->destroy();
      throw;
    }
    if (env->ExceptionCheck()) base->destroy();
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_getMemMode(JNIEnv* env, jclass,
                                                                 jstring mode) {
  JieHandle h(env, "DastBase", "getMemMode");
  return jie_native(h, jint(-1), [&] {
    if (!mode) throw AceNullpointerException("mode");
    std::string name = h.string(mode);
    if (name == "LOADED") return 0;
    return name == "MAPPED" ? 1 : 2;
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_assignInternal(
    JNIEnv* env, jobject jobj, jstring field_name, jstring type, jobjectArray aliases,
    jstring collation, jobject report) {
  JieHandle h(env, "DastBase", "assignInternal");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!field_name) throw AceNullpointerException("field_name");
    if (!type) throw AceNullpointerException("type");
    // The field owns the reader from here on and frees it with its other readers.
    std::unique_ptr<TeraAliasReader> reader;
    if (aliases) reader = std::make_unique<JieAliasReader>(env, aliases);
    return h.check(base->assign_reader(
        h.string(field_name), h.string(type), 1000, h.string(collation), std::move(reader), nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, -1, reporter_or_default(h, report), false));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_make(JNIEnv* env, jobject jobj,
                                                           jstring filename, jstring sort_type,
                                                           jobject report) {
  JieHandle h(env, "DastBase", "make");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    if (!sort_type) throw AceNullpointerException("sort_type");
    return h.check(base->make(h.string(filename), h.string(sort_type), nullptr, nullptr, nullptr,
                              reporter_or_default(h, report)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_configureIdent(JNIEnv* env, jobject jobj,
                                                                     jstring field_name,
                                                                     jobject map, jint maxEdit) {
  JieHandle h(env, "DastBase", "configureIdent");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!field_name) throw AceNullpointerException("field_name");
    if (!map) throw AceNullpointerException("map");
    return configure(h, base, h.string(field_name),
                     dast_ident_preset(h.object_of<TeraMap>(map), maxEdit));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_configureTerm(JNIEnv* env, jobject jobj,
                                                                    jstring field_name,
                                                                    jobject map) {
  JieHandle h(env, "DastBase", "configureTerm");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!field_name) throw AceNullpointerException("field_name");
    if (!map) throw AceNullpointerException("map");
    return configure(h, base, h.string(field_name), dast_term_preset(h.object_of<TeraMap>(map)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_configurePhrase(JNIEnv* env, jobject jobj,
                                                                      jstring field_name,
                                                                      jobject map,
                                                                      jstring separators,
                                                                      jstring alias_file) {
  JieHandle h(env, "DastBase", "configurePhrase");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!field_name) throw AceNullpointerException("field_name");
    if (!map) throw AceNullpointerException("map");
    if (!separators) throw AceNullpointerException("separators");
    const char* separators_text = h.string(separators);
    const char* alias_text = alias_file ? h.string(alias_file) : nullptr;
    return configure(h, base, h.string(field_name),
                     dast_phrase_preset(h.object_of<TeraMap>(map), separators_text, alias_text));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_configureInteger(JNIEnv* env, jobject jobj,
                                                                       jstring field_name) {
  JieHandle h(env, "DastBase", "configureInteger");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!field_name) throw AceNullpointerException("field_name");
    return configure(h, base, h.string(field_name), dast_integer_preset());
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_configureDouble(JNIEnv* env, jobject jobj,
                                                                      jstring field_name) {
  JieHandle h(env, "DastBase", "configureDouble");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!field_name) throw AceNullpointerException("field_name");
    return configure(h, base, h.string(field_name), dast_double_preset());
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_deleteAccess(JNIEnv* env, jobject jobj,
                                                                   jint field) {
  JieHandle h(env, "DastBase", "deleteAccess");
  return jie_native(h, jint(-1),
                    [&] { return h.check(h.self<DastBase>(jobj)->del_access(field)); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_makeAccess(JNIEnv* env, jobject jobj,
                                                                 jint field, jobject report) {
  JieHandle h(env, "DastBase", "makeAccess");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    AceReporter* rep = reporter_or_default(h, report);
    return h.check(base->make_access(field, rep));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_makeAllAccess(JNIEnv* env, jobject jobj,
                                                                    jobject report) {
  JieHandle h(env, "DastBase", "makeAllAccess");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    AceReporter* rep = reporter_or_default(h, report);
    return h.check(base->make_all_access(rep));
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvent_jie_DastBase_toBuffer(JNIEnv* env, jobject jobj) {
  return jie_to_buffer_native<DastBase>(env, jobj);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastBase_fromBuffer(JNIEnv* env, jclass,
                                                                    jbyteArray buffer) {
  return jie_from_buffer_native<DastBase>(env, buffer);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_dump(JNIEnv* env, jobject jobj,
                                                           jstring filename, jobject report) {
  return jie_dump_native<DastBase>(env, jobj, filename, report);
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_load(JNIEnv* env, jobject jobj,
                                                           jstring filename, jobject mode) {
  JieHandle h(env, "DastBase", "load");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!filename) throw AceNullpointerException("filename");
    if (!mode) throw AceNullpointerException("mode");
    int load_mode = DastBase$Memory_enum2enum.get(env, mode);
    return h.check(base->load(h.string(filename), load_mode, nullptr));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_loadAccess(JNIEnv* env, jobject jobj,
                                                                 jstring fieldname,
                                                                 jstring filename, jobject mode) {
  JieHandle h(env, "DastBase", "loadAccess");
  return jie_native(h, jint(-1), [&] {
    DastBase* base = h.self<DastBase>(jobj);
    if (!fieldname) throw AceNullpointerException("fieldname");
    if (!filename) throw AceNullpointerException("filename");
    if (!mode) throw AceNullpointerException("mode");
    int load_mode = DastBase$Memory_enum2enum.get(env, mode);
    return h.check(
        base->load_field_access(h.string(fieldname), h.string(filename), load_mode, nullptr));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastBase_numRecords(JNIEnv* env, jobject jobj) {
  JieHandle h(env, "DastBase", "numRecords");
  return jie_native(h, jint(-1), [&] {
    return h.check(static_cast<int>(h.self<DastBase>(jobj)->get_num_records()));
  });
}
