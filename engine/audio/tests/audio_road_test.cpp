// The audio manager's road over a started sound engine: messages, the
// master types' policies and pauses, the audio objects and streams, the
// ring of pending events on a stepped clock, and the manager's services.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_master_types.h"
#include "engine/audio/audio_objects.h"
#include "engine/audio/audio_special.h"
#include "engine/audio/audio_vusk.h"
#include "engine/audio/tests/audio_test_engine.h"
#include "engine/base/cs.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "platform/ax/ax.h"
#include "render/effects/pag.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_requests.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_timer.h"
#include "sound/base/tests/snd_package_test_support.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_asso.h"
#include "tools/audioinfo/audioinfo_writer.h"
#include "engine/world/wor.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace audioroad {

// Two songs and an effect, each a long silence; an id that is not loaded.
constexpr uint32_t kSongA = 0x100000E8, kSongB = 0x100000E9, kEffect = 0x100000EA, kMissing = 0x100000EB;
// The events SetUp loads; kMissing is left out on purpose, so requests for it fail in the sound
// engine.
constexpr uint32_t kEvents[] = {kSongA, kSongB, kEffect};
constexpr int32_t kMusic = 4, kOtherMusic = 5, kFX = 13;  // audio types: priorities 3, 3, 2
// One clock step is 0.1 s, the finest time the tests can tell apart.
constexpr uint64_t kStepMicroseconds = 100000;

// One call of the master type request hook, as the tests record it.
struct Notice {
    int32_t number;
    uint32_t eventId;
};
// Global because the hook is a lambda without captures; SetUp empties it before each test.
std::vector<Notice> g_notices;

// Fixture for the manager's road: it starts sound memory and engine, loads three events with their
// silences straight into the object manager, and runs the layer on a clock that moves only when a
// test calls Advance. That makes the retry and fade times exact and independent of the machine's
// speed.
class AudioRoad : public ::testing::Test {
protected:
    void SetUp() override {
        OSInit();
        sndtest::StartSoundMemory();
        // A fatal failure inside a helper only leaves the helper; the wrapper makes it end SetUp
        // too.
        ASSERT_NO_FATAL_FAILURE(audiotest::StartSoundEngineAsTheLayerDoes());
        auto* manager = Vusk::Private::ObjManager();
        for (uint32_t event : kEvents) {
            // Each event plays a resource whose id lies 0x10000000 above its own, so 0x100000E8
            // plays 0x200000E8. The 30 s are longer than the time any test here steps through, so
            // a sound ends only because something stopped it.
            const SndPackageWriter::Bytes silence = SndPackageWriter::SilenceImage(event + 0x10000000u, 30.0f);
            SndPackageWriter::Event play;
            play.id = event;
            play.resource = event + 0x10000000u;
            const SndPackageWriter::Bytes image = SndPackageWriter::EventImage(play);
            // The silence is loaded before the event that names it as its resource.
            ASSERT_TRUE(manager->LoadObject(play.resource, silence.data(), uint32_t(silence.size())));
            ASSERT_TRUE(manager->LoadObject(event, image.data(), uint32_t(image.size())));
        }
        // Set before the clock is created, so that the clock counts in fixed steps from its start.
        CTimeManager::SetFixedStep(kStepMicroseconds);
        m_clock = new CTimeManager();
        CSpecialAudioProperties::Create();
        g_notices.clear();
        // Keeps what the layer reports when a master type's song starts, for the tests that count
        // these notices.
        AUDIO_g_ManagerHooks.PostMasterTypeRequest = [](int32_t number, uint32_t event) {
            g_notices.push_back({number, event});
        };
        // Start works on the instance, so the instance has to be in place first; TearDown stops
        // before it deletes, for the same reason.
        CAudioManager::ms_pInstance = new CAudioManager();
        CAudioManager::Start();
        ASSERT_TRUE(CAudioManager::IsActive());
    }
    void TearDown() override {
        CAudioManager::Stop();
        EXPECT_FALSE(CAudioManager::IsActive());
        delete CAudioManager::ms_pInstance;
        CAudioManager::ms_pInstance = nullptr;
        AUDIO_g_ManagerHooks = {};
        CSpecialAudioProperties::Destroy();
        delete m_clock;
        // The fixed step is static and would outlast this fixture if it were not put back.
        CTimeManager::SetFixedStep(0);
        // Silences the sounds before their events and resources are unloaded below, each event
        // ahead of the resource it refers to.
        CVuskInterface::StopAllSounds(0.0f);
        CSoundEventIdMap::Clear();
        auto* manager = Vusk::Private::ObjManager();
        for (uint32_t event : kEvents) {
            (void)manager->UnloadObject(event);
            (void)manager->UnloadObject(event + 0x10000000u);
        }
        Vusk::TheRepository()->m_lProjectInitialised.store(0);
        CVuskInterface::ms_bSoundInitialized = false;
        SND_fn_vDesInitSound();
        SND_g_OutputHostConfig = {};
        OSSetClockMode(OSClockMode::Real);
        CriticalSections::Shutdown();
        VuskExt::Memory::Uninit();
        Vorn::ShutDownEngine();
    }

