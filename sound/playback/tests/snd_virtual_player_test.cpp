// The virtual player: 40 voices against a budget of 32 ranked by priority,
// loudness and age; quiet voices parked at -48 dB; a voice that does not fit
// and may not go virtual killed and then deleted; a costly voice passed over
// for a cheaper later one; a paused voice kept virtual until resumed; the
// module table refused while voices live.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/playback/snd_virtual_player.h"
#include "sound/playback/tests/snd_playback_test_support.h"

namespace {

namespace W = SndPackageWriter;

// One client voice: what the player told it, and what it answers.
struct Client {
    // Test 1 numbers its clients here. The player itself knows a client only by its address.
    int id = 0;
    bool audible = false;
    bool killed = false;
    // The fakes read this and playing at the moment the player asks, so a test may change them
    // while the voice is registered.
    bool virtualisable = true;
    bool playing = true;
    uint32_t hwVoices = 1;
};

// The player passes back the client pointer given to Add, so the cast is valid as long as Add
// receives a Client.
int32_t ToAudible(void* c, _SoundParam*, const VUSKFXCHAININFO&) {
    static_cast<Client*>(c)->audible = true;
    return 1;
}
// Parking and killing arrive through the same callback. Both clear audible, so only a nonzero
// second argument tells the end of a voice from a pause in being heard.
void ToVirtual(void* c, int32_t kill) {
    static_cast<Client*>(c)->audible = false;
    static_cast<Client*>(c)->killed = kill != 0;
}
int32_t SetParam(void* c, _SoundParam*, const VUSKFXCHAININFO&) { return static_cast<Client*>(c)->playing ? 1 : 0; }
void Pause(void*) {}
void Resume(void*) {}
// A fixed answer that differs from the 0 of a pending voice and the -1 of a parked one, so a test
// can see whether the player asked the client.
float GetPos(void*) { return 1.5f; }
int32_t IsPlaying(void* c) { return static_cast<Client*>(c)->playing ? 1 : 0; }
int32_t Virtualisable(void* c) { return static_cast<Client*>(c)->virtualisable ? 1 : 0; }

// The fake resources carry their hardware-voice need in their id word.
uint32_t HwVoicesOf(const _tdstBlockResourceMem& r) { return r.ulId; }

class VirtualPlayerTest : public sndtest::PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        // The counter is set on the class, not on one player, so it can be in place before Start
        // creates the player and has to be taken out again in TearDown.
        CVirtualPlayer::SetHwVoiceCounter(&HwVoicesOf);
        // The entries are matched by position, so their order has to follow the fields of the
        // table. The last entry is left null.
        m_table = _SND_tdstVirtFunc{&ToAudible, &ToVirtual, &SetParam, &Pause, &Resume,
                                    &GetPos,    &IsPlaying, &Virtualisable, nullptr};
    }
    void TearDown() override {
        // The player goes first, while the counter and the micro still exist. The clients are
        // locals of the test body and are already gone here, so a test that runs to its end leaves
        // no voice registered.
        m_player.reset();
        CVirtualPlayer::SetHwVoiceCounter(nullptr);
        for (void* micro : m_micros) SND_fn_vDestroyMicroSxdMic(micro);
        PlaybackTest::TearDown();
    }
    void Start(uint32_t budget) {
        // A failed ASSERT returns from this helper only, not from the test that called it.
        m_player = std::make_unique<CVirtualPlayer>();
        ASSERT_TRUE(m_player->Init(m_table, budget));
    }
    // Loudness comes from the roll-off of a positioned sound heard through
    // the listener: a flat curve per level gives the level exactly.
    _SoundParam At(float dB) {
        // One micro at the origin is made on first use and shared by all voices of the test.
        if (m_micros.empty()) {
            _MicroParam m{{0, 0, 0}, {}, {0, 0, 1}, {1, 0, 0}};
            m_micros.push_back(SND_fn_hCreateMicroSxdMic(&m));
        }
        // Levels are 16.16 fixed point: -48 dB becomes -3145728, while -47.99 dB is cut towards
        // zero to -3145072 and so stays just above it.
        const int32_t level = static_cast<int32_t>(dB * 65536.0f);
        // Voices of equal level share one curve. New ones take ids from the map's size, 0x70000100
        // and then 0x70000101, which stay unique because nothing is erased.
        auto it = m_curves.find(level);
        if (it == m_curves.end()) {
            const uint32_t id = 0x70000100u + static_cast<uint32_t>(m_curves.size());
            Load(id, W::RolloffImage({id, {{0, level}, {1000 << 16, level}}}));
            it = m_curves.emplace(level, id).first;
        }
        _SoundParam p = SND_fn_stDefaultSoundParam();
        p.ulFlags = 0;
        p.ulMicroLinked = 1;
        p.ulRolloff = it->second;
        // Three units from the micro lies well inside the curve's range of 0 to 1000, where both
        // points carry the same level.
        p.stPosition = {3, 0, 0};
        return p;
    }
    void* Add(Client& c, int32_t priority, float dB, int32_t quiet = 0) {
        _tdstBlockResourceMem resource{};
        // The hardware need is copied at this point, so a test has to set hwVoices before it calls
        // Add.
        resource.ulId = c.hwVoices;
        const _SoundParam p = At(dB);
        return m_player->Add(resource, &c, 1, &p, priority, quiet, m_fx);
    }

    _SND_tdstVirtFunc m_table{};
    std::unique_ptr<CVirtualPlayer> m_player;
    std::vector<void*> m_micros;
    std::map<int32_t, uint32_t> m_curves;
    VUSKFXCHAININFO m_fx;
};

