// The video kit over FFmpeg: the whole file is read from the disc once,
// demuxed into its video packets at open, and decoded on demand into the
// caller's frame buffers. A sound track is decoded whole at open and left to
// the mixer, which plays it on the frames' clock: both run from the same
// count of flips in a run that paces itself by them.
#include "platform/video/bink.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/ax/ax.h"
#include "platform/dvd/dvd.h"
#include "platform/os/os.h"

namespace {

// Set by the program before its videos start; read by whichever thread
// decodes.
std::atomic<BinkHostClock> g_clock{nullptr};

OSTime Now() {
    const BinkHostClock clock = g_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : OSGetTime();
}


// Limits on what a file may ask of us: a hostile header must not make the
// kit reserve gigabytes.
constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kMaxFrames = 1u << 20;
constexpr size_t kMaxFileBytes = size_t{512} << 20;
constexpr int kIoBufferBytes = 32 * 1024;

thread_local char t_error[256] = "";

void SetError(const char* text) { std::snprintf(t_error, sizeof t_error, "%s", text); }
void SetError(const char* what, int code) {
    char reason[128];
    av_strerror(code, reason, sizeof reason);
    std::snprintf(t_error, sizeof t_error, "%s: %s", what, reason);
}

BINKMEMALLOC g_alloc = nullptr;
BINKMEMFREE g_free = nullptr;
// The open sound back end (a BINKAXMEMORY); null: files play silent.
std::atomic<const BINKAXMEMORY*> g_sound{nullptr};
// Tells a handle's voice from one the mixer has since given to another.
std::atomic<uint32_t> g_voiceTokens{0};
// A sound track longer than this (about nine minutes at 32 kHz) is not
// kept: a hostile header must not make the kit decode without end.
constexpr size_t kMaxSoundSamples = size_t{1} << 24;
constexpr uint32_t kSoundPriority = 20;

uint32_t RoundUp(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

int ReadPacket(void* opaque, uint8_t* out, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const size_t left = r->bytes->size() - r->at;
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const int64_t size = static_cast<int64_t>(r->bytes->size());
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(r->at); break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    if (offset > size - base || offset < -base) return -1;
    r->at = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(r->at);
}

// Writes a linear plane into the tiled I8 layout, repeating the last column
// and row into the padding so that filtering at the edges sees the picture.
void TilePlane(const uint8_t* src, int srcPitch, uint32_t w, uint32_t h, uint8_t* dst,
               uint32_t dstW, uint32_t dstH) {
    const uint32_t tilesAcross = dstW / 8;
    for (uint32_t y = 0; y < dstH; ++y) {
        const uint8_t* row = src + static_cast<size_t>(std::min(y, h - 1)) * srcPitch;
        uint8_t* tileRow = dst + static_cast<size_t>(y / 4) * tilesAcross * 32 + (y % 4) * 8;
        uint32_t x = 0;
        for (uint32_t t = 0; t < tilesAcross; ++t, x += 8) {
            uint8_t* out = tileRow + static_cast<size_t>(t) * 32;
            if (x + 8 <= w) {
                std::memcpy(out, row + x, 8);
            } else {
                for (uint32_t k = 0; k < 8; ++k) out[k] = row[std::min(x + k, w - 1)];
            }
        }
    }
}

}  // namespace

struct BinkHostStream {
    std::vector<uint8_t> file;
    MemoryReader reader{};
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scale = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* converted = nullptr;
    std::vector<AVPacket*> packets;
    size_t nextPacket = 0;     // the next packet to send to the decoder
    uint32_t nextOutput = 1;   // the frame number the decoder gives out next
    bool drained = false;
    bool hasAlpha = false;
    BINKFRAMEBUFFERS* buffers = nullptr;
    // Pacing: frame `originFrame` was due at `originTime`.
    OSTime originTime = 0;
    uint32_t originFrame = 1;
    OSTime pausedAt = 0;
    // The sound track: samples in the back end's memory, played by `voice`
    // while the voice still carries `token`.
    const BINKAXMEMORY* soundMemory = nullptr;
    int16_t* sound = nullptr;
    uint32_t soundSamples = 0;
    uint32_t soundRate = 0;
    AXVPB* voice = nullptr;
    uint32_t token = 0;
    bool soundStarted = false;  // since the last open or goto
    bool soundHeld = false;     // the voice was playing when paused

