# Run at build time: lays out a ready database beside the program, once. An existing
# file is never touched, whatever it holds.
#   -DMKDB=<tool> -DDATABASE=<path> -DDEMO=<number of demo contacts>
if(EXISTS "${DATABASE}")
  return()
endif()
get_filename_component(folder "${DATABASE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
set(args)
if(DEMO GREATER 0)
  list(APPEND args --demo ${DEMO})
endif()
execute_process(COMMAND "${MKDB}" ${args} "${DATABASE}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "velmarindo-mkdb konnte die Datenbank „${DATABASE}“ nicht anlegen "
    "(Rückgabewert ${result}).")
endif()
