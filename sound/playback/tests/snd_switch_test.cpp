// The switch container through the play layer: the element the game's
// value picks (its default otherwise, the first of equal values), the
// failures of no value and no switch function, and a dynamic container
// that restarts the new value's element while a frozen one plays on.
#include "sound/playback/snd_switch.h"

#include "sound/base/snd_singleton.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_flyweight.h"
#include "sound/playback/snd_object_callbacks.h"
#include "sound/playback/tests/snd_play_layer_test_support.h"

namespace switchtest {

namespace W = SndPackageWriter;

// Outlives a test, so each test that plays a container sets it first.
int32_t g_switchValue = 0;
// All arguments are ignored: the answer is the same for any object and any switch id, so these
// tests show which value is used, not what the function is asked.
int32_t GameSwitch(void*, void*, uint32_t) { return g_switchValue; }

constexpr uint32_t kSwitchId = 0x5;
// Each element plays one constant level, so a sample's value alone tells which element is
// sounding.
constexpr int16_t kLevelTen = 1000, kLevelTwenty = 2000, kLevelOther = 3000;
// Only an address to compare, not dereferenced here. It is small so that Param's narrowing to 32
// bits loses nothing.
void* const kType = reinterpret_cast<void*>(uintptr_t{0x77});

class SwitchTest : public sndtest::PlayLayerTest {
protected:
    void SetUp() override {
        PlayLayerTest::SetUp();
        m_ten = LoadLevel(0x20000601, kLevelTen, 4096);
        m_twenty = LoadLevel(0x20000602, kLevelTwenty, 4096);
        m_other = LoadLevel(0x20000603, kLevelOther, 4096);
        Install(true);
    }
    void TearDown() override {
        for (void* h : m_playing) SND_fn_vStopSnd(h);
        // The server and its managers live in the sound memory, which the
        // fixture ends.
        CDynamicSingleton<Vusk::CallbackServer>::DestroyInstance();
        CDynamicSingleton<Vusk::FlyweightManagerFactory>::DestroyInstance();
        PlayLayerTest::TearDown();
    }
    // Replaces the callbacks registered for kType. All entries but the switch function stay null,
    // and with withSwitch false that one is null too.
    static void Install(bool withSwitch) {
        SND_tdstAllRetSoundObject table{};
        table.pfnSwitch = withSwitch ? &GameSwitch : nullptr;
        ASSERT_TRUE(SW_SetCallbacks(kType, table));
    }
    // Each pair is an element's resource id and the value that picks it. A defaultValue of
    // 0xFFFFFFFF stands for no default.
    _tduRefRes LoadSwitch(const std::vector<std::pair<uint32_t, uint32_t>>& elements, uint32_t defaultValue,
                          bool dynamic) {
        W::Switch w;
        // A fresh id for each load lets one test load several containers. A test loads at most
        // five, so the ids stay below the 0x20000620 that the refused image uses.
        w.id = m_nextId++;
        w.elements = elements;
        w.switchId = kSwitchId;
        w.defaultValue = defaultValue;
        w.dynamic = dynamic;
        return Ref(Load(w.id, W::SwitchImage(w)));
    }
    _SoundParam Param(bool dynamic) const {
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.aulIds[0] = 0x100;
        // The word through which the play finds the callbacks: it must hold the same address that
        // Install registered.
        param.aulIds[SND_C_SoundParamObjectTypeWord] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kType));
        // The request's own dynamic flag, apart from the container's; an element is replaced only
        // when both are set.
        if (dynamic) param.ulFlags |= 8u;
        return param;
    }
    void* PlaySwitch(_tduRefRes container, bool dynamic) {
        _SoundParam param = Param(dynamic);
        void* h = SND_fn_lPlaySnd(container, -1, &param, 0, 0, m_fx);
        // Only started voices are kept for TearDown. A test that stops its voice itself pops the
        // handle, so that it is not stopped twice.
        if (h != SND_C_InvalidVoice) m_playing.push_back(h);
        return h;
    }
    // The levels heard over the frames, each frame's update given the
    // request's parameters; the value becomes `later` after `changeAt`
    // frames.
    std::vector<int16_t> Hear(void* h, bool dynamic, int frames, int changeAt, int32_t later) {
        std::vector<int16_t> levels;
        int16_t last = 0;
        SndManager::Instance()->Synchro();
        for (int i = 0; i < frames; ++i) {
            // The change comes before the frame's update: with changeAt 2, frames 0 and 1 play
            // under the old value and frame 2 is the first under the new one. A changeAt of -1
            // matches no frame.
            if (i == changeAt) {
                g_switchValue = later;
                // Setting the variable alone tells the play layer nothing; the notification comes
                // after it so that the new value is the one read.
                Vusk::TheCallbackServer()->NotifyCallbackObjects();
            }
            _SoundParam param = Param(dynamic);
            if (SND_fn_bSetParamSnd(h, &param, m_fx) == 0) break;
            SndManager::Instance()->Synchro();
            for (const int16_t v : Mix(128)) {
                // Runs collapse to one entry, and silence neither counts nor resets the last
                // level: 1000, 1000, 0, 1000, 2000 gives {1000, 2000}. An element restarting at
                // its own level would therefore not show.
                if (v != 0 && v != last) levels.push_back(v);
                if (v != 0) last = v;
            }
        }
        return levels;
    }
    SndResourceRef m_ten, m_twenty, m_other;
    std::vector<void*> m_playing;
    uint32_t m_nextId = 0x20000610;
};

