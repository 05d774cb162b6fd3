// A 640 x 448 video's 60 frames decoded by the video kit into the texture
// frame buffers the graphics layer lays out (each decode written in the
// tiled texture layout and flushed, as the player does), against FFmpeg
// decoding the same packets alone into its own frames, the plain way. Both
// sides decode every frame once per pass, single-threaded, from packets
// already in memory. Plain and measured passes alternate; "vs_plain_decode"
// is the plain pass's median time over the measured pass's (1: no cost
// beyond decoding; below 1: slower).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/bench_stats.h"
#include "platform/video/bink.h"
#include "render/gx/gxi_bink.h"
#include "tools/video/video_writer.h"

namespace {

constexpr uint32_t kFrames = 60;

std::vector<uint8_t> File() {
    VideoWriteConfig config;
    config.width = 640;
    config.height = 448;
    config.frameCount = kFrames;
    config.quantiser = 4;
    std::string error;
    std::vector<uint8_t> file = VID_WriteNumberedVideo(config, &error);
    if (file.empty()) std::abort();
    return file;
}

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

int Read(void* opaque, uint8_t* out, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const size_t n = std::min(r->bytes->size() - r->at, static_cast<size_t>(size));
    if (n == 0) return AVERROR_EOF;
    std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

// FFmpeg on its own: the packets demuxed once, a decoder, and a pass that
// decodes every packet.
struct PlainDecoder {
    std::vector<AVPacket*> packets;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();

    explicit PlainDecoder(const std::vector<uint8_t>& file) {
        MemoryReader reader{&file, 0};
        AVFormatContext* format = avformat_alloc_context();
        auto* buffer = static_cast<uint8_t*>(av_malloc(32768));
        AVIOContext* io = avio_alloc_context(buffer, 32768, 0, &reader, Read, nullptr, nullptr);
        format->pb = io;
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) std::abort();
        if (avformat_find_stream_info(format, nullptr) < 0) std::abort();
        const AVCodec* decoder = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (index < 0) std::abort();
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) < 0) std::abort();
        for (AVPacket* p = av_packet_alloc(); av_read_frame(format, p) >= 0; p = av_packet_alloc()) {
            if (p->stream_index == index) packets.push_back(p);
            else av_packet_free(&p);
        }
        avformat_close_input(&format);
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    ~PlainDecoder() {
        for (AVPacket*& p : packets) av_packet_free(&p);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
    uint32_t Pass() {
        avcodec_flush_buffers(codec);
        uint32_t pictures = 0;
        auto drain = [&] {
            while (avcodec_receive_frame(codec, frame) == 0) {
                ++pictures;
                benchmark::DoNotOptimize(frame->data[0]);
            }
        };
        for (AVPacket* p : packets) {
            avcodec_send_packet(codec, p);
            drain();
        }
        avcodec_send_packet(codec, nullptr);
        drain();
        return pictures;
    }
};

void BM_DecodeIntoTextures(benchmark::State& state) {
    av_log_set_level(AV_LOG_ERROR);
    const std::vector<uint8_t> file = File();
    PlainDecoder plain(file);
    BINK* bink = BinkHostOpenMemory(file.data(), file.size(), BINKNOFRAMEBUFFERS);
    if (bink == nullptr) std::abort();
    BINKTEXTURESET set{};
    BinkGetFrameBuffersInfo(bink, &set.bink_buffers);
    set.width = bink->Width;
    set.height = bink->Height;
    if (Create_Bink_textures(&set) == 0) std::abort();
    BinkRegisterFrameBuffers(bink, &set.bink_buffers);
    auto ours = [&] {
        BinkGoto(bink, 1, 0);
        for (uint32_t n = 0; n < kFrames; ++n) {
            if (BinkDoFrame(bink) != 0) std::abort();
            SyncBinkTextures(&set);
            BinkNextFrame(bink);
        }
        benchmark::ClobberMemory();
    };
    if (plain.Pass() != kFrames) std::abort();
    ours();
    std::vector<double> plainTimes, measured;
    for (auto _ : state) {
        state.PauseTiming();
        plainTimes.push_back(bench::Time([&] { plain.Pass(); }));
        state.ResumeTiming();
        measured.push_back(bench::Time(ours));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
    const double median = bench::Median(measured);
    state.counters["vs_plain_decode"] = median > 0.0 ? bench::Median(plainTimes) / median : 0.0;
    state.counters["ms_per_frame"] = median / kFrames / 1e6;
    state.counters["plain_ms_per_frame"] = bench::Median(plainTimes) / kFrames / 1e6;
    Free_Bink_textures(&set);
    BinkClose(bink);
}

}  // namespace

BENCHMARK(BM_DecodeIntoTextures)->Unit(benchmark::kMillisecond)->MinTime(2.0);
