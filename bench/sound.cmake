# Benchmarks of the sound engine: IMA ADPCM decoding against real time and
# against a plain decoder loop in the same binary.
project_add_bench(bench_sound)

target_sources(bench_sound PRIVATE ${CMAKE_CURRENT_LIST_DIR}/adpcm_bench.cpp)
target_link_libraries(bench_sound PRIVATE sound_base)
