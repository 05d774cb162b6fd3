// The package writer's own parts: the console ADPCM encoder, WAV sources and
// the manifest. What the engine reads of the files is tested with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/sndaudio/sndaudio_writer.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

using namespace SndPackageWriter;

// A word of the images: the records are big-endian, the streams' own words
// little-endian.
uint32_t be(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// An object's payload in a package file, found by the id in the first word
// of its image and the class word; null when absent.
const uint8_t* PayloadOf(const std::vector<uint8_t>& pk, uint32_t id, uint32_t objectClass) {
    // Every byte offset is tried, so the images need no alignment. An image is taken to have a
    // 40-byte header with the class word 32 bytes in. The bound of 44 leaves room for that header
    // and the payload's first word, and ends the loop at once on a file shorter than that.
    for (size_t at = 0; at + 44 <= pk.size(); ++at) {
        // The id alone would not do, since ids also stand inside payloads that refer to other
        // objects, such as an event naming another event. The class word 32 bytes on tells an
        // image's start from such a reference. The first match wins.
        if (be(pk.data() + at) == id && be(pk.data() + at + 32) == objectClass) return pk.data() + at + 40;
    }
    return nullptr;
}
// Each byte is widened before its shift, because a plain byte promotes to int and a top byte of
// 0x80 or more would run into the sign bit when shifted by 24.
uint32_t le(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// Each signal is encoded and decoded again, and the error is judged as a signal-to-noise ratio.
// The frame arithmetic is checked first, since the decoder's output length and the comparison
// depend on it.
TEST(SndPackageAdpcm, DecodesCloseToTheSourceForSmoothAndSharpSignals) {
    struct Case {
        const char* what;
        std::vector<int16_t> input;
        // 30 dB asks for a thousand times more signal energy than noise, and 12 dB for about
        // sixteen times. Silence has no ratio, so its 0.0 is not used.
        double minSnrDb;
    };
    // Neither length is a multiple of the 14 samples in a frame, so the last frame is a partly
    // filled one: 1000 samples need 72 frames (1008 samples) and 30 need 3 (42 samples).
    std::vector<int16_t> sine(1000), square(1000), silence(30, 0);
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<int16_t>(std::lround(20000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / 32000.0)));
        // The level flips every 40 samples, which is no multiple of 14, so the edges fall at
        // varying places within the frames.
        square[i] = (i / 40) % 2 == 0 ? 12000 : -12000;
    }
    const Case cases[] = {
        {"a 440 Hz sine", sine, 30.0},
        {"a square wave, whose edges need large scales", square, 12.0},
        {"silence, padded to whole frames", silence, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConsoleAdpcm encoded = EncodeConsoleAdpcm(c.input);
        // Rounds up to whole frames: (1000 + 13) / 14 is 72 and (30 + 13) / 14 is 3. Each frame is
        // 8 bytes for 14 samples.
        const size_t frames = (c.input.size() + 13) / 14;
        EXPECT_EQ(encoded.samples, frames * 14);
        EXPECT_EQ(encoded.frames.size(), frames * 8);
        // The record keeps the start state as a big-endian 16-bit word at offset 34. The frame
        // header is a single byte, so equality also demands that the word's high byte is zero.
        EXPECT_EQ(encoded.record[34] * 256 + encoded.record[35], encoded.frames[0]) << "the start state is frame 0's header";
        const std::vector<int16_t> decoded = DecodeConsoleAdpcm(encoded);
        // This stops the test on a wrong length, because the loop below indexes the decoded
        // samples by the input's positions. The padding after the input is not compared.
        ASSERT_EQ(decoded.size(), frames * 14);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < c.input.size(); ++i) {
            // The products are taken in double: a thousand squares of values near 20000 add up to
            // far more than a 32-bit int holds.
            signal += double(c.input[i]) * c.input[i];
            noise += double(decoded[i] - c.input[i]) * (decoded[i] - c.input[i]);
        }
        // With no signal the logarithm below would be taken of zero, so silence is held to a
        // stricter rule and must come back exactly.
        if (signal == 0) {
            EXPECT_EQ(noise, 0);
        } else {
            // The floor of 1.0 on the noise keeps the division defined when the decoded samples
            // match the source exactly.
            EXPECT_GT(10.0 * std::log10(signal / std::max(noise, 1.0)), c.minSnrDb);
        }
    }
}

// The strength of a frequency in part of a mono wave (Goertzel, per sample).
double Strength(const Wave& w, size_t from, size_t to, double hz) {
    // The recurrence below needs only this one coefficient, 2 cos(2 pi hz / rate), which makes it
    // a cheap way to measure a single frequency without a whole transform.
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / w.rate);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = w.samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The two last states give the squared magnitude. Rounding can push a value near zero slightly
    // negative, so it is clamped before the root. Dividing by the length makes windows of
    // different sizes comparable.
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(to - from);
}

