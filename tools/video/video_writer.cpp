/*
 * Encodes pictures, and optionally one mono sound track, into a Matroska file held in memory.
 * VID_WriteVideo asks a callback for each picture, copies its planes into a reused frame and sends
 * that to the MPEG-1 encoder; Drain passes finished packets to the muxer, whose writes and seeks
 * land in a growing byte buffer. Sound follows the pictures through the same Drain. Both streams
 * must be added before the header is written, and both encoders flushed before the trailer. The
 * numbered pictures show their number as a strip of bits and as digits.
 */
#include "tools/video/video_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Seven-segment digits: bits a..g.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// The right and bottom edges are exclusive and clipped to the plane, with the pitch as its width:
// at pitch 8, columns 6 to 10 fill only 6 and 7. The pitch must not be zero.
void FillRect(std::vector<uint8_t>& plane, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t x1,
              uint32_t y1, uint8_t value) {
    const uint32_t rows = static_cast<uint32_t>(plane.size() / pitch);
    for (uint32_t y = y0; y < std::min(y1, rows); ++y)
        for (uint32_t x = x0; x < std::min(x1, pitch); ++x) plane[size_t{y} * pitch + x] = value;
}

// The digit indexes the table directly and must be 0 to 9. From the lowest bit up, the segments
// are top, upper right, lower right, bottom, lower left, upper left and middle.
void DrawDigit(std::vector<uint8_t>& y, uint32_t pitch, uint32_t x, uint32_t top, uint32_t w,
               uint32_t h, int digit) {
    // A stroke is a fifth of the width but at least one pixel, so narrow digits stay visible:
    // width 80 gives 16, width 3 gives 1.
    const uint32_t t = std::max(1u, w / 5);
    const uint32_t mid = top + h / 2;
    const uint8_t s = kSegments[digit];
    const uint8_t on = 235;
    if (s & 0x01) FillRect(y, pitch, x, top, x + w, top + t, on);
    if (s & 0x02) FillRect(y, pitch, x + w - t, top, x + w, mid, on);
    if (s & 0x04) FillRect(y, pitch, x + w - t, mid, x + w, top + h, on);
    if (s & 0x08) FillRect(y, pitch, x, top + h - t, x + w, top + h, on);
    if (s & 0x10) FillRect(y, pitch, x, mid, x + t, top + h, on);
    if (s & 0x20) FillRect(y, pitch, x, top, x + t, mid, on);
    // Centred on the middle line: with mid 100 and t 16 it covers rows 92 to 107.
    if (s & 0x40) FillRect(y, pitch, x, mid - t / 2, x + w, mid - t / 2 + t, on);
}

// The output file in memory. The position may lie before the end, or past it after a seek.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

// Overwrites at the current position and grows the buffer only when needed, so the muxer can go
// back and patch earlier fields without cutting off what follows: 8 bytes at 40 in a 100 byte
// buffer leave its size at 100. Writing past the end fills the gap with zeros.
int WritePacket(void* opaque, uint8_t* data, int size) {
    auto* s = static_cast<Sink*>(opaque);
    const size_t n = static_cast<size_t>(size);
    if (s->bytes.size() < s->at + n) s->bytes.resize(s->at + n);
    std::memcpy(s->bytes.data() + s->at, data, n);
    s->at += n;
    return size;
}

int64_t SeekSink(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<Sink*>(opaque);
    const auto size = static_cast<int64_t>(s->bytes.size());
    // This asks for the length and must not move the position. The force flag may be combined with
    // any mode, so it is masked out first.
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return size;
    int64_t base = 0;
    if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) base = static_cast<int64_t>(s->at);
    else if ((whence & ~AVSEEK_FORCE) == SEEK_END) base = size;
    // A target before the start fails and leaves the position alone; with 100 bytes, SEEK_END and
    // -10 give 90.
    if (base + offset < 0) return -1;
    s->at = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(s->at);
}

