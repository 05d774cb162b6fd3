# One whole frame of the program on the sample disc, headless, against the
# console's frame of 16.7 ms.
project_add_bench(bench_app)
target_sources(bench_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_frame_bench.cpp)
target_link_libraries(bench_app PRIVATE engine_app gamelogic_static tools_sampledisc platform_vi)
set_target_properties(bench_app PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(bench_app PRIVATE SAMPLE_ROUTINE_MANIFEST="${PROJECT_SOURCE_DIR}/sample/routine.manifest")

# The sample routine in real time with busy threads beside it: one line of
# figures (marker lateness, music silence, late frames, the sound's processor
# time). Its own main: it runs the program once, not under Google Benchmark.
add_executable(realtime_routine ${CMAKE_CURRENT_LIST_DIR}/realtime_routine.cpp)
target_link_libraries(realtime_routine PRIVATE engine_app gamelogic_static tools_sampledisc sound_dsp platform_ax project_defaults)
set_target_properties(realtime_routine PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(realtime_routine PRIVATE SAMPLE_ROUTINE_MANIFEST="${PROJECT_SOURCE_DIR}/sample/routine.manifest")