// A bell rings with a free bar's upper partial and dies away; a pluck has a
// string's second harmonic and dies away; a sine is one steady tone. Each
// peaks at the amplitude asked for and no higher.
TEST(SndPackageWave, TimbresHaveTheirPartialsAndEnvelopes) {
    const struct {
        Timbre timbre;
        double partial;  // a ratio to the note that sounds
        double absent;   // one that does not
        // Whether the note must fade between the first and the third quarter, or hold its level
        // within 5 percent.
        bool dies;
    } cases[] = {{Timbre::Sine, 1.0, 2.0, false}, {Timbre::Bell, 2.756, 2.0, true}, {Timbre::Pluck, 2.0, 2.756, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.timbre));
        // 0.4 seconds at 32000 Hz make the 12800 samples asserted next. The wave is mono because
        // Strength takes each sample as one step in time.
        const Wave w = Tones(32000, 1, {500.0f}, 0.4f, 0.5f, c.timbre);
        ASSERT_EQ(w.samples.size(), 12800u);
        // A quarter is 3200 samples, or 0.1 seconds. That is 50 whole cycles of the 500 Hz note
        // and 100 of its octave, so the steady note leaks next to nothing into the octave's
        // measurement.
        const size_t quarter = w.samples.size() / 4;
        // For the bell the partial is measured at 1378 Hz (500 times 2.756) and the absent one at
        // 1000 Hz; the pluck swaps the two. For the sine the partial is the note itself.
        EXPECT_GT(Strength(w, 0, quarter, 500.0 * c.partial), 20.0 * Strength(w, 0, quarter, 500.0 * c.absent));
        // The first quarter is set against the third; the last one is left out of the comparison.
        const double early = Strength(w, 0, quarter, 500.0), late = Strength(w, 2 * quarter, 3 * quarter, 500.0);
        if (c.dies) {
            EXPECT_GT(early, 2.0 * late) << "it dies away";
        } else {
            EXPECT_NEAR(late, early, 0.05 * early) << "it holds";
        }
        int loudest = 0;
        for (const int16_t v : w.samples) loudest = std::max(loudest, std::abs(int{v}));
        // An amplitude of 0.5 is 16384 on the 16-bit scale. The sine has to come close to that
        // peak, while the decaying timbres need only reach 8000, about half of it.
        EXPECT_LE(loudest, 16384);
        EXPECT_GT(loudest, c.timbre == Timbre::Sine ? 16000 : 8000);
    }
}

TEST(SndPackageWave, RoundTripsAndRefusesWhatItCannotRead) {
    // Two notes of 0.01 seconds at 16000 Hz are 160 frames each, and with two channels that makes
    // 640 samples.
    Wave wave = Tones(16000, 2, {440.0f, 0.0f}, 0.01f, 0.5f);
    ASSERT_EQ(wave.samples.size(), 2u * 2u * 160u);
    Wave back;
    std::string error;
    ASSERT_TRUE(ReadWave(WriteWave(wave), &back, &error)) << error;
    EXPECT_EQ(back.rate, 16000u);
    EXPECT_EQ(back.channels, 2u);
    EXPECT_EQ(back.samples, wave.samples);

    // The broken files are copies of this one with a few bytes changed or cut, so each differs
    // from a readable file in one respect. The offsets rely on the writer's plain layout: the
    // format fields from byte 20, the data chunk's header at 36 and its samples from 44.
    const Bytes good = WriteWave(wave);
    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes eightBit = good;
    eightBit[34] = 8;  // bits per sample
    Bytes longChunk = good;
    // Sizes are little-endian, so these two low bytes make the chunk claim 65535 bytes where the
    // file holds 1280.
    longChunk[40] = 0xFF;  // the data chunk's size runs past the file
    longChunk[41] = 0xFF;
    Bytes threeChannels = good;
    // The low byte of the 16-bit channel count.
    threeChannels[22] = 3;
    // The first case loses its four-byte RIFF tag, so the file begins with the size field. The
    // last one keeps the RIFF header and the format chunk, 36 bytes in all, and ends just where
    // the data chunk would start.
    const Case cases[] = {{"not RIFF", Bytes(good.begin() + 4, good.end())},
                          {"8-bit samples", eightBit},
                          {"a chunk past the end", longChunk},
                          {"three channels", threeChannels},
                          {"no data chunk", Bytes(good.begin(), good.begin() + 36)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReadWave(c.file, &back, &error));
        EXPECT_FALSE(error.empty());
    }
}

