# Installs the build into a fresh prefix, then builds a host that knows nothing of the source
# tree twice: as a CMake project (find_package) and by one compiler call with what
# `pkg-config --cflags --libs pellimar` gives. Each host runs on a written data set, and so does
# the host example. The prefix lacks the Java engine's library, so that the hosts' request for
# a Java engine fails by the library's exception.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_VARIABLE installed)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${WORK_DIR}/prefix failed")
endif()
# Each file is installed by one rule: a second rule lists it again ("Up-to-date").
string(REGEX MATCHALL "(Installing|Up-to-date): [^\n]*" installed_lines "${installed}")
set(installed_files)
foreach(line ${installed_lines})
  string(REGEX REPLACE "^[^:]*: " "" file "${line}")
  list(FIND installed_files "${file}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the install lists ${file} twice:\n${installed}")
  endif()
  list(APPEND installed_files ${file})
endforeach()
file(GLOB java_engine ${WORK_DIR}/prefix/lib*/libpellimar_seam_java.so*
     ${WORK_DIR}/prefix/lib/*/libpellimar_seam_java.so*)
if(java_engine)
  file(REMOVE ${java_engine})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CXX}
                        -DCMAKE_C_COMPILER=${C} "-DCMAKE_CXX_FLAGS=${FLAGS}"
                        -DEXAMPLE_SOURCE=${EXAMPLE_SOURCE}
                        "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host project does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host project does not build:\n${out}")
endif()

# The plain build: nothing but the compiler and pkg-config, pointed at the prefix.
file(GLOB pc_file ${WORK_DIR}/prefix/lib*/pkgconfig/pellimar.pc ${WORK_DIR}/prefix/lib/*/pkgconfig/pellimar.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no pellimar.pc installed in ${WORK_DIR}/prefix")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir}
                        pkg-config --cflags --libs pellimar
                RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE err
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know pellimar:\n${err}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
execute_process(COMMAND ${CXX} -std=c++20 ${extra_flags} ${SOURCE_DIR}/host.cpp -o
                        ${WORK_DIR}/host_pc ${pc_flags} -Wl,-rpath,${lib_dir}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host does not build with pkg-config's flags (${pc_flags}):\n${out}")
endif()

execute_process(COMMAND ${DATA_PROGRAM} ${WORK_DIR}/data 500 RESULT_VARIABLE rc OUTPUT_QUIET
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the data set was not written:\n${err}")
endif()
foreach(host ${WORK_DIR}/build/host ${WORK_DIR}/host_pc ${WORK_DIR}/build/host_search)
  execute_process(COMMAND ${host} ${WORK_DIR}/data RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${host} failed (${rc}):\n${err}")
  endif()
  if(out MATCHES "\\(null\\)")
    message(FATAL_ERROR "${host} printed a null text")
  endif()
  if(host MATCHES "host_search$")
    continue()
  endif()
  # The search, the library's exception with the failure it carries, the reasons of the calls
  # refused by their answer, and none after a call that succeeded.
  foreach(expected
      "host: found record 1 first"
      "host: caught 'Cannot open the Java engine library: [^']+'"
      "host: the exception's failure 'Cannot open the Java engine library: [^']+' \\(-1\\)"
      "host: refused 'Cannot open ldb file 'none.ldb'. File does not exist' \\(-1\\)"
      "host: refused 'Unrecognized session field: NOSUCH' \\(-1\\)"
      "host: after a call that succeeded: no failure")
    if(NOT out MATCHES "${expected}")
      message(FATAL_ERROR "${host} did not print what matches \"${expected}\"")
    endif()
  endforeach()
endforeach()