    // The clock's time moves on by whole steps; the layer's update follows.
    void Advance(double seconds) {
        // The 0.5 rounds to the nearest step: 0.3 s must make 3 steps even if the division comes
        // out slightly below 3. All steps are taken before the one layer update, so the layer sees
        // the whole time pass in a single jump.
        for (int steps = int(seconds * 1e6 / double(kStepMicroseconds) + 0.5); steps > 0; --steps) m_clock->Update();
        CAudioManager::Update(0);
    }
    // Returns the global id of the new audio object, -1 when the request is refused, or 0 when the
    // layer is stopped.
    static int32_t Play(uint32_t event, int32_t type, const OBJ_tdst_GameObject_* object = nullptr) {
        return CAudioManager::SendMessage(AUDIO_Cl_MsgPlay, event, object, type, nullptr);
    }
    static CAudioObject* Find(int32_t globalId) { return CAudioObjectManager::FindObjectWithGlobalId(globalId); }
    // These messages carry the master type as a number inside the pointer parameter; it is not an
    // address.
    static int32_t MasterTypeMessage(int32_t message, int32_t masterType) {
        return CAudioManager::SendMessage(message, K_SoundEventId_None, nullptr, kFX,
                                          reinterpret_cast<void*>(intptr_t{masterType}));
    }
    // A pending object of the event, as the road makes one for an event
    // whose source is not known yet.
    static CAudioObject* Queue(uint32_t event, int32_t type) {
        // An unknown source makes the evaluation put the event into the pending ring instead of
        // playing it, and hand the new object out through the last argument. The fixture's tests
        // use it to get a waiting object without a disc.
        CAudioObject* pending = nullptr;
        EXPECT_EQ(CAudioManager::EvaluatePlayRequest(event, type, nullptr, AUDIO_Source_Unknown, nullptr, &pending),
                  AUDIO_Request_SourceUnknown);
        return pending;
    }

    // Owned by the fixture: created in SetUp and deleted in TearDown after the layer has stopped.
    CTimeManager* m_clock = nullptr;
};

TEST_F(AudioRoad, ASecondSongReplacesTheFirstOnlyWithAtLeastItsPriority) {
    const int32_t first = Play(kSongA, kMusic);
    ASSERT_EQ(first, 1) << "the first audio object of the run has global id 1";
    EXPECT_EQ(Play(kSongA, kMusic), -1) << "the song already plays";
    EXPECT_EQ(CAudioObjectManager::GetObjectCount(), 1);
    // Still one notice after two requests: the refused repeat reports nothing.
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].number, AUDIO_Cl_MasterTypeRequestMessage);
    EXPECT_EQ(g_notices[0].eventId, kSongA);

    CMasterTypeManager* music = CAudioManager::ms_pMasterTypeManagers[0];
    // Asks the music master type directly with an effect's audio type, whose priority 2 is below
    // the song's 3. Through SendMessage the effect would go to its own master type and never meet
    // the song.
    EXPECT_EQ(music->EvaluatePlayRequest(kSongB, kFX, nullptr, AUDIO_Source_Memory), AUDIO_Request_Refused)
        << "a lower priority than the playing song's";
    EXPECT_EQ(Find(first)->GetStatus(), AUDIO_Status_Playing);

    // The other music type has priority 3 as well, and equal is enough.
    const int32_t second = Play(kSongB, kOtherMusic);
    ASSERT_GT(second, first) << "an equal priority replaces the song";
    EXPECT_EQ(Find(second)->GetStatus(), AUDIO_Status_Playing);
    CAudioObject* replaced = Find(first);
    ASSERT_NE(replaced, nullptr) << "the old song fades out over 2 s, it is not cut";
    EXPECT_EQ(replaced->GetStatus(), AUDIO_Status_Stopping);
    // The request id is kept by value because the checks below follow the sound in the engine, not
    // the audio object that started it.
    const int32_t fading = replaced->GetSoundRequestId();
    EXPECT_TRUE(CVuskInterface::IsSoundRequestPlaying(fading));
    EXPECT_EQ(g_notices.size(), 2u);
    // The sound engine's fades run on its own clock, stepped here.
    static int64_t soundMicroseconds = 0;
    // Installs a hand-moved clock at 0. The two jumps then fall just before and just after the end
    // of the 2 s fade, so the fade's length is pinned to within 0.2 s.
    SND_fn_vSetTimerClock([] { return soundMicroseconds; });
    soundMicroseconds = 1'900'000;
    SND_fn_vSynchroSound();
    EXPECT_TRUE(CVuskInterface::IsSoundRequestPlaying(fading)) << "1.9 s into the fade";
    soundMicroseconds = 2'100'000;
    SND_fn_vSynchroSound();
    EXPECT_FALSE(CVuskInterface::IsSoundRequestPlaying(fading)) << "2.1 s";
    // Takes the test's clock out again, so that later tests do not run on a time that stands
    // still.
    SND_fn_vSetTimerClock(nullptr);
}

TEST_F(AudioRoad, EveryMessageRunsTheLayersUpdate) {
    const int32_t effect = Play(kEffect, kFX);
    ASSERT_GT(effect, 0);
    // A fade of 0 ends the sounds at once. The object is gone by the time SendMessage returns,
    // although the test never calls Update itself, which shows that the message ran it.
    const SParams_Global now(0.0f);
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgStopAll, K_SoundEventId_None, nullptr, kFX,
                                         const_cast<SParams_Global*>(&now)),
              1);
    EXPECT_EQ(Find(effect), nullptr) << "the stopped sound's object was freed by the message's own update";
    EXPECT_EQ(CAudioObjectManager::GetObjectCount(), 0);
}

// The sound engine's frame holds its interface lock while the reached
// markers run the game's scripts, which may come to the program's gate: the
// frame counts as inside the layer's locks, which the gate lets pass (the
// disc-error thread's pause of the sound takes that lock).
TEST_F(AudioRoad, TheSoundEnginesFrameCountsAsInsideTheLayersLocks) {
    // Static so that the captureless observer can reach it, and cleared because a static keeps its
    // content when the test is repeated.
    static std::vector<bool> heldAtTheMarkers;
    heldAtTheMarkers.clear();
    // The observer is called at numbered steps of the engine's frame; step 10 is the one at the
    // markers, and there the thread must count as holding the layer.
    Vusk::Private::g_pfnSynchroStepObserver = [](int32_t step) {
        if (step == 10) heldAtTheMarkers.push_back(CAudioManager::IsHeldByThisThread());
    };
    EXPECT_FALSE(CAudioManager::IsHeldByThisThread());
    CAudioManager::UpdateSoundEngine();
    // Removed before the checks, so a failure cannot leave the observer installed.
    Vusk::Private::g_pfnSynchroStepObserver = nullptr;
    // Comparing with a list of exactly one true also shows that the step was reached, and only
    // once.
    EXPECT_EQ(heldAtTheMarkers, std::vector<bool>{true});
    EXPECT_FALSE(CAudioManager::IsHeldByThisThread()) << "the mark ends with the frame";
}

