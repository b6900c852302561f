# Installs the build into a fresh venv of the interpreter as prefix and imports the package from
# there with nothing set: `cmake --install` puts it where the interpreter it was built for (the
# first found, OWN) looks. Another interpreter imports the same abi3 package from that folder.
file(REMOVE_RECURSE ${WORK_DIR})
if(OWN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH ${PYTHON} -m venv
                          ${WORK_DIR}/prefix RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "no venv in ${WORK_DIR}/prefix")
  endif()
  set(run ${WORK_DIR}/prefix/bin/python)
  set(path --unset=PYTHONPATH)
else()
  set(run ${PYTHON})
endif()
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
if(NOT EXISTS ${site}/plpie/_plpie.abi3.so OR NOT EXISTS ${site}/plpie/__init__.py)
  message(FATAL_ERROR "no package plpie in ${site}")
endif()
if(NOT OWN)
  set(path PYTHONPATH=${site})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${path} ${ENV}
                        ${run} -c "import plpie, sys; assert plpie.__file__.startswith('${site}'), plpie.__file__; print('installed plpie:', plpie.tera.__name__, plpie.dast.__name__, plpie.AceTimer.__name__)"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "import from the prefix failed (${rc}):\n${err}")
endif()
