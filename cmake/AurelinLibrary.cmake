# One static library per folder under src/; sources are picked up by folder so that
# new files need no edit here.
function(aurelin_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;PUBLIC_DEPS;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND sources ${found})
  endforeach()
  # EXCLUDE names files relative to CMAKE_CURRENT_SOURCE_DIR that belong to another target.
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS})
endfunction()

# All tests/<dir>/**/*_test.cpp become one test program, <dir>_tests; CTest still lists and runs
# each test on its own (a process per test), by name.
function(aurelin_tests dir)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp")
  set(target "${dir}_tests")
  add_executable(${target} ${tests})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${ARG_MAIN})
  # Screenshots and other pictures a test writes for people to look at.
  target_compile_definitions(${target} PRIVATE AURELIN_TEST_ARTEFACTS="${CMAKE_BINARY_DIR}/test-artefacts")
  # The tests of this folder named in aurelin_shared_sink_tests run one at a time.
  set(shared "")
  foreach(test_source IN LISTS tests)
    file(READ "${test_source}" text)
    foreach(name IN LISTS aurelin_shared_sink_tests)
      string(REPLACE "." ", " declared "${name}")
      string(FIND "${text}" "(${declared})" at)
      if(at GREATER -1)
        list(APPEND shared "${name}")
      endif()
    endforeach()
  endforeach()
  if(shared)
    list(JOIN shared ":" filter)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "-${filter}"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "${filter}"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RESOURCE_LOCK test_sound_sinks)
  else()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