TEST_F(AudioRoad, MessagesAndMasterTypesOutsideTheirTablesAreRefused) {
    struct Case {
        const char* why;
        // Messages outside 1 to 30 and those without effect answer 0, and so does a master type
        // outside 0 to 6. Message 29 does not read its parameter as a master type, so 7 is fine
        // there.
        int32_t message, masterType, result;
    } cases[] = {
        {"message 0", 0, 0, 0},
        {"message 31", 31, 0, 0},
        {"a message without effect", 5, 0, 0},
        {"pause of master type 7", AUDIO_Cl_MsgPauseType, 7, 0},
        {"disable of master type -1", AUDIO_Cl_MsgDisableType, -1, 0},
        {"gate of master type 7", AUDIO_Cl_MsgOpenGate, 7, 0},
        {"message 29 takes any value", 29, 7, 1},
        {"pause of master type 6", AUDIO_Cl_MsgPauseType, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(MasterTypeMessage(c.message, c.masterType), c.result);
    }
    // Of all the rows only the last pause was accepted, so one count on type 6 and none on the
    // others proves that no refused row had a side effect.
    EXPECT_EQ(CAudioManager::ms_pMasterTypeManagers[6]->GetPauseCount(), 1);
    for (int32_t t = 0; t < 6; ++t) EXPECT_EQ(CAudioManager::ms_pMasterTypeManagers[t]->GetPauseCount(), 0);
    // Audio types run from 1 to 31; both ends are tried just outside.
    EXPECT_EQ(Play(kEffect, 0), -1) << "audio type 0";
    EXPECT_EQ(Play(kEffect, 32), -1) << "audio type 32";
    EXPECT_EQ(Play(0, kFX), -1) << "event 0";
    // The sound engine places a particle's sound at its generator.
    PAG_tdst_Generator_ particles{};
    void* const generator = &particles;
    // An ordinary message would turn audio type 3 into the fall-back type, but the particle path
    // refuses it, and refuses with 0 rather than -1.
    EXPECT_EQ(CAudioManager::SendPAGEvent(kEffect, 3, generator), 0) << "no fall-back type for particles";
    EXPECT_EQ(CAudioManager::SendPAGEvent(K_SoundEventId_None, kFX, generator), 0);
    // The particle path returns the sound engine's request id, not a global id, so it is checked
    // against the engine directly.
    EXPECT_TRUE(CVuskInterface::IsSoundRequestPlaying(CAudioManager::SendPAGEvent(kEffect, kFX, generator)));
    EXPECT_EQ(CAudioObjectManager::GetObjectCount(), 0) << "a particle's sound has no audio object";
}

TEST_F(AudioRoad, AnAudioTypeWithoutMasterTypePlaysAsTheFallbackType) {
    const int32_t effect = Play(kEffect, 3);  // type 3 has no master type
    ASSERT_GT(effect, 0);
    // The object carries the fall-back type and not the 3 asked for, so its priority, fades and
    // master type are those of kFX.
    EXPECT_EQ(Find(effect)->GetAudioType(), kFX);
}

TEST_F(AudioRoad, TwoPausesOfAMasterTypeNeedTwoResumes) {
    const int32_t song = Play(kSongA, kMusic);
    ASSERT_GT(song, 0);
    // Table entry 0 is the master type of both music types.
    CMasterTypeManager* music = CAudioManager::ms_pMasterTypeManagers[0];
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgPauseType, 0), 1);
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgPauseType, 0), 1);
    EXPECT_EQ(music->GetPauseCount(), 2);
    EXPECT_EQ(Find(song)->GetStatus(), AUDIO_Status_Paused);
    // A paused sound makes no progress, and the layer's update must not take that for a finished
    // one and free the object.
    Advance(1.0);
    ASSERT_NE(Find(song), nullptr) << "a paused object stays";
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgResumeType, 0), 1);
    EXPECT_EQ(Find(song)->GetStatus(), AUDIO_Status_Paused) << "one resume for two pauses";
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgResumeType, 0), 1);
    EXPECT_EQ(Find(song)->GetStatus(), AUDIO_Status_Playing);
    // The count stops at 0. If it went to -1, the single pause that follows would only bring it
    // back to 0 and the song would play on.
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgResumeType, 0), 1);
    EXPECT_EQ(music->GetPauseCount(), 0) << "a resume without a pause is not banked";
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgPauseType, 0), 1);
    EXPECT_EQ(Find(song)->GetStatus(), AUDIO_Status_Paused);
}

