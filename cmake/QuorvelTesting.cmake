# Test and benchmark helpers.
if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest for the host only, and its sources: build those
  # for the target. They are not ours to hold to our warning level.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ${QV_WERROR})
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The kernel cache of PoCL for every test of this build tree: cold kernel
# builds are slow, so they are paid once per cache. CI points the build trees
# of one run at one cache.
set(QV_POCL_CACHE_DIR "${PROJECT_BINARY_DIR}/pocl-cache" CACHE PATH "PoCL kernel cache folder of the tests")
# (One variable only: test discovery flattens a list of them.)
set(QV_TEST_ENVIRONMENT "POCL_CACHE_DIR=${QV_POCL_CACHE_DIR}")

# The main of every test program: a temporary folder of its own per process.
add_library(qv_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(qv_test_main PUBLIC GTest::gtest)

# qv_add_test(name SOURCES ... LIBS ... [TIMEOUT s] [ONE_PROCESS] [OPENCL] [LABEL label])
# One GoogleTest executable. Its tests are listed when ctest runs (so that a
# cross build can list them through the emulator) and run one process each;
# with ONE_PROCESS the whole executable is one ctest entry instead, for suites
# whose every process would pay a large start-up cost (building the OpenCL
# programs of the kernel cache). The tests carry one ctest label, by default
# the name of their folder (the subsystem), so that `ctest -L` can run one
# subsystem's tests in a tree that builds only those (the target
# tests_<label> builds them).
# OPENCL: the program uses the OpenCL device (itself or through a program it
# runs). Such tests run one at a time, since PoCL can fail when processes
# build into one cold kernel cache at once; ctest holds them back until their
# turn, so that waiting never counts against their timeout. They also get the
# driver's settings under the sanitizers.
function(qv_add_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS;OPENCL" "TIMEOUT;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_LABEL)
    get_filename_component(ARG_LABEL ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_TEST_LABELS ${ARG_LABEL})
  set_property(GLOBAL APPEND PROPERTY QV_TESTS_OF_${ARG_LABEL} ${name})
  set(properties TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${QV_TEST_ENVIRONMENT}" LABELS ${ARG_LABEL})
  if(ARG_OPENCL)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/opencl_test_process.cpp)
    list(APPEND properties RESOURCE_LOCK opencl_device)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_property(TARGET ${name} PROPERTY QV_OPENCL ${ARG_OPENCL})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
  else()
    # Parameterised cases are told apart by the names their suites give them,
    # not by the printed bytes of their parameters.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 120
      PROPERTIES ${properties})
  endif()
endfunction()

# tests_<label>: the test programs of one label (after every qv_add_test).
function(qv_add_label_targets)
  get_property(labels GLOBAL PROPERTY QV_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(programs GLOBAL PROPERTY QV_TESTS_OF_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${programs})
  endforeach()
endfunction()

# qv_add_test_run(name TARGET executable [ARGS ...] [ENVIRONMENT VAR=value ...] [TIMEOUT s])
# One more ctest entry for a test executable: the same program run with further
# arguments (a test filter, say) and environment variables, labelled as the
# tests of its folder. A run of an OPENCL executable takes its turn with the
# other OpenCL tests.
function(qv_add_test_run name)
  cmake_parse_arguments(ARG "" "TARGET;TIMEOUT" "ARGS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_test(NAME ${name} COMMAND ${ARG_TARGET} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${QV_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}"
    LABELS ${label})
  get_target_property(opencl ${ARG_TARGET} QV_OPENCL)
  if(opencl)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK opencl_device)
  endif()
endfunction()
