// Test support of the association tests: the sound engine started on a
// synchronous mixer and a manual clock with one object type of the test's
// callbacks, the objects a test loads unloaded in the reverse order, and
// every association ended before the engine stops.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/api/snd_engine_state.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_repository.h"
#include "sound/base/tests/snd_test_support.h"
#include "sound/dsp/snd_output.h"
#include "sound/playback/snd_asso.h"

namespace sndtest {

class AssociationTest : public SoundBaseTest {
protected:
    // callbacks null: the engine's defaults for the test type.
    void StartEngine(const SND_tdstAllRetSoundObject* callbacks) {
        OSSetClockMode(OSClockMode::Manual, 0);
        SND_g_OutputHostConfig.bStartThread = false;
        ASSERT_TRUE(AXHostSetConfig({.clock = AXHostClock::Synchronous}));
        const _SND_tdstInitStruct init{0, 0, 1};
        ASSERT_EQ(SND_fn_eInitSound(&init), 1);
        m_type = Vusk::TheRepository()->m_ObjectTypes.CreateObjectType();
        ASSERT_EQ(Vusk::Private::SND_fn_hAddSoundObjectTypeImpl(m_type, callbacks, nullptr), m_type);
    }
    void TearDown() override {
        using Vusk::Private::Asso;
        while (Asso* head = Asso::m_AssociationList.m_pHead) Asso::KillAndDestroyAsso(head);
        for (const uint32_t id : m_loaded)
            EXPECT_EQ(Vusk::Private::ObjManager()->UnloadObject(id), SND_C_ResultOk);
        SND_fn_vDesInitSound();
        SND_g_OutputHostConfig = {};
        OSSetClockMode(OSClockMode::Real);
        SoundBaseTest::TearDown();
    }
    void Load(uint32_t id, const std::vector<uint8_t>& image) {
        ASSERT_TRUE(Vusk::Private::ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size())))
            << std::hex << id;
        m_loaded.insert(m_loaded.begin(), id);
    }

    void* m_type = nullptr;
    std::vector<uint32_t> m_loaded;
};

}  // namespace sndtest
