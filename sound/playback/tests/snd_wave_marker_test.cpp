// Wave markers over resources made by the package writer: the loader's
// checks of the list and its names, and the occurrences a voice's positions
// give: the marker at the previous progress reported and the one at the
// current position deferred, a looping sound's wrap, the end flushing all,
// and no report without a key or across a jump back on a sound that does
// not loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/playback/snd_manager_voice.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme.h"
#include "sound/playback/snd_wave_marker_ext.h"
#include "sound/playback/tests/snd_music_test_support.h"

namespace {

using Markers = std::vector<std::pair<std::string, float>>;

// At this rate a time in seconds times 1000 is a sample index, so 1.0 s is sample 1000.
constexpr uint32_t kMarkerRate = 1000;

// What the voices posted to the public interface, with the key each went to.
struct Posted {
    void* key;
    SND_tdstWaveMarkerOccurence occurrence;
};
// The hook is a plain function pointer and cannot carry the fixture, so what it receives is
// gathered in a global.
std::vector<Posted> g_posted;
void RecordPost(void* key, const SND_tdstWaveMarkerOccurence& occurrence) { g_posted.push_back({key, occurrence}); }

class WaveMarkerTest : public sndtest::MusicTest {
protected:
    void SetUp() override {
        MusicTest::SetUp();
        // The three members serve only as distinct addresses. Reported checks that each comes back
        // in its own field, the third one as m_pObject.
        m_params.pKey = &m_key;
        m_params.pRequest = &m_gameObject;
        m_params.pThird = &m_emitter;
        g_posted.clear();
        SND_g_pfnPostWaveMarker = &RecordPost;
    }
    void TearDown() override {
        // The hook is global too, and left set it would go on recording for whatever runs after
        // this test.
        SND_g_pfnPostWaveMarker = nullptr;
        g_posted.clear();
        MusicTest::TearDown();
    }
    // Ten seconds of a 1 kHz sample; a loop start in seconds loops it.
    SndPackageWriter::Bytes SampleImage(uint32_t id, const Markers& markers, float loopStart = -1.0f) {
        SndPackageWriter::Sample sample;
        sample.id = id;
        sample.dataId = id + 0x10000000u;
        sample.wave = sndtest::Constant(100, 10 * kMarkerRate, kMarkerRate);
        sample.markers = markers;
        // A negative start means no loop, zero loops the whole sound and a positive one is turned
        // into a sample index, 1.0 s into 1000.
        sample.loop = loopStart >= 0.0f;
        sample.loopStart = loopStart > 0.0f ? static_cast<uint32_t>(loopStart * kMarkerRate) : 0;
        SndPackageWriter::SampleImages images;
        std::string error;
        // An ASSERT cannot be used in a function that returns a value, so a failed build is
        // recorded and the function goes on.
        EXPECT_TRUE(SndPackageWriter::BuildSample(sample, &images, &error)) << error;
        // The wave data gets an id of its own, 0x30000100 for a sample 0x20000100, and is loaded
        // here. The resource image is returned unloaded so that a test can damage it first.
        Load(sample.dataId, images.data);
        return images.resource;
    }
    SndResourceRef LoadSample(uint32_t id, const Markers& markers, float loopStart = -1.0f) {
        return Load(id, SampleImage(id, markers, loopStart));
    }
    // The names reported since the last call, with the checks every
    // occurrence must pass.
    std::string Reported() {
        // Joins the names with single spaces in the order they were posted, and empties the record
        // so that the next call sees only newer ones.
        std::string names;
        for (const auto& [key, o] : g_posted) {
            EXPECT_EQ(key, &m_key);
            EXPECT_EQ(o.m_pRequest, &m_gameObject);
            EXPECT_EQ(o.m_pObject, &m_emitter);
            names += std::string(names.empty() ? "" : " ") + o.m_pszName;
        }
        g_posted.clear();
        return names;
    }
    int32_t At(WaveMarkerVoice& voice, float position) {
        // The list points at the markers instead of holding them, so the lock spans both fetching
        // it and using it.
        VuskDataAutoLock lock;
        const _tdstWaveMarkerList list = voice.RetrieveWaveMarkerListFromResource();
        return voice.GetWaveMarkerOccurenceList(position, m_params, &list);
    }

