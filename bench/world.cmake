# Benchmarks of the world: filing objects into the engine object tables and
# the hierarchy pass, each against a plain way in the same binary.
project_add_bench(bench_world)

target_sources(bench_world PRIVATE ${CMAKE_CURRENT_LIST_DIR}/world_object_bench.cpp)
target_link_libraries(bench_world PRIVATE engine_world engine_testing engine_base engine_base_bigfile engine_base_math
                      foundation tools_bigfile platform_dvd)

# The visibility pass over 5,000 objects in 50 rooms against a frustum test of every object.
target_sources(bench_world PRIVATE ${CMAKE_CURRENT_LIST_DIR}/world_visibility_bench.cpp)
target_link_libraries(bench_world PRIVATE engine_world_visibility)
# Loading a world list of 200 objects in speed mode against a plain read of
# the same bytes.
target_sources(bench_world PRIVATE ${CMAKE_CURRENT_LIST_DIR}/world_load_bench.cpp)
target_link_libraries(bench_world PRIVATE tools_world)
target_compile_definitions(bench_world PRIVATE
    WORLD_SAMPLE_MANIFEST="${PROJECT_SOURCE_DIR}/tools/world/sample/two_levels.worlds")
