# halvane_library(<name> [SOURCES ...] DEPS ...)
# One static library per subsystem; headers are included as "<subsystem>/<file>.h".
# A subsystem of headers only (no SOURCES) is an interface library.
function(halvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# halvane_test(<name> SOURCES ... DEPS ... [THREADED] [RESOURCE_LOCK <resource>])
# A GoogleTest executable; every TEST becomes a CTest test. THREADED tests carry
# the label "threaded" so the ThreadSanitizer pass can pick them out. Tests
# that share a RESOURCE_LOCK never run at the same time.
function(halvane_test name)
  cmake_parse_arguments(ARG "THREADED" "RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  # The ThreadSanitizer pass builds only what it runs.
  if(HALVANE_THREADED_ONLY AND NOT ARG_THREADED)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(labels unit)
  if(ARG_THREADED)
    set(labels threaded)
  endif()
  set(lock "")
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300
               ENVIRONMENT "HALVANE_BIN_DIR=${PROJECT_BINARY_DIR}/app" ${lock})
endfunction()

# halvane_benchmark(<name> SOURCES ... DEPS ...)
function(halvane_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