// A container's disk record: its words where README.md draws them, and
// its table in the resource's data, big-endian.
TEST(SndPackageManifest, ContainersAreWrittenAsDrawn) {
    // The values are chosen to differ where they can, so that a word written to the wrong slot
    // shows up: loop=1:2:3 gives start, end and count three separate numbers. The second random
    // element leaves out its weight and repeat flag to exercise the defaults.
    std::istringstream manifest(
        "package c\n"
        "sequence id=0x20000001 elements=0x20000003,0x20000004,0x20000005 loop=1:2:3 seconds=1.5 volume=0xFFFA0000\n"
        "random id=0x20000002 elements=0x20000003:0x4000:0,0x20000004 silence=0x2000 silencerepeat=0 shuffle=1\n");
    Output output;
    std::string error;
    ASSERT_TRUE(BuildFromManifest(manifest, ".", &output, &error)) << error;
    const Bytes& pk = output.files[0].second;
    // Reads a big-endian word by its offset in the file, since the table below holds absolute
    // offsets instead of pointers.
    auto word = [](const Bytes& b, size_t at) {
        return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
    };
    // The images follow the 64-byte header and the two-entry index; each
    // payload starts 40 bytes into its image.
    const size_t sequence = 64 + 16 + 40;
    // Comes to 300: past the sequence's 128-byte disk record, its three 4-byte elements and the
    // next image's 40 bytes. Adding an element to the sequence line would move this by four.
    const size_t random = sequence + 128 + 12 + 40;
    // Sequence elements are bare 4-byte ids, so the third is at 128 + 8. Random elements take 16
    // bytes each, with id, weight and repeat flag in the first three words, so the second starts
    // at 128 + 16. The default weight is a share of 0x10000: with two elements, 0x8000 each. The
    // length 0x3FC00000 is 1.5 as a float, whereas the volume is kept as the fixed-point number
    // given.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"sequence kind", sequence + 4, 2},
        {"sequence volume", sequence + 20, 0xFFFA0000},
        {"looping", sequence + 28, 1},
        {"loop start", sequence + 32, 1},
        {"loop end", sequence + 36, 2},
        {"loop count", sequence + 40, 3},
        {"element count", sequence + 44, 3},
        {"length", sequence + 48, 0x3FC00000},
        {"first element", sequence + 128, 0x20000003},
        {"third element", sequence + 136, 0x20000005},
        {"random kind", random + 4, 4},
        {"random element count", random + 28, 2},
        {"silence weight", random + 32, 0x2000},
        {"silence repeat", random + 36, 0},
        {"shuffle", random + 40, 1},
        {"first element", random + 128, 0x20000003},
        {"its weight", random + 132, 0x4000},
        {"its repeat flag", random + 136, 0},
        {"second element", random + 144, 0x20000004},
        {"its weight, by default an equal share", random + 148, 0x8000},
        {"its repeat flag, by default set", random + 152, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Checked before the read, so that a package that came out too short fails here and is not
        // read past its end.
        ASSERT_LE(c.at + 4, pk.size());
        EXPECT_EQ(word(pk, c.at), c.value);
    }
}