    int m_key = 0, m_gameObject = 0, m_emitter = 0;
    CWaveMarkerParams m_params;
};

TEST_F(WaveMarkerTest, PositionsReportWhatTheyPassedOnceEachAndTheEndFlushesTheRest) {
    WaveMarkerVoice voice(LoadSample(0x20000100, {{"a", 1.0f}, {"b", 2.0f}, {"c", 3.0f}, {"d", 9.5f}}));
    ASSERT_EQ(voice.GetWaveMarkerCount(), 4u);
    struct Step {
        const char* why;
        float position;
        int32_t result;
        const char* reported;
    };
    // An interval includes its start and excludes its end. Going from 1.0 to 2.0 reports a at 1.0
    // but not b at 2.0, which comes with the step to 2.5. The steps share one voice, so each
    // depends on the progress left by the one before.
    const Step steps[] = {
        {"a marker at the current position waits", 1.0f, 1, ""},
        {"a marker at the previous progress is reported", 2.0f, 1, "a"},
        {"standing still reports nothing again", 2.0f, 1, ""},
        {"between markers", 2.5f, 1, "b"},
        {"no position puts the progress back to the start", -1.0f, 1, ""},
        {"from the start again", 1.5f, 1, "a"},
        {"the end reports every marker left", -2.0f, 1, "b c d"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        EXPECT_EQ(At(voice, s.position), s.result);
        EXPECT_EQ(Reported(), s.reported);
    }
    // After the flush the progress stays at the end mark and does not return to zero.
    EXPECT_EQ(voice.GetWaveMarkerProgress(), SND_C_WaveMarkerEnd);
}

TEST_F(WaveMarkerTest, AnOccurrenceCarriesItsTimesAndIndexAndTheLastMarkerHasNoNext) {
    WaveMarkerVoice voice(LoadSample(0x20000100, {{"first", 1.0f}, {"second", 4.0f}}));
    // The first interval runs from 0 to 2.0 and takes only the marker at 1.0. The second runs from
    // 2.0 to the end and takes the one at 4.0.
    ASSERT_EQ(At(voice, 2.0f), 1);
    ASSERT_EQ(At(voice, -2.0f), 1);
    ASSERT_EQ(g_posted.size(), 2u);
    const SND_tdstWaveMarkerOccurence got[] = {g_posted[0].occurrence, g_posted[1].occurrence};
    EXPECT_STREQ(got[0].m_pszName, "first");
    EXPECT_FLOAT_EQ(got[0].m_afTimes[0], 1.0f);
    // The second time is the interval's end less the marker's time, 2.0 - 1.0. The third is the
    // next marker's time less that end, 4.0 - 2.0.
    EXPECT_FLOAT_EQ(got[0].m_afTimes[1], 1.0f) << "the interval ended at 2.0";
    EXPECT_FLOAT_EQ(got[0].m_afTimes[2], 2.0f) << "the next marker is 2 s past the interval's end";
    EXPECT_EQ(got[0].m_ulIdentifier, 0u);
    EXPECT_STREQ(got[1].m_pszName, "second");
    // For a flush the interval's end counts as 28672 s, so this time is 28668 and says nothing
    // about the sound's length.
    EXPECT_FLOAT_EQ(got[1].m_afTimes[1], 28672.0f - 4.0f);
    EXPECT_FLOAT_EQ(got[1].m_afTimes[2], -1.0f);
    EXPECT_EQ(got[1].m_ulIdentifier, 1u);
}

TEST_F(WaveMarkerTest, AJumpBackWrapsALoopingSoundAndIsRefusedForAnotherOne) {
    const Markers markers = {{"m0", 0.5f}, {"m1", 1.2f}, {"m9", 9.2f}, {"end", 9.8f}};
    struct Case {
        const char* why;
        float loopStart;  // -1: not looping
        float from, to;
        int32_t result;
        const char* reported;  // by the jump back
    };
    // A wrap reports from the old position to the end and then from the loop start to the new
    // position. From 9.0 to 1.5 with the loop at 1.0 that is 9.2, 9.8 and 1.2. The marker at 0.5
    // lies before the loop section and is left out. A jump to 1.0 itself makes the second part
    // empty.
    const Case cases[] = {
        {"the loop section starts at 1.0 s", 1.0f, 9.0f, 1.5f, 1, "m9 end m1"},
        {"a jump back to the loop start itself", 1.0f, 9.0f, 1.0f, 1, "m9 end"},
        {"the whole sound loops", 0.0f, 9.0f, 0.7f, 1, "m9 end m0"},
        {"a sound that does not loop", -1.0f, 9.0f, 1.5f, 0, ""},
    };
    uint32_t id = 0x20000100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        WaveMarkerVoice voice(LoadSample(id++, markers, c.loopStart));
        // Gets the voice to 9.0 s and posts m0 and m1, which are thrown away so that only the jump
        // is judged.
        ASSERT_EQ(At(voice, c.from), 1);
        (void)Reported();
        EXPECT_EQ(At(voice, c.to), c.result);
        EXPECT_EQ(Reported(), c.reported);
        // The progress follows the position even when the jump is refused, so the next interval
        // starts from there.
        EXPECT_EQ(voice.GetWaveMarkerProgress(), SND_fn_rConvertFloatTimeToRealTime(c.to));
    }
}

TEST_F(WaveMarkerTest, ALoopingMultitrackWrapsToItsStart) {
    SndPackageWriter::MultiTrack m;
    m.id = 0x20000100;
    m.dataId = 0x30000100;
    m.loop = true;
    m.markers = {{"m0", 0.5f}, {"m9", 9.2f}};
    // Both tracks share the one marker list of the multitrack, so the count below is two and not
    // four.
    for (int t = 0; t < 2; ++t) m.tracks.push_back({sndtest::Constant(100, 10 * kMarkerRate, kMarkerRate)});
    SndPackageWriter::SampleImages images;
    std::string error;
    ASSERT_TRUE(SndPackageWriter::BuildMultiTrack(m, &images, &error)) << error;
    Load(m.dataId, images.data);
    WaveMarkerVoice voice(Load(m.id, images.resource));
    ASSERT_EQ(voice.GetWaveMarkerCount(), 2u);
    ASSERT_EQ(At(voice, 9.0f), 1);
    EXPECT_EQ(Reported(), "m0");
    // No loop start is given, so the wrap runs from 9.0 to the end and then from 0 to 1.0, which
    // puts m9 before m0.
    EXPECT_EQ(At(voice, 1.0f), 1);
    EXPECT_EQ(Reported(), "m9 m0");
}

TEST_F(WaveMarkerTest, WithoutAKeyOrAPublicInterfaceNothingIsReportedButTheProgressMoves) {
    WaveMarkerVoice voice(LoadSample(0x20000100, {{"a", 1.0f}}));
    CWaveMarkerParams none;
    // The default parameters stop this call before it touches the progress, unlike the direct call
    // below, which moves it to 2.0 and still returns 0.
    voice.RetrieveWaveMarkerList(2.0f, none.pKey, none);
    EXPECT_EQ(voice.GetWaveMarkerProgress(), 0) << "an object type of -1 changes nothing";
    {
        VuskDataAutoLock lock;
        const _tdstWaveMarkerList list = voice.RetrieveWaveMarkerListFromResource();
        EXPECT_EQ(voice.GetWaveMarkerOccurenceList(2.0f, none, &list), 0) << "a key of -1 collects nothing";
    }
    EXPECT_EQ(voice.GetWaveMarkerProgress(), SND_fn_rConvertFloatTimeToRealTime(2.0f));
    EXPECT_EQ(Reported(), "");
    SND_g_pfnPostWaveMarker = nullptr;
    // The progress stands at 2.0, already past the marker at 1.0. Without this step back to the
    // start the move to 3.0 would pass no marker, and nothing would be there to drop.
    EXPECT_EQ(At(voice, -1.0f), 1);
    EXPECT_EQ(At(voice, 3.0f), 1) << "nobody listens: dropped, not failed";
    EXPECT_EQ(voice.GetWaveMarkerProgress(), SND_fn_rConvertFloatTimeToRealTime(3.0f));
    EXPECT_TRUE(g_posted.empty());
}

// A big-endian word of an image.
void Poke(SndPackageWriter::Bytes& b, size_t at, uint32_t v) {
    // Most significant byte first: 0x10000 is stored as 0, 1, 0, 0. The four bytes have to lie
    // inside the image, because the index is not checked.
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST_F(WaveMarkerTest, DamagedMarkerListsAreRefusedByTheLoaders) {
    // Where the disk record and the resource's data begin in the image.
    constexpr size_t kDisk = 40, kData = 40 + 128;
    struct Case {
        const char* why;
        void (*damage)(SndPackageWriter::Bytes& image);
        bool loads;
    };
    // Each case spoils one thing, so a refusal has one cause. The words changed lie at 144, 148
    // and 176 in the image. The untouched first case shows that the image loads by itself.
    const Case cases[] = {
        {"the list as written", [](SndPackageWriter::Bytes&) {}, true},
        {"a count past the data", [](SndPackageWriter::Bytes& b) { Poke(b, kDisk + 104, 1000); }, false},
        {"a list off a 4-byte boundary", [](SndPackageWriter::Bytes& b) { Poke(b, kDisk + 108, 2); }, false},
        {"a name past the data", [](SndPackageWriter::Bytes& b) { Poke(b, kData + 8, 0x10000); }, false},
        {"a name whose end is cut off", [](SndPackageWriter::Bytes& b) { b.pop_back(); }, false},
    };
    uint32_t id = 0x20000100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The names and their zeros end the data on a 4-byte boundary.
        SndPackageWriter::Bytes image = SampleImage(id, {{"xy", 1.0f}, {"abcd", 2.0f}});
        // The names take 3 and 5 bytes with their zeros, 8 together, so no padding follows and the
        // byte cut off is the zero of the last name.
        c.damage(image);
        // The object manager is called directly, so that a refusal shows as an empty handle.
        Vusk::Private::ObjectInfoHandle handle =
            Vusk::Private::ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size()));
        EXPECT_EQ(static_cast<bool>(handle), c.loads);
        if (handle) {
            {
                // The inner block releases the lock before the handle is moved away.
                VuskDataAutoLock lock;
                const _tdstWaveMarkerList list =
                    SND_fn_stGetWaveMarkerList(*static_cast<const _tdstBlockResourceMem*>(handle.GetObjectInternal()));
                ASSERT_EQ(list.ulCount, 2u);
                EXPECT_STREQ(list.Name(1), "abcd");
                EXPECT_FLOAT_EQ(list.pMarkers[1].fTime, 2.0f);
            }
            m_handles.push_back(std::move(handle));
            m_loaded.push_back(id);
        }
        ++id;
    }
}

