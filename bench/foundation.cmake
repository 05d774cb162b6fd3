# Benchmarks of the foundation library.
project_add_bench(bench_foundation)

find_package(ZLIB REQUIRED)
target_sources(bench_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/crc_bench.cpp)
target_link_libraries(bench_foundation PRIVATE foundation_text ZLIB::ZLIB)

target_sources(bench_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mem_alloc_bench.cpp)
target_link_libraries(bench_foundation PRIVATE foundation_memory foundation_config)

target_sources(bench_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/asynch_stream_bench.cpp)
target_link_libraries(bench_foundation PRIVATE foundation_io platform_dvd foundation_config)

# The allocator trace on several threads: the memory road's one lock under
# contention, beside glibc malloc.
target_sources(bench_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mem_threads_bench.cpp)

# The page reserve's free-run index under churn, beside two std::multimaps.
target_sources(bench_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mem_page_reserve_bench.cpp)