// A switch and a multilayer: their words where README.md draws them, the
// switch's (resource, value) table, and the multilayer's layer table, graph
// table and points one after another in the data.
TEST(SndPackageManifest, SwitchesAndMultilayersAreWrittenAsDrawn) {
    // The first layer has a flag, the inversion mark and a volume graph of two points; the second
    // has no flag and a pan graph of one point. The differing shapes show whether the second
    // layer's offsets allow for what the first one took.
    std::istringstream manifest(
        "package c\n"
        "switch id=0x20000001 elements=0x20000003:10,0x20000004:20 switchid=7 default=20 dynamic=1\n"
        "multilayer id=0x20000002 layers=0x20000003!5~@vol:9:0/-20:10/0;0x20000004@pan:8:0/1\n");
    Output output;
    std::string error;
    ASSERT_TRUE(BuildFromManifest(manifest, ".", &output, &error)) << error;
    const Bytes& pk = output.files[0].second;
    // Images are looked up by id here, so these checks do not depend on the order or size of the
    // images before them.
    auto payload = [&](uint32_t id) { return PayloadOf(pk, id, kClassResource); };
    // Offsets in the records count from the data, which follows the
    // 128-byte disk record.
    const uint32_t data = 128, graphs = 2 * 28, points = graphs + 2 * 24;
    // The same places measured from the payload's start, for reading: 128, 184 and 232. The
    // offsets stored in the records stay relative to the data.
    const uint32_t layerTable = data, graphTable = data + graphs, pointTable = data + points;
    // A point is two floats, 8 bytes, so the first graph's two points take 16 and the second
    // graph's begin at 104 + 16 = 120. A layer without a flag stores all ones, which keeps it
    // apart from a flag of 0.
    struct Case {
        const char* what;
        uint32_t id, offset, value;
    } cases[] = {
        {"switch kind", 0x20000001, 4, 3},
        {"element count", 0x20000001, 28, 2},
        {"switch id", 0x20000001, 32, 7},
        {"default value", 0x20000001, 36, 20},
        {"dynamic", 0x20000001, 40, 1},
        {"second element", 0x20000001, 128 + 8, 0x20000004},
        {"its value", 0x20000001, 128 + 12, 20},
        {"multilayer kind", 0x20000002, 4, 7},
        {"layer count", 0x20000002, 28, 2},
        {"first layer", 0x20000002, layerTable, 0x20000003},
        {"its graph count", 0x20000002, layerTable + 4, 1},
        {"its graph table", 0x20000002, layerTable + 8, graphs},
        {"its flag", 0x20000002, layerTable + 12, 5},
        {"inverted", 0x20000002, layerTable + 16, 1},
        {"second layer without a flag", 0x20000002, layerTable + 28 + 12, 0xFFFFFFFFu},
        {"its graph table after the first's", 0x20000002, layerTable + 28 + 8, graphs + 24},
        {"volume graph", 0x20000002, graphTable, 0},
        {"its parameter", 0x20000002, graphTable + 4, 9},
        {"its point count", 0x20000002, graphTable + 8, 2},
        {"its points", 0x20000002, graphTable + 12, points},
        {"pan graph", 0x20000002, graphTable + 24, 2},
        {"its points after the first graph's", 0x20000002, graphTable + 24 + 12, points + 16},
        {"second point's x, 10.0", 0x20000002, pointTable + 8, 0x41200000u},
        {"first point's y, -20.0", 0x20000002, pointTable + 4, 0xC1A00000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t* p = payload(c.id);
        // The lookup gives null for an object that was not written, and the next line reads
        // through the pointer.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(be(p + c.offset), c.value);
    }
}

// A synthesis resource: its words where the layout puts them, and its
// tables behind the disk record, coefficients first, big-endian floats.
TEST(SndPackageManifest, ASynthesisIsWrittenAsDrawn) {
    // Negative and fractional numbers are mixed with whole ones because the record holds both
    // kinds: gains and times are stored as floats, the cut-offs and the rate as integers.
    std::istringstream manifest(
        "package s\n"
        "synthesis id=0x20000009 modes=440:1:-8,880:0.5:-16 coefficients=1,-0.5 gain=0.25 contact=0.002 "
        "rolling=-3 scraping=-6 noise=-12:-90:0.5 cutoff=200:8000 rate=22050 userfx=1\n");
    Output output;
    std::string error;
    ASSERT_TRUE(BuildFromManifest(manifest, ".", &output, &error)) << error;
    const Bytes& pk = output.files[0].second;
    auto word = [](const Bytes& b, size_t at) {
        return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
    };
    // Gives a float's bit pattern, copied by memcpy because reading it through a pointer of
    // another type is not allowed. Comparing bits asks for the exact value: 0.002 has no exact
    // float, so the manifest's text must round to the same one as the literal.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // Comes to 112: the header, a single 8-byte index entry and the image's own 40 bytes.
    const size_t disk = 64 + 8 + 40;
    // The two coefficients fill the first 8 bytes after the record. Modes follow at 136, 12 bytes
    // each, with the frequency first and the decay 8 bytes in, so the second mode's decay is at
    // 136 + 12 + 8 = 156.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"kind", 4, 9},
        {"tables follow the record", 12, 0},
        {"impact noise", 28, 1},
        {"rolling filter", 32, 1},
        {"user effects", 40, 1},
        {"resonator gain", 44, bits(0.25f)},
        {"contact time", 48, bits(0.002f)},
        {"rolling gain", 52, bits(-3.0f)},
        {"scraping gain", 56, bits(-6.0f)},
        {"noise gain", 60, bits(-12.0f)},
        {"noise decay", 64, bits(-90.0f)},
        {"noise filter gain", 68, bits(0.5f)},
        {"cut-off low", 72, 200},
        {"cut-off high", 76, 8000},
        {"mode count", 80, 2},
        {"coefficient count", 84, 2},
        {"channels", 88, 1},
        {"rate", 92, 22050},
        {"second coefficient", 128 + 4, bits(-0.5f)},
        {"first mode's frequency", 128 + 8, bits(440.0f)},
        {"second mode's decay", 128 + 8 + 12 + 8, bits(-16.0f)},
    };
    // One image (the record, two coefficients, two modes), then the empty
    // streamed and nested lists.
    ASSERT_EQ(pk.size(), disk + 128 + 8 + 24 + 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(word(pk, disk + c.at), c.value);
    }
}