TEST_F(AudioRoad, APendingEventIsRetriedEveryHalfSecondAndCancelledAfterTenSeconds) {
    ASSERT_GT(Play(kSongA, kMusic), 0);
    // Brings the ring to a pass at 0.6 s, so the next one is due 0.5 s later, from 1.1 s on. Both
    // events are queued right after it.
    Advance(0.6);  // the ring's first pass
    CAudioObject* waiting = Queue(kEffect, kFX);
    ASSERT_NE(waiting, nullptr);
    // The same song already plays, so each retry refuses it, and only the time limit can end its
    // wait.
    CAudioObject* again = Queue(kSongA, kMusic);  // refused while the song plays
    ASSERT_NE(again, nullptr);
    Advance(0.3);
    EXPECT_EQ(waiting->GetStatus(), AUDIO_Status_Pending) << "less than 0.5 s since the last pass";
    // Now 0.6 s since the last pass: the ring runs, the effect's source is found in memory and it
    // plays, while the song stays refused.
    Advance(0.3);
    EXPECT_EQ(waiting->GetStatus(), AUDIO_Status_Playing) << "retried, and its source is now known";
    EXPECT_EQ(waiting->GetSource(), AUDIO_Source_Memory);
    EXPECT_EQ(again->GetStatus(), AUDIO_Status_Pending);
    // Kept because the object is freed at the end, and its pool slot says nothing about this id
    // afterwards.
    const int32_t againId = again->GetGlobalId();
    Advance(9.3);  // 9.9 s after it was queued
    EXPECT_EQ(again->GetStatus(), AUDIO_Status_Pending) << "evaluated again at 9.9 s";
    // 9.9 + 0.6 = 10.5 s of waiting passes the 10 s limit. The pass only marks the object
    // cancelled; the next update frees it, which is why one more Advance follows.
    Advance(0.6);
    EXPECT_EQ(again->GetStatus(), AUDIO_Status_Cancelled) << "10.5 s";
    Advance(0.1);
    EXPECT_EQ(Find(againId), nullptr) << "then freed";
}

TEST_F(AudioRoad, ARetriedEventTheAdapterRefusesIsDropped) {
    const int32_t before = CAudioObjectManager::GetObjectCount();
    // The event is not loaded, so the retry finds no sound to play and gives the event up at once
    // instead of keeping it for 10 s.
    CAudioObject* waiting = Queue(kMissing, kFX);
    ASSERT_NE(waiting, nullptr);
    const int32_t id = waiting->GetGlobalId();
    // The first update runs the ring's pass; the second frees the object the pass gave up.
    Advance(0.6);
    Advance(0.1);
    EXPECT_EQ(Find(id), nullptr);
    EXPECT_EQ(CAudioObjectManager::GetObjectCount(), before) << "no pool slot is left behind";
}