    ~BinkHostStream() {
        for (AVPacket*& p : packets) av_packet_free(&p);
        av_frame_free(&frame);
        av_frame_free(&converted);
        sws_freeContext(scale);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
        if (sound != nullptr) soundMemory->release(sound);
    }
};

namespace {

OSTime FrameTicks(const BINK* b, uint32_t frames) {
    return static_cast<OSTime>(frames) * OS_TIMER_CLOCK * static_cast<OSTime>(b->FrameRateDiv) /
           static_cast<OSTime>(b->FrameRate);
}

OSTime DueTime(const BINK* b) {
    const BinkHostStream* s = b->stream;
    const uint32_t ahead = b->FrameNum > s->originFrame ? b->FrameNum - s->originFrame : 0;
    return s->originTime + FrameTicks(b, ahead);
}

void Restart(BINK* b, uint32_t frame) {
    b->stream->originFrame = frame;
    b->stream->originTime = Now();
}

// Appends a decoded frame, its channels averaged, as 16-bit samples.
bool AppendMono(const AVFrame* f, std::vector<int16_t>* out) {
    const int channels = f->ch_layout.nb_channels;
    if (channels <= 0 || f->nb_samples <= 0) return channels > 0;
    if (out->size() + static_cast<size_t>(f->nb_samples) > kMaxSoundSamples) return false;
    const auto format = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    for (int i = 0; i < f->nb_samples; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            const int plane = planar ? c : 0;
            const int at = planar ? i : i * channels + c;
            if (plane >= AV_NUM_DATA_POINTERS || f->data[plane] == nullptr) return false;
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_S16: sum += reinterpret_cast<const int16_t*>(f->data[plane])[at]; break;
            case AV_SAMPLE_FMT_S32: sum += reinterpret_cast<const int32_t*>(f->data[plane])[at] / 65536.0; break;
            case AV_SAMPLE_FMT_FLT: sum += reinterpret_cast<const float*>(f->data[plane])[at] * 32767.0; break;
            case AV_SAMPLE_FMT_DBL: sum += reinterpret_cast<const double*>(f->data[plane])[at] * 32767.0; break;
            default: return false;
            }
        }
        const double mono = std::clamp(sum / channels, -32768.0, 32767.0);
        out->push_back(static_cast<int16_t>(std::lround(mono)));
    }
    return true;
}

// The sound track of stream `index`, decoded whole into the back end's
// memory; false (the pictures then play silent) when it cannot be.
bool DecodeSound(BinkHostStream& s, int index, const std::vector<AVPacket*>& packets) {
    const BINKAXMEMORY* memory = g_sound.load(std::memory_order_acquire);
    if (memory == nullptr || memory->alloc == nullptr || memory->release == nullptr) return false;
    const AVCodecParameters* par = s.format->streams[index]->codecpar;
    if (par->sample_rate < 8000 || par->sample_rate > 48000) return false;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr) return false;
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    AVFrame* frame = av_frame_alloc();
    std::vector<int16_t> samples;
    bool ok = codec != nullptr && frame != nullptr && avcodec_parameters_to_context(codec, par) >= 0;
    if (ok) {
        codec->thread_count = 1;
        ok = avcodec_open2(codec, decoder, nullptr) >= 0;
    }
    for (size_t i = 0; ok && i <= packets.size(); ++i) {
        // A damaged packet is skipped, as a damaged picture is.
        (void)avcodec_send_packet(codec, i < packets.size() ? packets[i] : nullptr);
        while (ok && avcodec_receive_frame(codec, frame) == 0) ok = AppendMono(frame, &samples);
    }
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (!ok || samples.empty()) return false;
    const size_t bytes = samples.size() * sizeof(int16_t);
    auto* kept = static_cast<int16_t*>(memory->alloc(static_cast<unsigned int>(bytes)));
    if (kept == nullptr) return false;
    if (reinterpret_cast<uintptr_t>(kept) >= (uintptr_t{1} << 31) || reinterpret_cast<uintptr_t>(kept) % 2 != 0) {
        memory->release(kept);  // the mixer could not read it
        return false;
    }
    std::memcpy(kept, samples.data(), bytes);
    s.soundMemory = memory;
    s.sound = kept;
    s.soundSamples = static_cast<uint32_t>(samples.size());
    s.soundRate = static_cast<uint32_t>(par->sample_rate);
    return true;
}