// The music words: a multitrack's tracks interleaved in chunks with a track
// muted, a theme's part records and outro, a sample's loop section and wave
// markers, each where the resource layout puts them.
TEST(SndPackageManifest, WritesMultitracksThemesLoopSectionsAndMarkers) {
    // Both waves last 0.25 seconds at 8000 Hz, which is 2000 frames, but one is mono and the other
    // stereo. Their chunk parts therefore differ in size, and a mistake in the interleaving would
    // show.
    std::istringstream manifest(
        "package m\n"
        "wave a rate=8000 channels=1 beat=0.25 amplitude=0.5 notes=440\n"
        "wave b rate=8000 channels=2 beat=0.25 amplitude=0.5 notes=220\n"
        "multitrack id=0x20000011 data=0x30000011 channel=0x100 tracks=a,b mute=1 chunk=500\n"
        "theme id=0x20000001 parts=0x20000011,0x20000011*3 passes=3 loopstart=1 outro=0x20000011\n"
        "sample id=0x20000002 data=0x30000002 wav=a loop=1 loopstart=500 markers=in:0.0,out:0.2\n");
    Output output;
    std::string error;
    ASSERT_TRUE(BuildFromManifest(manifest, ".", &output, &error)) << error;
    const Bytes& pk = output.files[0].second;
    // The images in index order: multitrack, its data, theme, sample, its data.
    std::vector<const uint8_t*> images;
    // The index's size in bytes is at offset 4 of the file header, little-endian, and each entry
    // takes 8 bytes.
    const uint32_t index = le(&pk[4]);
    // Images lie back to back after the index, so each one's start is the sum of the sizes before
    // it. The size is the second word of an index entry.
    size_t at = 64 + index;
    for (uint32_t i = 0; i < index / 8; ++i) {
        images.push_back(&pk[at]);
        at += le(&pk[64 + 8 * i + 4]);
    }
    // The checks below index this list directly, so a wrong count must end the test here.
    ASSERT_EQ(images.size(), 5u);
    const uint8_t* mtt = images[0] + 40;
    EXPECT_EQ(be(mtt + 4), 6u);
    EXPECT_EQ(be(mtt + 28), 0x100u);
    EXPECT_EQ(be(mtt + 32), 2u);
    // The track table follows the 128-byte record with 40 bytes a track, so this is the second
    // word of track 1.
    EXPECT_EQ(be(mtt + 128 + 40 + 4), 2u) << "track 1's channel count";
    const uint8_t* stream = images[1] + 40;
    EXPECT_EQ(le(stream), 0x00100009u);
    EXPECT_EQ(le(stream + 12), 4u) << "2000 frames in chunks of 500";
    // The two tracks' whole sizes in bytes: 2000 frames of 16-bit mono are 4000, and of stereo
    // 8000.
    EXPECT_EQ(le(stream + 28), 4000u);
    EXPECT_EQ(le(stream + 32), 8000u);
    // The first chunk, past the stream's 92-byte header and 8 bytes more. A chunk opens with 16
    // bytes of its own, the last 8 of them a size for each track.
    const uint8_t* chunk = stream + 92 + 8;
    bool silent = true;
    // Track 0's part comes first, 500 mono frames or 1000 bytes. Track 1's 500 stereo frames are
    // the 2000 bytes after it, and being muted they must all be zero. Only the first chunk is
    // looked at.
    for (uint32_t i = 0; i < 2000; ++i) silent = silent && chunk[16 + 1000 + i] == 0;
    EXPECT_TRUE(silent) << "track 1 muted";
    // Part records are 20 bytes each and the outro's record comes after them, at 2 * 20 = 40. The
    // part written with *3 has its repeat word set and the count 3 in its own record.
    const uint8_t* theme = images[2] + 40;
    EXPECT_EQ(be(theme + 4), 5u);
    EXPECT_EQ(be(theme + 28), 1u);
    EXPECT_EQ(be(theme + 32), 3u);
    EXPECT_EQ(be(theme + 44), 2u);
    EXPECT_EQ(be(theme + 48), 40u) << "the outro's record after the two parts";
    EXPECT_EQ(be(theme + 128 + 20 + 4), 1u) << "the second record repeats";
    EXPECT_EQ(be(theme + 128 + 20 + 12), 3u);
    const uint8_t* sample = images[3] + 40;
    EXPECT_EQ(be(sample + 68), 500u);
    EXPECT_EQ(be(sample + 76), 1500u) << "the loop section after the first 500 frames";
    EXPECT_EQ(be(sample + 104), 2u);
    // Both the table's place and each marker's name are offsets from the end of the 128-byte
    // record. Marker entries are 8 bytes and begin with the name's offset, so the word at 8 leads
    // to the second name, a zero-terminated string.
    const uint8_t* markers = sample + 128 + be(sample + 108);
    EXPECT_STREQ(reinterpret_cast<const char*>(sample + 128 + be(markers + 8)), "out");
}

// A streamed sound's head is loaded with the package and the player reads
// on from the disc where it stops: the streamed image holds what follows the
// head, and head and stream together are the memory sample's data.
TEST(SndPackageWriter, AStreamedSoundsImageHoldsWhatFollowsItsHead) {
    Sample sample;
    sample.id = 0x20000001;
    sample.dataId = 0x30000001;
    sample.wave.rate = 8000;
    sample.wave.channels = 1;
    // The step of 37 makes all 1000 samples different, even after the values pass 32767 at i = 886
    // and wrap. A head cut at the wrong place, or bytes repeated at the join, cannot go unnoticed.
    for (int i = 0; i < 1000; ++i) sample.wave.samples.push_back(static_cast<int16_t>(i * 37));
    std::string error;
    SampleImages whole;
    ASSERT_TRUE(BuildSample(sample, &whole, &error)) << error;
    // Everything after the image's 40 bytes is sample data, 1000 samples of two bytes. This
    // unstreamed build is the reference for the streamed ones.
    const Bytes data(whole.data.begin() + 40, whole.data.end());
    ASSERT_EQ(data.size(), 2000u);
    sample.streamed = true;
    // No head, a part of the data, and a head that takes all of it, which leaves a streamed image
    // of nothing but its 40 bytes.
    for (uint32_t head : {0u, 300u, 2000u}) {
        SCOPED_TRACE(head);
        sample.headBytes = head;
        SampleImages images;
        ASSERT_TRUE(BuildSample(sample, &images, &error)) << error;
        // With no head the data image is not looked at, so the test assumes nothing about what it
        // holds in that case.
        Bytes joined = head != 0 ? Bytes(images.data.begin() + 40, images.data.end()) : Bytes();
        joined.insert(joined.end(), images.streamed.begin() + 40, images.streamed.end());
        EXPECT_EQ(joined, data);
        EXPECT_EQ(images.streamed.size(), 40 + data.size() - head);
    }
}

