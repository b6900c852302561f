# One JUnit class of the face through Maven Surefire, offline, over the classes the build's
# Maven run compiled, in a VM of its own under -Xcheck:jni. Fails on a failed or crashed test
# and on any line of the VM that starts with WARNING or Warning: (what -Xcheck:jni and the VM print go to
# the fork's output files, or to its channel, whose stray lines Surefire dumps to files).
file(REMOVE_RECURSE ${REPORTS})
execute_process(COMMAND ${MAVEN} -o -B -f ${POM} ${REPO_FLAG} -Dpl.native.dir=${NATIVE_DIR}
                        -Dpl.maven.dir=${MAVEN_DIR} -Dpl.reports.dir=${REPORTS}
                        -Dpl.test.library.path=${LIBRARY_PATH} "-Dpl.test.jvm.extra=${EXTRA}"
                        -DtempDir=${TEMP_DIR}
                        -DskipTests=false -Dtest=${TEST} -Dsurefire.failIfNoSpecifiedTests=true
                        surefire:test
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB outputs ${REPORTS}/*-output.txt ${REPORTS}/*.dumpstream ${REPORTS}/*.dump)
set(vm "")
foreach(f IN LISTS outputs)
  file(READ ${f} text)
  string(APPEND vm "${text}\n")
endforeach()
string(REGEX MATCHALL "[^\n]*Tests run:[^\n]*" counts "${out}")
list(JOIN counts "\n" counts)
message("${counts}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Surefire failed (${rc}):\n${out}\n${err}\n${vm}")
endif()
# Surefire's dump files quote each native line as "Stream '<line>'".
# "Warning:" is how the VM reports a signal handler a library changed.
if("${vm}\n${out}" MATCHES "(^|\n|Stream ')(WARNING|Warning:)[^\n]*")
  message(FATAL_ERROR "the VM warned: ${CMAKE_MATCH_0}\n${vm}")
endif()
