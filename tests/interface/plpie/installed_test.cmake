# Installs the build into a fresh prefix and imports the module from there alone.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${WORK_DIR}/prefix failed")
endif()
if(IS_ABSOLUTE ${INSTALL_DIR})
  set(site ${INSTALL_DIR})
else()
  set(site ${WORK_DIR}/prefix/${INSTALL_DIR})
endif()
if(NOT EXISTS ${site}/plpie.abi3.so)
  message(FATAL_ERROR "no plpie.abi3.so in ${site}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH PYTHONPATH=${site} ${ENV}
                        ${PYTHON} -c "import plpie, sys; assert plpie.__file__.startswith('${site}'), plpie.__file__; print('installed plpie:', plpie.tera.__name__, plpie.dast.__name__, plpie.AceTimer.__name__)"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "import from the prefix failed (${rc}):\n${err}")
endif()
