// Client-buffer voices: their play parameters from the game's values, their
// type's volume and their volume line's, the frame's publication of their
// positions and the type's fade followed frame by frame, and their end
// with the voice or with the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_client_buffer.h"
#include "sound/api/snd_object_volume.h"
#include "sound/api/snd_requests.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_client_buffer_ext.h"
#include "sound/playback/snd_manager_voice.h"
#include "sound/playback/snd_oneshot_path.h"
#include "sound/playback/tests/snd_asso_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace clientbuffertest {

using namespace Vusk::Private;
namespace W = SndPackageWriter;

// Turns a plain number into an opaque pointer, so a test can pick distinct handles and types such
// as 0xC1 or 0x7777 without allocating anything.
void* Handle(uintptr_t n) { return reinterpret_cast<void*>(n); }
// One decibel, or one unit of pitch, in 16.16 fixed point: the game's 1.5f is expected back as 3 *
// kDb / 2.
constexpr SndReal kDb = 0x10000;
constexpr uint32_t kTone = 0x200000C8;

// Getter handed to the repository's InvokeGetter, which passes it the entry found for a handle. It
// copies the position out through pos, and its 0 is the success code that Published checks for.
int32_t ReadPos(const Vusk::ClientBuffer& buffer, float& pos) {
    pos = buffer.fPos;
    return 0;
}

// Starts the engine for each test and supplies the pieces: AddBuffer puts a path under a key,
// NewVoice makes a voice naming that key, Frame advances time, and Published reads what the
// repository shows for the voice's handle.
class ClientBufferVoices : public sndtest::AssociationTest {
protected:
    void SetUp() override {
        AssociationTest::SetUp();
        StartEngine(nullptr);
    }
    void TearDown() override {
        // The voices go before the base fixture stops the engine. This also ends those a test
        // leaves undeleted, and it must cope with a list that is already gone, as after the last
        // test.
        ClientBufferVoiceList::DestroyInstance();
        AssociationTest::TearDown();
    }
    // A second of a mono tone, played by a path joined to the main adder as
    // client buffer key; the path, or null.
    CPath* AddBuffer(int32_t key) {
        // The tone is built and loaded on the first call only. A second call, as for keys 5 and 8,
        // makes another path on the same loaded sample.
        if (m_loaded.empty()) {
            W::Sample sample;
            sample.id = kTone;
            sample.dataId = kTone + 0x10000000;
            sample.wave.samples.assign(32000, 4000);
            W::SampleImages images;
            std::string error;
            EXPECT_TRUE(W::BuildSample(sample, &images, &error)) << error;
            Load(sample.dataId, images.data);
            Load(kTone, images.resource);
        }
        const SndResourceRef tone(ObjManager()->GetObjectHandleNoCreate(kTone));
        _SND_tdstToolSourceFormat source;
        {
            // The lock covers only the read through the native pointer. The format is copied into
            // source, so the path can be created after the lock is released.
            VuskDataAutoLock lock;
            source = SND_fn_stSampleSourceFormat(tone.GetNativePtr()->stSample);
        }
        _SND_tdstToolFormat output = SND_fn_pGetVoiceMixer()->OutputFormat();
        _SoundParam param = SND_fn_stDefaultSoundParam();
        OneShotPath* path = nullptr;
        if (Create_OneShotPath(&path, source, &output, tone, &param, nullptr) != 0) return nullptr;
        // Once the key is accepted, the path belongs to the client buffers and the caller only
        // borrows the pointer. If it is refused, the path is still ours and has to be deleted
        // here.
        if (!SND_fn_pGetClientBufferExt()->AddBuffer(key, path)) {
            SND_DeletePath(path);
            return nullptr;
        }
        return path;
    }
    static float Published(void* clientBuffer) {
        // A start value no voice publishes: -1 already means no position, so -100 shows that the
        // getter did not run.
        float pos = -100.0f;
        EXPECT_EQ(Vusk::TheRepository()->m_ClientBuffers.InvokeGetter(&ReadPos, clientBuffer, pos), 0)
            << "the voice entered its handle";
        return pos;
    }
    static void Frame(int ms = 30) {
        // The clock moves first, so the sound pass and the stream update see the new time. Mixing
        // comes last, with 3 ms to an AX frame: 30 ms gives 10 frames. The published position is
        // therefore one mix behind when Frame returns.
        OSAdvanceVirtualClock(OSMillisecondsToTicks(ms));
        SND_fn_vSynchroSoundImpl();
        fn_v_updateStreamBuffer();
        AXHostMixFrames(static_cast<uint32_t>(ms / 3));
    }
    static ClientBufferVoice* NewVoice(int32_t buffer, void* type, void* handle) {
        return VuskExt::Memory::New<ClientBufferVoice>(buffer, type, handle);
    }
};

