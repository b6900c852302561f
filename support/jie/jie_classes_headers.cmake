# Writes OUT: an #include of the javac-generated JNI header of every Java class of the class
# table TABLE (the rows X(JavaName, Type, deletion) of JIE_WRAPPED_CLASSES). The sources that
# define natives from the table include it, so each definition meets its Java declaration.
# Run at build time: cmake -DTABLE=<jie_classes.h> -DOUT=<header> -P jie_classes_headers.cmake
# The macro's body: from its #define to the first line that does not continue it.
file(READ ${TABLE} table)
string(REGEX MATCH "#define JIE_WRAPPED_CLASSES\\(X\\)[^\n]*\\\\\n([^\n]*\\\\\n)*[^\n]*"
       body "${table}")
string(REGEX MATCHALL "X\\([ \t]*[A-Za-z0-9_]+[ \t]*,[^,()]+,[^,()]+\\)" rows "${body}")
if(NOT rows)
  message(FATAL_ERROR "No rows X(JavaName, Type, deletion) of JIE_WRAPPED_CLASSES in ${TABLE}")
endif()
set(text "#pragma once\n// Generated from support/jie/jie_classes.h: the JNI headers of its Java classes.\n\n")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^X\\([ \t]*([A-Za-z0-9_]+).*" "\\1" name "${row}")
  string(APPEND text "#include \"com_quorvent_jie_${name}.h\"\n")
endforeach()
# Rewritten only when the list changes, so an edit elsewhere in the table rebuilds nothing more.
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}" @ONLY)
