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

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_package(Threads REQUIRED)

add_library(project_defaults INTERFACE)
target_compile_features(project_defaults INTERFACE cxx_std_20)
target_include_directories(project_defaults INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(project_defaults INTERFACE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<BOOL:${PROJECT_WERROR}>:-Werror>)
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
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# project_add_test_executable(name [THREADS]): one GoogleTest executable per
# subsystem, registered with CTest; each folder of the subsystem adds its
# sources with target_sources(). THREADS marks an executable whose tests
# start threads: its tests carry the CTest label "threads" and the target
# tests_threads builds it, so that scripts/test.sh builds only these under
# ThreadSanitizer and runs them with `ctest -L threads`.
add_custom_target(tests_threads)
function(project_add_test_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADS" "" "")
  add_executable(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main project_defaults)
  if(arg_THREADS)
    add_dependencies(tests_threads ${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600 LABELS threads)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# project_add_fuzzer(name source...): a libFuzzer target, built only with
# -DPROJECT_FUZZ=ON under clang (see README).
function(project_add_fuzzer name)
  if(PROJECT_FUZZ)
    add_executable(${name} ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE project_defaults)
  endif()
endfunction()
