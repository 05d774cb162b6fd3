// Writes atomic object images and package files.
#include "tools/sndpackage/sndpackage_writer.h"

#include <cmath>
#include "tools/sndpackage/sndpackage_local.h"

#include <algorithm>
#include <cstring>

#include "tools/sndaudio/sndaudio_writer.h"

namespace SndPackageWriter {

namespace {

// Low byte first: 0x00100009 goes out as 09 00 10 00. The multitrack stream and the package file's
// index and name tables use this order, while the words of an object image go through PutBe and
// AppendBe, so the two must not be swapped.
void AppendLe(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern instead of converting the value: 1.0f gives 0x3F800000, where a cast
// would give 1.
uint32_t Bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The fixed part of an event's payload. The last field written lies at offset 60, and the lists of
// kinds 11 and 12 are appended from offset 68 on.
constexpr uint32_t kEventBytes = 68;
constexpr uint32_t kDiskBytes = 128;
constexpr uint32_t kImaEncoding = 3;  // the resource's encoding word the tool graph's IMA decoder takes
constexpr uint32_t kVorbisEncoding = 4;

// Disk words of a resource (byte offset / 4), drawn in README.md.
enum DiskWord : uint32_t {
    // Each value is a word index, so writers multiply by 4. The highest, 29, lies at byte 116 and
    // fits the 128-byte record. Word 7 has two names because its meaning depends on the kind in
    // word 1: a loop flag for kind 1, a length for kind 8.
    kId = 0, kKind = 1, kLocalised = 2, kTableOffset = 3, kIdentity = 4, kVolume = 5, kFurther = 6,
    kLoop = 7, kStreamed = 8, kSoftware = 9, kStereoPan = 10, kSpeaker = 11, kSend = 12, kChannels = 13,
    kRate = 14, kZip = 15, kDataRate = 16, kFirstSamples = 17, kFirstBytes = 18, kLoopSamples = 19,
    kLoopBytes = 20, kDataId = 21, kHead = 22, kHeadBytes = 23, kTotalBytes = 24, kMarkerCount = 26,
    kMarkerOffset = 27, kNotify = 28, kNotifyValue = 29, kSilenceLength = 7,
};

}  // namespace

// Works in one pass: room for all the pairs is made first, then each name is appended and its
// position written back into its pair. On empty data, the markers "a" and "bc" put pairs at 0 and
// 8 and names at 16 and 18; the end at 21 is padded to 24. Whatever data already holds counts in
// the offsets, so call this on the complete resource data, not on a separate buffer.
void AppendMarkers(Bytes& data, const std::vector<std::pair<std::string, float>>& markers) {
    const size_t list = data.size();
    size_t name = list + markers.size() * 8;
    data.resize(name, 0);
    for (size_t i = 0; i < markers.size(); ++i) {
        PutBe(data, list + 8 * i, static_cast<uint32_t>(name));
        PutBe(data, list + 8 * i + 4, Bits(markers[i].second));
        data.insert(data.end(), markers[i].first.begin(), markers[i].first.end());
        data.push_back(0);
        name = data.size();
    }
    while (data.size() % 4 != 0) data.push_back(0);
}

// Bytes 4 to 31 stay zero. The header holds no length, so whoever stores the image has to keep its
// size, as the index in BuildPackageFile does.
Bytes AtomicImage(uint32_t id, uint32_t objectClass, const Bytes& payload, uint32_t allocation) {
    Bytes b(40 + payload.size(), 0);
    PutBe(b, 0, id);
    PutBe(b, 32, objectClass);
    PutBe(b, 36, allocation);
    std::copy(payload.begin(), payload.end(), b.begin() + 40);
    return b;
}

namespace {

// A streamed sound's images. Its head is loaded with the package and the
// player reads on from the disc where the head stops, so the streamed file
// holds only what follows the head.
void PutStreamed(uint32_t dataId, const Bytes& data, uint32_t head, SampleImages* images) {
    // The iterator arithmetic needs head to be at most data.size(); both callers clamp it first.
    // With 1000 bytes and a head of 256, the streamed image is 40 + 744 bytes and the head image
    // 40 + 256.
    images->streamed = AtomicImage(dataId, kClassStreamedData, Bytes(data.begin() + head, data.end()));
    // Both images carry the same id and differ by class, which is how the two halves of one sound
    // belong together. With no head, images->data is left as it was, so callers clear it
    // beforehand.
    if (head != 0) images->data = AtomicImage(dataId, kClassSoundData, Bytes(data.begin(), data.begin() + head));
}

}  // namespace

// Only offsets 0, 4 and 40 mean the same for all kinds; the other offsets are reused per kind, so
// a field must be placed under its own case.
Bytes EventImage(const Event& event) {
    Bytes p(kEventBytes, 0);
    PutBe(p, 0, event.id);
    PutBe(p, 4, event.kind);
    PutBe(p, 40, event.dynamic ? 1 : 0);
    // Seconds to 16.16, cut towards zero: 1.5 becomes 0x18000. Going through int32_t keeps a
    // negative value as two's complement, so -0.5 becomes 0xFFFF8000. The product has to fit
    // int32_t, which limits the fade to less than 32768 seconds.
    const uint32_t fade = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(double(event.fade) * 65536.0)));
    switch (event.kind) {
        case 1:
            PutBe(p, 8, event.resource);
            PutBe(p, 16, 0x10000);  // the pitch factor: unchanged
            PutBe(p, 20, fade);
            PutBe(p, 24, event.fadeType);
            PutBe(p, 28, event.rolloff);
            PutBe(p, 36, event.priority);
            PutBe(p, 44, event.channel ? 1 : 0);
            PutBe(p, 56, event.positioned ? 1 : 0);
            PutBe(p, 60, event.synthesis ? 1 : 0);
            break;
        case 5:
        case 6:
        case 7:
        case 9:
            PutBe(p, 8, event.resource);
            // Here the roll-off sits at 24 and the fade at 28 and 32, where kind 1 has them at 28,
            // 20 and 24; the two cases cannot be merged.
            PutBe(p, 24, event.rolloff);
            PutBe(p, 28, fade);
            PutBe(p, 32, event.fadeType);
            PutBe(p, 36, event.priority);
            PutBe(p, 44, event.channel ? 1 : 0);
            PutBe(p, 56, event.positioned ? 1 : 0);
            break;
        case 2:
            PutBe(p, 8, event.first);
            PutBe(p, 12, fade);
            PutBe(p, 16, event.fadeType);
            break;
        case 4:
            PutBe(p, 8, event.first);
            PutBe(p, 12, event.second);
            PutBe(p, 16, fade);
            PutBe(p, 20, event.fadeType);
            PutBe(p, 24, event.atOnce ? 1 : 0);
            PutBe(p, 28, event.stopAll ? 1 : 0);
            break;
        case 11:
            PutBe(p, 8, event.reevaluate ? 1 : 0);
            PutBe(p, 12, event.switchId);
            PutBe(p, 16, event.second);
            PutBe(p, 20, 0);
            PutBe(p, 24, static_cast<uint32_t>(event.cases.size()));
            // Each case takes 12 bytes, the event id first although the pair holds the value
            // first. Two cases make a payload of 68 + 24 = 92 bytes, and the count at 24 must
            // match what is appended.
            for (const auto& [value, id] : event.cases) {
                AppendBe(p, id);
                AppendBe(p, 0);
                AppendBe(p, value);
            }
            break;
        case 12:
            PutBe(p, 8, 0);
            PutBe(p, 12, static_cast<uint32_t>(event.events.size()));
            for (const uint32_t id : event.events) AppendBe(p, id);
            break;
        // A kind without a case still gives a full-size image, with just the id, the kind and the
        // dynamic flag set.
        default:
            break;
    }
    return AtomicImage(event.id, kClassEvent, p);
}