TEST_F(SwitchTest, TheGamesValuePicksItsElementOrTheDefaultsOrFails) {
    struct Case {
        const char* what;
        // A value looked up among the elements like the game's own, not an index: 20 leads to the
        // second element, while 40 matches none and fails.
        uint32_t defaultValue;
        int32_t value;
        int16_t heard;  // 0: the play fails
    } cases[] = {
        {"value 10 plays its element", 20, 10, kLevelTen},
        {"value 20 plays its element", 20, 20, kLevelTwenty},
        {"value 30 has none: the default's", 20, 30, kLevelTwenty},
        {"value 30 and no default: no play", 0xFFFFFFFFu, 30, 0},
        {"a default no element has: no play", 40, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_switchValue = c.value;
        void* h = PlaySwitch(LoadSwitch({{0x20000601, 10}, {0x20000602, 20}}, c.defaultValue, false), false);
        if (c.heard == 0) {
            EXPECT_EQ(h, SND_C_InvalidVoice);
            continue;
        }
        ASSERT_NE(h, SND_C_InvalidVoice);
        const std::vector<int16_t> expected{c.heard};
        EXPECT_EQ(Hear(h, false, 4, -1, 0), expected);
        SND_fn_vStopSnd(h);
        m_playing.pop_back();
    }
}

TEST_F(SwitchTest, OfTwoElementsWithOneValueTheFirstPlays) {
    g_switchValue = 10;
    // The first listed element has the higher id and was loaded last, so only its place in the
    // list can make it win.
    void* h = PlaySwitch(LoadSwitch({{0x20000603, 10}, {0x20000601, 10}}, 0xFFFFFFFFu, false), false);
    ASSERT_NE(h, SND_C_InvalidVoice);
    EXPECT_EQ(Hear(h, false, 3, -1, 0), std::vector<int16_t>{kLevelOther});
}

TEST_F(SwitchTest, ADynamicSwitchRestartsTheNewValuesElementAndAFrozenOnePlaysOn) {
    struct Case {
        const char* what;
        bool request, container;
        std::vector<int16_t> heard;
    } cases[] = {
        {"dynamic request and container: the second element replaces the first", true, true,
         {kLevelTen, kLevelTwenty}},
        {"a request that is not dynamic stays with its first element", false, true, {kLevelTen}},
        {"a container that is not dynamic stays with its first element", true, false, {kLevelTen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_switchValue = 10;
        void* h = PlaySwitch(LoadSwitch({{0x20000601, 10}, {0x20000602, 20}}, 20, c.container), c.request);
        ASSERT_NE(h, SND_C_InvalidVoice);
        // The value goes from 10 to 20 at the third of six frames, leaving time on both sides for
        // each level to be heard.
        EXPECT_EQ(Hear(h, c.request, 6, 2, 20), c.heard);
        SND_fn_vStopSnd(h);
        m_playing.pop_back();
    }
}

TEST_F(SwitchTest, ASwitchWithoutTheGamesFunctionFailsUntilItIsInstalled) {
    Install(false);
    g_switchValue = 10;
    // Loaded while no function is installed and played again after the install: the function is
    // looked up at each play, not when the container loads.
    const _tduRefRes container = LoadSwitch({{0x20000601, 10}}, 0xFFFFFFFFu, false);
    EXPECT_EQ(PlaySwitch(container, false), SND_C_InvalidVoice);
    Install(true);
    EXPECT_NE(PlaySwitch(container, false), SND_C_InvalidVoice);
}

TEST_F(SwitchTest, ATableOutsideTheDataIsRefused) {
    W::Switch w;
    w.id = 0x20000620;
    w.elements = {{0x20000601, 10}};
    W::Bytes image = W::SwitchImage(w);
    // The count (disk byte 28, after the 40-byte header) now claims more
    // elements than the data holds.
    image[40 + 31] = 9;
    const Vusk::Private::ObjectInfoHandle handle =
        Vusk::Private::ObjManager()->LoadObject(w.id, image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_FALSE(handle);
}

}  // namespace switchtest
