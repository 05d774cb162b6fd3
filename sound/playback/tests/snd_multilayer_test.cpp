// The multilayer container: the curves (interpolation, clamping, the
// volume floor, pitch products, pan truncation and the evaluations that
// find no segment), then layers played through the play layer: silenced by
// an activation flag that is off (or on, inverted), shaped by a game
// parameter, refused before any layer starts when a game function is
// missing, and the position of one layer or of several.
#include "sound/playback/snd_multilayer.h"

#include <cmath>
#include <limits>

#include "sound/base/snd_singleton.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_flyweight.h"
#include "sound/playback/snd_object_callbacks.h"
#include "sound/playback/tests/snd_play_layer_test_support.h"

namespace multilayertest {

namespace W = SndPackageWriter;

// Volumes are fixed point with 16 fraction bits, so one decibel is 0x10000 and -10 * kDb is
// -655360.
constexpr SndReal kDb = 0x10000;

// One row feeds a graph of the given type and points with a value. The column applies is the
// expected return of the call, and the last four columns are compared only when it is true.
struct CurveCase {
    const char* what;
    uint32_t type;
    std::vector<SND_tdstCoordinate> points;
    float value;
    bool applies;
    SndReal volume, pitch;  // expected after, from 0 dB and 0x10000
    uint8_t pan;
    bool placed;  // bit 0 of the flags stays clear
};

TEST(MultiLayerCurve, EachGraphShapesItsEffectOrFailsWhereItFindsNoSegment) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first row traced: 5 lies halfway between x 0 and x 10, so the volume is -20 + 20 * 0.5 =
    // -10 dB. The pitch row gives 1.0 + 0.5 = 1.5, and 0x10000 * 1.5 is 0x18000. In the
    // close-points row, 1.0003 would interpolate to about -2.4 dB, but the span of 0.0005 is under
    // the 0.001 limit, so the first y, -6, is used instead of dividing by so small a step.
    const CurveCase cases[] = {
        {"halfway along a volume line", 0, {{0, -20}, {10, 0}}, 5.0f, true, -10 * kDb, 0x10000, 64, true},
        {"below the range: the first point", 0, {{0, -20}, {10, 0}}, -3.0f, true, -20 * kDb, 0x10000, 64, true},
        {"above the range: the last point", 0, {{0, -20}, {10, 0}}, 12.0f, true, 0, 0x10000, 64, true},
        {"points closer than 0.001 in x: the first y", 0, {{1.0f, -6}, {1.0005f, 0}}, 1.0003f, true, -6 * kDb, 0x10000,
         64, true},
        {"a flat segment: its y everywhere", 0, {{0, 3}, {5, 3}}, 2.0f, true, 3 * kDb, 0x10000, 64, true},
        {"pitch ratio 1.5 halfway", 1, {{0, 1.0f}, {1, 2.0f}}, 0.5f, true, 0, 0x18000, 64, true},
        {"pan 100.9 truncates to 100 and unplaces the layer", 2, {{0, 100.9f}, {1, 100.9f}}, 0.5f, true, 0, 0x10000,
         100, false},
        {"a single point, at its x", 0, {{2, -6}}, 2.0f, true, -6 * kDb, 0x10000, 64, true},
        {"a single point, below its x: no segment", 0, {{2, -6}}, 1.0f, false, 0, 0x10000, 64, true},
        {"a single point, above its x", 0, {{2, -6}}, 3.0f, false, 0, 0x10000, 64, true},
        {"no points", 0, {}, 1.0f, false, 0, 0x10000, 64, true},
        {"a value that is not a number", 0, {{0, -20}, {10, 0}}, nan, false, 0, 0x10000, 64, true},
        {"an unknown effect", 3, {{0, 1}, {1, 2}}, 0.5f, false, 0, 0x10000, 64, true},
    };
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.what);
        SND_tdstEffectGraph graph{c.type, 1, static_cast<uint32_t>(c.points.size()), 0, 0,
                                  static_cast<uint32_t>(c.points.size())};
        _SoundParam p = SND_fn_stDefaultSoundParam();
        // The start values make the result readable: a sum from 0 dB is the curve's own volume, a
        // product from 0x10000 is its own ratio, and with the flags at 0 a set bit 0 can come only
        // from the call.
        p.rVolume = 0;
        p.rPitch = 0x10000;
        p.ucPan = 64;
        p.ulFlags = 0;
        const _SoundParam before = p;
        // The row without points passes a null pointer with a count of 0, so the call must fail
        // without reading a point.
        ASSERT_EQ(ML_ApplyEffectGraph(graph, c.points.empty() ? nullptr : c.points.data(), c.value, p), c.applies);
        if (!c.applies) {
            EXPECT_EQ(p.rVolume, before.rVolume);
            continue;
        }
        // The tolerance of 1 is 1/65536 dB, room for the rounding from float to fixed point. Pitch
        // and pan are compared exactly.
        EXPECT_NEAR(p.rVolume, c.volume, 1);
        EXPECT_EQ(p.rPitch, c.pitch);
        EXPECT_EQ(p.ucPan, c.pan);
        EXPECT_EQ((p.ulFlags & 1u) == 0, c.placed);
    }
}

