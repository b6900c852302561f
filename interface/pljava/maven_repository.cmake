# The build tree's own Maven local repository (LOCAL): every group of the shared one (SHARED)
# linked in, except com.quorvent, whose artifacts each tree installs and reads in its own. So two
# trees (two compilers, two worktrees) that install at once never read each other's jie, while
# the offline plugins still come from the shared repository. Adds missing links only: nothing
# is ever removed, so nothing of the shared repository can be.
file(MAKE_DIRECTORY ${LOCAL}/com)
if(NOT IS_DIRECTORY ${SHARED})
  return()
endif()
file(GLOB groups RELATIVE ${SHARED} ${SHARED}/*)
file(GLOB com_groups RELATIVE ${SHARED}/com ${SHARED}/com/*)
foreach(name IN LISTS groups)
  if(name STREQUAL "com" OR NOT IS_DIRECTORY ${SHARED}/${name} OR EXISTS ${LOCAL}/${name})
    continue()
  endif()
  file(CREATE_LINK ${SHARED}/${name} ${LOCAL}/${name} SYMBOLIC)
endforeach()
foreach(name IN LISTS com_groups)
  if(name STREQUAL "quorvent" OR NOT IS_DIRECTORY ${SHARED}/com/${name}
     OR EXISTS ${LOCAL}/com/${name})
    continue()
  endif()
  file(CREATE_LINK ${SHARED}/com/${name} ${LOCAL}/com/${name} SYMBOLIC)
endforeach()