TEST_F(VirtualPlayerTest, FortyVoicesAgainstABudgetOf32KeepTheHighestPriorityThenLoudestThenNewest) {
    Start(32);
    // Sized once and never grown, because the player holds the address of each element.
    std::vector<Client> clients(40);
    std::vector<void*> handles;
    struct Rank {
        int priority;
        int loudness;
        int stamp;
        int id;
    };
    std::vector<Rank> ranks;
    for (int i = 0; i < 40; ++i) {
        clients[i].id = i;
        // Gives 0, 3, 2, 1 and so on, ten voices of each priority. Priorities 3 to 1 fill 30
        // places, which leaves two of the 32 for the ten voices of priority 0.
        const int priority = (i * 7) % 4;
        const int loudness = -10 * ((i * 3) % 3);  // 0, -10 or -20 dB
        handles.push_back(Add(clients[i], priority, static_cast<float>(loudness)));
        ASSERT_NE(handles.back(), SND_C_InvalidVirtualVoice);
        ranks.push_back({priority, loudness, i, i});
    }
    EXPECT_EQ(m_player->GetPos(handles[0]), 0.0f) << "pending until the next placement";
    EXPECT_EQ(m_player->TestIsPlaying(handles[0]), 1);
    // Add only registers a voice. The placement happens here, with all 40 known, so the order of
    // the calls does not decide who is heard.
    m_player->Synchro();
    // The stamp differs for each voice, so no two compare equal and the expected order is fully
    // determined.
    std::sort(ranks.begin(), ranks.end(), [](const Rank& a, const Rank& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        if (a.loudness != b.loudness) return a.loudness > b.loudness;
        return a.stamp > b.stamp;
    });
    for (size_t r = 0; r < ranks.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "voice " << ranks[r].id << ", rank " << r);
        EXPECT_EQ(clients[ranks[r].id].audible, r < 32);
        EXPECT_EQ(m_player->GetPos(handles[ranks[r].id]), r < 32 ? 1.5f : -1.0f);
    }
    // The best-ranked of the parked ones comes back once a voice goes.
    const int firstOut = ranks[32].id;
    // Removing the best voice, number 37, frees one place. The next Synchro gives it to voice 28,
    // the newest one parked, and voice 24 behind it stays parked.
    m_player->Remove(handles[ranks[0].id]);
    EXPECT_TRUE(clients[ranks[0].id].killed);
    m_player->Synchro();
    EXPECT_TRUE(clients[firstOut].audible);
    EXPECT_FALSE(clients[ranks[33].id].audible);
    for (int i = 0; i < 40; ++i) {
        if (i != ranks[0].id) m_player->Remove(handles[i]);
    }
    EXPECT_EQ(m_player->GetNbVoices(), 0u);
}

