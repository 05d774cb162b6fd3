# Benchmarks of the event tracks (one frame of 1,000 objects' interpolation
# tracks through the runner against a plain loop that lerps and slerps the
# same keys) and of the bones pass (50 characters of 64 bones against a
# plain loop of the same matrix products).
project_add_bench(bench_anim)
target_sources(bench_anim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/eve_tracks_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/ani_bones_bench.cpp)
target_link_libraries(bench_anim PRIVATE engine_anim engine_world engine_testing engine_base tools_tracks)