// Has no fixed record: a zero word, the count, then 8 bytes per point, so three points give 32
// bytes. The points are taken as 16.16 already and kept in the caller's order; the casts preserve
// the bits of negative values.
Bytes RolloffImage(const Rolloff& rolloff) {
    Bytes p;
    AppendBe(p, 0);
    AppendBe(p, static_cast<uint32_t>(rolloff.points.size()));
    for (const auto& [distance, volume] : rolloff.points) {
        AppendBe(p, static_cast<uint32_t>(distance));
        AppendBe(p, static_cast<uint32_t>(volume));
    }
    return AtomicImage(rolloff.id, kClassRolloff, p);
}

Bytes SilenceImage(uint32_t id, float seconds, bool localised) {
    Bytes p(kDiskBytes, 0);
    PutBe(p, 4 * kId, id);
    PutBe(p, 4 * kKind, 8);
    PutBe(p, 4 * kLocalised, localised ? 1 : 0);
    PutBe(p, 4 * kSilenceLength, Bits(seconds));
    return AtomicImage(id, kClassResource, p);
}

// Encodes the wave into data, collects per-channel records and markers in extra, and fills the
// disk record along the way. The output images are first touched after the last check, so a failed
// call leaves them as they were and sets the error.
bool BuildSample(const Sample& sample, SampleImages* images, std::string* error) {
    const Wave& w = sample.wave;
    // The order matters: the channel count is checked before it is used as a divisor.
    if (w.channels < 1 || w.channels > 2 || w.rate == 0 || w.samples.empty() || w.samples.size() % w.channels != 0) {
        *error = "a sample needs 1 or 2 channels, a rate and whole frames";
        return false;
    }
    if (sample.streamed && sample.encoding != Encoding::Pcm16) {
        *error = "a streamed sample is 16-bit PCM";
        return false;
    }
    const uint32_t frames = static_cast<uint32_t>(w.samples.size() / w.channels);
    Bytes disk(kDiskBytes, 0);
    Bytes data;    // the sound bytes
    Bytes extra;   // the resource's own data behind its disk record
    auto put = [&](uint32_t word, uint32_t v) { PutBe(disk, 4 * word, v); };
    // Console ADPCM replaces this with its padded count below.
    uint32_t samples = frames;
    if (sample.encoding == Encoding::ImaAdpcm) {
        // Decoded in software by the tool graph's IMA decoder.
        if (!SndAudioWriter::BuildIma(w.samples, w.channels, &data, error)) return false;
        put(kSoftware, 1);
        put(kZip, kImaEncoding);
        // Bytes per second at 4 bits a sample: 32000 Hz stereo gives 32000.
        put(kDataRate, w.rate * w.channels / 2);
        put(kTableOffset, 0xFFFFFFFFu);
    } else if (sample.encoding == Encoding::Pcm16) {
        // The decoder reads its PCM little-endian, whatever the image's words.
        for (const int16_t s : w.samples) {
            // Low byte, then high byte: -2 is stored as FE FF.
            data.push_back(static_cast<uint8_t>(s));
            data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
        put(kSoftware, 1);
        put(kZip, 1);
        put(kDataRate, w.rate * w.channels * 2);
        put(kTableOffset, 0xFFFFFFFFu);
    } else {
        // One channel after the other, each with its record in the
        // resource's data.
        for (uint32_t c = 0; c < w.channels; ++c) {
            std::vector<int16_t> mono(frames);
            // Takes channel c out of the interleaved frames; in stereo the right channel's sample
            // i is at 2 * i + 1.
            for (uint32_t i = 0; i < frames; ++i) mono[i] = w.samples[i * w.channels + c];
            const ConsoleAdpcm encoded = EncodeConsoleAdpcm(mono);
            data.insert(data.end(), encoded.frames.begin(), encoded.frames.end());
            extra.insert(extra.end(), encoded.record, encoded.record + 64);
            // The count is padded to a multiple of 14, so 100 frames become 112. Each channel has
            // the same number of frames, so the last channel's count holds for all of them.
            samples = encoded.samples;
        }
        put(kSoftware, 0);
        put(kZip, 9);
        // 8 bytes hold 14 samples. Multiplying before dividing keeps the precision: 32000 Hz mono
        // gives 256000 / 14 = 18285.
        put(kDataRate, w.rate * w.channels * 8 / 14);
        // The channel records open the resource's data, so the table is at offset 0; the other
        // encodings have none and write 0xFFFFFFFF.
        put(kTableOffset, 0);
    }
    const uint32_t bytes = static_cast<uint32_t>(data.size());
    put(kId, sample.id);
    put(kKind, 1);
    put(kLocalised, sample.localised ? 1 : 0);
    put(kVolume, static_cast<uint32_t>(sample.volume));
    put(kLoop, sample.loop ? 1 : 0);
    put(kStreamed, sample.streamed ? 1 : 0);
    put(kSpeaker, 7);
    put(kChannels, w.channels);
    put(kRate, w.rate);
    // A looping PCM sample may split into a section played once and the loop
    // section after it; otherwise the whole sound is one section.
    const uint32_t frameBytes = w.channels * 2;
    // With 1000 stereo frames and a loop start of 200, the first section is 200 frames or 800
    // bytes and the loop section 800 frames or 3200 bytes. Other encodings do not read loopStart
    // and stay one section, with the loop words left at zero.
    if (sample.loop && sample.loopStart != 0 && sample.encoding == Encoding::Pcm16) {
        // Equality is refused too, since it would leave an empty loop section; a larger start
        // would make the unsigned subtraction below wrap.
        if (sample.loopStart >= frames) {
            *error = "a loop start past the sample's end";
            return false;
        }
        put(kFirstSamples, sample.loopStart);
        put(kFirstBytes, sample.loopStart * frameBytes);
        put(kLoopSamples, frames - sample.loopStart);
        put(kLoopBytes, (frames - sample.loopStart) * frameBytes);
    } else {
        put(kFirstSamples, samples);
        put(kFirstBytes, bytes);
    }
    put(kDataId, sample.dataId);
    put(kTotalBytes, bytes);
    put(kMarkerOffset, 0xFFFFFFFFu);
    put(kNotify, sample.notify ? 1 : 0);
    put(kNotifyValue, sample.notifyValue);
    if (!sample.markers.empty()) {
        put(kMarkerCount, static_cast<uint32_t>(sample.markers.size()));
        // Taken before AppendMarkers grows extra. For a stereo console ADPCM sample the two
        // 64-byte records come first, so the list starts at 128.
        put(kMarkerOffset, static_cast<uint32_t>(extra.size()));
        AppendMarkers(extra, sample.markers);
    }
    // A SampleImages may be reused from an earlier sample, and the branches below do not set both
    // members in every case.
    images->data.clear();
    images->streamed.clear();
    if (sample.streamed) {
        // A head longer than the sound is cut to the whole of it, which leaves the streamed image
        // with its 40-byte header and no payload.
        const uint32_t head = sample.headBytes < bytes ? sample.headBytes : bytes;
        put(kHead, head != 0 ? 1 : 0);
        put(kHeadBytes, head);
        PutStreamed(sample.dataId, data, head, images);
    } else {
        images->data = AtomicImage(sample.dataId, kClassSoundData, data);
    }
    // Copied only once every word is set: a put after this line would change disk but not the
    // image.
    Bytes payload = disk;
    payload.insert(payload.end(), extra.begin(), extra.end());
    images->resource = AtomicImage(sample.id, kClassResource, payload);
    return true;
}

// --- multitracks and themes -------------------------------------------------------

Bytes MultiTrackStream(const std::vector<Bytes>& data, const std::vector<Bytes>& headers,
                       const std::vector<uint32_t>& bytesPerChunk) {
    // The stream is a file header of 23 words, the track headers, then the chunks. The three
    // vectors run in parallel, one entry per track, with at most 16 tracks because the size table
    // has 16 places. A track with data needs a nonzero bytesPerChunk, or the loop below would not
    // end.
    const uint32_t n = static_cast<uint32_t>(data.size());
    std::vector<size_t> at(n, 0);
    std::vector<Bytes> chunks;
    for (;;) {
        bool more = false;
        for (uint32_t t = 0; t < n; ++t) more = more || at[t] < data[t].size();
        // The test for an empty list forces one chunk even when no track has data, so chunks[0]
        // exists for the file header.
        if (!more && !chunks.empty()) break;
        Bytes chunk;
        AppendLe(chunk, 3);
        AppendLe(chunk, 0);  // the next chunk's size, filled below
        Bytes body;
        for (uint32_t t = 0; t < n; ++t) {
            // A track that has run out contributes a size of 0 but keeps its place in the chunk
            // header. Tracks of 10 and 6 bytes at 4 per chunk give 4 + 4, 4 + 2 and 2 + 0.
            const size_t take = std::min<size_t>(bytesPerChunk[t], data[t].size() - at[t]);
            AppendLe(chunk, static_cast<uint32_t>(take));
            body.insert(body.end(), data[t].begin() + static_cast<long>(at[t]),
                        data[t].begin() + static_cast<long>(at[t] + take));
            at[t] += take;
        }
        chunk.insert(chunk.end(), body.begin(), body.end());
        chunks.push_back(std::move(chunk));
    }
    // A second pass, because a chunk's size is known only once it is built. Sizes include the
    // chunk's own header, and the last chunk keeps the 0 that ends the chain.
    for (size_t c = 0; c + 1 < chunks.size(); ++c) {
        const uint32_t next = static_cast<uint32_t>(chunks[c + 1].size());
        for (int i = 0; i < 4; ++i) chunks[c][4 + i] = static_cast<uint8_t>(next >> (8 * i));
    }
    Bytes extra;
    // All header sizes come first, then all header bytes; an empty header still takes its size
    // word.
    for (const Bytes& h : headers) AppendLe(extra, static_cast<uint32_t>(h.size()));
    for (const Bytes& h : headers) extra.insert(extra.end(), h.begin(), h.end());
    Bytes out;
    AppendLe(out, 0x00100009u);
    AppendLe(out, 0);
    AppendLe(out, n);
    AppendLe(out, static_cast<uint32_t>(chunks.size()));
    // The size of a chunk's header: two words and one size per track, so 16 for two tracks.
    AppendLe(out, 8 + 4 * n);
    AppendLe(out, static_cast<uint32_t>(extra.size()));
    // Starts the chain: this gives the first chunk's size, and each chunk gives the size of the
    // next.
    AppendLe(out, static_cast<uint32_t>(chunks[0].size()));
    for (uint32_t t = 0; t < 16; ++t) AppendLe(out, t < n ? static_cast<uint32_t>(data[t].size()) : 0);
    out.insert(out.end(), extra.begin(), extra.end());
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

namespace {
// Multitrack and theme disk words (byte offset / 4), drawn in README.md.
enum MusicWord : uint32_t {
    // Words 0 to 3 are shared with DiskWord, but from 7 on the meaning follows the kind: word 7 is
    // the channel of a multitrack and the loop start of a theme.
    kMttChannel = 7, kMttTracks = 8, kMttLoop = 10, kMttStreamed = 11, kMttDataRate = 16, kMttTotalBytes = 17,
    kMttDataId = 18, kMttHead = 15, kMttHeadBytes = 20, kMttMarkerCount = 21, kMttMarkerOffset = 22,
    kThmLoopStart = 7, kThmPasses = 8, kThmLength = 9, kThmPartCount = 11, kThmOutro = 12, kThmFadeIn = 13,
    kThmFadeOut = 15, kThmFadeType = 16, kThmFadeOutAtOnce = 17, kThmNotify = 18, kThmNotifyValue = 19,
    kThmFadedTracks = 20, kThmTransition = 21,
};
}  // namespace

// Encodes each track, interleaves them with MultiTrackStream and describes them in a table behind
// the disk record. As in BuildSample, a failure returns before the images are changed.
bool BuildMultiTrack(const MultiTrack& m, SampleImages* images, std::string* error) {
    const size_t n = m.tracks.size();
    if (n < 2 || n > 16 || m.chunkFrames == 0) {
        *error = "a multitrack has 2 to 16 tracks and chunks of at least one frame";
        return false;
    }
    if (m.encoding != Encoding::Pcm16 && m.encoding != Encoding::OggVorbis) {
        *error = "a multitrack's tracks are 16-bit PCM or Ogg Vorbis";
        return false;
    }
    const bool vorbis = m.encoding == Encoding::OggVorbis;
    const Wave& first = m.tracks[0].wave;
    // The first track is not validated until the loop below, so a channel count of zero must not
    // reach the division here.
    const size_t frames = first.channels != 0 ? first.samples.size() / first.channels : 0;
    // Rounded up: 10000 frames in chunks of 4096 need 3.
    const size_t chunks = (frames + m.chunkFrames - 1) / m.chunkFrames;
    std::vector<Bytes> data(n), headers(n);
    std::vector<uint32_t> perChunk(n);
    uint64_t dataRate = 0;
    for (size_t t = 0; t < n; ++t) {
        const Wave& w = m.tracks[t].wave;
        if (w.channels < 1 || w.channels > 2 || w.rate == 0 || w.samples.empty() ||
            w.samples.size() % w.channels != 0 || w.samples.size() / w.channels != frames) {
            *error = "every track needs 1 or 2 channels, a rate and the first track's frame count";
            return false;
        }
        if (vorbis) {
            if (!SndAudioWriter::BuildOggVorbis(w.samples, w.channels, w.rate, m.quality, &data[t], error)) return false;
            // The compressed bytes are shared over the same number of chunks, rounded up so that
            // none are left over: 10000 bytes over 3 chunks give 3334 each. The checks above have
            // ruled out zero frames, so chunks is at least 1.
            perChunk[t] = static_cast<uint32_t>((data[t].size() + chunks - 1) / chunks);
            // Average bytes per second: 40000 bytes for 64000 frames at 32000 Hz give 20000. The
            // product is formed in 64 bits so that it does not overflow before the division.
            dataRate += uint64_t{data[t].size()} * w.rate / frames;
        } else {
            for (const int16_t s : w.samples) {
                data[t].push_back(static_cast<uint8_t>(s));
                data[t].push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
            }
            // Counts bytes, not frames: 4096 stereo frames take 16384. Tracks with different
            // channel counts thus still advance by the same number of frames per chunk.
            perChunk[t] = m.chunkFrames * w.channels * 2;
            dataRate += w.rate * w.channels * 2;
        }
    }
    const Bytes stream = MultiTrackStream(data, headers, perChunk);
    const uint32_t bytes = static_cast<uint32_t>(stream.size());
    Bytes disk(kDiskBytes, 0);
    auto put = [&](uint32_t word, uint32_t v) { PutBe(disk, 4 * word, v); };
    put(kId, m.id);
    put(kKind, 6);
    put(kLocalised, m.localised ? 1 : 0);
    put(kTableOffset, 0);
    put(kVolume, static_cast<uint32_t>(m.volume));
    put(kMttChannel, m.channel);
    put(kMttTracks, static_cast<uint32_t>(n));
    put(kMttLoop, m.loop ? 1 : 0);
    put(kMttStreamed, m.streamed ? 1 : 0);
    put(kMttDataRate, static_cast<uint32_t>(dataRate));
    put(kMttTotalBytes, bytes);
    put(kMttDataId, m.dataId);
    put(kMttMarkerOffset, 0xFFFFFFFFu);
    Bytes table;
    // One entry is ten words, or 40 bytes, and the entries follow the track order of the stream.
    // The zero words hold places and must stay for the later fields to keep their offsets.
    for (const MultiTrack::Track& track : m.tracks) {
        AppendBe(table, track.wave.rate);
        AppendBe(table, track.wave.channels);
        AppendBe(table, vorbis ? kVorbisEncoding : 1);  // else 16-bit PCM
        AppendBe(table, static_cast<uint32_t>(track.volume));
        AppendBe(table, static_cast<uint32_t>(frames));
        AppendBe(table, 0);
        AppendBe(table, 0);
        AppendBe(table, track.positioning);
        AppendBe(table, 0);
        AppendBe(table, track.rolloff);
    }
    images->data.clear();
    images->streamed.clear();
    if (m.streamed) {
        // The head is counted over the finished stream, file header included, so it can end in the
        // middle of a chunk.
        const uint32_t head = std::min(m.headBytes, bytes);
        put(kMttHead, head != 0 ? 1 : 0);
        put(kMttHeadBytes, head);
        PutStreamed(m.dataId, stream, head, images);
    } else {
        images->data = AtomicImage(m.dataId, kClassSoundData, stream);
    }
    if (!m.markers.empty()) {
        put(kMttMarkerCount, static_cast<uint32_t>(m.markers.size()));
        // Markers follow the track entries, so with two tracks the list starts at 80.
        put(kMttMarkerOffset, static_cast<uint32_t>(table.size()));
        AppendMarkers(table, m.markers);
    }
    Bytes payload = disk;
    payload.insert(payload.end(), table.begin(), table.end());
    images->resource = AtomicImage(m.id, kClassResource, payload);
    return true;
}

Bytes ThemeImage(const Theme& theme) {
    Bytes disk(kDiskBytes, 0);
    auto put = [&](uint32_t word, uint32_t v) { PutBe(disk, 4 * word, v); };
    put(kId, theme.id);
    put(kKind, 5);
    put(kLocalised, theme.localised ? 1 : 0);
    put(kTableOffset, 0);
    put(kThmLoopStart, theme.loopStart);
    put(kThmPasses, theme.passes);
    // Stored as float bits, unlike the fades, which are already 16.16 integers; the default of
    // -1.0 goes out as 0xBF800000.
    put(kThmLength, Bits(theme.length));
    put(kThmPartCount, static_cast<uint32_t>(theme.parts.size()));
    put(kThmFadeIn, static_cast<uint32_t>(theme.fadeIn));
    put(kThmFadeOut, static_cast<uint32_t>(theme.fadeOut));
    put(kThmFadeType, static_cast<uint32_t>(theme.fadeType));
    put(kThmFadeOutAtOnce, theme.fadeOutAtOnce ? 1 : 0);
    put(kThmNotify, theme.notify ? 1 : 0);
    put(kThmNotifyValue, theme.notifyValue);
    put(kThmFadedTracks, theme.fadedTracks);
    put(kThmTransition, static_cast<uint32_t>(theme.transitionType));
    Bytes records;
    // Five words, 20 bytes, for a part and for the outro alike.
    auto record = [&](const Theme::Part& p) {
        AppendBe(records, p.resource);
        AppendBe(records, p.repeated ? 1 : 0);
        AppendBe(records, p.groupEnd ? 1 : 0);
        AppendBe(records, static_cast<uint32_t>(p.repeatCount));
        AppendBe(records, 0);
    };
    for (const Theme::Part& p : theme.parts) record(p);
    // The outro is appended behind the parts and found by its byte offset, 60 after three parts.
    // It is not included in kThmPartCount, which was set from the parts alone.
    if (theme.outro != kNullId) {
        put(kThmOutro, static_cast<uint32_t>(records.size()));
        record(Theme::Part{theme.outro, false, false, 0});
    } else {
        put(kThmOutro, 0xFFFFFFFFu);
    }
    Bytes payload = disk;
    payload.insert(payload.end(), records.begin(), records.end());
    return AtomicImage(theme.id, kClassResource, payload);
}

// The offset is the size before the append, so the first image is at 0. It is what a StreamedEntry
// records for the image, and being 32 bits wide it limits the file to 4 GiB.
uint32_t StreamedFile::Add(const Bytes& image) {
    const uint32_t offset = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), image.begin(), image.end());
    return offset;
}

