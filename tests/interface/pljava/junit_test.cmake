# JUnit classes of the face (TEST: their names, comma-separated) through one Maven Surefire run,
# offline, over the classes the build's Maven run compiled, each in a VM of its own under
# -Xcheck:jni. Fails on a failed or crashed test and on any line of the VM that starts with
# WARNING or Warning: (what -Xcheck:jni and the VM print go to the fork's output files, or to its
# channel, whose stray lines Surefire dumps to files).
#
# A sanitizer's report of the fork (or of Maven's own VM) and the fork's crash log go to files
# in the reports folder, not to a channel Surefire may drop when the fork dies part-way; any
# report fails the test. A failed run's folder is kept beside as <reports>-failed, so a rerun
# does not wipe it.
file(REMOVE_RECURSE ${REPORTS})
file(MAKE_DIRECTORY ${REPORTS})
if(DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:log_path=${REPORTS}/sanitizer")
  if(DEFINED ENV{UBSAN_OPTIONS})
    set(ENV{UBSAN_OPTIONS} "$ENV{UBSAN_OPTIONS}:log_path=${REPORTS}/sanitizer")
  else()
    set(ENV{UBSAN_OPTIONS} "log_path=${REPORTS}/sanitizer")
  endif()
endif()
function(failed text)
  file(REMOVE_RECURSE ${REPORTS}-failed)
  file(COPY ${REPORTS}/ DESTINATION ${REPORTS}-failed)
  message(FATAL_ERROR "${text}\n(the run's reports are kept in ${REPORTS}-failed)")
endfunction()
execute_process(COMMAND ${MAVEN} -o -B -f ${POM} ${REPO_FLAG} -Dpl.native.dir=${NATIVE_DIR}
                        -Dpl.maven.dir=${MAVEN_DIR} -Dpl.reports.dir=${REPORTS}
                        -Dpl.test.library.path=${LIBRARY_PATH}
                        "-Dpl.test.jvm.extra=${EXTRA} -XX:ErrorFile=${REPORTS}/hs_err_pid%p.log"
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
file(GLOB reports ${REPORTS}/sanitizer.* ${REPORTS}/hs_err_pid*.log)
set(sanitizer "")
foreach(f IN LISTS reports)
  file(READ ${f} text)
  string(APPEND sanitizer "-- ${f}:\n${text}\n")
endforeach()
if(NOT rc EQUAL 0)
  failed("Surefire failed (${rc}):\n${out}\n${err}\n${vm}\n${sanitizer}")
endif()
if(reports)
  failed("a sanitizer reported:\n${sanitizer}")
endif()
# Surefire passes a run in which a class of the list matched nothing: each must have run.
string(REPLACE "," ";" classes "${TEST}")
foreach(class IN LISTS classes)
  if(NOT EXISTS ${REPORTS}/TEST-com.quorvent.jie.check.${class}.xml)
    failed("${class} did not run:\n${out}")
  endif()
endforeach()
# Surefire's dump files quote each native line as "Stream '<line>'".
# "Warning:" is how the VM reports a signal handler a library changed.
if("${vm}\n${out}" MATCHES "(^|\n|Stream ')(WARNING|Warning:)[^\n]*")
  failed("the VM warned: ${CMAKE_MATCH_0}\n${vm}")
endif()