// The sample disc's music: its parts, followed frame by frame over the
// theme's order A, B, C as the theme voice reports the part it plays, give
// the marker of each move's start in the routine's order, each within the
// frame it falls in.
TEST_F(WaveMarkerTest, TheSampleMusicMarksEachMoveStartInOrder) {
    std::vector<SndResourceRef> parts;
    // The parts are kept in the order the package images are walked, and the expected string below
    // relies on that order.
    for (const auto& [id, image] : sndtest::SamplePackageImages()) {
        if (id >= 0x20000011 && id <= 0x20000013) parts.push_back(Load(id, image));
    }
    ASSERT_EQ(parts.size(), 3u);
    std::string reported;
    for (const SndResourceRef& part : parts) {
        // A new voice for each part starts its progress at zero.
        WaveMarkerVoice voice(part);
        // 480 steps of 1/60 s cover 8 seconds of each part. The first step already covers the time
        // from 0, so a marker at the very start is found.
        for (uint32_t frame = 1; frame <= 8 * 60; ++frame) {
            ASSERT_EQ(At(voice, static_cast<float>(frame) / 60.0f), 1);
            // The second time tells how far the frame's end lies past the marker. A marker at the
            // frame's start gives a full 1/60 s, so the strict comparison needs the small slack.
            for (const auto& [key, o] : g_posted) EXPECT_LT(o.m_afTimes[1], 1.0f / 60.0f + 1e-4f) << o.m_pszName;
            // Has to follow the loop above, because it empties the record.
            const std::string names = Reported();
            if (!names.empty()) reported += (reported.empty() ? "" : " ") + names;
        }
    }
    EXPECT_EQ(reported, "move1 move2 move3 move4 move5");
}

}  // namespace
