# One INTERFACE target carries the language level, the root include path and
# the warnings; every target links it. Sanitizers and optimisation are chosen
# by the presets (CMakePresets.json), never per folder.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(PROJECT_WERROR "Treat warnings as errors" ON)
option(PROJECT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PROJECT_TSAN "Build with ThreadSanitizer" OFF)
option(PROJECT_BENCH "Build the benchmarks under bench/" OFF)
option(PROJECT_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(PROJECT_UNITY "Compile the sources of each target eight to a unit (the CI presets)" OFF)

# In a unity build each unit pays the common headers once and instantiates
# their templates once: CI's two builds of every library and test take a
# third less processor time. A source whose file-local helpers share a name
# with another's of its target, or that carries compile options of its own,
# is compiled apart: project_compile_apart(target source...).
if(PROJECT_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
function(project_compile_apart target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The test executables share a precompiled header; the compiler cache
  # serves those compiles only when told to ignore the header's time stamps.
  set(project_ccache env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${project_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${project_ccache})
endif()

# A faster linker than the system's default when the host has one (mold,
# else lld): every test executable links most of the tree with its debug
# information, and the default linker spends minutes of CI on them.
find_program(PROJECT_MOLD mold)
find_program(PROJECT_LLD ld.lld)
if(PROJECT_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(PROJECT_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_package(Threads REQUIRED)

add_library(project_defaults INTERFACE)
target_compile_features(project_defaults INTERFACE cxx_std_20)
target_include_directories(project_defaults INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(project_defaults INTERFACE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<BOOL:${PROJECT_WERROR}>:-Werror>
    # In a unit, a type in an anonymous namespace is "in a header" to GCC,
    # which then warns that the types using it leave it behind.
    $<$<BOOL:${PROJECT_UNITY}>:-Wno-subobject-linkage>)
target_link_libraries(project_defaults INTERFACE Threads::Threads)

if(PROJECT_SANITIZE AND PROJECT_TSAN)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(PROJECT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PROJECT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(PROJECT_FUZZ)
  # Undefined behaviour ends a fuzz run like a crash does, so the input
  # that reached it is kept.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# project_add_test_executable(name [THREADS] [SHARDS n]): one GoogleTest
# executable per subsystem; each folder of the subsystem adds its sources with
# target_sources(). CTest runs the executable whole, or in n shards through
# the test framework's own sharding (tests named <name>.<i>of<n>), never once
# per test: a process of the sanitizer builds takes up to a second and a half
# to start and to check for leaks at its end, which once per test was a
# quarter of CI. A failing test is named in its executable's output; to run
# one test, run the executable with --gtest_filter. THREADS marks an
# executable whose tests start threads: it carries the CTest label "threads"
# and the target tests_threads builds it, so that scripts/test.sh builds only
# these under ThreadSanitizer and runs them with `ctest -L threads`.
add_custom_target(tests_threads)
# Every test source spends most of its parse on the test framework's headers:
# in the sanitizer builds CI runs, one precompiled header, built once, serves
# all test executables. (The optimised build keeps plain includes: GCC 12 at
# -O3 warns falsely on more string code when the header is precompiled.)
#
# In the sanitizer builds the tests' own sources are not optimised: their long
# runs of assertions are where the optimiser spent most of the build, while
# the code under test keeps the preset's level.
set(project_test_compile_options)
if(PROJECT_SANITIZE OR PROJECT_TSAN)
  set(project_test_compile_options -O0)
endif()
add_library(project_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
target_link_libraries(project_test_pch PRIVATE GTest::gtest project_defaults)
target_compile_options(project_test_pch PRIVATE ${project_test_compile_options})
target_precompile_headers(project_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <array> <cstdint> <cstring> <filesystem> <functional> <map>
    <memory> <string> <vector>)
function(project_add_test_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADS" "SHARDS;TIME_LIMIT" "")
  add_executable(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main project_defaults)
  target_compile_options(${name} PRIVATE ${project_test_compile_options})
  # TIME_LIMIT seconds: each test of the executable is stopped, and fails,
  # once it has run that long (cmake/test_time_limit.cpp).
  if(arg_TIME_LIMIT)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_time_limit.cpp)
    target_compile_definitions(${name} PRIVATE TEST_TIME_LIMIT_SECONDS=${arg_TIME_LIMIT})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/test_time_limit.cpp TARGET_DIRECTORY ${name}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(PROJECT_SANITIZE OR PROJECT_TSAN)
    target_precompile_headers(${name} REUSE_FROM project_test_pch)
  endif()
  set(labels)
  if(arg_THREADS)
    add_dependencies(tests_threads ${name})
    set(labels threads)
  endif()
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  if(arg_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS "${labels}")
    return()
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(shard RANGE ${last})
    math(EXPR number "${shard} + 1")
    set(test ${name}.${number}of${arg_SHARDS})
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES TIMEOUT 900 LABELS "${labels}"
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# project_add_fuzzer(name source... [SEED_ENV variable] [INPUTS folder...]):
# a fuzz target, and the CTest test <name>_replay (label "fuzz"): the target
# writes its seeds into a folder of the build tree (named to it by the
# environment variable SEED_ENV), then every seed and every file of the
# INPUTS folders (relative to the calling folder: checked-in regression
# inputs) is fed to it once. Under the fuzz preset (PROJECT_FUZZ, clang) it is
# a libFuzzer executable, which replays them with -runs=0 (they run, nothing
# is mutated); otherwise the same sources are linked with the standalone
# replay driver (cmake/fuzz_driver.cpp). The target fuzz_targets builds every
# fuzz target.
add_custom_target(fuzz_targets)
function(project_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "SEED_ENV" "INPUTS")
  add_executable(${name} ${FUZZ_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE project_defaults)
  add_dependencies(fuzz_targets ${name})
  set(arguments)
  if(PROJECT_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(arguments -runs=0)
  else()
    # The replay driver is compiled once for every fuzz target.
    if(NOT TARGET project_fuzz_driver)
      add_library(project_fuzz_driver OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
      target_link_libraries(project_fuzz_driver PRIVATE project_defaults)
    endif()
    target_link_libraries(${name} PRIVATE project_fuzz_driver)
  endif()
  set(environment)
  set(inputs)
  if(FUZZ_SEED_ENV)
    set(seeds ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds)
    file(MAKE_DIRECTORY ${seeds})
    list(APPEND inputs ${seeds})
    set(environment ${FUZZ_SEED_ENV}=${seeds})
  endif()
  foreach(folder IN LISTS FUZZ_INPUTS)
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  if(NOT inputs)
    message(FATAL_ERROR "project_add_fuzzer(${name}): no SEED_ENV and no INPUTS to replay")
  endif()
  add_test(NAME ${name}_replay COMMAND ${name} ${arguments} ${inputs})
  set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 300
                       ENVIRONMENT "${environment}")
endfunction()