TEST(MultiLayerCurve, AVolumeSumBelowTheFloorIsTheFloor) {
    const SND_tdstCoordinate points[] = {{0, -10}, {1, -10}};
    const SND_tdstEffectGraph graph{0, 1, 2, 0, 0, 2};
    _SoundParam p = SND_fn_stDefaultSoundParam();
    // The curve is flat at -10 dB, so -90 - 10 = -100 dB is the raw sum. The floor 0xFFA00000,
    // read as signed, is -0x600000, or -96 * 0x10000.
    p.rVolume = -90 * kDb;
    ASSERT_TRUE(ML_ApplyEffectGraph(graph, points, 0.5f, p));
    EXPECT_EQ(p.rVolume, static_cast<SndReal>(0xFFA00000u)) << "-96 dB, not -100 dB";
}

// The game's values for the test type.
float g_parameter = 0.0f;
// The game functions are plain function pointers and can't carry a fixture's state, so they read
// these globals. A test sets them before it plays, and SetUp puts them back to 0 and 1 so that no
// value passes from test to test.
int32_t g_flag = 1;
float GameParameter(void*, void*, uint32_t) { return g_parameter; }
int32_t GameFlag(void*, void*, uint32_t) { return g_flag; }

// Used purely as a key: Install registers the functions under it and PlayLayers writes it into the
// play's parameters, so both must use the same value. It is never dereferenced here.
void* const kType = reinterpret_cast<void*>(uintptr_t{0x78});
// The two levels and their sum are all different, so a measured 1000, 2000 or 3000 tells which
// layers sound.
constexpr int16_t kLevelA = 1000, kLevelB = 2000;
constexpr uint32_t kA = 0x20000701, kB = 0x20000702;