TEST_F(ClientBufferVoices, TheParametersAddTheTypesAndTheVolumeLinesVolumesToTheGames) {
    void* const line = SND_fn_hAddSoundVolumeLineImpl();
    ASSERT_EQ(Vusk::TheRepository()->m_VolumeLines.SetVolume(line, -3.0f), 0);
    void* const typed = Vusk::TheRepository()->m_ObjectTypes.CreateObjectType();
    ASSERT_EQ(SND_fn_hAddSoundObjectTypeImpl(typed, nullptr, line), typed);
    // With a fade length of 0 the -6 dB holds at once, so the cases below need no frame to pass
    // before they see it.
    SND_fn_vChangeVolumeSoundObjectTypeWithFadeImpl(typed, -6.0f, 0.0f, 0);
    void* const unregistered = Handle(0x7777);

    // The volume expected is game plus type plus line, in 16.16. In the second case -1.5 - 6 - 3 =
    // -10.5 dB, or -21 * kDb / 2. In the third the sum of -99 dB is replaced by the floor. In the
    // last, 1.0e9 * 65536 does not fit 32 bits, so INT32_MAX is expected.
    struct Case {
        const char* why;
        void* type;
        SND_tdstClientBufferParam given;
        SndReal volume, pitch;
    } cases[] = {
        {"the game's values alone on the test type", m_type, {1.5f, -1.5f, 20}, -3 * kDb / 2, 3 * kDb / 2},
        {"type -6 dB and line -3 dB added", typed, {1.0f, -1.5f, 64}, -21 * kDb / 2, kDb},
        {"a sum under the floor stops there", typed, {0.5f, -90.0f, 127}, SND_C_VolumeFloordB, kDb / 2},
        {"a type never registered adds nothing", unregistered, {1.0f, -2.0f, 0}, -2 * kDb, kDb},
        {"a volume beyond 16.16 saturates", m_type, {1.0f, 1.0e9f, 64}, INT32_MAX, kDb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case can reuse handle 0xC1 because its voice is deleted before the next is made.
        ClientBufferVoice* voice = NewVoice(ClientBufferVoice::kNoBuffer, c.type, Handle(0xC1));
        _SoundParam out = SND_fn_stDefaultSoundParam();
        voice->ComputeSoundParam(out, c.given);
        EXPECT_EQ(out.rVolume, c.volume);
        EXPECT_EQ(out.rPitch, c.pitch);
        EXPECT_EQ(out.ucPan, c.given.ucPan);
        EXPECT_EQ(out.ulFlags, SND_C_SoundParamNoPosition) << "a flat sound";
        // The parameter word has 32 bits, so the type's pointer is compared by its low 32 bits.
        EXPECT_EQ(out.aulIds[SND_C_SoundParamObjectTypeWord], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.type)));
        EXPECT_EQ(out.aulIds[0], 0u) << "no game object";
        // The voice keeps the game's own -1.5 dB, not the -10.5 dB sum. Keeping the sum would
        // count the type and line twice at the next update.
        EXPECT_EQ(voice->GetLastParam().fVolume, c.given.fVolume) << "kept for the frame's update";
        VuskExt::Memory::Delete(voice);
    }
    EXPECT_NE(g_typeObjectSoundInfosMap.Find(unregistered), nullptr) << "entered in the table";
    EXPECT_EQ(FindTypeObjectInfos(unregistered), nullptr) << "without a record";
}

