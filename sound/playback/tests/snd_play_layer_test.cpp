// The play layer: its 1,024 slots, the resource volume on every play and
// change, the resource-play notifications, the operations on released
// slots, lengths, channel counts and the looping classification by kind,
// container loaders refusing tables outside their data, the random
// container through the layer, and the global effect word.
#include "sound/playback/snd_play_layer.h"

#include "foundation/memory/mem_allocators.h"
#include "sound/base/snd_timer.h"
#include "sound/playback/snd_random.h"
#include "sound/playback/snd_sequence.h"
#include "sound/playback/tests/snd_play_layer_test_support.h"

namespace {

namespace W = SndPackageWriter;
using Vusk::Private::ObjManager;

// Whole decibels to fixed point with 16 fraction bits: dB(-10) is -0xA0000.
constexpr SndReal dB(int v) { return v * 0x10000; }

// Stands in for the multilayer kind's loader, which is not built: a random
// container's layout read as a multilayer, which is what the layer's
// lengths and looping need (a table of elements, each beginning with its
// resource).
bool LoadAsMultilayer(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char* name, uint8_t* data) {
    // The random loader does all the reading and checking. The kind is changed only after it
    // succeeds, so a refused image is reported as refused.
    if (!SND_fn_bLoadRandomResource(disk, mem, name, data)) return false;
    mem->ulKind = SND_RESOURCE_MULTILAYER;
    return true;
}

class PlayLayer : public sndtest::PlayLayerTest {
protected:
    void TearDown() override {
        SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_MULTILAYER] = nullptr;
        PlayLayerTest::TearDown();
    }
    // Makes a sample of constant value 500, with frames counted per channel. The data's id is
    // derived from the resource's: 0x20000611 gets 0x30000611. Callers must therefore keep ids
    // apart in both ranges.
    SndResourceRef LoadSample(uint32_t id, uint32_t rate, uint32_t channels, uint32_t frames, bool loop = false,
                              int32_t volume = 0, bool notify = false) {
        W::Sample sample;
        sample.id = id;
        sample.dataId = id + 0x10000000;
        sample.loop = loop;
        sample.volume = volume;
        sample.notify = notify;
        sample.notifyValue = 77;
        sample.wave.rate = rate;
        sample.wave.channels = channels;
        sample.wave.samples.assign(size_t{frames} * channels, 500);
        W::SampleImages images;
        std::string error;
        EXPECT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        // The data goes in first, because the resource loaded next refers to it by id.
        Load(sample.dataId, images.data);
        return Load(id, images.resource);
    }
    SndResourceRef LoadRandom(uint32_t id, std::vector<uint32_t> elements, bool asMultilayer = false) {
        W::Random r;
        r.id = id;
        // The elements share the full weight 0x10000 equally, so two get 0x8000 each. The division
        // sits inside the loop, so an empty list never divides by zero.
        for (const uint32_t e : elements) r.elements.push_back({e, 0x10000 / static_cast<int32_t>(elements.size()), true});
        W::Bytes image = W::RandomImage(r);
        if (asMultilayer) {
            SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_MULTILAYER] = &LoadAsMultilayer;
            // Loading picks the loader by the kind stored in the image, so the byte must be
            // changed as well as the loader installed, both before the load.
            image[40 + 7] = SND_RESOURCE_MULTILAYER;  // the kind's low byte
        }
        return Load(id, image);
    }
    SndResourceRef LoadSequence(uint32_t id, std::vector<uint32_t> elements, bool looping, float seconds) {
        W::Sequence q;
        q.id = id;
        q.elements = std::move(elements);
        q.looping = looping;
        q.seconds = seconds;
        return Load(id, W::SequenceImage(q));
    }
    static const _tdstBlockResourceMem& Mem(const SndResourceRef& r) { return *r.GetNativePtr(); }
};