bool Setup(BinkHostStream& s, BINK& b, uint32_t flags) {
    s.reader.bytes = &s.file;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (ioBuffer == nullptr) return SetError("out of memory"), false;
    s.io = avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &s.reader, ReadPacket, nullptr, Seek);
    if (s.io == nullptr) return av_free(ioBuffer), SetError("out of memory"), false;
    s.format = avformat_alloc_context();
    if (s.format == nullptr) return SetError("out of memory"), false;
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", "matroska,webm,mpegvideo", 0);
    const int opened = avformat_open_input(&s.format, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return SetError("not a video file", opened), false;
    const int info = avformat_find_stream_info(s.format, nullptr);
    if (info < 0) return SetError("unreadable stream", info), false;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) return SetError("no video stream"), false;
    if (decoder->id != AV_CODEC_ID_MPEG1VIDEO && decoder->id != AV_CODEC_ID_VP8)
        return SetError("unsupported video codec"), false;
    const AVStream* stream = s.format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0 || static_cast<uint32_t>(par->width) > kMaxSide ||
        static_cast<uint32_t>(par->height) > kMaxSide)
        return SetError("bad picture size"), false;
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || rate.num / rate.den > 240)
        return SetError("bad frame rate"), false;
    s.codec = avcodec_alloc_context3(decoder);
    if (s.codec == nullptr) return SetError("out of memory"), false;
    if (avcodec_parameters_to_context(s.codec, par) < 0) return SetError("bad codec parameters"), false;
    // One thread: the output and its timing are the same in every run.
    s.codec->thread_count = 1;
    const int codecOpen = avcodec_open2(s.codec, decoder, nullptr);
    if (codecOpen < 0) return SetError("cannot open the decoder", codecOpen), false;
    const int soundIndex = g_sound.load(std::memory_order_acquire) != nullptr
                               ? av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, index, nullptr, 0)
                               : -1;
    std::vector<AVPacket*> soundPackets;
    int64_t framesEnd = 0;  // in the stream's time base
    struct FreePackets {
        std::vector<AVPacket*>& packets;
        ~FreePackets() {
            for (AVPacket*& p : packets) av_packet_free(&p);
        }
    } freeSoundPackets{soundPackets};
    for (;;) {
        AVPacket* p = av_packet_alloc();
        if (p == nullptr) return SetError("out of memory"), false;
        if (av_read_frame(s.format, p) < 0) {
            av_packet_free(&p);
            break;
        }
        if (p->stream_index == soundIndex && p->size > 0 && soundPackets.size() < kMaxFrames) {
            soundPackets.push_back(p);
            continue;
        }
        if (p->stream_index != index || p->size <= 0) {
            av_packet_free(&p);
            continue;
        }
        if (s.packets.size() >= kMaxFrames) {
            av_packet_free(&p);
            return SetError("too many frames"), false;
        }
        if (p->pts != AV_NOPTS_VALUE && p->duration > 0) framesEnd = std::max(framesEnd, p->pts + p->duration);
        s.packets.push_back(p);
    }
    if (s.packets.empty()) return SetError("no frames"), false;
    // A container whose header gives its length (not one guessed from the
    // bit rate) and whose frames end well before it was cut short: refused,
    // rather than played as a shorter video.
    const int64_t framesEndUs = av_rescale_q(framesEnd, stream->time_base, AV_TIME_BASE_Q);
    const int64_t frameUs = av_rescale(AV_TIME_BASE, rate.den, rate.num);
    if (s.format->duration > 0 && s.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
        framesEnd > 0 && framesEndUs + frameUs < s.format->duration) {
        char text[96];
        std::snprintf(text, sizeof text, "cut short: its frames end at %.2f s of its %.2f s",
                      double(framesEndUs) / AV_TIME_BASE, double(s.format->duration) / AV_TIME_BASE);
        return SetError(text), false;
    }
    if (soundIndex >= 0) (void)DecodeSound(s, soundIndex, soundPackets);
    s.frame = av_frame_alloc();
    s.converted = av_frame_alloc();
    if (s.frame == nullptr || s.converted == nullptr) return SetError("out of memory"), false;
    b.Width = static_cast<uint32_t>(par->width);
    b.Height = static_cast<uint32_t>(par->height);
    b.Frames = static_cast<uint32_t>(s.packets.size());
    b.FrameNum = 1;
    b.LastFrameNum = ~0u;
    b.FrameRate = static_cast<uint32_t>(rate.num);
    b.FrameRateDiv = static_cast<uint32_t>(rate.den);
    const AVPixFmtDescriptor* pix = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
    s.hasAlpha = pix != nullptr && (pix->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    b.OpenFlags = flags & ~(s.hasAlpha ? 0u : BINKALPHA);
    return true;
}

