// Test support of the event-track tests: the bigfile road started over a
// temporary disc folder (memory, key references), the frame clock, the
// event tracks' start, objects made through the game-object layer, and
// track lists built by the track-list writer and loaded from memory.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/testing/bigfile_session.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "tools/tracks/tracks_writer.h"

namespace evetest {

namespace tw = TrackWriter;

class EveTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/eve_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        OBJ_g_Services = OBJ_tdst_Services_{};
        ASSERT_TRUE(m_session.Start(m_root.c_str()));
        m_clock = std::make_unique<CTimeManager>();
        EVE_InitModule();
        ResetContext();
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_objects) {
            // Animation records made here are the test's, not the world's.
            if (o->pst_Base != nullptr && o->pst_Base->pst_GameObjectAnim != nullptr) {
                o->pst_Base->pst_GameObjectAnim->pst_Skeleton = nullptr;
                o->pst_Base->pst_GameObjectAnim->pst_SkeletonInfo = nullptr;
                o->pst_Base->pst_GameObjectAnim->pst_LeadAnim = nullptr;
            }
            OBJ_GameObject_Delete(o, 0);
        }
        m_objects.clear();
        for (EVE_tdst_ListTracks_* list : m_lists) EVE_DeleteListTracks(list);
        m_lists.clear();
        EVE_CloseModule();
        EVE_g_ScriptHooks = EVE_tdst_ScriptHooks_{};
        ResetContext();
        m_clock.reset();
        OBJ_g_Services = OBJ_tdst_Services_{};
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        m_session.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Starts the road again over a disc holding `archive` as tracks.bf (the
    // disc is listed when it is mounted). Call before anything is loaded.
    void RestartWithArchive(const std::vector<uint8_t>& archive) {
        EVE_CloseModule();
        m_clock.reset();
        m_session.Stop();
        std::ofstream(m_root + "/tracks.bf", std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
        ASSERT_TRUE(m_session.Start(m_root.c_str()));
        m_clock = std::make_unique<CTimeManager>();
        EVE_InitModule();
        ASSERT_NE(m_session.Manager().OpenArchive("tracks.bf", 1), nullptr);
    }

    static void ResetContext() {
        EVE_gpst_OwnerGAO = nullptr;
        EVE_gpst_CurrentData = nullptr;
        EVE_gpst_CurrentListTracks = nullptr;
        EVE_gpst_CurrentTrack = nullptr;
        EVE_gpst_CurrentParam = nullptr;
        EVE_gpst_CurrentGAO = nullptr;
        EVE_gpst_CurrentRefMatrix = nullptr;
        EVE_gb_PlayMirrored = 0;
        EVE_gb_CurrentAnimixSlotNotMAX = 0;
        EVE_gpst_CurrentAnimixMagicBoxRotation = nullptr;
        EVE_gpst_CurrentAnimixMagicBoxTranslation = nullptr;
        EVE_gpul_CurrentAnimaskMask = nullptr;
        EVE_gpi_EVERunning = nullptr;
    }

    // Parses a written list in the given form (the binary form as a
    // speed-mode read); null when the loader refuses it. The list is freed
    // at the end of the test unless an object took it.
    EVE_tdst_ListTracks_* Load(const tw::List& list, tw::Form form, EVE_tden_LoadResult_* result = nullptr) {
        const tw::Bytes bytes = tw::Write(list, form);
        return LoadBytes(bytes, form, result);
    }
    EVE_tdst_ListTracks_* LoadBytes(const tw::Bytes& bytes, tw::Form form, EVE_tden_LoadResult_* result = nullptr) {
        BIG_gi_ReadMode = form == tw::Form::Binary ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
        auto* list = static_cast<EVE_tdst_ListTracks_*>(_MEM_p_Alloc(sizeof(EVE_tdst_ListTracks_), "test"));
        *list = {};
        uint32_t used = 0;
        const EVE_tden_LoadResult_ r =
            EVE_LoadListTracks(list, reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &used);
        if (r == EVE_e_LoadOk) {
            EVE_MarkFastInterpolationKeyTracks(list, reinterpret_cast<const char*>(bytes.data()) + used,
                                               static_cast<uint32_t>(bytes.size()) - used);
        }
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        if (result != nullptr) *result = r;
        if (r != EVE_e_LoadOk) {
            _MEM_Free(list);
            return nullptr;
        }
        m_lists.push_back(list);
        return list;
    }

    // An object with base and extended parts (and whatever else `identity`
    // asks for), deleted at the end of the test.
    OBJ_tdst_GameObject_* MakeObject(uint32_t identity = 0) {
        OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity | OBJ_C_IdentityFlag_BaseObject |
                                                        OBJ_C_IdentityFlag_ExtendedObject);
        EXPECT_NE(o, nullptr);
        if (o != nullptr) {
            MATH_SetIdentityMatrix(o->pst_GlobalMatrix);
            o->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Visible;
            m_objects.push_back(o);
        }
        return o;
    }

    // Gives the object the list (the object then owns it) and resolves it
    // as the world does after loading.
    EVE_tdst_Data_* Attach(OBJ_tdst_GameObject_* object, EVE_tdst_ListTracks_* list) {
        for (auto it = m_lists.begin(); it != m_lists.end(); ++it) {
            if (*it == list) {
                m_lists.erase(it);
                break;
            }
        }
        object->ul_IdentityFlags |= OBJ_C_IdentityFlag_Events;
        if (object->pst_Extended->pst_Events == nullptr) {
            auto* data = static_cast<EVE_tdst_Data_*>(_MEM_p_Alloc(sizeof(EVE_tdst_Data_), "test"));
            *data = {};
            object->pst_Extended->pst_Events = data;
        }
        object->pst_Extended->pst_Events->pst_ListTracks = list;
        EVE_ResolveRefs(object, 1);
        return object->pst_Extended->pst_Events;
    }

    // Runs the object's tracks once over dt seconds, as the per-world pass does.
    bool Run(OBJ_tdst_GameObject_* owner, float dt, float* remaining = nullptr) {
        m_clock->SetDT(dt);
        EVE_tdst_Data_* data = owner->pst_Extended->pst_Events;
        EVE_gpst_OwnerGAO = owner;
        EVE_gpst_CurrentData = data;
        EVE_gpst_CurrentListTracks = data->pst_ListTracks;
        EVE_gpst_CurrentRefMatrix = OBJ_pst_GetFlashMatrix(owner);
        EVE_gb_PlayMirrored = ANI_b_IsLeadAnimMirrored(owner) ? 1 : 0;
        return EVE_b_RunAllTracks(data, remaining);
    }

    std::string m_root;
    BigfileSession m_session;
    std::unique_ptr<CTimeManager> m_clock;
    std::vector<OBJ_tdst_GameObject_*> m_objects;
    std::vector<EVE_tdst_ListTracks_*> m_lists;
};

// One track of the given events (runs at once).
inline tw::Track TrackOf(std::vector<tw::Event> events, uint16_t flags = 0x1, uint16_t gizmo = 0xFFFF) {
    tw::Track t;
    t.flags = flags;
    t.gizmo = gizmo;
    t.events = std::move(events);
    return t;
}
inline tw::List ListOf(std::vector<tw::Track> tracks) {
    tw::List l;
    l.tracks = std::move(tracks);
    return l;
}

}  // namespace evetest