TEST_F(AudioRoad, ARingOverwriteCancelsTheEventItDrops) {
    struct Case {
        const char* why;
        int32_t type;
    } cases[] = {{"effects, overwritten at once", kFX}, {"kept songs, overwritten after 64 steps", kMusic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<CAudioObject*> queued;
        // One event more than there are slots, so exactly one must be overwritten, and it has to
        // be the oldest. A dropped event that was not cancelled would keep its pool object for
        // good.
        for (int i = 0; i < CAudioManager::kPendingSlots + 1; ++i) queued.push_back(Queue(kMissing, c.type));
        ASSERT_EQ(CAudioObjectManager::GetObjectCount(), CAudioManager::kPendingSlots + 1);
        EXPECT_EQ(queued[0]->GetStatus(), AUDIO_Status_Cancelled);
        EXPECT_EQ(queued[1]->GetStatus(), AUDIO_Status_Pending);
        EXPECT_EQ(queued.back()->GetStatus(), AUDIO_Status_Pending);
        // Overwriting only marks the object as cancelled; the object manager's update is what
        // returns it to the pool, so the count drops from slots + 1 to slots.
        CAudioObjectManager::Update();
        EXPECT_EQ(CAudioObjectManager::GetObjectCount(), CAudioManager::kPendingSlots);
        // Empties the ring so that the second case starts as the first did; the update after it
        // frees the objects taken out.
        CAudioManager::RemoveAllQueuedEvents();
        CAudioObjectManager::Update();
        EXPECT_EQ(CAudioObjectManager::GetObjectCount(), 0);
    }
}

TEST_F(AudioRoad, ThePoolHas256ObjectsAndGlobalIdsAreNotReused) {
    std::vector<int32_t> ids;
    for (int i = 0; i < AUDIO_Cl_ObjectPoolSize; ++i) {
        // Objects are added straight to the pool and not through the ring, which has its own,
        // separate limit.
        CAudioObject* object = CAudioObjectManager::AddPendingObject(kEffect, kFX, nullptr, AUDIO_Source_Memory, -1);
        ASSERT_NE(object, nullptr) << i;
        ids.push_back(object->GetGlobalId());
    }
    EXPECT_EQ(CAudioObjectManager::AddPendingObject(kEffect, kFX, nullptr, AUDIO_Source_Memory, -1), nullptr);
    EXPECT_EQ(Play(kEffect, kFX), -1) << "a full pool stops the request at once";
    // Looking for -1, the refusal value, must find nothing, so a caller may pass a refused result
    // on.
    EXPECT_EQ(CAudioObjectManager::FindObjectWithGlobalId(-1), nullptr);
    // Frees one slot in the middle, index 7, which is then the only free one and must be given to
    // the next object.
    CAudioObjectManager::RemoveSimpleObject(Find(ids[7]));
    EXPECT_EQ(CAudioObjectManager::GetObjectCountOfType(kFX), AUDIO_Cl_ObjectPoolSize - 1);
    const int32_t next = Play(kEffect, kFX);
    // The next id follows the last one handed out. The two refused attempts on the full pool used
    // up no number.
    EXPECT_EQ(next, ids.back() + 1) << "the freed object's id is not given again";
    EXPECT_EQ(Find(next)->GetPoolIndex(), 7);
}

TEST_F(AudioRoad, OnlyFourStreamsServeDiscStreamedSounds) {
    std::vector<CAudioObject*> songs;
    for (int i = 0; i < AUDIO_Cl_MaxDiscStreams; ++i) {
        // Takes the four disc streams one by one, each linked to an active object, so indices 0 to
        // 3 are in use and song 2 sits on stream 2.
        CStream* stream = CStreamServer::RequestStream(kMusic, AUDIO_Source_Stream);
        ASSERT_NE(stream, nullptr) << i;
        songs.push_back(CAudioObjectManager::AddActiveObject(kSongA, kMusic, nullptr,
                                                             CVuskInterface::SendRequestSoundId(kSongA, nullptr, nullptr, 0, nullptr),
                                                             AUDIO_Source_Stream, stream));
    }
    EXPECT_EQ(CStreamServer::GetLinkedCount(AUDIO_Source_Stream), 4);
    // There are 16 streams in all, but at most four may read from the disc. The limit depends on
    // the source: for a memory sound, index 4 is free at the same moment.
    EXPECT_EQ(CStreamServer::FindFreeStream(AUDIO_Source_Stream), -1) << "12 streams are free, none for the disc";
    EXPECT_EQ(CStreamServer::FindFreeStream(AUDIO_Source_Memory), 4);

    // Marks one song as fading out. The request that follows finds no free stream, sets this one
    // to releasing and still returns null, so the caller has to wait.
    songs[2]->SetStatus(AUDIO_Status_Stopping);
    EXPECT_EQ(CStreamServer::RequestStream(kMusic, AUDIO_Source_Stream), nullptr)
        << "a fading stream is released, not given at once";
    EXPECT_EQ(CStreamServer::GetStream(2)->GetState(), CStream::kReleasing);
    EXPECT_EQ(CStreamServer::FindAndReleaseFadingOutStream(AUDIO_Source_Stream), 0)
        << "a stream being released is not released again";
    EXPECT_EQ(songs[2]->GetStatus(), AUDIO_Status_Stopping);
    // An update alone frees nothing while the engine still plays the request; the stream stays
    // linked until its sound has ended.
    CAudioObjectManager::Update();
    EXPECT_EQ(CStreamServer::GetLinkedCount(AUDIO_Source_Stream), 4) << "its sound still fades out (0.5 s)";
    // Cuts the sound off in the engine, as the end of its fade would; the next update then sees a
    // finished request, frees the object and unlinks the stream.
    CVuskInterface::StopSoundRequest(songs[2]->GetSoundRequestId(), 0.0f);  // the fade's end
    CAudioObjectManager::Update();
    EXPECT_EQ(CStreamServer::GetLinkedCount(AUDIO_Source_Stream), 3) << "its object freed, the stream is free";
    EXPECT_NE(CStreamServer::RequestStream(kMusic, AUDIO_Source_Stream), nullptr);
}

TEST_F(AudioRoad, ANewSongTakesOverThePausedSongsStreamAndTheOldOneWaitsToResume) {
    CStream* stream = CStreamServer::RequestStream(kMusic, AUDIO_Source_Stream);
    ASSERT_NE(stream, nullptr);
    // Built by hand as a disc-streamed song, since the loaded events come from memory and would
    // not take a disc stream.
    CAudioObject* paused = CAudioObjectManager::AddActiveObject(
        kSongA, kMusic, nullptr, CAudioManager::SendSoundRequestId(kSongA, kMusic, nullptr), AUDIO_Source_Stream, stream);
    ASSERT_NE(paused, nullptr);
    CAudioManager::PauseEvent(paused, 0.0f);
    Advance(0.6);

    CStream* shared = nullptr;
    CAudioObject* next = nullptr;
    // The paused song holds the stream but does not use it, so the new song is offered the same
    // one. It waits first, because the old sound may still be fading into its pause.
    EXPECT_EQ(CAudioManager::EvaluatePlayRequest(kSongB, kMusic, nullptr, AUDIO_Source_Stream, &shared, &next),
              AUDIO_Request_WaitSharedStream);
    ASSERT_EQ(shared, stream);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(paused->IsSharingStream());
    EXPECT_EQ(next->GetStreamIndex(), stream->GetPoolIndex());
    // The ring's next pass starts the new song and hands the stream over. The paused object stays
    // alive without owning it, so the linked count remains 1.
    Advance(0.6);  // past the music's pause fade-out (0.2 s)
    EXPECT_EQ(next->GetStatus(), AUDIO_Status_Playing);
    EXPECT_EQ(stream->GetAudioObject(), next);
    EXPECT_EQ(CStreamServer::GetLinkedCount(AUDIO_Source_Stream), 1) << "one stream, handed over";

    // A resume cannot take the stream back at once. The paused object goes into the pending ring,
    // and a later pass starts it again and ends the sharing.
    CAudioManager::ResumeEvent(paused, 0.2f);
    EXPECT_EQ(paused->GetStatus(), AUDIO_Status_Pending) << "its stream is taken: it waits to resume";
    Advance(0.6);
    EXPECT_EQ(paused->GetStatus(), AUDIO_Status_Playing);
    EXPECT_FALSE(paused->IsSharingStream());
}

TEST_F(AudioRoad, TheStateStackHoldsEightStates) {
    // Pushes 10, 20 and so on up to 80, so the current state tells how deep the stack is.
    for (int32_t s = 1; s <= CAudioStateStack::kMaxStates; ++s) {
        EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgPushState, K_SoundEventId_None, nullptr, kFX,
                                             reinterpret_cast<void*>(intptr_t{s * 10})),
                  1);
    }
    // A push on a full stack answers 0 and overwrites nothing: the top stays 80.
    EXPECT_EQ(CAudioStateStack::PushState(99), 0) << "the ninth";
    EXPECT_EQ(CAudioStateStack::GetCurrentState(), 80);
    // The state is also handed to the master type managers, and after the last pop they have to be
    // back at 0.
    EXPECT_EQ(CAudioManager::ms_pMasterTypeManagers[3]->GetState(), 80);
    for (int32_t s = 0; s < CAudioStateStack::kMaxStates; ++s) EXPECT_EQ(CAudioStateStack::PopState(), 1);
    EXPECT_EQ(CAudioStateStack::PopState(), 0) << "empty";
    for (CMasterTypeManager* manager : CAudioManager::ms_pMasterTypeManagers) EXPECT_EQ(manager->GetState(), 0);
}