class MultiLayerTest : public sndtest::PlayLayerTest {
protected:
    // The base fixture comes first because loading the two levels needs it. The test bodies then
    // start with both game functions in place.
    void SetUp() override {
        PlayLayerTest::SetUp();
        LoadLevel(kA, kLevelA, 8192);
        LoadLevel(kB, kLevelB, 8192);
        Install(true, true);
        g_parameter = 0.0f;
        g_flag = 1;
    }
    // The order matters: plays are stopped while the engine and both singletons still exist, the
    // singletons go next, and the base fixture is taken down last.
    void TearDown() override {
        for (void* h : m_playing) SND_fn_vStopSnd(h);
        CDynamicSingleton<Vusk::CallbackServer>::DestroyInstance();
        CDynamicSingleton<Vusk::FlyweightManagerFactory>::DestroyInstance();
        PlayLayerTest::TearDown();
    }
    // A false leaves that function null in the table. Calling it again for the same type has to
    // replace what SetUp registered, which the missing-function cases depend on.
    static void Install(bool parameter, bool flag) {
        SND_tdstAllRetSoundObject table{};
        table.pfnMultiLayerParameter = parameter ? &GameParameter : nullptr;
        table.pfnMultiLayerActivationFlag = flag ? &GameFlag : nullptr;
        ASSERT_TRUE(ML_SetCallbacks(kType, table));
    }
    // Each call builds, loads and plays a new container. A valid handle is remembered for Stop and
    // TearDown, while an invalid one is just returned, so callers can expect a failure.
    void* PlayLayers(const std::vector<W::Layer>& layers) {
        W::MultiLayer m;
        m.id = m_nextId++;
        m.layers = layers;
        const _tduRefRes container = Ref(Load(m.id, W::MultiLayerImage(m)));
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.aulIds[0] = 0x100;
        // The parameters hold 32-bit words, so the pointer is narrowed. That loses nothing for
        // 0x78, but a key above 32 bits would no longer match the registered one.
        param.aulIds[SND_C_SoundParamObjectTypeWord] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kType));
        void* h = SND_fn_lPlaySnd(container, -1, &param, 0, 0, m_fx);
        if (h != SND_C_InvalidVoice) m_playing.push_back(h);
        return h;
    }
    // The level of the mix a few frames in (the layers sum).
    static int16_t Level() {
        // The manager is synchronised before mixing so that the play just requested is heard. Of
        // the three blocks of 128, just the very last sample is kept, well away from the start.
        SndManager::Instance()->Synchro();
        int16_t level = 0;
        for (int i = 0; i < 3; ++i) level = Mix(128).back();
        return level;
    }
    void Stop() {
        for (void* h : m_playing) SND_fn_vStopSnd(h);
        // The list is emptied so that TearDown doesn't stop the same handles a second time.
        m_playing.clear();
    }
    std::vector<void*> m_playing;
    // Counted up for each container so that no two loads in a test share an id. It starts above
    // the ids of the levels.
    uint32_t m_nextId = 0x20000710;
};