BINK* OpenBytes(std::vector<uint8_t> bytes, uint32_t flags) {
    // The libraries' warnings about damaged streams are not ours to print;
    // failures reach the caller through BinkGetError.
    av_log_set_level(AV_LOG_FATAL);
    auto stream = std::make_unique<BinkHostStream>();
    stream->file = std::move(bytes);
    auto bink = std::make_unique<BINK>();
    std::memset(bink.get(), 0, sizeof(BINK));
    if (!Setup(*stream, *bink, flags)) return nullptr;
    bink->stream = stream.release();
    bink->Volume = 32768;
    Restart(bink.get(), 1);
    return bink.release();
}

// Sends packets until the decoder gives a picture; false at the end of the
// packets or on a decoder failure.
bool NextPicture(BinkHostStream& s) {
    for (;;) {
        av_frame_unref(s.frame);
        const int got = avcodec_receive_frame(s.codec, s.frame);
        if (got == 0) return true;
        if (got != AVERROR(EAGAIN)) return false;
        if (s.nextPacket < s.packets.size()) {
            const int sent = avcodec_send_packet(s.codec, s.packets[s.nextPacket]);
            ++s.nextPacket;
            if (sent < 0 && sent != AVERROR(EAGAIN)) continue;  // a damaged packet: skip it
        } else if (!s.drained) {
            avcodec_send_packet(s.codec, nullptr);
            s.drained = true;
        } else {
            return false;
        }
    }
}

void Rewind(BinkHostStream& s) {
    avcodec_flush_buffers(s.codec);
    s.nextPacket = 0;
    s.nextOutput = 1;
    s.drained = false;
}

// The picture of frame `number` in s.frame (or s.converted for formats that
// are not planar 4:2:0); null when it cannot be decoded.
const AVFrame* Picture(BinkHostStream& s, uint32_t number) {
    if (number < s.nextOutput) Rewind(s);
    while (s.nextOutput <= number) {
        if (!NextPicture(s)) return nullptr;
        ++s.nextOutput;
    }
    const AVFrame* f = s.frame;
    const auto format = static_cast<AVPixelFormat>(f->format);
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVA420P) return f;
    // Anything else the decoder gives is converted to planar 4:2:0.
    const AVPixelFormat want = s.hasAlpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    s.scale = sws_getCachedContext(s.scale, f->width, f->height, format, f->width, f->height, want,
                                   SWS_POINT, nullptr, nullptr, nullptr);
    if (s.scale == nullptr) return nullptr;
    if (s.converted->width != f->width || s.converted->height != f->height ||
        s.converted->format != want) {
        av_frame_unref(s.converted);
        s.converted->width = f->width;
        s.converted->height = f->height;
        s.converted->format = want;
        if (av_frame_get_buffer(s.converted, 0) < 0) return nullptr;
    }
    sws_scale(s.scale, f->data, f->linesize, 0, f->height, s.converted->data, s.converted->linesize);
    return s.converted;
}

// The handle's voice, unless the mixer has since given it to another.
// Under the interrupt lock.
AXVPB* OwnVoice(BinkHostStream& s) {
    if (s.voice != nullptr && (s.voice->priority == AX_PRIORITY_FREE || s.voice->userContext != s.token))
        s.voice = nullptr;
    return s.voice;
}

