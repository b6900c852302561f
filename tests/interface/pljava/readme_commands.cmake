# The README's Java commands as they stand there: the `java` line over an installed prefix, run
# from the repository's root with <prefix> put in, must print the example's answer; the Maven
# dependency must be the one the consumer project builds with (its version the library's).
file(READ ${README} readme)
string(REGEX MATCH "\n```sh\n(java [^\n]*)\n```" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "no ```sh block with a java command in ${README}")
endif()
set(command "${CMAKE_MATCH_1}")
string(REGEX MATCH "\n```xml\n(<dependency>.*</dependency>)\n```" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "no ```xml block with the dependency in ${README}")
endif()
set(dependency "${CMAKE_MATCH_1}")

file(READ ${CONSUMER_POM} pom)
string(REGEX MATCH "<dependency>[^<]*<groupId>com.quorvent</groupId>.*</dependency>" block "${pom}")
string(REPLACE "\${pl.jie.version}" "${JIE_VERSION}" block "${block}")
string(REGEX REPLACE "[ \n]+" " " block "${block}")
string(REGEX REPLACE "[ \n]+" " " shown "${dependency}")
if(NOT shown STREQUAL block)
  message(FATAL_ERROR "README's dependency\n  ${shown}\nis not the consumer's\n  ${block}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${WORK_DIR}/prefix failed")
endif()
string(REPLACE "<prefix>" "${WORK_DIR}/prefix" command "${command}")
message("${command}")
execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's java command failed (${rc}):\n${err}")
endif()
