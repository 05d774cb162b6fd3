// The script library tests' start-up (ai_library_rig.h).
#include "script/library/tests/ai_library_rig.h"

#include "render/effects/gfx.h"

#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj_hie.h"
#include "render/effects/gfx.h"
#include "script/ai_engine_hooks.h"
#include "script/ai_load.h"
#include "script/ai_managers.h"
#include "script/ai_msg.h"
#include "script/ai_runtime.h"
#include "script/library/ai_object.h"
#include "script/library/ai_world.h"
#include "script/ai_world_lib.h"

namespace libtest {

// Builds the small engine world the library tests run in and takes it down again. SetUp starts the
// session and the modules, connects the services, installs recording hooks and makes a fresh world
// current; Make and MakeScripted then fill that world with objects. The hooks and the counting
// callbacks capture nothing, so they reach the running fixture's record only through g_calls,
// which SetUp points at m_calls and TearDown nulls. TearDown goes from the objects to the world,
// then to the modules, with the session last.
Calls* g_calls = nullptr;

namespace {

int32_t CountPreInit() {
    g_calls->callbacks.emplace_back(AI_gpst_CurrentGameObject, AI_C_CbPreInit);
    return 0;
}
int32_t CountInit() {
    g_calls->callbacks.emplace_back(AI_gpst_CurrentGameObject, AI_C_CbInit);
    return 0;
}

}  // namespace

void LibraryTest::SetUp() {
    ASSERT_TRUE(m_session.Start(nullptr));
    LOA_InitModule();
    MATH_CreateSqrtTable();
    OBJ_g_Services = OBJ_tdst_Services_{};
    WOR_g_Services = WOR_tdst_Services_{};
    AI_InitModule();
    AIW_ConnectWorldServices();
    g_calls = &m_calls;
    AI_g_EngineHooks = {};
    AI_g_EngineHooks.pfn_ReinitOneObject = [](OBJ_tdst_GameObject_* o, int32_t mode) {
        g_calls->reinits.emplace_back(o, mode);
    };
    AI_g_EngineHooks.pfn_RequestReinit = [] { ++g_calls->reinitRequests; };
    AI_g_EngineHooks.pfn_IsEventRunning = [] { return g_calls->eventRunning; };
    // Assigned after AIW_ConnectWorldServices, so this entry is the one in force. Copies live in a
    // deque because push_back there leaves existing elements in place, and the address of each is
    // handed to an object. Without a source instance or an extended part on the copy, nothing is
    // recorded.
    OBJ_g_Services.AI_DuplicateInstance = [](OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* copy, int) {
        if (source->pst_Extended == nullptr || source->pst_Extended->pst_Ai == nullptr || copy->pst_Extended == nullptr)
            return;
        g_calls->copies.push_back(*source->pst_Extended->pst_Ai);
        copy->pst_Extended->pst_Ai = &g_calls->copies.back();
    };
    // The rig's instances are its own, not the script allocator's: they go
    // with the rig, not with their objects.
    OBJ_g_Services.AI_FreeInstance = nullptr;

    m_world = WOR_pst_World_Create();
    ASSERT_NE(m_world, nullptr);
    WOR_World_InitTables(m_world, 64);
    WOR_gpst_CurrentWorld = m_world;
    // The world the program runs is the super world: only there does a
    // detach take an object out of the engine's tables.
    m_previousSuperWorld = WOR_GetSuperWorld();
    WOR_SetSuperWorld(m_world);
    TAB_PFtable_Init(&WOR_gst_Universe.st_WorldsTable, 4, 1.0f);
    TAB_PFtable_AddElemWithData(&WOR_gst_Universe.st_WorldsTable, m_world, WOR_C_WorldActive);

    m_callbacks[AI_C_CbInit] = Function(&CountInit);
    m_callbacks[AI_C_CbPreInit] = Function(&CountPreInit);
    // The count matches the array: entries 0 to 3 stay null, 4 and 5 hold the counters.
    m_varDes.ul_NbCallbacks = 6;
    m_varDes.ppst_Callbacks = m_callbacks;
    m_model.pst_VarDes = &m_varDes;
    WOR_ResetKillGO();
}

void LibraryTest::TearDown() {
    for (OBJ_tdst_GameObject_* o : m_objects) {
        // The instances belong to the fixture, so they are unhooked before the object is deleted.
        // Plain objects may have no extended part at all.
        if (o->pst_Extended != nullptr) o->pst_Extended->pst_Ai = nullptr;
        OBJ_GameObject_Delete(o, 0);
    }
    m_objects.clear();
    TAB_PFtable_Close(&WOR_gst_Universe.st_WorldsTable);
    WOR_gst_Universe.st_WorldsTable = TAB_tdst_PFtable_{};
    // Iterates by reference because GFX_Free takes the address of the slot; it has to happen while
    // m_world still exists.
    for (GFX_tdst_List_*& list : m_world->apst_GFX) GFX_Free(&list, 0);
    GFX_End();
    WOR_World_CloseTables(m_world);
    _MEM_Free(m_world);
    WOR_gpst_CurrentWorld = nullptr;
    WOR_SetSuperWorld(m_previousSuperWorld);
    AIW_DisconnectWorldServices();
    AI_CloseModule();
    AI_Reset();
    AI_g_EngineHooks = {};
    OBJ_g_Services = OBJ_tdst_Services_{};
    WOR_g_Services = WOR_tdst_Services_{};
    g_calls = nullptr;
    // A script function can change this global, so the next test would otherwise inherit the
    // value.
    AI_gf_Epsilon = AI_Cf_DefaultEpsilon;
    LOA_CloseModule();
    m_session.Stop();
}

// Uses EXPECT and returns null on failure, as ASSERT cannot be used in a function that returns a
// value. The object joins m_objects at once, so TearDown deletes it whatever the test does.
OBJ_tdst_GameObject_* LibraryTest::Make(uint32_t identity, float x, bool activate) {
    OBJ_tdst_GameObject_* o = OBJ_GameObject_Create(identity);
    EXPECT_NE(o, nullptr);
    if (o == nullptr) return nullptr;
    m_objects.push_back(o);
    const MATH_tdst_Vector_ p = {x, 0.0f, 0.0f};
    OBJ_SetAbsolutePosition(o, &p);
    o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
    o->pst_World = m_world;
    TAB_PFtable_AddElemWithDataAndResize(&m_world->st_AllWorldObjects, o, o->ul_IdentityFlags);
    if (activate) WOR_ActivateObjectIfFlagsAllow(o, m_world);
    return o;
}

// Created inactive and activated only once the instance and the flags are in place. All scripted
// objects of a test share one model and one value buffer, so a write to the values through one
// shows in the others.
OBJ_tdst_GameObject_* LibraryTest::MakeScripted(float x) {
    OBJ_tdst_GameObject_* o =
        Make(OBJ_C_IdentityFlag_AI | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Msg, x, false);
    if (o == nullptr) return nullptr;
    auto instance = std::make_unique<AI_tdst_Instance_>();
    instance->pst_Model = &m_model;
    instance->puc_Values = m_values;
    o->pst_Extended->pst_Ai = instance.get();
    m_instances.push_back(std::move(instance));
    o->c_MiscFlags |= OBJ_C_MiscFlag_RefsResolved;  // accepts callbacks
    WOR_ActivateObjectIfFlagsAllow(o, m_world);
    return o;
}

AI_tdst_Instance_* LibraryTest::InstanceOf(OBJ_tdst_GameObject_* object) { return object->pst_Extended->pst_Ai; }

// The record is on the heap, so the returned pointer stays valid when m_functions grows.
AI_tdst_Function_* LibraryTest::Function(AI_tdpfni_CompiledBody body) {
    auto f = std::make_unique<AI_tdst_Function_>();
    f->pfn_Body = body;
    f->l_CompiledMarker = -1;
    m_functions.push_back(std::move(f));
    return m_functions.back().get();
}

std::vector<int32_t> LibraryTest::CallbacksOf(OBJ_tdst_GameObject_* object) const {
    std::vector<int32_t> seen;
    for (const auto& [o, callback] : m_calls.callbacks) {
        if (o == object) seen.push_back(callback);
    }
    return seen;
}

}  // namespace libtest
