# One frame of the script runtime over 2,000 scripted objects with empty
# bodies, against calling the same bodies directly.
project_add_bench(bench_script)
target_sources(bench_script PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/script_runtime_bench.cpp
    ${PROJECT_SOURCE_DIR}/script/tests/ai_test_world.cpp)
target_link_libraries(bench_script PRIVATE script engine_testing engine_base_bigfile engine_base foundation tools_bigfile
                      platform_dvd lzo2::lzo2)

# 100,000 calls of a mix of the script function library from a module
# against the same work written directly.
project_add_bench(bench_script_library)
target_sources(bench_script_library PRIVATE ${CMAKE_CURRENT_LIST_DIR}/script_library_bench.cpp)
set_target_properties(bench_script_library PROPERTIES ENABLE_EXPORTS ON)
target_link_libraries(bench_script_library PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,script_world>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,script_library>"
    engine_world engine_testing engine_base_bigfile engine_base foundation platform_module ${CMAKE_DL_LIBS})
add_dependencies(bench_script_library script_library_module)
target_compile_definitions(bench_script_library PRIVATE LIBRARY_MODULE_FILE="$<TARGET_FILE:script_library_module>")