TEST_F(MultiLayerTest, AFlagThatIsOffSilencesItsLayerAndInversionTurnsItOn) {
    // The flagged layer sounds exactly when flag and inversion differ: 1 with false and 0 with
    // true give 3000, the other two rows leave 2000.
    struct Case {
        const char* what;
        int32_t flag;
        bool inverted;
        int16_t level;
    } cases[] = {
        {"flag on: both layers", 1, false, kLevelA + kLevelB},
        {"flag off: the flagged layer is silent", 0, false, kLevelB},
        {"flag off, inverted: both layers", 0, true, kLevelA + kLevelB},
        {"flag on, inverted: the flagged layer is silent", 1, true, kLevelB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_flag = c.flag;
        W::Layer flagged{kA, 3, c.inverted, {}};
        // The second layer names no flag, so it is heard in all four rows. This also shows that a
        // silenced layer doesn't make the whole play fail.
        ASSERT_NE(PlayLayers({flagged, W::Layer{kB}}), SND_C_InvalidVoice);
        EXPECT_NEAR(Level(), c.level, 2);
        // Without the stop, the next row's level would include this row's layers.
        Stop();
    }
}

TEST_F(MultiLayerTest, AGameParameterShapesItsLayersVolumeThroughTheCurve) {
    g_parameter = 5.0f;
    W::Layer layer{kB};
    // With the parameter at 5, the line from (0, -20) to (10, 0) gives -10 dB.
    layer.graphs.push_back({0, 1, {{0.0f, -20.0f}, {10.0f, 0.0f}}});
    ASSERT_NE(PlayLayers({layer}), SND_C_InvalidVoice);
    const int16_t curved = Level();
    // The curved play must be gone before the plain one starts, or the second level would be the
    // sum of both.
    Stop();
    // The same level played at -10 dB of its own.
    void* plain = Play(LoadLevel(0x20000703, kLevelB, 8192, -10 * kDb));
    ASSERT_NE(plain, SND_C_InvalidVoice);
    m_playing.push_back(plain);
    // Both routes end in the same -10 dB gain, so they must agree exactly. The next check ties
    // that to the formula: 2000 * 10^(-0.5) is about 632.
    EXPECT_EQ(curved, Level());
    EXPECT_NEAR(curved, 2000.0 * std::pow(10.0, -10.0 / 20.0), 10);
}

TEST_F(MultiLayerTest, AMissingGameFunctionOrNoLayerFailsBeforeAnyLayerStarts) {
    struct Case {
        const char* what;
        bool parameter, flag;
        std::vector<W::Layer> layers;
    };
    W::Layer curved{kA};
    curved.graphs.push_back({0, 1, {{0.0f, -20.0f}, {10.0f, 0.0f}}});
    // In the first two rows the sound layer comes first and the one needing the absent function
    // second. A check made layer by layer would already have started the first, which the voice
    // count after the play would reveal.
    const Case cases[] = {
        {"no activation-flag function", true, false, {W::Layer{kB}, W::Layer{kA, 3, false, {}}}},
        {"no parameter function", false, true, {W::Layer{kB}, curved}},
        {"no layer", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install(c.parameter, c.flag);
        EXPECT_EQ(PlayLayers(c.layers), SND_C_InvalidVoice);
        EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u) << "no layer started";
    }
}

TEST_F(MultiLayerTest, TwoLayersReportSeveralPositionsAndOneLayerItsOwn) {
    void* two = PlayLayers({W::Layer{kA}, W::Layer{kB}});
    ASSERT_NE(two, SND_C_InvalidVoice);
    (void)Level();
    // With several layers there is no single position to report, and -5 is the answer that says
    // so. The mixing done by Level moves time on, so a lone layer's own position is above 0.
    EXPECT_EQ(SND_fn_fGetPosSnd(two), -5.0f);
    Stop();
    void* one = PlayLayers({W::Layer{kA}});
    ASSERT_NE(one, SND_C_InvalidVoice);
    (void)Level();
    EXPECT_GT(SND_fn_fGetPosSnd(one), 0.0f);
}

// The loader turns the tables to this machine's order in place, so a
// container whose tables share bytes (two layers naming one graph table, a
// graph's points lying over the layers) is refused whole; the same
// container with its own tables loads.
TEST_F(MultiLayerTest, AContainerWhoseTablesShareBytesIsRefused) {
    W::MultiLayer m;
    m.id = 0x20000790;
    const W::EffectGraph graph{0, 1, {{0.0f, -20.0f}, {1.0f, 0.0f}}};
    m.layers = {{kA, 0xFFFFFFFFu, false, {graph}}, {kB, 0xFFFFFFFFu, false, {graph}}};
    const W::Bytes whole = W::MultiLayerImage(m);
    // The data ends with two layers (28 bytes each), two graphs (24) and
    // four points (8); tables are placed by offsets into the data.
    const size_t data = whole.size() - (2 * 28 + 2 * 24 + 4 * 8);
    // Returns a copy of the image with one 32-bit word replaced, high byte first, which is the
    // order the image stores. The original stays whole for the other rows.
    const auto patched = [&](size_t at, uint32_t value) {
        W::Bytes bytes = whole;
        for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
        return bytes;
    };
    // The second row writes to word 8 of the second layer the offset 56, where the first layer's
    // graph table begins. The third writes 0 to word 12 of the second graph, which moves its
    // points to the start of the data, where the layers lie.
    struct Case {
        const char* what;
        W::Bytes image;
        bool loads;
    } cases[] = {
        {"tables of their own", whole, true},
        {"two layers naming one graph table", patched(data + 28 + 8, 2 * 28), false},
        {"a graph's points over the layers", patched(data + 2 * 28 + 24 + 12, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* manager = Vusk::Private::ObjManager();
        const bool loaded = static_cast<bool>(
            manager->LoadObject(m.id, c.image.data(), static_cast<uint32_t>(c.image.size())));
        EXPECT_EQ(loaded, c.loads);
        // All rows use one id, so a container that loaded is unloaded before the next row tries
        // again.
        if (loaded) {
            EXPECT_EQ(manager->UnloadObject(m.id), SND_C_ResultOk);
        }
    }
}

}  // namespace multilayertest