// A multitrack of Ogg Vorbis tracks: each track's bytes, gathered from the
// chunks in order, are one whole stream that decodes to the track's frames,
// dealt evenly so that the tracks stay near in step, and the track table
// names the encoding.
TEST(SndPackageWriter, AVorbisMultitracksChunksCarryEachTracksWholeStream) {
    // One stereo and one mono track of the same length compress to different sizes, so the chunk
    // parts cannot be found by assuming equal ones.
    MultiTrack m;
    m.id = 0x20000011;
    m.dataId = 0x30000011;
    m.chunkFrames = 1024;
    m.encoding = Encoding::OggVorbis;
    for (uint32_t channels : {2u, 1u}) {
        MultiTrack::Track track;
        track.wave.rate = 16000;
        track.wave.channels = channels;
        track.wave.samples = SndAudioWriter::TestSignal(8000, channels, 16000, channels);
        m.tracks.push_back(track);
    }
    SampleImages images;
    std::string error;
    ASSERT_TRUE(BuildMultiTrack(m, &images, &error)) << error;
    const uint8_t* table = images.resource.data() + 40 + 128;
    EXPECT_EQ(be(table + 8), 4u) << "track 0's encoding";
    EXPECT_EQ(be(table + 40 + 8), 4u) << "track 1's encoding";
    const uint8_t* stream = images.data.data() + 40;
    const uint32_t chunks = le(stream + 12);
    // 8000 / 1024 is 7.8, so an eighth chunk is needed for the rest.
    EXPECT_EQ(chunks, 8u) << "8000 frames in chunks of 1024";
    std::vector<Bytes> tracks(2);
    std::vector<std::vector<uint32_t>> sizes(2);
    // The first chunk's place depends on a length given in the stream's header, which is added to
    // the fixed 92 bytes.
    const uint8_t* chunk = stream + 92 + le(stream + 20);
    // Walks the chunks as a reader would: the tracks' sizes come after the first 8 bytes, the
    // tracks' bytes follow in the same order, and the next chunk begins directly where the last
    // track's bytes end. A single wrong size would therefore throw off everything read after it.
    for (uint32_t c = 0; c < chunks; ++c) {
        const uint8_t* body = chunk + 8 + 4 * 2;
        for (uint32_t t = 0; t < 2; ++t) {
            const uint32_t size = le(chunk + 8 + 4 * t);
            sizes[t].push_back(size);
            tracks[t].insert(tracks[t].end(), body, body + size);
            body += size;
        }
        chunk = body;
    }
    for (uint32_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        // The bytes gathered must add up to the track's total in the stream's header, the same
        // words that hold the PCM sizes in an uncompressed multitrack.
        EXPECT_EQ(tracks[t].size(), le(stream + 28 + 4 * t));
        EXPECT_EQ(SndAudioWriter::DecodeOggVorbis(tracks[t], m.tracks[t].wave.channels).size(),
                  m.tracks[t].wave.samples.size());
        // Neighbouring chunks carry equal shares of a track's bytes. The bound leaves the last
        // chunk out, as it takes whatever remains: with 8 chunks the last pair compared is 5 and
        // 6.
        for (uint32_t c = 0; c + 2 < chunks; ++c) EXPECT_EQ(sizes[t][c], sizes[t][c + 1]) << "chunk " << c;
    }
}

// The words the associations read, at their offsets in the payload.
TEST(SndPackageManifest, EventsAreWrittenAsDrawn) {
    // One event of each of four kinds, because the same offset means different things from kind to
    // kind.
    std::istringstream manifest(
        "package e\n"
        "event id=0x10000001 kind=1 resource=0x20000001 fade=2 fadetype=3 priority=7 channel=1 dynamic=1 synthesis=1 "
        "positioned=1\n"
        "event id=0x10000002 kind=4 first=0x10000001 second=0x10000003 fade=1.5 atonce=1 stopall=1\n"
        "event id=0x10000003 kind=11 switch=9 reevaluate=1 second=0x10000001 cases=1:0x10000001,2:0x10000002\n"
        "event id=0x10000004 kind=2 first=0x10000001 fade=0.25\n");
    Output output;
    std::string error;
    ASSERT_TRUE(BuildFromManifest(manifest, ".", &output, &error)) << error;
    const Bytes& pk = output.files[0].second;
    // Events name each other here, so an id appears in several payloads; asking for the event
    // class finds the event itself.
    auto payload = [&](uint32_t id) { return PayloadOf(pk, id, kClassEvent); };
    // Fades are 16.16 fixed point: 2 seconds are 0x20000, 1.5 are 0x18000 and 0.25 are 0x4000.
    // Their place depends on the kind, at 20 for kind 1, 16 for kind 4 and 12 for kind 2. A switch
    // event's cases start at 68 and take 12 bytes each, the event first and the value 8 bytes in,
    // so the second case is at 68 + 12 and its value at 68 + 20.
    struct Case {
        uint32_t id, offset, value;
    } cases[] = {
        {0x10000001, 4, 1},          {0x10000001, 16, 0x10000},    {0x10000001, 20, 0x20000},
        {0x10000001, 24, 3},         {0x10000001, 36, 7},          {0x10000001, 40, 1},
        {0x10000001, 44, 1},         {0x10000001, 56, 1},          {0x10000001, 60, 1},
        {0x10000002, 8, 0x10000001},
        {0x10000002, 12, 0x10000003},
        {0x10000002, 16, 0x18000},   {0x10000002, 24, 1},          {0x10000002, 28, 1},
        {0x10000003, 8, 1},          {0x10000003, 12, 9},          {0x10000003, 16, 0x10000001},
        {0x10000003, 24, 2},         {0x10000003, 68 + 12, 0x10000002}, {0x10000003, 68 + 20, 2},
        {0x10000004, 8, 0x10000001}, {0x10000004, 12, 0x4000},
    };
    for (const Case& c : cases) {
        // Ids are printed in hex as the manifest writes them, offsets in decimal as the table
        // does.
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " at " << std::dec << c.offset);
        const uint8_t* p = payload(c.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(be(p + c.offset), c.value);
    }
}

