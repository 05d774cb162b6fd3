# Benchmark of the host mixer: 64 voices to 32 kHz stereo against real time
# and against a plain mixing loop in the same binary.
project_add_bench(bench_audio)

target_sources(bench_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ax_mix_bench.cpp)
target_link_libraries(bench_audio PRIVATE platform_ax platform_os tools_adpcm)
