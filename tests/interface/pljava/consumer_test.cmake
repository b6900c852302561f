# A Maven consumer of com.quorvent:jie: builds the consumer project offline against the local
# repository, then runs each example on the class path Maven resolved, with no library path:
# the jar's own natives serve. The VM's output must hold the example's answer and no warning.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${MAVEN} -o -B -q -f ${CONSUMER_POM} ${REPO_FLAG} -Dpl.maven.dir=${WORK_DIR}
                        -Dpl.jie.version=${JIE_VERSION} -Dpl.examples.dir=${EXAMPLES_DIR}
                        compile dependency:build-classpath -Dmdep.outputFile=${WORK_DIR}/cp.txt
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer did not build (${rc}):\n${out}\n${err}")
endif()
file(READ ${WORK_DIR}/cp.txt class_path)
string(STRIP "${class_path}" class_path)
if(NOT class_path MATCHES "com/quorvent/jie/${JIE_VERSION}/jie-${JIE_VERSION}\\.jar")
  message(FATAL_ERROR "Maven resolved no jie ${JIE_VERSION}: ${class_path}")
endif()
# The tree's own: another tree installing at the same time writes only its own repository.
if(NOT class_path MATCHES "(^|:)${REPOSITORY}/com/quorvent/jie/${JIE_VERSION}/jie-")
  message(FATAL_ERROR "Maven resolved a jie outside the tree's repository ${REPOSITORY}: "
                      "${class_path}")
endif()
foreach(run IN ITEMS "WordSearch|Shmidt -> schmidt 218" "SessionSearch|aber -> abear")
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 main)
  list(GET run 1 answer)
  execute_process(COMMAND ${JAVA} -Xcheck:jni -cp ${class_path}:${WORK_DIR}/classes ${main}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${main}:\n${out}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${answer}" OR "${out}\n${err}" MATCHES "(^|\n)(WARNING|Warning:)")
    message(FATAL_ERROR "${main} failed from the Maven class path (${rc}):\n${out}\n${err}")
  endif()
endforeach()
