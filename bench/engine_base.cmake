# Benchmarks of the engine's base services: the matrix product and the table
# sine, each against its baseline in the same binary.
project_add_bench(bench_engine_base)

target_sources(bench_engine_base PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/mth_matrix_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mth_sin_bench.cpp)
target_link_libraries(bench_engine_base PRIVATE engine_base_math)

# The bigfile's speed mode against plain reading plus liblzo2 on the same
# 64 MiB bin file.
target_sources(bench_engine_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bigfile_speed_bench.cpp)
target_link_libraries(bench_engine_base PRIVATE engine_base_bigfile engine_testing tools_bigfile
                      lzo2::lzo2)

# Direct-mode reads of large bigfile files against a plain pread() of the
# same bytes. An executable of its own: a process holds one bigfile session,
# and the speed-mode benchmark keeps its own open.
project_add_bench(bench_bigfile_direct)
target_sources(bench_bigfile_direct PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bigfile_direct_bench.cpp)
target_link_libraries(bench_bigfile_direct PRIVATE engine_base_bigfile engine_testing tools_bigfile)
