# Installs the build into a fresh prefix and runs the Java example from there: only jie.jar of
# share/java and the libraries of lib, beside the example's own jar. Prints the example's output
# for the caller's check.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${WORK_DIR}/prefix failed")
endif()
set(prefix ${WORK_DIR}/prefix)
if(NOT MAIN)
  set(MAIN WordSearch)
endif()
file(GLOB library ${prefix}/lib*/libpellimar_jie.so)
if(NOT EXISTS ${prefix}/share/java/jie.jar OR NOT library)
  message(FATAL_ERROR "jie.jar or libpellimar_jie.so not installed under ${prefix}")
endif()
get_filename_component(libdir ${library} DIRECTORY)
execute_process(COMMAND ${JAVA} -Xcheck:jni -Djava.library.path=${libdir}
                        -cp ${prefix}/share/java/jie.jar:${EXAMPLE_JAR} ${MAIN}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0 OR out MATCHES "WARNING in native method")
  message(FATAL_ERROR "the example failed from the prefix (${rc}):\n${err}")
endif()