void ApplyVolume(const BINK& b, AXVPB* voice) {
    const auto level = static_cast<uint16_t>(std::clamp<int32_t>(b.Volume, 0, 0xFFFF));
    AXPBMIX mix{};
    mix.vL = level;
    mix.vR = level;
    AXSetVoiceMix(voice, &mix);
}

// Plays the sound track from the time of the frame just decoded.
void StartSound(BINK& b) {
    BinkHostStream& s = *b.stream;
    s.soundStarted = true;
    if (s.sound == nullptr || !AXIsInit()) return;
    const uint64_t at = uint64_t{b.LastFrameNum - 1} * s.soundRate * b.FrameRateDiv / b.FrameRate;
    if (at >= s.soundSamples) return;
    const BOOL level = OSDisableInterrupts();
    AXVPB* voice = OwnVoice(s);
    if (voice == nullptr) {
        s.token = g_voiceTokens.fetch_add(1, std::memory_order_relaxed) + 1;
        voice = s.voice = AXAcquireVoice(kSoundPriority, nullptr, s.token);
    }
    if (voice != nullptr) {
        AXSetVoiceState(voice, AX_PB_STATE_STOP);
        const uint32_t start = AXHostPhysical(s.sound) / 2;
        const AXPBADDR addr{0, AX_PB_FORMAT_PCM16, start, start + s.soundSamples - 1,
                            start + static_cast<uint32_t>(at)};
        AXSetVoiceAddr(voice, &addr);
        if (s.soundRate == AX_SAMPLE_RATE) {
            AXSetVoiceSrcType(voice, AX_SRC_TYPE_NONE);
        } else {
            AXSetVoiceSrcType(voice, AX_SRC_TYPE_LINEAR);
            AXSetVoiceSrcRatio(voice, static_cast<float>(s.soundRate) / static_cast<float>(AX_SAMPLE_RATE));
        }
        ApplyVolume(b, voice);
        s.soundHeld = b.Paused != 0;
        AXSetVoiceState(voice, b.Paused ? AX_PB_STATE_STOP : AX_PB_STATE_RUN);
    }
    OSRestoreInterrupts(level);
}

// While the handle's sound track plays, its pictures follow it: the clock's
// origin moves to where the track is, so a frame is due once the track has
// played up to the frame's time, however the mixer's pace and the clock's
// drift apart. A track that ended, or none, leaves the clock where the
// sound last put it.
void FollowSound(BINK* b) {
    BinkHostStream& s = *b->stream;
    if (s.sound == nullptr || s.soundRate == 0) return;
    const BOOL level = OSDisableInterrupts();
    const AXVPB* voice = OwnVoice(s);
    const bool playing = voice != nullptr && AXGetVoiceState(voice) == AX_PB_STATE_RUN;
    const uint32_t start = playing ? AXHostPhysical(s.sound) / 2 : 0;
    const uint32_t at = playing ? AXGetVoiceCurrentAddr(voice) : 0;
    OSRestoreInterrupts(level);
    if (!playing || at < start) return;
    const uint64_t played = std::min<uint64_t>(at - start, s.soundSamples);
    s.originFrame = 1;
    s.originTime = Now() - static_cast<OSTime>(played * static_cast<uint64_t>(OS_TIMER_CLOCK) / s.soundRate);
}

void StopSound(BinkHostStream& s) {
    s.soundStarted = false;
    const BOOL level = OSDisableInterrupts();
    if (AXVPB* voice = OwnVoice(s)) AXFreeVoice(voice);
    s.voice = nullptr;
    OSRestoreInterrupts(level);
}

}  // namespace

void RADSetMemory(BINKMEMALLOC allocate, BINKMEMFREE release) {
    g_alloc = allocate;
    g_free = release;
}

void* radmalloc(unsigned long bytes) { return g_alloc != nullptr ? g_alloc(bytes) : std::malloc(bytes); }

void radfree(void* block) {
    if (block == nullptr) return;
    if (g_free != nullptr) g_free(block);
    else std::free(block);
}