// Sections are written in a fixed order without padding: the 64-byte header, the object index, the
// images, the streamed section and the nested names.
Bytes BuildPackageFile(const PackageFile& file) {
    Bytes b(64, 0);
    b[1] = file.major;
    b[2] = file.minor;
    // Each index entry is an id and a size, 8 bytes, so three objects give 24.
    const uint32_t indexSize = static_cast<uint32_t>(file.objects.size() * 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(indexSize >> (8 * i));
    for (const auto& [id, image] : file.objects) {
        AppendLe(b, id);
        AppendLe(b, static_cast<uint32_t>(image.size()));
    }
    // Same order as the index, which holds sizes but no offsets: an image is located by adding up
    // the sizes before it.
    for (const auto& object : file.objects) b.insert(b.end(), object.second.begin(), object.second.end());
    // Streamed section: each distinct file name once.
    std::vector<std::string> names;
    std::vector<uint32_t> nameOffsets;
    std::string block;
    for (const StreamedEntry& s : file.streamed) {
        bool known = false;
        // Files named x, yy and x give two names at offsets 0 and 2 and a block of 5 bytes,
        // terminators included.
        for (const std::string& n : names) known = known || n == s.file;
        if (known) continue;
        names.push_back(s.file);
        nameOffsets.push_back(static_cast<uint32_t>(block.size()));
        block.append(s.file).push_back('\0');
    }
    AppendLe(b, static_cast<uint32_t>(file.streamed.size()));
    AppendLe(b, static_cast<uint32_t>(block.size()));
    b.insert(b.end(), block.begin(), block.end());
    // Needs the finished name list, hence a second pass. The first pass recorded each entry's
    // file, so the search finds a match.
    for (const StreamedEntry& s : file.streamed) {
        uint32_t nameOffset = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == s.file) nameOffset = nameOffsets[i];
        }
        AppendLe(b, s.id);
        AppendLe(b, nameOffset);
        AppendLe(b, s.offset);
        AppendLe(b, s.fourth);
    }
    std::string nested;
    // Unlike the streamed file names, repeated names are kept here, so the count written below
    // equals the number of strings in the block.
    for (const std::string& n : file.nested) nested.append(n).push_back('\0');
    AppendLe(b, static_cast<uint32_t>(file.nested.size()));
    AppendLe(b, static_cast<uint32_t>(nested.size()));
    b.insert(b.end(), nested.begin(), nested.end());
    return b;
}

}  // namespace SndPackageWriter
