// The key kinds that act on things other than matrices: script-function
// events, morph keys, magic keys and VCR keys.
#include <cstring>

#include "engine/anim/tests/eve_test_support.h"
#include "engine/modifiers/mdf_morph.h"
#include "engine/world/wor.h"
#include "engine/world/wor_view.h"

namespace evetest {
namespace {

// The script runtime's side as the event tracks see it: ids are their own
// indexes, calls are recorded.
struct Call {
    // A receiver of 0 means the track named none, which leaves the acting object to take the call.
    uint16_t id;
    uint32_t receiver;
    OBJ_tdst_GameObject_* acting;
    std::vector<int32_t> args;
};
std::vector<Call> g_calls;
OBJ_tdst_GameObject_* g_current = nullptr;

// The lambdas capture nothing, so what they record goes into the globals above, which are emptied
// here for the test. Enter and Leave work as a pair: the first saves the current object into the
// caller's buffer and replaces it, the second puts it back.
void InstallScriptHooks() {
    g_calls.clear();
    g_current = nullptr;
    EVE_tdst_ScriptHooks_& h = EVE_g_ScriptHooks;
    h.AI_uw_IdToIndex = [](int32_t id) { return static_cast<uint16_t>(id); };
    h.AI_uw_CategoryId = [](uint32_t index) { return static_cast<uint16_t>(index); };
    h.AI_uw_FunctionId = [](uint32_t index) { return static_cast<uint16_t>(index); };
    h.Enter = [](OBJ_tdst_GameObject_* object, void* saved) {
        std::memcpy(saved, &g_current, sizeof(g_current));
        g_current = object;
    };
    h.Leave = [](const void* saved) { std::memcpy(&g_current, saved, sizeof(g_current)); };
    // The arguments are copied out as integers during the call, so the checks after the run do not
    // depend on how long the caller's argument record lives.
    h.Call = [](uint16_t id, uint32_t receiver, OBJ_tdst_GameObject_* acting, const EVE_tdst_CallArgs_* args) {
        Call c{id, receiver, acting, {}};
        for (uint32_t k = 0; k < args->ul_Count; ++k) c.args.push_back(args->Int(k));
        g_calls.push_back(c);
    };
}

TEST_F(EveTest, ScriptFunctionEventsCallTheirFunction) {
    InstallScriptHooks();
    using N = tw::Node;
    // A node list is read in order up to its end node. In the first case 0x1234 is followed by the
    // call-on-object node, so it becomes the receiver and is not passed on; 7 and 8, which come
    // after it, are the arguments.
    struct Case {
        const char* what;
        std::vector<N> nodes;
        size_t calls;
        uint32_t receiver;
        std::vector<int32_t> firstArgs;
    } cases[] = {
        {"a call on an object: the last value before it is the receiver",
         {{0x1234, 0, tw::kCategValue}, {0, 0, tw::kCategCallOnObject}, {7, 0, tw::kCategValue}, {8, 0, tw::kCategValue},
          {0, 0x1F76, tw::kCategCall}, {0, 0, tw::kCategEnd}},
         1, 0x1234, {7, 8}},
        {"without one the acting object receives the call",
         {{5, 0, tw::kCategValue}, {0, 0x1BC0, tw::kCategCall}, {0, 0, tw::kCategEnd}}, 1, 0, {5}},
        {"a call of no function calls nothing", {{5, 0, tw::kCategValue}, {0, 0x1770, tw::kCategCall}, {0, 0, tw::kCategEnd}}, 0,
         0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        OBJ_tdst_GameObject_* owner = MakeObject();
        OBJ_tdst_GameObject_* before = MakeObject();
        // A non-null object is current beforehand, so a missing Leave shows: the owner would still
        // be current after the run. The case that calls nothing has to pass this check too.
        g_current = before;
        Attach(owner, Load(ListOf({TrackOf({tw::AIFunction(6, c.nodes)})}), tw::Form::Portable));
        Run(owner, 0.01f);
        ASSERT_EQ(g_calls.size(), c.calls);
        EXPECT_EQ(g_current, before) << "the runtime's current object is the one before the event";
        if (c.calls == 0) continue;
        EXPECT_EQ(g_calls[0].receiver, c.receiver);
        EXPECT_EQ(g_calls[0].acting, owner);
        // The size is asserted before the elements are read; a longer argument list is accepted,
        // since the comparison covers the leading values alone.
        ASSERT_GE(g_calls[0].args.size(), c.firstArgs.size());
        for (size_t k = 0; k < c.firstArgs.size(); ++k) EXPECT_EQ(g_calls[0].args[k], c.firstArgs[k]) << k;
    }

    // A bone track whose gizmo is not below the bone count calls nothing.
    g_calls.clear();
    OBJ_tdst_GameObject_* owner = MakeObject(OBJ_C_IdentityFlag_Anims);
    // A skeleton of a single bone, while the track is for gizmo 4. The function is the one that
    // did get called in the second case above, so the silence here comes from the gizmo and not
    // from the function.
    TAB_tdst_PFelem_ cell{owner, 0};
    TAB_tdst_PFtable_ group{};
    group.p_Table = &cell;
    group.p_NextElem = &cell + 1;
    group.ul_NbElems = 1;
    owner->pst_Base->pst_GameObjectAnim->pst_Skeleton = &group;
    tw::Track bone = TrackOf({tw::AIFunction(6, {{0, 0x1BC0, tw::kCategCall}, {0, 0, tw::kCategEnd}})}, 0x1, 4);
    EVE_tdst_ListTracks_* list = Load(ListOf({bone}), tw::Form::Portable);
    list->pst_AllTracks[0].pst_GO = owner;
    Attach(owner, list);
    Run(owner, 0.01f);
    EXPECT_TRUE(g_calls.empty());
}

// A morphing modifier of 4 targets and 8 channels (two quarters: primary
// channels 0-1, companions 2-7), each channel with a list of two.
struct Morph {
    // The lists have room for three targets although the channels declare two, so that the case
    // which raises a companion's length to three stays inside the array.
    int32_t lists[8][3] = {};
    MDF_tdst_MorphChannel_ channels[8] = {};
    MDF_Morphing modifier;
    Morph() {
        // Weight and progress start at -1, a value no key here produces, so a channel still at -1
        // was not written.
        for (int i = 0; i < 8; ++i) channels[i] = {2, lists[i], -1.0f, -1.0f};
        modifier.l_NbTargets = 4;
        modifier.l_NbChannels = 8;
        modifier.pst_Channels = channels;
    }
    // The channels are borrowed: the modifier must not free them.
    ~Morph() {
        modifier.pst_Channels = nullptr;
        modifier.l_NbChannels = 0;
    }
};
Morph* g_morph = nullptr;

TEST_F(EveTest, MorphKeys) {
    EVE_gpfn_GetMorphing = [](OBJ_tdst_GameObject_*) { return g_morph ? &g_morph->modifier : nullptr; };
    // A blending key puts its own pair on channels 0 and 2 and the next key's pair on 3 and 4,
    // splitting each weight by that key's progress. In the second case these are 0.8 * 0.75 and
    // 0.8 * 0.25, then 0.4 * 0.5 twice. The primary progress is 1 plus the time within the key,
    // 1.5; for a single key it is 1 plus the key's own progress, 1.25.
    struct Case {
        const char* what;
        std::vector<tw::Event> events;
        float time;
        int companionLength;  // list length of companion channel 1 (entry 3)
        float primaryWeight, primaryProgress;
        int32_t primaryList[2];
        float companionWeight[3];
    } cases[] = {
        {"a single key sets (A, B) and clears the companions", {tw::MorphKey(60, 0, 1, 2, 0.25f, 0.8f)}, 0.5f, 2, 0.8f,
         1.25f, {1, 2}, {1, 1, 1}},
        {"blending towards the next key, target B at the target count",
         {tw::MorphKey(60, 0, 1, 4, 0.25f, 0.8f), tw::MorphKey(60, 0, 3, 2, 0.5f, 0.4f)}, 0.5f, 2, 0.8f * 0.75f, 1.5f,
         {1, 0}, {0.8f * 0.25f, 0.4f * 0.5f, 0.4f * 0.5f}},
        {"a target past the count stops the play", {tw::MorphKey(60, 0, 1, 5, 0.25f, 0.8f), tw::MorphKey(60, 0, 3, 2, 0.5f, 0.4f)},
         0.5f, 2, -1.0f, -1.0f, {0, 0}, {-1, -1, -1}},
        {"a duration word with 0x8000 counts its low 15 bits",
         {tw::MorphKey(0x8000 | 60, 0, 1, 2, 0.0f, 1.0f), tw::MorphKey(60, 0, 3, 2, 0.0f, 1.0f)}, 0.25f, 2, 1.0f, 1.25f, {1, 0},
         {0, 1, 0}},
        {"a companion list of three stops after the channels before it",
         {tw::MorphKey(60, 0, 1, 2, 0.5f, 1.0f), tw::MorphKey(60, 0, 3, 2, 0.5f, 1.0f)}, 0.5f, 3, -1.0f, -1.0f, {1, 0},
         {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Morph morph;
        morph.channels[3].l_NbTargets = c.companionLength;
        g_morph = &morph;
        OBJ_tdst_GameObject_* owner = MakeObject();
        EVE_tdst_Data_* data = Attach(owner, Load(ListOf({TrackOf(c.events)}), tw::Form::Portable));
        // Enter the first key at the wanted time.
        data->pst_Params[0].f_Time = c.time - 0.01f;
        // The time was set 0.01 s short, and this step makes up the difference. In the 0x8000 case
        // it reaches 0.25 of 60 frames; were the high bit counted, the key would last over 32000
        // frames and the progress would stay close to 1.
        Run(owner, 0.01f);
        // The two refused cases stop at different points. A target above the count leaves even the
        // list untouched, while the companion of three is met after the primary list has been
        // filled with {1, 0} but before any weight is written.
        EXPECT_NEAR(morph.channels[0].f_Weight, c.primaryWeight, 1e-5f);
        EXPECT_NEAR(morph.channels[0].f_Progress, c.primaryProgress, 1e-5f);
        EXPECT_EQ(morph.lists[0][0], c.primaryList[0]);
        EXPECT_EQ(morph.lists[0][1], c.primaryList[1]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(morph.channels[2 + i].f_Weight, c.companionWeight[i], 1e-5f) << i;
        // The modifier is a local of this pass, so the lookup must not find it once it is gone.
        g_morph = nullptr;
    }
    // The lookup is a global that outlives the test, so the real one is put back for those that
    // follow.
    EVE_gpfn_GetMorphing = &MDF_Morphing::Get;
}

uint32_t g_colour = 0;
float g_near = 0.0f;

TEST_F(EveTest, MagicKeys) {
    EVE_g_ScriptHooks.AI_EvalFunc_LightSetColor_C = [](OBJ_tdst_GameObject_*, uint32_t colour) { g_colour = colour; };
    EVE_g_ScriptHooks.AI_EvalFunc_LightSetNearFar_C = [](OBJ_tdst_GameObject_*, float n, float) { g_near = n; };
    OBJ_tdst_GameObject_* light = MakeObject();
    Attach(light, Load(ListOf({TrackOf({tw::MagicKey(60, 2, 0xFF000080, 2.0f, 10.0f), tw::MagicKey(60, 2, 0x000000FF, 4.0f, 20.0f)})}),
                       tw::Form::Portable));
    // Starts 0.01 s before the middle of the 60-frame key, so the run lands on 0.5. Colours blend
    // byte by byte and drop the fraction: FF to 00 gives 127.5, kept as 7F, and 80 to FF gives
    // 191.5, kept as BF.
    light->pst_Extended->pst_Events->pst_Params[0].f_Time = 0.49f;
    Run(light, 0.01f);
    EXPECT_EQ(g_colour, 0x7F0000BFu);
    EXPECT_FLOAT_EQ(g_near, 3.0f);

    // A single magic key changes nothing; a focal key moves the current world's first view.
    g_colour = 0;
    OBJ_tdst_GameObject_* alone = MakeObject();
    Attach(alone, Load(ListOf({TrackOf({tw::MagicKey(60, 2, 0xFFFFFFFF, 1, 1)})}), tw::Form::Portable));
    Run(alone, 0.1f);
    EXPECT_EQ(g_colour, 0u);

    WOR_tdst_World_ world{};
    WOR_tdst_View_ view{};
    view.f_Focale = 0.9f;
    world.pst_View = &view;
    world.ul_NbViews = 1;
    WOR_gpst_CurrentWorld = &world;
    // The word that holds a colour in a light key holds the bits of a float in a focal key, hence
    // the copies instead of conversions. A quarter of the way from 1 to 2 is 1.25, and the view
    // starts at 0.9 so that an unchanged focal would fail.
    float a = 1.0f, b = 2.0f;
    uint32_t wa, wb;
    std::memcpy(&wa, &a, 4);
    std::memcpy(&wb, &b, 4);
    OBJ_tdst_GameObject_* focal = MakeObject();
    Attach(focal, Load(ListOf({TrackOf({tw::MagicKey(60, 1, wa, 0, 0), tw::MagicKey(60, 1, wb, 0, 0)})}), tw::Form::Portable));
    Run(focal, 0.25f);
    EXPECT_FLOAT_EQ(view.f_Focale, 1.25f);
    // The world is a local, so the global must let go of it before the test returns.
    WOR_gpst_CurrentWorld = nullptr;
}

int g_updates = 0;
int g_restores = 0;

TEST_F(EveTest, VCRKeys) {
    WOR_tdst_World_ world{};
    WOR_tdst_View_ views[2] = {};
    // The keys name view 1, and that view alone has an update callback, so the counter tells
    // whether the right view was refreshed.
    views[1].pfn_Update = [](WOR_tdst_View_*) { ++g_updates; };
    world.pst_View = views;
    world.ul_NbViews = 2;
    OBJ_tdst_GameObject_* owner = MakeObject();
    owner->pst_World = &world;

    EVE_tdst_VCRFOVKey_ fov[2] = {{{12, EVE_C_VCR_FOVKey}, 1, 30.0f}, {{12, EVE_C_VCR_FOVKey}, 1, 30.05f}};
    EVE_tdst_VCRAIKey_ ai{{sizeof(EVE_tdst_VCRAIKey_), EVE_C_VCR_AIKey}, {}, {}, nullptr};
    EVE_g_ScriptHooks.RestoreScriptState = [](OBJ_tdst_GameObject_*, const EVE_tdst_VCRAIKey_*) { ++g_restores; };
    EVE_tdst_ListTracks_* list =
        Load(ListOf({TrackOf({tw::EmptyEvent(60, tw::kVCR), tw::EmptyEvent(60, tw::kVCR), tw::EmptyEvent(60, tw::kVCR)})}),
             tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    EVE_tdst_Event_* events = list->pst_AllTracks[0].pst_AllEvents;
    EXPECT_EQ(EVE_uw_Event_VCRKey_GetType(&events[0]), 0) << "loaded VCR events carry no record";
    // The records are attached by hand after loading and remain locals of the test; the events
    // hold just their addresses.
    events[0].p_Data = reinterpret_cast<uintptr_t>(&fov[0]);
    events[1].p_Data = reinterpret_cast<uintptr_t>(&fov[1]);
    events[2].p_Data = reinterpret_cast<uintptr_t>(&ai);
    EVE_tdst_Data_* data = Attach(owner, list);
    g_updates = 0;
    // Half of the one-second event: 30 + 0.5 * 0.05 = 30.025. The later run of no time computes
    // the same focal, and as the view already has it, the callback is not called again.
    Run(owner, 0.5f);
    EXPECT_NEAR(views[1].f_Focale, 30.025f, 1e-4f) << "close focals blend";
    EXPECT_EQ(g_updates, 1);
    Run(owner, 0.0f);
    EXPECT_EQ(g_updates, 1) << "the view already has the focal: nothing more";

    // A gap of 15 instead of 0.05 makes the key hold its own focal until the next one takes over.
    // The data is started again so that the run lands on the middle of event 0 as before.
    fov[1].f_Focale = 45.0f;
    EVE_ReinitData(data);
    Run(owner, 0.5f);
    EXPECT_FLOAT_EQ(views[1].f_Focale, 30.0f) << "large jumps are not blended";

    // The AI key acts only when entered at its start.
    g_restores = 0;
    // The parameters are written whole to place the track on event 2, the AI key, already half a
    // second in. The second attempt sets time 0 and runs for no time, so the key is met exactly at
    // its start and restores once.
    data->pst_Params[0] = {0.5f, 0, 0, 2, EVE_C_Params_Running};
    Run(owner, 0.01f);
    EXPECT_EQ(g_restores, 0);
    data->pst_Params[0] = {0.0f, 0, 0, 2, EVE_C_Params_Running};
    Run(owner, 0.0f);
    EXPECT_EQ(g_restores, 1);
    // The owner outlives this function's local world, so the link is cut first.
    owner->pst_World = nullptr;
}

}  // namespace
}  // namespace evetest
