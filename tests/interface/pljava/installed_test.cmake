# Installs the build into a fresh prefix and runs a Java program from there alone: jie.jar
# under share/java, libpellimar_jie beside libpellimar in lib, found there through its RUNPATH.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${WORK_DIR}/prefix failed")
endif()
set(prefix ${WORK_DIR}/prefix)
file(GLOB jar ${prefix}/share/java/jie.jar)
file(GLOB library ${prefix}/lib*/libpellimar_jie.so)
if(NOT jar OR NOT library)
  message(FATAL_ERROR "jie.jar or libpellimar_jie.so not installed: '${jar}' '${library}'")
endif()
execute_process(COMMAND ${READELF} -d ${library} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "R(UN)?PATH[^\n]*\\$ORIGIN")
  message(FATAL_ERROR "the installed library does not look beside itself:\n${dynamic}")
endif()
get_filename_component(libdir ${library} DIRECTORY)
execute_process(COMMAND ${JAVA} -Xcheck:jni -Djava.library.path=${libdir} -Dpljava.case=plutils
                        -cp ${jar}:${TESTS_JAR} com.quorvent.jie.check.Loading
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0 OR out MATCHES "WARNING in native method")
  message(FATAL_ERROR "the program failed from the prefix (${rc}):\n${err}")
endif()
