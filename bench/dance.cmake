# The road of a dance move per frame for four remotes (input update, input
# functions, glue, zvUpdate), against feeding the library directly.
project_add_bench(bench_dance)
target_sources(bench_dance PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dance_road_bench.cpp)
target_link_libraries(bench_dance PRIVATE script_test_world script script_library engine_base_input engine_testing engine_base_bigfile
                      engine_base foundation motion_recognition tools_trainer platform_wpad platform_dvd lzo2::lzo2)