TEST_F(ClientBufferVoices, EachFramePublishesThePositionsAndTheBufferFollowsItsTypesFade) {
    CPath* path = AddBuffer(5);
    ASSERT_NE(path, nullptr);
    ClientBufferVoice* playing = NewVoice(5, m_type, Handle(0xC1));
    ClientBufferVoice* bufferless = NewVoice(ClientBufferVoice::kNoBuffer, m_type, Handle(0xC2));
    ClientBufferVoice* unknown = NewVoice(6, m_type, Handle(0xC3));
    // Five frames make 150 ms, but the last publication precedes the fifth mix, so at most four
    // mixes, 120 ms, lie behind it. The bounds of 0.05 and 1.0 leave room around that.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_GT(Published(Handle(0xC1)), 0.05f) << "the path has played";
    EXPECT_LT(Published(Handle(0xC1)), 1.0f);
    const float frame = Published(Handle(0xC1));
    // Publishes again without moving the clock or mixing, so the gain over the frame's value comes
    // from the fifth mix alone.
    UpdateClientBuffersInfo();
    EXPECT_GT(Published(Handle(0xC1)), frame) << "the mixer went on after the frame's pass";
    EXPECT_EQ(Published(Handle(0xC1)), playing->GetPosition());
    EXPECT_EQ(Published(Handle(0xC2)), -1.0f) << "no buffer";
    EXPECT_EQ(bufferless->GetPosition(), -1.0f);
    EXPECT_EQ(Published(Handle(0xC3)), -1.0f) << "a key the client buffers do not hold";
    EXPECT_EQ(unknown->GetPosition(), -1.0f);
    EXPECT_EQ(SND_GetPosClientBufferImpl(nullptr), -1.0f);

    SndReal left = 0, right = 0;
    path->GetFinalVolume(left, right, 0);
    const SndReal loud = left;
    ASSERT_GT(loud, 0);
    // The fade takes 0.3 s, which is 10 frames of 30 ms. The 14 frames below run past its end, and
    // with the 5 before they total 570 ms, so the one-second tone is still playing.
    SND_fn_vChangeVolumeSoundObjectTypeWithFadeImpl(m_type, -40.0f, 0.3f, 0);
    std::vector<SndReal> heard;
    for (int i = 0; i < 14; ++i) {
        Frame();
        path->GetFinalVolume(left, right, 0);
        heard.push_back(left);
    }
    int steps = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        EXPECT_LE(heard[i], heard[i - 1]) << "frame " << i;
        steps += heard[i] < heard[i - 1] ? 1 : 0;
    }
    EXPECT_GE(steps, 5) << "lowered frame by frame, not at once";
    // -40 dB is a hundredth of the amplitude, so a fiftieth leaves a margin of two.
    EXPECT_LT(heard.back(), loud / 50) << "-40 dB at the fade's end";
    EXPECT_EQ(heard.back(), heard[heard.size() - 2]) << "and held there";
}

TEST_F(ClientBufferVoices, AVoiceTakesItsBufferAndHandleWithItAndTheEngineEndsTheRest) {
    ASSERT_NE(AddBuffer(5), nullptr);
    ASSERT_NE(AddBuffer(8), nullptr);
    ClientBufferExt& buffers = *SND_fn_pGetClientBufferExt();
    ClientBufferVoice* first = NewVoice(5, m_type, Handle(0xC1));
    ClientBufferVoice* second = NewVoice(8, m_type, Handle(0xC2));
    ClientBufferVoice* third = NewVoice(ClientBufferVoice::kNoBuffer, m_type, Handle(0xC3));
    ClientBufferVoiceList* list = ClientBufferVoiceList::Peek();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->m_Voices.ulCount, 3u);
    EXPECT_EQ(list->m_Voices.pHead, first) << "in the order they were made";
    EXPECT_EQ(list->m_Voices.pTail, third);
    // Three voices but two children: the voice without a buffer adds nothing to the mixer.
    ASSERT_EQ(SND_fn_pGetVoiceMixer()->GetNbChildren(), 2u);

    VuskExt::Memory::Delete(first);
    EXPECT_EQ(buffers.GetBuffer(5), nullptr);
    EXPECT_NE(buffers.GetBuffer(8), nullptr);
    EXPECT_EQ(SND_fn_pGetVoiceMixer()->GetNbChildren(), 1u) << "its path left the mix";
    EXPECT_FALSE(Vusk::TheRepository()->m_ClientBuffers.DoesEntryExist(Handle(0xC1)));
    EXPECT_TRUE(Vusk::TheRepository()->m_ClientBuffers.DoesEntryExist(Handle(0xC2)));
    EXPECT_EQ(list->m_Voices.ulCount, 2u);
    EXPECT_EQ(list->m_Voices.pHead, second);
    // The list is linked both ways, so removing the head must also clear the new head's link back
    // to the deleted voice.
    EXPECT_EQ(second->pPrevious, nullptr);

    // The engine's end takes the voices after the play layer's: the
    // remaining buffer went with the play layer, the voices with the list.
    SND_fn_vDesInitSound();
    // AddBuffer takes an empty m_loaded to mean that the tone has yet to be loaded.
    m_loaded.clear();
    EXPECT_EQ(ClientBufferVoiceList::Peek(), nullptr);
    EXPECT_EQ(SND_fn_pPeekClientBufferExt(), nullptr);
    // A second stop, by the fixture, finds nothing left to end.
    const _SND_tdstInitStruct init{0, 0, 1};
    ASSERT_EQ(SND_fn_eInitSound(&init), 1);
    // Starting the engine does not make the list; it appears once a voice is made.
    EXPECT_EQ(ClientBufferVoiceList::Peek(), nullptr);
}

}  // namespace clientbuffertest
