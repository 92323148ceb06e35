# Unity build: a target's sources are compiled several to a translation unit, which parses the Qt,
# QCoro and GoogleTest headers that much less often. cmake/unity_groups.txt (written by
# scripts/unity-groups) names each source's unit; sources whose file-private names are the same go
# to different units. A source it does not list yet is compiled alone.
option(AURELIN_UNITY "Compile several sources per translation unit" ON)
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/unity_groups.txt" aurelin_unity_lines REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/unity_groups.txt")
foreach(line IN LISTS aurelin_unity_lines)
  string(REPLACE " " ";" pair "${line}")
  list(GET pair 0 group)
  list(GET pair 1 relative)
  string(MAKE_C_IDENTIFIER "${relative}" key)
  set(aurelin_unity_group_${key} "${group}")
endforeach()

function(aurelin_unity target)
  if(NOT AURELIN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # In a unity file the pasted sources read as headers, so GCC warns about every coroutine frame
  # that holds a file-private type.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    string(MAKE_C_IDENTIFIER "${relative}" key)
    if(DEFINED aurelin_unity_group_${key})
      set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${aurelin_unity_group_${key}}")
    endif()
  endforeach()
endfunction()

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
  aurelin_unity(${name})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS})
endfunction()

# All tests/<dir>/**/*_test.cpp become one test program, <dir>_tests; CTest still lists and runs
# each test on its own (a process per test), by name. PRELOAD names a library loaded into each
# test's process (LD_PRELOAD).
function(aurelin_tests dir)
  cmake_parse_arguments(ARG "" "MAIN;PRELOAD" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp")
  set(target "${dir}_tests")
  add_executable(${target} ${tests})
  aurelin_unity(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${ARG_MAIN})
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
  set(preload "")
  if(ARG_PRELOAD)
    set(preload ENVIRONMENT_MODIFICATION "LD_PRELOAD=set:${ARG_PRELOAD}")
  endif()
  # Listing the tests starts an instrumented program of a few hundred megabytes, which a busy
  # machine can hold up past GoogleTest's default 5 s.
  set(aurelin_discovery_timeout 120)
  # Suites named *Pictures only write pictures for people to look at (scripts/screenshots runs
  # them); they are not tests.
  if(shared)
    list(JOIN shared ":" filter)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${aurelin_discovery_timeout}
      TEST_FILTER "-${filter}:*Pictures.*"
      PROPERTIES LABELS ${target} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${preload})
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${aurelin_discovery_timeout}
      TEST_FILTER "${filter}"
      PROPERTIES LABELS ${target} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${preload} RESOURCE_LOCK test_sound_sinks)
  else()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${aurelin_discovery_timeout}
      TEST_FILTER "-*Pictures.*"
      PROPERTIES LABELS ${target} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${preload})
  endif()
endfunction()