TEST_F(PlayLayer, The1025thPlayFailsAndTheLowestFreeSlotIsTakenAgain) {
    const SndResourceRef silence = LoadSilence(0x20000601, 1.0f);
    std::vector<void*> handles;
    // Nothing is mixed during the loop, so no silence runs out and gives its slot back before the
    // table is full.
    for (int i = 0; i < 1024; ++i) {
        handles.push_back(Play(silence));
        ASSERT_NE(handles.back(), SND_C_InvalidVoice) << i;
    }
    EXPECT_EQ(Play(silence), SND_C_InvalidVoice) << "every slot in use";
    // Slot 700 is released before slot 5, yet 5 must be reused first. Giving out the slot that has
    // been free longest would return 700.
    SND_fn_vStopSnd(handles[700]);
    SND_fn_vStopSnd(handles[5]);
    // A synthesis resource plays through its association, never here; it
    // takes no slot. (Its loader is not built: a loaded record stands in.)
    const SndResourceRef synthesis = LoadSilence(0x20000602, 1.0f);
    // The refusal is tried while slots 5 and 700 are free, so a full table can't be its cause. The
    // two plays after it still get both slots, which shows it kept neither.
    const_cast<_tdstBlockResourceMem&>(Mem(synthesis)).ulKind = SND_RESOURCE_SYNTHESIS;
    EXPECT_EQ(Play(synthesis), SND_C_InvalidVoice);
    EXPECT_EQ(Play(silence), handles[5]) << "the lowest free slot";
    EXPECT_EQ(Play(silence), handles[700]);
    // The two plays above returned the handles already stored at 5 and 700, so this list covers
    // all 1,024 again.
    for (void* h : handles) SND_fn_vStopSnd(h);
}

TEST_F(PlayLayer, TheResourceVolumeIsAddedOnPlayAndOnEveryChangeDownToTheFloor) {
    void* h = nullptr;
    {
        // The resource reference ends with this block while the sound is still playing. What
        // follows works from the handle alone.
        const SndResourceRef quiet = LoadSample(0x20000611, 32000, 1, 32000, false, dB(-10));
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.rVolume = dB(-3);
        // The parameters are passed by pointer and written back: -3 dB asked and -10 dB stored
        // come back as -13 dB. A caller that reuses the block must set the volume again, as done
        // below, or the resource's volume is added twice.
        h = SND_fn_lPlaySnd(Ref(quiet), -1, &param, 0, 0, m_fx);
        ASSERT_NE(h, SND_C_InvalidVoice);
        EXPECT_EQ(param.rVolume, dB(-13)) << "the request's parameters include the resource's volume";
        param.rVolume = dB(-90);
        EXPECT_EQ(SND_fn_bSetParamSnd(h, &param, m_fx), 1);
        EXPECT_EQ(param.rVolume, SND_C_VolumeFloordB) << "-100 dB is floored at -96 dB";
    }
    EXPECT_EQ(SNDPLAY_SetDynamicVoice(h, 1), 1) << "a sample's row has no such entry: nothing to refuse";
    SND_fn_vStopSnd(h);
    // A released slot answers as a sound that ended.
    _SoundParam param = SND_fn_stDefaultSoundParam();
    // The default volume is 0, so had the resource's -10 dB been added before the slot was found
    // free, it would show in the next check.
    EXPECT_EQ(SND_fn_bSetParamSnd(h, &param, m_fx), 0);
    EXPECT_EQ(param.rVolume, 0) << "not changed";
    EXPECT_EQ(SNDPLAY_SetDynamicVoice(h, 1), 0);
    EXPECT_EQ(SND_fn_bTestIsPlayingSnd(h, nullptr), 0);
    EXPECT_EQ(SND_fn_fGetPosSnd(h), -1.0f);
    EXPECT_EQ(SND_IsAtomicObjectReferencedByVoice(h, 0x20000611, SND_C_ObjectClassResource), 0);
    // A second stop of a released handle must change nothing, and the voice count stays at 0.
    SND_fn_vStopSnd(h);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
}

