# Shared build helpers.

# velmarindo_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# One QtTest program, run by CTest on the offscreen platform. Its main() is the one in
# tests/support; each test class registers itself there (VM_TEST_CLASS).
function(velmarindo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vm_test_core Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  # A runtime folder of the tests' own: no socket of theirs lands in the user's.
  set(runtime ${CMAKE_BINARY_DIR}/test-runtime/${name})
  file(MAKE_DIRECTORY ${runtime})
  file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;XDG_RUNTIME_DIR=${runtime}"
    TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