TEST_F(AudioRoad, ADisabledMasterTypeRefusesItsEventsUntilEnabled) {
    const int32_t effect = Play(kEffect, kFX);
    ASSERT_GT(effect, 0);
    // Master type 1 is the one effects belong to. Their fade-out is 0 s, so the running sound is
    // gone as soon as the message returns.
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgDisableType, 1), 1);
    EXPECT_EQ(Find(effect), nullptr) << "disabling stops the type's sounds";
    // Refused and not queued: enabling the type later does not bring this request back, it has to
    // be sent again.
    EXPECT_EQ(Play(kEffect, kFX), -1);
    EXPECT_EQ(MasterTypeMessage(AUDIO_Cl_MsgEnableType, 1), 1);
    EXPECT_GT(Play(kEffect, kFX), 0);
}

TEST_F(AudioRoad, TheCutModePausesOnceAndOnLeavingStopsMasterTypeSix) {
    CAudioManager::SetMicroGameCutMode(true);
    // The second call must not pause again. With a count of 2, the one resume on leaving would
    // keep these master types paused.
    CAudioManager::SetMicroGameCutMode(true);
    for (int32_t t = 0; t < 6; ++t) EXPECT_EQ(CAudioManager::ms_pMasterTypeManagers[t]->GetPauseCount(), 1) << t;
    EXPECT_EQ(CAudioManager::ms_pMasterTypeManagers[6]->GetPauseCount(), 0);
    // Audio type 1 belongs to master type 6, which the cut mode leaves running for its own sounds.
    const int32_t voice = Play(kEffect, 1);  // master type 6, not paused
    ASSERT_GT(voice, 0);
    CAudioManager::SetMicroGameCutMode(false);
    for (int32_t t = 0; t < 6; ++t) EXPECT_EQ(CAudioManager::ms_pMasterTypeManagers[t]->GetPauseCount(), 0) << t;
    // On leaving, master type 6 is stopped with a fade, so its object is still there and stopping.
    EXPECT_EQ(Find(voice)->GetStatus(), AUDIO_Status_Stopping);
}

TEST_F(AudioRoad, EventMessagesNameTheirObjectByGlobalId) {
    const int32_t effect = Play(kEffect, kFX);
    // The event messages find their object through this record and return its id on success; the
    // event argument is 0 and not needed.
    SParams_Event params(effect, 0.0f);
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgPause, 0, nullptr, kFX, &params), effect);
    EXPECT_EQ(Find(effect)->GetStatus(), AUDIO_Status_Paused);
    EXPECT_TRUE(CAudioManager::IsAudioObjectPlaying(effect)) << "a paused request still plays";
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgResume, 0, nullptr, kFX, &params), effect);
    EXPECT_EQ(Find(effect)->GetStatus(), AUDIO_Status_Playing);
    // The parameter is the fade time here. At 0.4 s it lies under the 0.5 s threshold, so the
    // type's own fade-out of 0 s applies and the object is freed within the message.
    params.f_Param = 0.4f;
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgStop, 0, nullptr, kFX, &params), effect);
    EXPECT_EQ(Find(effect), nullptr) << "a fade under 0.5 s takes the type's fade-out (0 s)";
    EXPECT_FALSE(CAudioManager::IsAudioObjectPlaying(effect));
    EXPECT_EQ(CAudioManager::GetSoundProgress(effect), -1.0f);
    // The record now names an id that is gone, which gives -1 and not a hit on some newer object.
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgStop, 0, nullptr, kFX, &params), -1) << "no such object";
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgStop, 0, nullptr, kFX, nullptr), -1) << "no record";
}

TEST_F(AudioRoad, AGameObjectsSoundsArePausedResumedAndStoppedTogether) {
    OBJ_tdst_GameObject_ dancer{}, other{};
    const int32_t step = Play(kEffect, kFX, &dancer);
    const int32_t song = Play(kSongA, kMusic, &dancer);
    // Audio type 1 belongs to another master type than the music, so this song does not replace
    // the dancer's.
    const int32_t elsewhere = Play(kSongB, 1, &other);
    ASSERT_GT(elsewhere, 0);
    EXPECT_NE(dancer.uw_RuntimeFlags & OBJ_C_Runtime_AudioState, 0) << "its deletion will stop its sounds";
    // Two waiting events, one without an object and one on the dancer, show that the stop picks
    // pending events by their object.
    CAudioObject* waiting = Queue(kEffect, kFX);
    CAudioObject* waitingOnDancer = nullptr;
    (void)CAudioManager::EvaluatePlayRequest(kEffect, kFX, &dancer, AUDIO_Source_Unknown, nullptr, &waitingOnDancer);
    ASSERT_NE(waitingOnDancer, nullptr);

    // Without an object the message is accepted and does nothing; it is not read as a stop for all
    // objects. The checks after it find every sound still there.
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgStopObject, 0, nullptr, kFX, nullptr), 1) << "null: no effect";
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgPauseObject, 0, &dancer, kFX, nullptr), 1);
    EXPECT_EQ(Find(step)->GetStatus(), AUDIO_Status_Paused);
    EXPECT_EQ(Find(song)->GetStatus(), AUDIO_Status_Paused);
    EXPECT_EQ(Find(elsewhere)->GetStatus(), AUDIO_Status_Playing);
    EXPECT_EQ(waitingOnDancer->GetStatus(), AUDIO_Status_Pending) << "the group changes skip pending objects";
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgResumeObject, 0, &dancer, kFX, nullptr), 1);
    EXPECT_EQ(Find(song)->GetStatus(), AUDIO_Status_Playing);

    // Unlike pause and resume, the stop also reaches pending events, since a waiting sound must
    // not start on an object that was already stopped.
    EXPECT_EQ(CAudioManager::SendMessage(AUDIO_Cl_MsgStopObject, 0, &dancer, kFX, nullptr), 1);
    EXPECT_EQ(Find(step), nullptr);
    EXPECT_EQ(Find(song), nullptr);
    // Objects live in a fixed pool, so the pointer can still be read after the free and shows the
    // slot's state.
    EXPECT_EQ(waitingOnDancer->GetStatus(), AUDIO_Status_Free) << "its pending event left the ring and was freed";
    EXPECT_EQ(waiting->GetStatus(), AUDIO_Status_Pending);
    EXPECT_EQ(Find(elsewhere)->GetStatus(), AUDIO_Status_Playing);
}

