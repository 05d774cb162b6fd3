// Writes atomic object images and package files.
#include "tools/sndpackage/sndpackage_writer.h"
#include "tools/sndpackage/sndpackage_local.h"

#include <algorithm>
#include <cstring>

#include "tools/sndaudio/sndaudio_writer.h"

namespace SndPackageWriter {

namespace {

void AppendLe(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

constexpr uint32_t kEventBytes = 68;
constexpr uint32_t kDiskBytes = 128;
constexpr uint32_t kImaEncoding = 3;  // the resource's encoding word the tool graph's IMA decoder takes

// Disk words of a resource (byte offset / 4), drawn in README.md.
enum DiskWord : uint32_t {
    kId = 0, kKind = 1, kLocalised = 2, kTableOffset = 3, kIdentity = 4, kVolume = 5, kFurther = 6,
    kLoop = 7, kStreamed = 8, kSoftware = 9, kStereoPan = 10, kSpeaker = 11, kSend = 12, kChannels = 13,
    kRate = 14, kZip = 15, kDataRate = 16, kFirstSamples = 17, kFirstBytes = 18, kLoopSamples = 19,
    kLoopBytes = 20, kDataId = 21, kHead = 22, kHeadBytes = 23, kTotalBytes = 24, kMarkerCount = 26,
    kMarkerOffset = 27, kNotify = 28, kNotifyValue = 29, kSilenceLength = 7,
};

}  // namespace

Bytes AtomicImage(uint32_t id, uint32_t objectClass, const Bytes& payload, uint32_t allocation) {
    Bytes b(40 + payload.size(), 0);
    PutBe(b, 0, id);
    PutBe(b, 32, objectClass);
    PutBe(b, 36, allocation);
    std::copy(payload.begin(), payload.end(), b.begin() + 40);
    return b;
}

Bytes EventImage(const Event& event) {
    Bytes p(kEventBytes, 0);
    PutBe(p, 0, event.id);
    PutBe(p, 4, event.kind);
    switch (event.kind) {
        case 1:
            PutBe(p, 8, event.resource);
            PutBe(p, 28, event.rolloff);
            break;
        case 4:
            PutBe(p, 8, event.first);
            PutBe(p, 12, event.second);
            break;
        case 12:
            PutBe(p, 8, 0);
            PutBe(p, 12, static_cast<uint32_t>(event.events.size()));
            for (const uint32_t id : event.events) AppendBe(p, id);
            break;
        default:
            break;
    }
    return AtomicImage(event.id, kClassEvent, p);
}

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

bool BuildSample(const Sample& sample, SampleImages* images, std::string* error) {
    const Wave& w = sample.wave;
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
    uint32_t samples = frames;
    if (sample.encoding == Encoding::ImaAdpcm) {
        // Decoded in software by the tool graph's IMA decoder.
        if (!SndAudioWriter::BuildIma(w.samples, w.channels, &data, error)) return false;
        put(kSoftware, 1);
        put(kZip, kImaEncoding);
        put(kDataRate, w.rate * w.channels / 2);
        put(kTableOffset, 0xFFFFFFFFu);
    } else if (sample.encoding == Encoding::Pcm16) {
        // The decoder reads its PCM little-endian, whatever the image's words.
        for (const int16_t s : w.samples) {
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
            for (uint32_t i = 0; i < frames; ++i) mono[i] = w.samples[i * w.channels + c];
            const ConsoleAdpcm encoded = EncodeConsoleAdpcm(mono);
            data.insert(data.end(), encoded.frames.begin(), encoded.frames.end());
            extra.insert(extra.end(), encoded.record, encoded.record + 64);
            samples = encoded.samples;
        }
        put(kSoftware, 0);
        put(kZip, 9);
        put(kDataRate, w.rate * w.channels * 8 / 14);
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
    // The whole sound is one section; a looping sample loops all of it.
    put(kFirstSamples, samples);
    put(kFirstBytes, bytes);
    put(kDataId, sample.dataId);
    put(kTotalBytes, bytes);
    put(kMarkerOffset, 0xFFFFFFFFu);
    put(kNotify, sample.notify ? 1 : 0);
    put(kNotifyValue, sample.notifyValue);
    images->data.clear();
    images->streamed.clear();
    if (sample.streamed) {
        const uint32_t head = sample.headBytes < bytes ? sample.headBytes : bytes;
        put(kHead, head != 0 ? 1 : 0);
        put(kHeadBytes, head);
        images->streamed = AtomicImage(sample.dataId, kClassStreamedData, data);
        if (head != 0) images->data = AtomicImage(sample.dataId, kClassSoundData, Bytes(data.begin(), data.begin() + head));
    } else {
        images->data = AtomicImage(sample.dataId, kClassSoundData, data);
    }
    Bytes payload = disk;
    payload.insert(payload.end(), extra.begin(), extra.end());
    images->resource = AtomicImage(sample.id, kClassResource, payload);
    return true;
}

uint32_t StreamedFile::Add(const Bytes& image) {
    const uint32_t offset = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), image.begin(), image.end());
    return offset;
}

Bytes BuildPackageFile(const PackageFile& file) {
    Bytes b(64, 0);
    b[1] = file.major;
    b[2] = file.minor;
    const uint32_t indexSize = static_cast<uint32_t>(file.objects.size() * 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(indexSize >> (8 * i));
    for (const auto& [id, image] : file.objects) {
        AppendLe(b, id);
        AppendLe(b, static_cast<uint32_t>(image.size()));
    }
    for (const auto& object : file.objects) b.insert(b.end(), object.second.begin(), object.second.end());
    // Streamed section: each distinct file name once.
    std::vector<std::string> names;
    std::vector<uint32_t> nameOffsets;
    std::string block;
    for (const StreamedEntry& s : file.streamed) {
        bool known = false;
        for (const std::string& n : names) known = known || n == s.file;
        if (known) continue;
        names.push_back(s.file);
        nameOffsets.push_back(static_cast<uint32_t>(block.size()));
        block.append(s.file).push_back('\0');
    }
    AppendLe(b, static_cast<uint32_t>(file.streamed.size()));
    AppendLe(b, static_cast<uint32_t>(block.size()));
    b.insert(b.end(), block.begin(), block.end());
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
    for (const std::string& n : file.nested) nested.append(n).push_back('\0');
    AppendLe(b, static_cast<uint32_t>(file.nested.size()));
    AppendLe(b, static_cast<uint32_t>(nested.size()));
    b.insert(b.end(), nested.begin(), nested.end());
    return b;
}

}  // namespace SndPackageWriter