TEST_F(PlayLayer, ASampleStartIsReportedOnlyToATypeThatListensAndOnlyWhenItAsks) {
    const SndResourceRef notifying = LoadSample(0x20000621, 32000, 1, 3200, false, 0, true);
    const SndResourceRef silent = LoadSample(0x20000622, 32000, 1, 3200);
    ResourcePlaySubjects& subjects = ResourcePlaySubjects::Instance();
    // Type 5 is the only listener, so the rows for type 6 and for the silent sample must add
    // nothing.
    subjects.Listen(5);
    // The column pending is a running total over the rows, not the count of one row: 1, 1, 1, then
    // 2. The order of the rows is part of the expectation.
    struct Case {
        const char* what;
        SndResourceRef resource;
        uint32_t type;
        size_t pending;
    } cases[] = {
        {"a listening type", notifying, 5, 1},
        {"another type", notifying, 6, 1},
        {"a sample that does not ask", silent, 5, 1},
        {"a listening type again", notifying, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _SoundParam param = SND_fn_stDefaultSoundParam();
        const uint32_t ids[5] = {0xA0, c.type, 0xA2, 0xA3, 0x10000621};  // the request, then the event
        // Word 1 carries the row's type and decides who is told. The other words are distinct
        // values, so their places in the notification can be checked later.
        std::copy(std::begin(ids), std::end(ids), param.aulIds);
        void* h = SND_fn_lPlaySnd(Ref(c.resource), -1, &param, 0, 0, m_fx);
        ASSERT_NE(h, SND_C_InvalidVoice);
        // The sound is stopped before the list is read: a notification belongs to the start and
        // outlasts the play.
        SND_fn_vStopSnd(h);
        ASSERT_NE(subjects.Pending(5), nullptr);
        EXPECT_EQ(subjects.Pending(5)->size(), c.pending);
        // A type without listeners has no list at all, which is a null pointer and not an empty
        // list.
        EXPECT_EQ(subjects.Pending(6), nullptr) << "nobody listens";
    }
    // The front is the oldest notification, from the first row. It names the resource, then the
    // event, then the request's words without the type, and ends with the 77 that LoadSample
    // stores as the notify value.
    const SND_tdstResourcePlayInfoOccurence& first = subjects.Pending(5)->front();
    EXPECT_EQ(std::vector<uint32_t>(first.aulWords, first.aulWords + 7),
              (std::vector<uint32_t>{0x20000621, 0xFFFFFFFFu, 0x10000621, 0xA0, 0xA2, 0xA3, 77}));
    subjects.StopListening(5);
    EXPECT_EQ(subjects.Pending(5), nullptr);
}

TEST_F(PlayLayer, LengthsChannelsAndLoopingByKind) {
    // Length is frames over rate: 8000 / 16000 = 0.5 s here, and 16000 / 32000 = 0.5 s for the
    // stereo sample, whose 32000 single values must not be counted as frames.
    const SndResourceRef mono = LoadSample(0x20000631, 16000, 1, 8000);
    const SndResourceRef stereo = LoadSample(0x20000632, 32000, 2, 16000, true);
    const SndResourceRef silence = LoadSilence(0x20000633, 0.25f);
    // A sequence reports its stored length. The 1.5 s differs on purpose from the 0.5 s of its one
    // element, so a sum over the elements would fail.
    const SndResourceRef sequence = LoadSequence(0x20000634, {0x20000631}, false, 1.5f);
    const SndResourceRef loopingSequence = LoadSequence(0x20000635, {0x20000631, 0x20000633}, true, 2.0f);
    // A random container can't know its length before it has chosen, hence -1 in the table. It
    // counts as looping if an element loops, even one that isn't first, which the pair random and
    // calmRandom shows.
    const SndResourceRef random = LoadRandom(0x20000636, {0x20000631, 0x20000632});
    const SndResourceRef calmRandom = LoadRandom(0x20000637, {0x20000631, 0x20000633});
    const SndResourceRef emptyRandom = LoadRandom(0x20000638, {});
    // A multilayer takes the length of its layer when it has just one, through nested multilayers
    // too: 0.25 s passes up from the silence twice. With two layers the answer is -1, although the
    // looping of the second still counts.
    const SndResourceRef layer = LoadRandom(0x20000639, {0x20000633}, true);
    const SndResourceRef layerOfLayer = LoadRandom(0x2000063A, {0x20000639}, true);
    const SndResourceRef twoLayers = LoadRandom(0x2000063B, {0x20000631, 0x20000635}, true);
    struct Case {
        const char* what;
        SndResourceRef resource;
        float length;
        int32_t channels;
        int32_t looping;
    } cases[] = {
        {"a mono sample", mono, 0.5f, 1, 0},
        {"a looping stereo sample", stereo, 0.5f, 2, 1},
        {"a silence", silence, 0.25f, 3, 0},
        {"a sequence", sequence, 1.5f, 3, 0},
        {"a sequence with a loop", loopingSequence, 2.0f, 3, 1},
        {"a random container whose second element loops", random, -1.0f, 3, 1},
        {"a random container of sounds that end", calmRandom, -1.0f, 3, 0},
        {"a random container of no elements", emptyRandom, -1.0f, 3, 0},
        {"a multilayer of one layer", layer, 0.25f, 3, 0},
        {"a multilayer of one multilayer of one layer", layerOfLayer, 0.25f, 3, 0},
        {"a multilayer of two layers, the second a looping sequence", twoLayers, -1.0f, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(SND_fn_fGetLengthSnd(Ref(c.resource)), c.length);
        EXPECT_EQ(SND_fn_tdeGetResourceMaxNbChannel(Mem(c.resource)), c.channels);
        EXPECT_EQ(Mem(c.resource).IsLoopingResource(), c.looping);
    }
    EXPECT_EQ(SND_fn_fGetLengthSnd(_tduRefRes{0}), -1.0f) << "no resource";
}

TEST_F(PlayLayer, ContainerTablesOutsideTheirDataAreRefusedAndTakeNothing) {
    LoadSilence(0x20000641, 1.0f);
    W::Sequence q;
    q.id = 0x20000642;
    q.elements = {0x20000641, 0x20000641};
    W::Random r;
    r.id = 0x20000643;
    r.elements = {{0x20000641}, {0x20000641}};
    // Writes one 32-bit word, high byte first, at an offset counted from the end of the 40-byte
    // header. The image is taken by value, so calls can be nested to change two words.
    auto patched = [](W::Bytes image, uint32_t byte, uint32_t value) {
        for (int i = 0; i < 4; ++i) image[40 + byte + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        return image;
    };
    const W::Bytes sequence = W::SequenceImage(q), random = W::RandomImage(r);
    // The sequence holds two ids of 4 bytes, so a table moved by 4 or a count of 3 runs past the
    // end. The count 0x40000001 times 4 is 0x100000004, which in 32 bits is 4 and would pass a
    // careless size check. In the two off-its-words rows the count drops to 1, so the shifted
    // table still fits and alignment alone is the reason to refuse.
    struct Case {
        const char* what;
        W::Bytes image;
    } cases[] = {
        {"a sequence table past the data", patched(sequence, 12, 4)},
        {"a sequence count past the data", patched(sequence, 44, 3)},
        {"a sequence count that wraps", patched(sequence, 44, 0x40000001)},
        {"a sequence table off its words", patched(patched(sequence, 12, 2), 44, 1)},
        {"a random table past the data", patched(random, 12, 16)},
        {"a random count past the data", patched(random, 28, 3)},
        {"a random table off its words", patched(patched(random, 12, 1), 28, 1)},
    };
    // Counted before the refusals, so that a failed load which left something registered would
    // show as a larger size.
    const uint32_t entries = ObjManager()->size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* object = nullptr;
        uint32_t info = 0;
        // The factory is called directly, without the manager, which makes the result code and the
        // output pointer visible. The pointer must still be null after a failure.
        EXPECT_EQ(VuskObjectFactory::LoadObjectFromMemory(0x20000644, c.image.data(),
                                                          static_cast<uint32_t>(c.image.size()), &object, &info),
                  SND_C_ResultFail);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(ObjManager()->size(), entries) << "no reference taken";
    }
    // The unpatched images load under the same id, which proves that the changed words caused the
    // refusals above. Each object is handed back with the info word its load returned.
    for (const W::Bytes& whole : {sequence, random}) {
        void* object = nullptr;
        uint32_t info = 0;
        ASSERT_EQ(VuskObjectFactory::LoadObjectFromMemory(0x20000644, whole.data(), static_cast<uint32_t>(whole.size()),
                                                          &object, &info),
                  SND_C_ResultOk)
            << "the writer's images load";
        VuskObjectFactory::UnloadObject(0x20000644, object, info, OBJECT_UNLOAD_ORDINARY);
    }
}

SndReal g_draw = 0;
// Takes the place of the engine's random draw, so a test chooses the outcome by setting g_draw
// before a play.
SndReal FixedDraw() { return g_draw; }

TEST_F(PlayLayer, ARandomContainerPlaysItsChoiceOrASilenceThatEndsAtOnce) {
    LoadLevel(0x20000651, 3000);
    const SndResourceRef random = [&] {
        W::Random r;
        r.id = 0x20000652;
        r.elements = {{0x20000651, 0x8000}};
        // The silence and the element have half of 0x10000 each, with the silence's half first: a
        // draw of 0x4000 falls below 0x8000 and picks the silence, 0xC000 picks the element.
        r.silenceWeight = 0x8000;
        return Load(r.id, W::RandomImage(r));
    }();
    SndReal (*saved)() = SND_g_pfnRandomDraw;
    SND_g_pfnRandomDraw = &FixedDraw;
    g_draw = 0x4000;  // in the silence's share
    void* silent = Play(random);
    g_draw = 0xC000;  // in the element's
    void* element = Play(random);
    // The real draw is put back before the first ASSERT, since a failing ASSERT leaves the test at
    // once and would leave the fixed draw in place for others.
    SND_g_pfnRandomDraw = saved;
    ASSERT_NE(silent, SND_C_InvalidVoice) << "a silence plays";
    ASSERT_NE(element, SND_C_InvalidVoice);
    struct Case {
        const char* what;
        void* h;
        uint32_t id;
        int32_t referenced;
    } cases[] = {
        {"a silence refers to its container", silent, 0x20000652, 1},
        {"and to nothing else", silent, 0x20000651, 0},
        {"nor to another class", silent, 0x10000652, 0},
        {"an element's play refers to its container", element, 0x20000652, 1},
        {"and to its element", element, 0x20000651, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row with 0x10000652 asks about the container's own id, 0x20000652, but under the
        // event class. Only the class differs from the first row, so the class must be what makes
        // the answer 0.
        const uint32_t objectClass = c.id >> 28 == 1 ? SND_C_ObjectClassEvent : SND_C_ObjectClassResource;
        EXPECT_EQ(SND_IsAtomicObjectReferencedByVoice(c.h, c.id == 0x10000652 ? 0x20000652 : c.id, objectClass),
                  c.referenced);
    }
    EXPECT_EQ(SND_fn_fGetPosSnd(silent), -1.0f);
    // This must follow the reference checks above, because asking whether the silence plays also
    // ends it.
    EXPECT_EQ(SND_fn_bTestIsPlayingSnd(silent, nullptr), 0) << "a silence ends at its first update";
    const Heard heard = Listen(element, 10);
    EXPECT_EQ(heard.levels, std::vector<int16_t>{3000});
    EXPECT_FALSE(heard.playing);
    EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
}

// A handle whose state can't be read counts as not free, so the expectations below can't pass by
// accident.
bool SlotFree(void* h) {
    SND_tdstPlaySlotState state{};
    return SND_fn_bGetPlaySlotState(h, &state) && state.bFree;
}

// Whichever operation first hears that a sound ended gives its slot back,
// and a container's slot goes with its element's: the next plays take them.
TEST_F(PlayLayer, ASlotIsFreeOnceAnOperationReportsItsSoundEnded) {
    // Just 256 frames, two blocks of 128, so the tone ends soon after it starts.
    const SndResourceRef tone = LoadLevel(0x20000671, 2000, 256);
    const SndResourceRef random = LoadRandom(0x20000672, {0x20000671});
    const SndResourceRef silence = LoadSilence(0x20000673, 1.0f);
    // The two lowest slots, which the plays below take.
    void* const first = Play(silence);
    void* const second = Play(silence);
    SND_fn_vStopSnd(first);
    SND_fn_vStopSnd(second);
    ASSERT_TRUE(SlotFree(first) && SlotFree(second));

    // Both kinds of resource are asked through both operations, since either may be the first to
    // learn of the end. An operation answers 0 once the sound is over.
    struct Case {
        const char* what;
        const SndResourceRef* resource;
        int32_t (*ask)(void* h, const VUSKFXCHAININFO& fx);
    } cases[] = {
        {"a sample asked for its parameters", &tone,
         [](void* h, const VUSKFXCHAININFO& fx) {
             // A new parameter block for each call, because the call writes the resource's volume
             // into the one it is given.
             _SoundParam param = SND_fn_stDefaultSoundParam();
             return SND_fn_bSetParamSnd(h, &param, fx);
         }},
        {"a sample asked whether it plays", &tone,
         [](void* h, const VUSKFXCHAININFO&) { return SND_fn_bTestIsPlayingSnd(h, nullptr); }},
        {"a container asked for its parameters", &random,
         [](void* h, const VUSKFXCHAININFO& fx) {
             _SoundParam param = SND_fn_stDefaultSoundParam();
             return SND_fn_bSetParamSnd(h, &param, fx);
         }},
        {"a container asked whether it plays", &random,
         [](void* h, const VUSKFXCHAININFO&) { return SND_fn_bTestIsPlayingSnd(h, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* h = Play(*c.resource);
        ASSERT_EQ(h, first);
        EXPECT_FALSE(SlotFree(first));
        int pulls = 0;
        // The operation is asked before each block, and the loop stops at its first 0, so no other
        // call can have released the slot. The 40 blocks, 5120 frames, are a bound that keeps a
        // sound that never ends from hanging the test.
        while (c.ask(h, m_fx) != 0 && pulls < 40) {
            (void)Mix(128);
            // After mixing, the manager is synchronised so that the end reached in the mix is
            // known to the next question.
            SndManager::Instance()->Synchro();
            ++pulls;
        }
        ASSERT_LT(pulls, 40) << "the sound ended";
        EXPECT_TRUE(SlotFree(first)) << "the slot of the sound that ended";
        EXPECT_TRUE(SlotFree(second)) << "no element's slot left behind";
        EXPECT_EQ(ManagerVoice::GetNbManagerVoices(), 0u);
    }
    // Two plays in a row must get the two slots in order. A slot still held, or one handed out
    // twice, would show here.
    EXPECT_EQ(Play(silence), first);
    EXPECT_EQ(Play(silence), second);
    SND_fn_vStopSnd(first);
    SND_fn_vStopSnd(second);
}

// A random container keeps a record of its own for each play; stopping the
// play, or its ending, gives the record back, whether it played an element
// or a silence.
TEST_F(PlayLayer, ARandomContainersRecordIsGivenBackWhenItsPlayStopsOrEnds) {
    LoadLevel(0x20000681, 3000, 256);
    W::Random r;
    r.id = 0x20000682;
    r.elements = {{0x20000681, 0x8000}};
    r.silenceWeight = 0x8000;
    const SndResourceRef random = Load(r.id, W::RandomImage(r));
    SndReal (*saved)() = SND_g_pfnRandomDraw;
    SND_g_pfnRandomDraw = &FixedDraw;
    // Counts the chunks in use in the default allocator. Comparing counts finds a leaked record
    // without access to the container's internals.
    const auto inUse = [] { return Vorn::MemDefaultAllocator::Instance().Walk().inUseChunks; };
    // One play first, for what the engine makes once on its first play.
    g_draw = 0xC000;
    // Whatever is allocated once and kept would otherwise look like a leak in the first row.
    SND_fn_vStopSnd(Play(random));

    struct Case {
        const char* what;
        SndReal draw;
        bool stop;  // else played to its end
    } cases[] = {
        {"an element stopped", 0xC000, true},
        {"a silence stopped", 0x4000, true},
        {"an element that ended", 0xC000, false},
        {"a silence that ended", 0x4000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Measured anew for each row, so a leak is reported by the row that caused it and doesn't
        // disturb the next ones.
        const uint32_t before = inUse();
        g_draw = c.draw;
        void* h = Play(random);
        ASSERT_NE(h, SND_C_InvalidVoice);
        // This holds for a silence as well, which has no element to allocate for: the container's
        // record exists whichever way the draw went.
        EXPECT_GT(inUse(), before) << "the play holds its record";
        if (c.stop) {
            SND_fn_vStopSnd(h);
        } else {
            // The element has 256 frames, so 20 rounds of listening are enough for it to end on
            // its own, with no stop called.
            EXPECT_FALSE(Listen(h, 20).playing);
        }
        EXPECT_EQ(inUse(), before) << "everything the play took is back";
    }
    SND_g_pfnRandomDraw = saved;
}

TEST_F(PlayLayer, TheGlobalEffectWordIsKeptAndResetToNone) {
    SND_fn_vSetEffectSnd(3);
    EXPECT_EQ(SND_fn_vGetEffectSnd(), 3u);
    SND_fn_vResetEffectSnd();
    // None is the word with all bits set, not 0, so a caller can't test for no effect by comparing
    // with zero.
    EXPECT_EQ(SND_fn_vGetEffectSnd(), 0xFFFFFFFFu);
}

}  // namespace