TEST_F(AudioRoad, MarkersReachedThisFrameAreReadOldestFirst) {
    const OBJ_tdst_GameObject_ dancerObject{};
    const auto* dancer = &dancerObject;
    // Three markers, the middle one for no object: a lookup has to pass over the markers of others
    // and return the oldest of its own.
    CAudioManager::AddReachedMarker(dancer, "move1", 0.01f, 4.0f, 0);
    CAudioManager::AddReachedMarker(nullptr, "other", 0.0f, 1.0f, 0);
    CAudioManager::AddReachedMarker(dancer, "move2", 0.02f, 3.0f, 1);
    // Asking twice gives the same name, since reading does not use a marker up.
    EXPECT_STREQ(CAudioManager::GetNextReachedMarkerNameForObject(dancer), "move1");
    EXPECT_STREQ(CAudioManager::GetNextReachedMarkerNameForObject(dancer), "move1") << "reading keeps it";
    EXPECT_EQ(CAudioManager::GetNextReachedMarkerDelayToFollowingMarkerForObject(dancer), 4.0f);
    CAudioManager::RemoveLastReachedMarker();
    static int syncs = 0;
    // Static for the captureless hook, and set to 0 again because its initialiser runs only once
    // in the program.
    syncs = 0;
    AUDIO_g_ManagerHooks.BIKUpdateAudioSync = [] { ++syncs; };
    // The engine's frame starts by dropping the markers of the frame before, so a script must read
    // them in the frame in which they were reached.
    CAudioManager::UpdateSoundEngine();
    EXPECT_EQ(syncs, 1) << "the video players follow each sound-engine frame";
    EXPECT_EQ(CAudioManager::GetNextReachedMarkerNameForObject(dancer), nullptr) << "gone at the next engine frame";
    // -1 means no marker, as a delay of 0 would be a valid answer.
    EXPECT_EQ(CAudioManager::GetNextReachedMarkerDelayToFollowingMarkerForObject(dancer), -1.0f);
}

TEST_F(AudioRoad, AStopClearsTheLayerAndAStartAfterItBeginsAgain) {
    ASSERT_GT(Play(kSongA, kMusic), 0);
    (void)Queue(kMissing, kFX);
    CAudioManager::Stop();
    // A stopped layer answers 0, different from the -1 of a refusal by a running one.
    EXPECT_EQ(Play(kSongA, kMusic), 0) << "inert after stop";
    EXPECT_EQ(CAudioManager::LoadMusicPackage(0x100000E8), SND_C_InvalidPackageHandle);
    static int syncs = 0;
    syncs = 0;
    AUDIO_g_ManagerHooks.BIKUpdateAudioSync = [] { ++syncs; };
    CAudioManager::UpdateSoundEngine();
    EXPECT_EQ(syncs, 1) << "also when the layer is stopped";
    CAudioManager::Start();
    ASSERT_TRUE(CAudioManager::IsActive());
    EXPECT_EQ(CAudioObjectManager::GetObjectCount(), 0);
    // A slot still pointing at an object from before the stop would later be retried through a
    // pool entry that belongs to someone else.
    for (const CAudioManager::SQueuedEvent& slot : CAudioManager::ms_stPendingEventList)
        EXPECT_EQ(slot.pAudioObject, nullptr);
    // A different song than before, and it plays: nothing of the earlier song is left to compete
    // with it.
    EXPECT_GT(Play(kSongB, kMusic), 0);
}

TEST_F(AudioRoad, ADeletedObjectLosesItsSoundProperties) {
    OBJ_tdst_GameObject_ dancerObject{};
    auto* dancer = &dancerObject;
    // Sets one property of each kind, since each has its own getter and all of them have to forget
    // the object.
    CSpecialAudioProperties::SetObjectMultiLayerValue(dancer, 3, 0.5f);
    CSpecialAudioProperties::SetSoundObstructionValueForObject(dancer, 0.25f);
    // Stored for any sound, so without the deletion the lookup for sound 7 below would find it.
    CSpecialAudioProperties::AddSoundExtraCoeffValues(dancer, AUDIO_Cul_AnySound, 1, 2, 3);
    CSpecialAudioProperties::SendSoundToWiimoteSpeaker(dancer, 7, 2);
    CAudioManager::GameObjectDeleted(dancer);
    float value = 0, a = 0, b = 0, c = 0;
    EXPECT_FALSE(CSpecialAudioProperties::bGetObjectMultiLayerValue(dancer, 3, &value));
    EXPECT_FALSE(CSpecialAudioProperties::bGetSoundObstructionValueForObject(dancer, &value));
    EXPECT_FALSE(CSpecialAudioProperties::bGetSoundExtraCoeffValues(dancer, 7, &a, &b, &c));
    // All start as false, so the expected true shows that the default was really written.
    bool remotes[AUDIO_Cl_RemoteCount] = {};
    CSpecialAudioProperties::GetWiimoteSpeakerConfigForSound(dancer, 7, remotes);
    for (bool on : remotes) EXPECT_TRUE(on) << "back to every remote";
}

