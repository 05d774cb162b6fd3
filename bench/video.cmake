# A 640 x 448 video decoded by the video kit into texture frame buffers,
# beside FFmpeg decoding the same packets alone.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
project_add_bench(bench_video)
target_sources(bench_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp)
target_link_libraries(bench_video PRIVATE platform_video render_gx tools_video PkgConfig::BENCH_FFMPEG)
