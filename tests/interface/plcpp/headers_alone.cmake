# Compiles each public header alone, with only the public include folder on the path.
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(header ${HEADERS})
  get_filename_component(name ${header} NAME)
  file(WRITE ${WORK_DIR}/${name}.cpp "#include <pellimar/${name}>\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Werror
                          -I${INCLUDE_DIR} ${WORK_DIR}/${name}.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pellimar/${name} does not stand alone:\n${err}")
  endif()
  message(STATUS "pellimar/${name} stands alone")
endforeach()
