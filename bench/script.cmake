# One frame of the script runtime over 2,000 scripted objects with empty
# bodies, against calling the same bodies directly.
project_add_bench(bench_script)
target_sources(bench_script PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/script_runtime_bench.cpp
    ${PROJECT_SOURCE_DIR}/script/tests/ai_test_world.cpp)
target_link_libraries(bench_script PRIVATE script engine_testing engine_base_bigfile engine_base foundation tools_bigfile
                      platform_dvd lzo2::lzo2)