TEST_F(VirtualPlayerTest, AQuietVirtualisableVoiceIsParkedAtMinus48DbAndLoudnessOtherwiseOnlyRanks) {
    // Four voices of one hardware voice each cannot exhaust 32, so a parked one was parked for its
    // level.
    Start(32);
    struct Case {
        const char* why;
        float dB;
        int32_t quiet;
        bool audible;
    } cases[] = {{"-48 dB, quiet-virtualisable", -48.0f, 1, false},
                 {"-47.99 dB, quiet-virtualisable", -47.99f, 1, true},
                 {"-48 dB without the flag", -48.0f, 0, true},
                 {"-60 dB without the flag", -60.0f, 0, true}};
    std::vector<Client> clients(std::size(cases));
    std::vector<void*> handles;
    for (size_t i = 0; i < std::size(cases); ++i) handles.push_back(Add(clients[i], 0, cases[i].dB, cases[i].quiet));
    m_player->Synchro();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(clients[i].audible, cases[i].audible);
        // Being parked for quietness must not look like a kill to the client.
        EXPECT_FALSE(clients[i].killed);
    }
    for (void* h : handles) m_player->Remove(h);
}

TEST_F(VirtualPlayerTest, AVoiceThatDoesNotFitAndMayNotGoVirtualIsKilledAndACheaperLaterOneTakesTheRoom) {
    Start(3);
    Client first, second, costly, cheap;
    costly.hwVoices = 2;
    costly.virtualisable = false;
    // Priorities 3 to 0 fix the order of placement. The first two voices leave one of three, the
    // costly one needs two and misses, and the cheap one needs one and fits.
    void* a = Add(first, 3, 0);
    void* b = Add(second, 2, 0);
    void* c = Add(costly, 1, 0);
    void* d = Add(cheap, 0, 0);
    m_player->Synchro();
    EXPECT_TRUE(first.audible);
    EXPECT_TRUE(second.audible);
    EXPECT_TRUE(costly.killed) << "two voices needed, one left";
    EXPECT_TRUE(cheap.audible) << "the remaining one goes to the cheaper voice";
    // The killed voice still counts, so its handle stays usable until a call finds it dead.
    EXPECT_EQ(m_player->GetNbVoices(), 4u);
    EXPECT_EQ(m_player->TestIsPlaying(c), 0) << "dead: deleted by the call that learns it";
    EXPECT_EQ(m_player->GetNbVoices(), 3u);

    // An audible voice whose client reports the end is deleted the same way.
    cheap.playing = false;
    // The client's 0 travels back through the player, which drops the voice without a Remove.
    EXPECT_EQ(m_player->SetParam(d, nullptr, m_fx), 0);
    EXPECT_EQ(m_player->GetNbVoices(), 2u);
    const _tdstHwModuleInfo two[2] = {{2}, {2}};
    EXPECT_FALSE(m_player->SetHwModuleInfo(4, two, 2)) << "refused while voices are registered";
    m_player->Remove(a);
    m_player->Remove(b);
    // The same arguments pass once the last voice is gone, so the refusal above came from the
    // voices and not from the table.
    EXPECT_TRUE(m_player->SetHwModuleInfo(4, two, 2));
}

TEST_F(VirtualPlayerTest, APausedVoiceThatWasParkedStaysVirtualUntilResumed) {
    Start(1);
    Client low, high;
    void* l = Add(low, 0, 0);
    m_player->Synchro();
    ASSERT_TRUE(low.audible);
    // Paused while still audible. The pause has to survive the later demotion.
    m_player->Pause(l);
    void* h = Add(high, 5, 0);
    m_player->Synchro();
    EXPECT_FALSE(low.audible) << "demoted";
    m_player->Remove(h);
    m_player->Synchro();
    EXPECT_FALSE(low.audible) << "fits again, but paused";
    m_player->Resume(l);
    // Resume lifts the pause, and the placement that follows can make the voice audible again.
    m_player->Synchro();
    EXPECT_TRUE(low.audible);
    m_player->Remove(l);
}

}  // namespace
