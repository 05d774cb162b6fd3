# Benchmarks of the sound engine: IMA ADPCM decoding against real time and
# against a plain decoder loop in the same binary; 32 voices mixed through the
# tool graph against a plain decode-scale-mix loop; the command queue against
# a mutex-guarded deque with the same eight producers; 64 sounds played through
# the sound manager against the same sources on a plain graph; a six-track
# multitrack mixed through the tool graph against a plain chunk-walking loop;
# the frame's update of 256 associations against a plain loop pushing the
# same voices' parameters and publishing their positions; sixteen modal
# resonators through the tool graph against a plain two-pole loop per mode;
# 10,000 sounds started and stopped through the public interface's requests
# against the same plays and stops made on the play layer directly.
project_add_bench(bench_sound)

target_sources(bench_sound PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/adpcm_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_graph_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_queue_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_manager_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_multitrack_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_asso_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_synth_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sound_request_bench.cpp)
target_link_libraries(bench_sound PRIVATE sound_api sound_playback sound_base sound_dsp sound_commands tools_sndaudio tools_sndpackage engine_base foundation platform_os)
