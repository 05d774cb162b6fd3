// A started sound engine for the audio layer's tests: synchronous, its mix
// captured, a looping 500 Hz tone behind one event (positioned: the
// listener pans it) and game objects built on the stack.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/audio_vusk.h"
#include "engine/base/cs.h"
#include "engine/base/math/mth.h"
#include "engine/physics/dyn.h"
#include "engine/world/object/obj.h"
#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/base/snd_repository.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_asso.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace audiotest {

// A game object with a global matrix, a base with dynamics and an extended
// part; active (in the per-world passes) unless told otherwise.
struct TestObject {
    MATH_tdst_Matrix_ matrix{};
    DYN_tdst_Dyna_ dyna{};
    OBJ_tdst_Base_ base{};
    OBJ_tdst_Extended_ extended{};
    OBJ_tdst_GameObject_ object{};

    explicit TestObject(MATH_tdst_Vector_ position = {}, bool active = true) {
        matrix.Ix = matrix.Jy = matrix.Kz = 1.0f;
        matrix.T = position;
        object.pst_GlobalMatrix = &matrix;
        object.pst_Base = &base;
        object.pst_Extended = &extended;
        object.ul_StatusAndControlFlags = active ? 0x40000u : 0u;
    }
    TestObject(const TestObject&) = delete;
    TestObject& operator=(const TestObject&) = delete;
    // Velocity = momentum x inverse mass.
    void Moving(MATH_tdst_Vector_ velocity) {
        object.ul_IdentityFlags |= OBJ_C_IdentityFlag_Dyna;
        base.pst_Dyna = &dyna;
        dyna.f_InvMass = 0.5f;
        dyna.st_Momentum = {velocity.x * 2.0f, velocity.y * 2.0f, velocity.z * 2.0f};
    }
    OBJ_tdst_GameObject_* operator&() { return &object; }
};

// The sound engine started synchronously on the test's memory, as the
// layer's own start leaves it: the adapter marked started, the project
// taken as loaded. The caller's tear-down ends it.
inline void StartSoundEngineAsTheLayerDoes() {
    CriticalSections::Initialize();
    OSSetClockMode(OSClockMode::Manual, 0);
    SND_g_OutputHostConfig.bStartThread = false;
    ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous}));
    const _SND_tdstInitStruct init{0, 0, 1};
    ASSERT_EQ(SND_fn_eInitSound(&init), 1);
    CVuskInterface::ms_bSoundInitialized = true;
    Vusk::TheRepository()->m_lProjectInitialised.store(1);
}

class AudioEngineTest : public sndtest::SoundBaseTest {
protected:
    static constexpr uint32_t kTone = 0x100000D1, kToneResource = 0x200000D1, kToneData = 0x300000D1;

    void SetUp() override {
        SoundBaseTest::SetUp();
        CriticalSections::Initialize();
        OSSetClockMode(OSClockMode::Manual, 0);
        SND_g_OutputHostConfig.bStartThread = false;
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous, .capture = true}));
        ASSERT_TRUE(CVuskInterface::InitEngine());
        Vusk::TheRepository()->m_lProjectInitialised.store(1);
        LoadTone();
    }
    void TearDown() override {
        CVuskInterface::StopAllSounds(0.0f);
        CSoundEventIdMap::Clear();
        for (const uint32_t id : m_loaded) EXPECT_EQ(Vusk::Private::ObjManager()->UnloadObject(id), SND_C_ResultOk);
        Vusk::TheRepository()->m_lProjectInitialised.store(0);
        CVuskInterface::CloseEngine();
        SND_g_OutputHostConfig = {};
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        OSSetClockMode(OSClockMode::Real);
        CriticalSections::Shutdown();
        SoundBaseTest::TearDown();
    }

    void LoadTone() {
        namespace W = SndPackageWriter;
        const W::Sample sample = sndtest::LoopingTone(kToneResource, kToneData);
        W::SampleImages images;
        std::string error;
        ASSERT_TRUE(W::BuildSample(sample, &images, &error)) << error;
        W::Event play;
        play.id = kTone;
        play.resource = kToneResource;
        play.positioned = true;
        const W::Bytes event = W::EventImage(play);
        Load(kToneData, images.data);
        Load(kToneResource, images.resource);
        Load(kTone, event);
    }
    void Load(uint32_t id, const std::vector<uint8_t>& image) {
        ASSERT_TRUE(Vusk::Private::ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size())));
        m_loaded.insert(m_loaded.begin(), id);
    }

    struct Levels {
        double left = 0.0, right = 0.0;  // RMS
    };
    // A quarter second mixed after a tenth of a second that lets the
    // changes reach the voices.
    static Levels Listen() {
        Levels levels;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < (pass == 0 ? 10 : 25); ++i) {
                SND_fn_vSynchroSound();
                fn_v_updateStreamBuffer();
                AXHostMixFrames(i % 3 == 2 ? 5 : 6);
            }
            const std::vector<int16_t> mixed = AXHostTakeOutput();
            if (pass == 0) continue;
            double l = 0.0, r = 0.0;
            for (size_t i = 0; i + 1 < mixed.size(); i += 2) {
                l += double(mixed[i]) * mixed[i];
                r += double(mixed[i + 1]) * mixed[i + 1];
            }
            const double n = double(mixed.size() / 2);
            levels = {std::sqrt(l / n), std::sqrt(r / n)};
        }
        return levels;
    }

private:
    std::vector<uint32_t> m_loaded;
};

}  // namespace audiotest
