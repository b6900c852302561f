# The README's Java commands as they stand there: the `java` line over an installed prefix, run
# from the repository's root with <prefix> put in, must print the example's answer; the Maven
# project's dependency must be the one the consumer project builds with (its version the
# library's), and the project must build offline over the word-search example.
file(READ ${README} readme)
string(REGEX MATCH "\n```sh\n(java [^\n]*)\n```" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "no ```sh block with a java command in ${README}")
endif()
set(command "${CMAKE_MATCH_1}")
string(REGEX MATCH "\n```xml\n(<project[^\n]*>\n.*</project>)\n```" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "no ```xml block with a Maven project in ${README}")
endif()
set(project "${CMAKE_MATCH_1}")
string(REGEX MATCH "<dependency>[^<]*<groupId>com.quorvent</groupId>.*</dependency>" dependency
       "${project}")

file(READ ${CONSUMER_POM} pom)
string(REGEX MATCH "<dependency>[^<]*<groupId>com.quorvent</groupId>.*</dependency>" block "${pom}")
string(REPLACE "\${pl.jie.version}" "${JIE_VERSION}" block "${block}")
string(REGEX REPLACE "[ \n]+" " " block "${block}")
string(REGEX REPLACE "[ \n]+" " " shown "${dependency}")
if(NOT shown STREQUAL block)
  message(FATAL_ERROR "README's dependency\n  ${shown}\nis not the consumer's\n  ${block}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/project/pom.xml "${project}\n")
file(COPY ${SOURCE_DIR}/examples/java/WordSearch.java DESTINATION ${WORK_DIR}/project/src/main/java)
execute_process(COMMAND ${MAVEN} -o -B -q ${REPO_FLAG} compile
                WORKING_DIRECTORY ${WORK_DIR}/project
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/project/target/classes/WordSearch.class)
  message(FATAL_ERROR "the README's Maven project does not build (${rc}):\n${out}\n${err}")
endif()
message("the README's Maven project built")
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