TEST(SndPackageManifest, BuildsEveryFileAndRefusesBadLinesByNumber) {
    // Objects go into the file opened last, beginning with the main package, so a file or nest
    // line changes where the following lines end up.
    std::istringstream manifest(
        "package demo\n"
        "wave tune rate=8000 channels=1 beat=0.01 notes=440,0\n"
        "sample id=0x20000001 data=0x30000001 wav=tune encoding=adpcm\n"
        "sample id=0x20000002 data=0x30000002 wav=tune streamed=1 head=64\n"
        "sample id=0x20000004 data=0x30000004 wav=tune encoding=ima\n"
        "event id=0x10000001 kind=1 resource=0x20000001\n"
        "event id=0x10000002 kind=12 events=0x10000001,0x10000001\n"
        "file lpk language=en\n"
        "silence id=0x20000003 seconds=0.5 localised=1\n"
        "file pk\n"
        "nest demo_big.pk\n"
        "rolloff id=0x70000001 points=0:0,0x10000:0xFFFA0000\n");
    Output output;
    std::string error;
    ASSERT_TRUE(BuildFromManifest(manifest, ".", &output, &error)) << error;
    std::vector<std::string> names;
    for (const auto& file : output.files) names.push_back(file.first);
    // The order counts as well as the names, since the tests here take the main package as
    // files[0].
    EXPECT_EQ(names, (std::vector<std::string>{"demo.pk", "demo.lpk", "en/demo.lpk", "demo_big.pk", "demo.spk"}));
    const Bytes& pk = output.files[0].second;
    EXPECT_EQ(pk[1], 34);
    // Only the low byte of the index size is read, which is enough for 64. The objects placed in
    // the other files must not be counted here.
    EXPECT_EQ(pk[4], 8 * 8) << "resource, data, resource, head, resource, data, event, event";

    struct Case {
        const char* text;
        const char* error;
    };
    // Each text breaks one rule, and the whole message is compared, so changing the wording of an
    // error means changing it here too. Lines count from 1 with the package line included. For two
    // elements loop=1:2:0 is refused because positions run from 0 to 1, and loop=1:0:0 because the
    // end lies before the start.
    const Case cases[] = {
        {"sample id=1 data=2 wav=x\n", "line 1: the package line comes first"},
        {"package a\npackage b\n", "line 2: one package line with its name"},
        {"package a\nevent id=1 kind=3\n", "line 2: events of kind 1, 2, 4, 11 or 12"},
        {"package a\nevent id=1 kind=4 fade=-1\n", "line 2: a fade is 0 to 32767 seconds"},
        {"package a\nevent id=1 kind=11 cases=1:2,3\n", "line 2: switch cases are value:event,..."},
        {"package a\nsample id=1 data=2 wav=missing.wav\n", "line 2: cannot read missing.wav"},
        {"package a\nwave w notes=440\nsample id=1 data=2 wav=w encoding=adpcm streamed=1\n",
         "line 3: a streamed sample is 16-bit PCM"},
        {"package a\nwave w notes=440\nsample id=1 data=2 wav=w encoding=ima streamed=1\n",
         "line 3: a streamed sample is 16-bit PCM"},
        {"package a\nwave w notes=440\nsample id=1 data=2 wav=w encoding=mp3\n", "line 3: encoding is pcm, adpcm or ima"},
        {"package a\nwave w notes=440 timbre=organ\n", "line 2: timbre is sine, bell or pluck"},
        {"package a\nrolloff id=1 points=5\n", "line 2: a point is distance:volume, 16.16 numbers"},
        {"package a\nfile pk language=en\n", "line 2: only a localised file takes language=<folder>"},
        {"package a\nsilence id=1 colour=red\n", "line 2: unknown word colour=red"},
        {"package a\nsequence id=1 elements=2,3 loop=1:2:0\n", "line 2: loop=<start>:<end>:<count> within the elements"},
        {"package a\nsequence id=1 elements=2,3 loop=1:0:0\n", "line 2: loop=<start>:<end>:<count> within the elements"},
        {"package a\nsequence id=1 elements=2:5\n", "line 2: elements=<resource>,..."},
        {"package a\nrandom id=1 elements=2:1:1:0\n", "line 2: elements=<resource>[:<weight>[:<repeat>]],..."},
        {"package a\nrandom id=1 elements=2 loop=0:0:0\n", "line 2: unknown word loop=0:0:0"},
        {"package a\nswitch id=1 elements=2:10,3\n", "line 2: elements=<resource>:<value>,..."},
        {"package a\nmultilayer id=1 layers=2@wobble:1:0/0\n",
         "line 2: a layer is <resource>[!<flag>[~]]{@vol|pitch|pan:<parameter>:<x>/<y>[:<x>/<y>...]}"},
        {"package a\nmultilayer id=1 layers=2@vol:1:0-0\n",
         "line 2: a layer is <resource>[!<flag>[~]]{@vol|pitch|pan:<parameter>:<x>/<y>[:<x>/<y>...]}"},
        {"package a\nevent id=1 kind=2 first=2 synthesis=1\n",
         "line 2: only a play event (kind 1) strikes a synthesis resource"},
        {"package a\nwave w notes=440\nmultitrack id=1 data=2 tracks=w\n",
         "line 3: a multitrack has 2 to 16 tracks and chunks of at least one frame"},
        {"package a\nwave w notes=440\nmultitrack id=1 data=2 tracks=w,w encoding=ima\n",
         "line 3: a multitrack's encoding is pcm or vorbis"},
        {"package a\nwave w notes=440\nmultitrack id=1 data=2 tracks=w,w encoding=vorbis quality=2\n",
         "line 3: quality is -0.1 to 1.0"},
        {"package a\ntheme id=1 parts=0x20000001*x\n", "line 2: parts=<id>[*count],..."},
        {"package a\nwave w notes=440\nsample id=1 data=2 wav=w markers=b:0.5,a:0.1\n",
         "line 3: markers are name:seconds, in time order"},
        {"package a\nwave w notes=440 beat=0.01\nsample id=1 data=2 wav=w loop=1 loopstart=99999\n",
         "line 3: a loop start past the sample's end"},
        {"package a\nsynthesis id=1 modes=440:1\n", "line 2: modes=<hz>:<amplitude>:<decay>,..."},
        {"package a\nsynthesis id=1 noise=-6:-40\n", "line 2: noise=<gain dB>:<decay>:<filter gain>"},
        {"package a\nsynthesis id=1 cutoff=300\n", "line 2: cutoff=<low hz>:<high hz>"},
        {"package a\nsynthesis id=1 coefficients=1,x\n", "line 2: coefficients=<a0>,<a1>,..."},
        {"package a\nsynthesis id=1 rate=100\n", "line 2: a synthesis rate is 4000 to 96000 Hz (what the engine plays)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        // The folder for wave files does not exist, so the case with missing.wav fails whatever
        // directory the test is run from.
        EXPECT_FALSE(BuildFromManifest(in, "/nonexistent", &output, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace

// A score renders bar after bar at its tempo, in stereo, its loudest sample
// at the peak asked; a kick on each beat puts the loudness there and not
// between; a bad line is refused by its number.
TEST(SndPackageScore, RendersAtTheTempoWithItsPeakAndRefusesBadLines) {
    // At 120 beats a minute and 8000 Hz a beat is 4000 frames, and a bar of four beats 16000. The
    // kick's 16 steps go four to a beat, so its x marks fall on the beats.
    const std::string score =
        "rate 8000\ntempo 120\npeak 0.5\n"
        "drums k kick=x...x...x...x... snare=................ hats=................\n"
        "bar k bass=-,-,-,- chord=-\nbar k bass=A2,-,-,- chord=A3,Db4\n";
    Wave wave;
    std::string error;
    ASSERT_TRUE(RenderScore(score, &wave, &error)) << error;
    EXPECT_EQ(wave.channels, 2u);
    EXPECT_EQ(wave.samples.size(), size_t{2} * 2 * 8000 * 2);  // two bars of two seconds
    int loudest = 0;
    for (int16_t s : wave.samples) loudest = std::max(loudest, std::abs(int(s)));
    // 0.5 of full scale, met exactly and not merely kept under, so the mix has to be scaled to its
    // own loudest sample.
    EXPECT_EQ(loudest, 16384);
    // The first bar holds only the kick: loud at each beat's start, quiet
    // at half a beat.
    auto energy = [&](size_t from) {
        double sum = 0;
        for (size_t i = from; i < from + 400; ++i) sum += std::abs(double(wave.samples[2 * i]));
        return sum;
    };
    for (size_t beat = 0; beat < 4; ++beat) {
        SCOPED_TRACE(beat);
        // The quiet window starts 2400 frames into the beat, 0.3 seconds after the kick. The last
        // one ends at frame 14800, still within the first bar, so the second bar's notes cannot
        // reach it.
        EXPECT_GT(energy(beat * 4000), 20.0 * energy(beat * 4000 + 2000 + 400));
    }

    // Only a fragment of each message is looked for, so the rest of its wording may change without
    // touching this table.
    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"tempo 500\n", "line 1"},
        {"drums k kick=x.x snare=................ hats=................\n", "16 steps"},
        {"bar nothing bass=A2,A2,A2,A2 chord=A3\n", "drums named before"},
        {"drums k kick=x............... snare=................ hats=................\nbar k bass=H2,-,-,- chord=-\n",
         "not a note: H2"},
        {"drums k kick=x............... snare=................ hats=................\nbar k bass=A2 chord=-\n",
         "4 notes"},
        {"# nothing\n", "at least one bar"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        std::string why;
        EXPECT_FALSE(RenderScore(b.text, &wave, &why));
        EXPECT_NE(why.find(b.says), std::string::npos) << why;
    }
}
