# Runs a Java program with its standard output and error captured at the descriptors (pipes of
# this process, so native writes are caught as well as the VM's own): both must stay empty.
execute_process(COMMAND ${JAVA} -Xcheck:jni -Djava.library.path=${LIBRARY_PATH} -cp ${CLASS_PATH}
                        ${MAIN}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${MAIN} (exit ${rc}) wrote to the process's descriptors:\n"
                      "-- standard output:\n${out}\n-- standard error:\n${err}")
endif()