// Owns the FFmpeg objects of one run, so that each early return in VID_WriteVideo releases them.
// The io context keeps a pointer to the sink member, so an Encoder must not be copied or moved
// once io exists.
struct Encoder {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    Sink sink;
    // The free functions accept null, so a half-built Encoder can be destroyed. Freeing the format
    // also frees its streams.
    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        avformat_free_context(format);
        // The buffer is freed through the context because FFmpeg may have replaced the one it was
        // given, and avio_context_free does not release it.
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// Returns false so that a bool function can fail in one statement; a null error pointer drops the
// message.
bool Fail(std::string* error, const char* what) {
    if (error != nullptr) *error = what;
    return false;
}

// Moves every packet the encoder has ready into the muxer. Wanting more input and having reached
// the end both count as success, so this serves after each frame and after the final flush.
bool Drain(Encoder& e, AVCodecContext* context, AVStream* stream, std::string* error) {
    for (;;) {
        const int got = avcodec_receive_packet(context, e.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return Fail(error, "encoder failed");
        // Writing the header may change the stream's time base, so times are converted here: at 25
        // frames a second, time 5 becomes 200 in a stream counting milliseconds.
        av_packet_rescale_ts(e.packet, context->time_base, stream->time_base);
        e.packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, ready for the next
        // round.
        if (av_interleaved_write_frame(e.format, e.packet) < 0) return Fail(error, "muxer failed");
    }
}

// The stream belongs to the format context and is not freed here. A null context means there is no
// sound.
struct SoundEncoder {
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    ~SoundEncoder() {
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

// Before the header is written: the sound stream beside the pictures'.
bool OpenSound(Encoder& e, const VideoWriteConfig& c, SoundEncoder* s, std::string* error) {
    // Lossless, so that what the kit plays back is the very samples given.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (codec == nullptr) return Fail(error, "no FLAC encoder");
    s->context = avcodec_alloc_context3(codec);
    if (s->context == nullptr) return Fail(error, "out of memory");
    s->context->sample_rate = static_cast<int>(c.soundRate);
    s->context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&s->context->ch_layout, 1);
    // One tick is one sample, which lets EncodeSound use sample positions as times.
    s->context->time_base = AVRational{1, static_cast<int>(c.soundRate)};
    s->context->thread_count = 1;
    s->context->flags |= AV_CODEC_FLAG_BITEXACT;
    // Such containers keep the codec's setup data in the file header; the encoder must be told
    // before it is opened.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) s->context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(s->context, codec, nullptr) < 0) return Fail(error, "cannot open the sound encoder");
    s->stream = avformat_new_stream(e.format, nullptr);
    // Copied after opening, since only then does the context hold the setup data the muxer needs.
    if (s->stream == nullptr || avcodec_parameters_from_context(s->stream->codecpar, s->context) < 0)
        return Fail(error, "cannot add the sound stream");
    s->stream->time_base = s->context->time_base;
    s->frame = av_frame_alloc();
    if (s->frame == nullptr) return Fail(error, "out of memory");
    return true;
}

// Cuts the samples into encoder-sized blocks, of which only the last may be short: 10000 samples
// in blocks of 4096 give 4096, 4096 and 1808.
bool EncodeSound(Encoder& e, SoundEncoder& s, const std::vector<int16_t>& samples, std::string* error) {
    const size_t block = s.context->frame_size > 0 ? static_cast<size_t>(s.context->frame_size) : 4096;
    for (size_t at = 0; at < samples.size(); at += block) {
        const size_t n = std::min(block, samples.size() - at);
        // Clears the frame's fields as well as its buffer, so format, rate and layout are set anew
        // for each block. The encoder may still hold the old buffer, which is why a fresh one is
        // used.
        av_frame_unref(s.frame);
        s.frame->nb_samples = static_cast<int>(n);
        s.frame->format = AV_SAMPLE_FMT_S16;
        s.frame->sample_rate = s.context->sample_rate;
        if (av_channel_layout_copy(&s.frame->ch_layout, &s.context->ch_layout) < 0 ||
            av_frame_get_buffer(s.frame, 0) < 0)
            return Fail(error, "out of memory");
        std::memcpy(s.frame->data[0], samples.data() + at, n * sizeof(int16_t));
        s.frame->pts = static_cast<int64_t>(at);
        if (avcodec_send_frame(s.context, s.frame) < 0) return Fail(error, "sound encoder failed");
        if (!Drain(e, s.context, s.stream, error)) return false;
    }
    // A null frame tells the encoder that no more input comes; Drain then collects what it held
    // back.
    avcodec_send_frame(s.context, nullptr);
    return Drain(e, s.context, s.stream, error);
}

}  // namespace

VideoPicture VID_DrawNumberedPicture(uint32_t number, uint32_t width, uint32_t height) {
    VideoPicture p;
    p.width = width;
    p.height = height;
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    // A ground whose colour turns with the number, so colour faults show.
    p.y.assign(size_t{width} * height, 80);
    // Both factors are odd, so each plane runs through 128 different values, 64 to 191, before
    // repeating. Number 1 gives 101 and 135, number 2 gives 138 and 78.
    p.cb.assign(size_t{cw} * ch, static_cast<uint8_t>(64 + (number * 37) % 128));
    p.cr.assign(size_t{cw} * ch, static_cast<uint8_t>(64 + (number * 71) % 128));
    const uint32_t band = height / 4;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        // The highest bit is leftmost: number 5 lights the sixth and eighth stripes. Only the low
        // eight bits show, so 256 looks like 0.
        const bool set = (number >> (7 - bit) & 1) != 0;
        FillRect(p.y, width, width * bit / 8, 0, width * (bit + 1) / 8, band, set ? 235 : 16);
    }
    // Neutral colour under the strip keeps its stripes plain black and white. The rounding up
    // covers a band with an odd number of rows.
    FillRect(p.cb, cw, 0, 0, cw, (band + 1) / 2, 128);
    FillRect(p.cr, cw, 0, 0, cw, (band + 1) / 2, 128);
    // Three digits in the lower part.
    const uint32_t dh = height / 2, dw = std::max(3u, width / 8), gap = dw / 2;
    // Centres three digits and two gaps: width 640 gives digits of 80 and gaps of 40, starting at
    // 160. The 16 pixel minimum in VID_WriteVideo keeps the subtraction from going below zero.
    uint32_t x = (width - 3 * dw - 2 * gap) / 2;
    const uint32_t top = band + (height - band - dh) / 2;
    // Shows the last three decimal digits with leading zeros: 7 appears as 007 and 1234 as 234.
    for (int place = 100; place >= 1; place /= 10, x += dw + gap)
        DrawDigit(p.y, width, x, top, dw, dh, static_cast<int>(number / place % 10));
    return p;
}

std::vector<uint8_t> VID_WriteNumberedVideo(const VideoWriteConfig& c, std::string* error) {
    return VID_WriteVideo(
        c, [&c](uint32_t number) { return VID_DrawNumberedPicture(number, c.width, c.height); }, error);
}

// Returns the finished file, or an empty vector with the reason in error. The callback is called
// once per frame, in order.
std::vector<uint8_t> VID_WriteVideo(const VideoWriteConfig& c, const std::function<VideoPicture(uint32_t)>& draw,
                                    std::string* error) {
    // Colour planes have half the size each way, hence the even dimensions. The sound rate matters
    // only when there is sound; the frame rate is left for avcodec_open2 to refuse.
    if (c.width < 16 || c.height < 16 || c.width % 2 != 0 || c.height % 2 != 0 || c.width > 4095 ||
        c.height > 4095 || c.frameCount == 0 || c.quantiser < 1 || c.quantiser > 31 ||
        (!c.sound.empty() && (c.soundRate < 8000 || c.soundRate > 48000))) {
        Fail(error, "bad video settings");
        return {};
    }
    // This setting holds for the whole process and stays after the return.
    av_log_set_level(AV_LOG_ERROR);
    Encoder e;
    e.codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    if (e.codec == nullptr) return Fail(error, "no MPEG-1 encoder"), std::vector<uint8_t>{};
    e.context = avcodec_alloc_context3(e.codec);
    if (e.context == nullptr) return Fail(error, "out of memory"), std::vector<uint8_t>{};
    e.context->width = static_cast<int>(c.width);
    e.context->height = static_cast<int>(c.height);
    e.context->time_base = AVRational{1, static_cast<int>(c.framesPerSecond)};
    e.context->framerate = AVRational{static_cast<int>(c.framesPerSecond), 1};
    e.context->pix_fmt = AV_PIX_FMT_YUV420P;
    // An interval of 0 counts as 1, making every picture a key frame.
    e.context->gop_size = static_cast<int>(std::max(1u, c.keyFrameInterval));
    // Without B-frames, packets leave the encoder in display order.
    e.context->max_b_frames = 0;
    e.context->thread_count = 1;
    e.context->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    // With the QSCALE flag this fixes the quantiser, given in FFmpeg's lambda units rather than
    // directly.
    e.context->global_quality = static_cast<int>(FF_QP2LAMBDA * c.quantiser);
    if (avformat_alloc_output_context2(&e.format, nullptr, "matroska", nullptr) < 0)
        return Fail(error, "no Matroska muxer"), std::vector<uint8_t>{};
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(e.context, e.codec, nullptr) < 0)
        return Fail(error, "cannot open the encoder (frame rate?)"), std::vector<uint8_t>{};
    AVStream* stream = avformat_new_stream(e.format, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, e.context) < 0)
        return Fail(error, "cannot add the stream"), std::vector<uint8_t>{};
    stream->time_base = e.context->time_base;
    stream->avg_frame_rate = e.context->framerate;
    SoundEncoder sound;
    if (!c.sound.empty() && !OpenSound(e, c, &sound, error)) return {};
    constexpr int kBuffer = 32 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    e.io = avio_alloc_context(buffer, kBuffer, 1, &e.sink, nullptr, WritePacket, SeekSink);
    // Without a context nobody else owns the buffer, so it is freed here; otherwise the Encoder's
    // destructor does it.
    if (e.io == nullptr) return av_free(buffer), Fail(error, "out of memory"), std::vector<uint8_t>{};
    e.format->pb = e.io;
    // The custom flag marks the io context as the caller's to free.
    e.format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    if (avformat_write_header(e.format, nullptr) < 0)
        return Fail(error, "cannot write the header"), std::vector<uint8_t>{};
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (e.frame == nullptr || e.packet == nullptr) return Fail(error, "out of memory"), std::vector<uint8_t>{};
    e.frame->width = e.context->width;
    e.frame->height = e.context->height;
    e.frame->format = AV_PIX_FMT_YUV420P;
    // The buffer's size follows from the three fields set just above.
    if (av_frame_get_buffer(e.frame, 0) < 0) return Fail(error, "out of memory"), std::vector<uint8_t>{};
    for (uint32_t n = 1; n <= c.frameCount; ++n) {
        // The encoder may still refer to the frame sent last; this then gives the frame its own
        // copy, so drawing cannot alter a picture in use.
        if (av_frame_make_writable(e.frame) < 0) return Fail(error, "out of memory"), std::vector<uint8_t>{};
        const VideoPicture p = draw(c.firstNumber + n - 1);
        // The pictures come from the caller, so their planes are checked before rows are copied
        // from them; larger planes pass and the excess is ignored.
        if (p.width != c.width || p.height != c.height || p.y.size() < size_t{c.width} * c.height ||
            p.cb.size() < size_t{(c.width + 1) / 2} * ((c.height + 1) / 2) || p.cr.size() < p.cb.size())
            return Fail(error, "a picture of the wrong size"), std::vector<uint8_t>{};
        const uint32_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        // Copied row by row, because the frame's rows may be padded while the picture's are packed
        // tightly.
        for (uint32_t y = 0; y < c.height; ++y)
            std::memcpy(e.frame->data[0] + size_t{y} * e.frame->linesize[0], &p.y[size_t{y} * c.width], c.width);
        for (uint32_t y = 0; y < ch; ++y) {
            std::memcpy(e.frame->data[1] + size_t{y} * e.frame->linesize[1], &p.cb[size_t{y} * cw], cw);
            std::memcpy(e.frame->data[2] + size_t{y} * e.frame->linesize[2], &p.cr[size_t{y} * cw], cw);
        }
        // Times start at 0 whatever the first number is: starting at 10, three frames show 10, 11
        // and 12 at times 0, 1 and 2.
        e.frame->pts = n - 1;
        if (avcodec_send_frame(e.context, e.frame) < 0) return Fail(error, "encoder failed"), std::vector<uint8_t>{};
        if (!Drain(e, e.context, stream, error)) return {};
    }
    avcodec_send_frame(e.context, nullptr);
    if (!Drain(e, e.context, stream, error)) return {};
    if (sound.context != nullptr && !EncodeSound(e, sound, c.sound, error)) return {};
    if (av_write_trailer(e.format) < 0) return Fail(error, "cannot finish the file"), std::vector<uint8_t>{};
    // Pushes bytes still waiting in the io buffer into the sink before its contents are moved out.
    avio_flush(e.io);
    return std::move(e.sink.bytes);
}