void* BinkOpenAX(uintptr_t param) {
    const auto* memory = reinterpret_cast<const BINKAXMEMORY*>(param);
    if (memory == nullptr || memory->alloc == nullptr || memory->release == nullptr) return nullptr;
    return const_cast<BINKAXMEMORY*>(memory);
}

int32_t BinkSetSoundSystem(BINKSNDSYSOPEN open, uintptr_t param) {
    void* system = open != nullptr ? open(param) : nullptr;
    // Only BinkOpenAX's back end is known: what another opener gives is
    // not read as memory hooks.
    g_sound.store(open == BinkOpenAX ? static_cast<const BINKAXMEMORY*>(system) : nullptr,
                  std::memory_order_release);
    return system != nullptr && open == BinkOpenAX ? 1 : 0;
}

BINK* BinkOpen(const char* path, uint32_t flags) {
    DVDFileInfo file;
    if (path == nullptr || !DVDOpen(path, &file)) {
        SetError("file not found on the disc");
        return nullptr;
    }
    const uint32_t length = DVDGetLength(&file);
    if (length == 0 || length > kMaxFileBytes) {
        DVDClose(&file);
        SetError(length == 0 ? "empty file" : "file too large");
        return nullptr;
    }
    const uint32_t rounded = RoundUp(length, 32);
    void* raw = std::aligned_alloc(32, rounded);
    if (raw == nullptr) {
        DVDClose(&file);
        SetError("out of memory");
        return nullptr;
    }
    const int32_t read = DVDReadPrio(&file, raw, static_cast<int32_t>(rounded), 0, 2);
    DVDClose(&file);
    if (read < static_cast<int32_t>(length)) {
        std::free(raw);
        SetError("disc read failed");
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(raw);
    std::vector<uint8_t> data(bytes, bytes + length);
    std::free(raw);
    return OpenBytes(std::move(data), flags);
}

BINK* BinkHostOpenMemory(const void* data, size_t bytes, uint32_t flags) {
    if (data == nullptr || bytes == 0 || bytes > kMaxFileBytes) {
        SetError("no data");
        return nullptr;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    return OpenBytes(std::vector<uint8_t>(p, p + bytes), flags);
}

void BinkClose(BINK* bink) {
    if (bink == nullptr) return;
    StopSound(*bink->stream);
    delete bink->stream;
    delete bink;
}

const char* BinkGetError() { return t_error; }

void BinkGetFrameBuffersInfo(BINK* bink, BINKFRAMEBUFFERS* buffers) {
    if (bink == nullptr || buffers == nullptr) return;
    std::memset(buffers, 0, sizeof *buffers);
    buffers->TotalFrames = BINKMAXFRAMEBUFFERS;
    buffers->YABufferWidth = RoundUp(bink->Width, 8);
    buffers->YABufferHeight = RoundUp(bink->Height, 4);
    buffers->cRcBBufferWidth = RoundUp((bink->Width + 1) / 2, 8);
    buffers->cRcBBufferHeight = RoundUp((bink->Height + 1) / 2, 4);
    for (BINKFRAMEPLANESET& set : buffers->Frames) {
        set.YPlane.Allocate = set.cRPlane.Allocate = set.cBPlane.Allocate = 1;
        set.APlane.Allocate = (bink->OpenFlags & BINKALPHA) != 0;
    }
    buffers->FrameNum = 0;
}

void BinkRegisterFrameBuffers(BINK* bink, BINKFRAMEBUFFERS* buffers) {
    if (bink != nullptr) bink->stream->buffers = buffers;
}

int32_t BinkDoFrame(BINK* bink) {
    if (bink == nullptr || bink->stream->buffers == nullptr) return 1;
    BinkHostStream& s = *bink->stream;
    BINKFRAMEBUFFERS& fb = *s.buffers;
    if (fb.TotalFrames <= 0 || fb.TotalFrames > BINKMAXFRAMEBUFFERS) return 1;
    const AVFrame* f = Picture(s, bink->FrameNum);
    if (f == nullptr) return 1;
    const int32_t target = (fb.FrameNum + 1) % fb.TotalFrames;
    const BINKFRAMEPLANESET& set = fb.Frames[target];
    if (set.YPlane.Buffer == nullptr || set.cRPlane.Buffer == nullptr || set.cBPlane.Buffer == nullptr)
        return 1;
    const uint32_t w = std::min<uint32_t>(bink->Width, static_cast<uint32_t>(f->width));
    const uint32_t h = std::min<uint32_t>(bink->Height, static_cast<uint32_t>(f->height));
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto* y = static_cast<uint8_t*>(set.YPlane.Buffer);
    TilePlane(f->data[0], f->linesize[0], w, h, y, fb.YABufferWidth, fb.YABufferHeight);
    TilePlane(f->data[2], f->linesize[2], cw, ch, static_cast<uint8_t*>(set.cRPlane.Buffer),
              fb.cRcBBufferWidth, fb.cRcBBufferHeight);
    TilePlane(f->data[1], f->linesize[1], cw, ch, static_cast<uint8_t*>(set.cBPlane.Buffer),
              fb.cRcBBufferWidth, fb.cRcBBufferHeight);
    if (set.APlane.Allocate && set.APlane.Buffer != nullptr && f->data[3] != nullptr)
        TilePlane(f->data[3], f->linesize[3], w, h, static_cast<uint8_t*>(set.APlane.Buffer),
                  fb.YABufferWidth, fb.YABufferHeight);
    fb.FrameNum = target;
    bink->LastFrameNum = bink->FrameNum;
    if (!s.soundStarted) StartSound(*bink);
    return 0;
}

void BinkNextFrame(BINK* bink) {
    if (bink == nullptr) return;
    if (bink->FrameNum < bink->Frames) ++bink->FrameNum;
}

int32_t BinkWait(BINK* bink) {
    if (bink == nullptr || bink->Paused) return 1;
    FollowSound(bink);
    return Now() < DueTime(bink) ? 1 : 0;
}

int32_t BinkShouldSkip(BINK* bink) {
    if (bink == nullptr || bink->Paused) return 0;
    FollowSound(bink);
    return Now() > DueTime(bink) + FrameTicks(bink, 1) ? 1 : 0;
}

void BinkGoto(BINK* bink, uint32_t frame, int32_t) {
    if (bink == nullptr) return;
    bink->FrameNum = std::clamp<uint32_t>(frame, 1, bink->Frames);
    bink->LastFrameNum = ~0u;  // nothing decoded at the new place yet
    StopSound(*bink->stream);  // it starts again with the new place's picture
    Restart(bink, bink->FrameNum);
    if (bink->Paused) bink->stream->pausedAt = bink->stream->originTime;
}

int32_t BinkPause(BINK* bink, int32_t pause) {
    if (bink == nullptr) return 0;
    BinkHostStream& s = *bink->stream;
    if (pause && !bink->Paused) {
        s.pausedAt = Now();
    } else if (!pause && bink->Paused) {
        // The time spent paused does not count against the frames.
        s.originTime += Now() - s.pausedAt;
    }
    const bool changed = (pause != 0) != (bink->Paused != 0);
    bink->Paused = pause ? 1 : 0;
    const BOOL level = OSDisableInterrupts();
    AXVPB* voice = changed ? OwnVoice(s) : nullptr;
    if (voice != nullptr && bink->Paused) {
        s.soundHeld = AXGetVoiceState(voice) == AX_PB_STATE_RUN;
        AXSetVoiceState(voice, AX_PB_STATE_STOP);
    } else if (voice != nullptr && s.soundHeld) {
        AXSetVoiceState(voice, AX_PB_STATE_RUN);  // a track played to its end stays ended
    }
    OSRestoreInterrupts(level);
    return bink->Paused;
}

void BinkSetVolume(BINK* bink, uint32_t, int32_t volume) {
    if (bink == nullptr) return;
    bink->Volume = volume;
    const BOOL level = OSDisableInterrupts();
    if (AXVPB* voice = OwnVoice(*bink->stream)) ApplyVolume(*bink, voice);
    OSRestoreInterrupts(level);
}

void BinkHostSetClock(BinkHostClock clock) { g_clock.store(clock, std::memory_order_relaxed); }