// Two songs' music packages and a world's package on a disc whose audio
// information file lists the world; the layer started over the engine.
class AudioMusicPackages : public sndtest::PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        CriticalSections::Initialize();
        // A song's package name is Music_ and the event id in lower-case hex, and a world's is its
        // id alone. Each holds one silence with its own id, so IsLoaded tells which package is in
        // memory.
        WritePackage("Music_0x100000e8", sndtest::Silences({0x200000E8}));
        WritePackage("Music_0x100000e9", sndtest::Silences({0x200000E9}));
        WritePackage("0x3d0000e8", sndtest::Silences({0x200000EA}));
        WriteBytes("sound/bin/AudioInfo.bin", AudioInfoWriter::Write({0x3D0000E8u}));
        // The files written above become visible only on the remounted disc, so this comes before
        // the sound engine starts and the layer reads the information file.
        Remount();
        const _SND_tdstInitStruct init{0, 0, 1};
        ASSERT_EQ(SND_fn_eInitSound(&init), 1);
        CVuskInterface::ms_bSoundInitialized = true;
        CAudioManager::ms_pInstance = new CAudioManager();
        CAudioManager::Start();
        // Fills the world's service table with the manager's package functions; the world test
        // calls through that table only.
        AUDIO_ConnectServices();
    }
    void TearDown() override {
        // The world's hooks are taken away first, so that nothing can reach the manager while it
        // is shut down, and the packages are unloaded while the engine is still running.
        AUDIO_DisconnectServices();
        EXPECT_TRUE(CVuskInterface::UnloadAllPackages());
        CAudioManager::Stop();
        delete CAudioManager::ms_pInstance;
        CAudioManager::ms_pInstance = nullptr;
        CVuskInterface::ms_bSoundInitialized = false;
        SND_fn_vDesInitSound();
        CriticalSections::Shutdown();
        PackageTest::TearDown();
    }
};

TEST_F(AudioMusicPackages, ASongsPackageIsLoadedOnceAndReplacedByTheNextSongs) {
    void* first = CAudioManager::LoadMusicPackage(0x100000E8);
    ASSERT_NE(first, SND_C_InvalidPackageHandle);
    EXPECT_TRUE(IsLoaded(0x200000E8));
    EXPECT_STREQ(CVuskInterface::m_csLoadedMusicPackageName, "Music_0x100000e8");
    // Loading the same song again returns the same handle, so a caller may ask for it each time
    // without causing a reload.
    EXPECT_EQ(CAudioManager::LoadMusicPackage(0x100000E8), first) << "already loaded: not loaded again";
    EXPECT_TRUE(IsLoaded(0x200000E8));
    // Only one music package is kept at a time. The old one is unloaded first, so the two never
    // need memory together.
    ASSERT_NE(CAudioManager::LoadMusicPackage(0x100000E9), SND_C_InvalidPackageHandle);
    EXPECT_TRUE(IsLoaded(0x200000E9));
    EXPECT_FALSE(IsLoaded(0x200000E8)) << "the previous song's package went first";
    // The unload comes before the attempt to load, so even a request that fails leaves no music
    // package behind.
    EXPECT_EQ(CAudioManager::LoadMusicPackage(0x100000EF), SND_C_InvalidPackageHandle) << "no such package";
    EXPECT_FALSE(IsLoaded(0x200000E9));
}

// A package that cannot be loaded leaves its sounds out; the run goes on but
// says so, once for each package, naming the file.
TEST_F(AudioMusicPackages, ADamagedPackageIsSaidOnceNamingItsFile) {
    // Static because the report hook is a captureless lambda; cleared for repeated runs.
    static std::vector<std::string> lines;
    lines.clear();
    OSSetReportHook([](const char* text) { lines.emplace_back(text); });
    SndPackageWriter::Bytes whole = SndPackageWriter::BuildPackageFile(sndtest::Silences({0x200000EB}));
    // Half of a well-formed file: it can be found and opened, but its content ends too early. The
    // .lpk beside it is intact and empty, so only the .pk can be the one refused.
    whole.resize(whole.size() / 2);
    WriteBytes("Music_0x100000ea.pk", whole);
    WriteBytes("Music_0x100000ea.lpk", SndPackageWriter::BuildPackageFile({}));
    Remount();
    // The second attempt fails in the same way but must add no second line.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(CAudioManager::LoadMusicPackage(0x100000EA), SND_C_InvalidPackageHandle);
    OSSetReportHook(nullptr);
    // Both parts have to be in the same line, so other reports during the run do not count.
    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("the sound package ") != std::string::npos &&
               line.find("Music_0x100000ea.pk is refused") != std::string::npos;
    });
    EXPECT_EQ(said, 1);
    EXPECT_FALSE(IsLoaded(0x200000EB));
}

TEST_F(AudioMusicPackages, TheWorldsHooksLoadAndUnloadAListedWorldsPackageByItsName) {
    // The table's entry is null until the services are connected, so this is checked before the
    // call through it.
    ASSERT_NE(WOR_g_Services.CLoadingManager_LoadPackage, nullptr);
    // Loading takes the world's id as a number while unloading takes a name, so the name has to be
    // read back to the same id.
    WOR_g_Services.CLoadingManager_LoadPackage(0x3D0000E8u, 0);
    EXPECT_TRUE(IsLoaded(0x200000EA));
    // Covers a well-formed name of another world, letters that are not hex digits, and the right
    // digits without the 0x in front. Taking any of them for the loaded world would unload sounds
    // still in use.
    for (const char* name : {"0x3d0000e9", "0x3d0000zz", "3d0000e8", ""}) {
        SCOPED_TRACE(name);
        WOR_g_Services.CLoadingManager_UnloadPackage(name);
        EXPECT_TRUE(IsLoaded(0x200000EA)) << "another or a malformed name unloads nothing";
    }
    WOR_g_Services.CLoadingManager_UnloadPackage("0x3d0000e8");
    EXPECT_FALSE(IsLoaded(0x200000EA));
    // The list must be empty as well as the sound gone, so no entry remains for a package that is
    // no longer in memory.
    EXPECT_TRUE(CVuskInterface::ms_PackageList.empty());
}

}  // namespace audioroad
