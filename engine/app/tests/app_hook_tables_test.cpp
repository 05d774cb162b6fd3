// Every hook and service table the lower layers call through, read in the
// whole program as it runs the sample disc (its own game logic, the GX
// device): at the first move every entry is filled, except the few that
// stay empty on purpose (listed below with the reason), and once the
// program has closed every entry it filled is back to what it was before
// it started. Tables are read word by word: a table is a struct of pointers
// only (checked when it is compiled), so an entry added later without its
// installer fails here. The modifier kinds' constructors, a table by type
// id, are read the same way.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/app/app.h"
#include "engine/app/eng.h"
#include "engine/app/reset.h"
#include "engine/audio/audio_callbacks.h"
#include "engine/audio/audio_manager.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/input/ino.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/save/ino_sav.h"
#include "engine/base/timers.h"
#include "engine/modifiers/mdf_alpha.h"
#include "engine/modifiers/mdf_audio.h"
#include "engine/modifiers/mdf_cfx.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/physics/dyn.h"
#include "engine/world/loader.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"
#include "foundation/testing/temp_folder.h"
#include "gamelogic/gl_static.h"
#include "platform/flash/gfx.h"
#include "platform/os/os.h"
#include "render/effects/gfx_gao.h"
#include "render/effects/pag.h"
#include "render/model/gdi_aftereffects.h"
#include "render/model/gdi_hooks.h"
#include "render/model/light.h"
#include "render/model/pro.h"
#include "script/ai2c.h"
#include "script/ai_engine_hooks.h"
#include "script/library/ai_world.h"
#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_project.h"
#include "sound/dsp/snd_hwvoice.h"
#include "sound/dsp/snd_output.h"
#include "sound/dsp/snd_tool.h"
#include "sound/dsp/snd_tool_transition.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_random.h"
#include "tools/sampledisc/sampledisc.h"
#include "ui/bik_manager.h"

namespace {

// --- Tables read word by word ---------------------------------------------------

// Converts to any pointer type and to nothing else.
struct AnyPointer {
    template <class P>
        requires std::is_pointer_v<P>
    operator P() const {
        return nullptr;
    }
};

template <class T, size_t... I>
consteval bool TakesPointers(std::index_sequence<I...>) {
    return requires { T{((void)I, AnyPointer{})...}; };
}

// A struct whose every word is a pointer: one pointer initialises each of
// its words in turn, and the words fill it, so no field of another kind and
// no padding can hide among them.
template <class T>
concept PointerTable = std::is_class_v<T> && std::is_aggregate_v<T> && std::is_standard_layout_v<T> &&
                       sizeof(T) % sizeof(void*) == 0 &&
                       TakesPointers<T>(std::make_index_sequence<sizeof(T) / sizeof(void*)>{});

struct Table {
    std::string name;
    const void* address;
    size_t words;
};

template <class T>
Table Of(const char* name, const T& table) {
    static_assert(PointerTable<T> || std::is_pointer_v<T>, "a hook table holds pointers only");
    return {name, &table, sizeof(T) / sizeof(void*)};
}

uintptr_t Word(const Table& t, size_t i) {
    uintptr_t w = 0;
    std::memcpy(&w, static_cast<const char*>(t.address) + i * sizeof(void*), sizeof w);
    return w;
}

#define TABLE(x) Of(#x, x)

// Every table the lower layers call through, read in the running program.
std::vector<Table> Tables() {
    using AE = GDI_AfterEffects;
    std::vector<Table> tables = {
        // The world, its objects, visibility and the draw pass.
        TABLE(WOR_g_Services), TABLE(OBJ_g_Services), TABLE(VIS_g_Services), TABLE(MDF_g_DisplayHooks),
        // The render model and the effects.
        TABLE(GDI_g_Hooks), TABLE(GRO_g_ObjectAccess), TABLE(PRO_g_Hooks), TABLE(PAG_g_Services), TABLE(GFX_g_Hooks),
        TABLE(LIGHT_gpfn_PartitionOf),
        // Event tracks, dynamics, modifiers.
        TABLE(EVE_g_ScriptHooks), TABLE(EVE_gpfn_GetMorphing), TABLE(EVE_gpi_EVERunning), TABLE(DYN_gpi_FirstFrame),
        TABLE(MDF_g_AudioHooks), TABLE(MDF_g_CFXAudio), TABLE(MDF_g_pfn_WindSendMessage),
        TABLE(MDF_g_pfn_ReinitOneObject), TABLE(MDF_gpi_EngineRunning), TABLE(MDF_gpst_MainActors),
        // Engine services.
        TABLE(BIG_g_Hooks), TABLE(BIG_g_LoaderHooks), TABLE(INO_g_SavHooks), TABLE(INO_gpfn_PostPadMessage),
        TABLE(LOA_gpfn_SetObjectRuntimeFlag), TABLE(WOR_gpfn_VBlankCounter),
        // The audio layer, the scripts, the video manager, the Flash player.
        TABLE(AUDIO_g_AdapterHooks), TABLE(AUDIO_g_ManagerHooks), TABLE(AUDIO_g_ScriptHooks), TABLE(AI_g_WorldHooks),
        TABLE(AI_g_EngineHooks), TABLE(BIK_g_Hooks), TABLE(gs_pfnPlaySoundEventFunction),
        // The program's own.
        TABLE(CHECK_gst_Screen), TABLE(ENG_gp_Input), TABLE(ENG_gp_Display), TABLE(ENG_gp_Engine),
        TABLE(AI2C::pfn_IsLoaded), TABLE(AI2C::pfn_GetFCTPointerFromKey), TABLE(AI2C::pfn_Initialize),
        TABLE(AI2C::pfn_GetVFuncDispForModel), TABLE(AI2C::pfn_Shutdown), TABLE(AI2C_g_ModuleLoader),
        // The sound engine.
        TABLE(SND_g_AssoHooks), TABLE(SND_g_ResourceLoaders), TABLE(SND_g_EngineHooks),
        TABLE(SND_g_PublicAtomicInterface), TABLE(SND_g_ProjectDataHooks), TABLE(SND_g_ObjectLoader),
        TABLE(SND_g_pfnGetWiimoteSpeakerFlags), TABLE(SND_g_OutputHooks), TABLE(SND_g_RendererHooks),
        TABLE(SND_g_ToolPlaybackHooks), TABLE(SND_g_ToolObjectHooks), TABLE(SND_g_pfnPostWaveMarker),
        TABLE(SND_g_pfnRandomDraw),
        // The after-effects' callbacks, the display device's.
        TABLE(AE::m_preBefore2D_CB), TABLE(AE::m_postBefore2D_CB), TABLE(AE::m_preAfter2D_CB),
        TABLE(AE::m_postAfter2D_CB), TABLE(AE::m_DepthBlur_CB), TABLE(AE::m_MotionBlur_CB), TABLE(AE::m_Blur_CB),
        TABLE(AE::m_MotionSmooth_CB), TABLE(AE::m_ZoomSmooth_CB), TABLE(AE::m_RotateSmooth_CB),
        TABLE(AE::m_Remanence_CB), TABLE(AE::m_Brightness_CB), TABLE(AE::m_Contrast_CB), TABLE(AE::m_ColorBalance_CB),
        TABLE(AE::m_Pinch_CB), TABLE(AE::m_Monochromatic_CB), TABLE(AE::m_BigBlur_CB), TABLE(AE::m_GodRay_CB),
        TABLE(AE::m_Glow_CB),
    };
    // Timers see game objects through a table the object module hands them.
    static const CTimerObjectAccess kNone{};
    const CTimerObjectAccess* timers = CTimerList::GetObjectAccess();
    tables.push_back(Of("CTimerList::GetObjectAccess()", timers != nullptr ? *timers : kNone));
    return tables;
}

#undef TABLE

struct Entry {
    const char* table;
    size_t word;
    const char* why;
};

// Empty in the running program on purpose.
const Entry kLeftEmpty[] = {
    {"SND_g_ResourceLoaders", offsetof(SND_tdstResourceLoaders, LoadKind[0]) / sizeof(void*),
     "no resource is of kind 0: its load is refused"},
    {"BIK_g_Hooks", offsetof(BIK_tdst_Hooks, pfn_SetBlackFrames) / sizeof(void*),
     "without it the player counts the device's black frames itself"},
    {"AE::m_preAfter2D_CB", 0, "the after-2-D callbacks are never installed on this device"},
    {"AE::m_postAfter2D_CB", 0, "the after-2-D callbacks are never installed on this device"},
    {"AE::m_RotateSmooth_CB", 0, "the rotate-smooth callback is never installed on this device"},
    {"AE::m_Pinch_CB", 0, "the pinch callback is never installed on this device"},
};

template <size_t N>
bool Listed(const Entry (&list)[N], const std::string& table, size_t word) {
    for (const Entry& e : list) {
        if (table == e.table && word == e.word) return true;
    }
    return false;
}

// --- The run, in the child -------------------------------------------------------

struct Seen {
    std::string table;
    size_t word;
};

struct Run {
    uint32_t checkTurn = 0;
    bool checked = false;
    // Every table's words before the program started.
    std::vector<std::vector<uintptr_t>> initial;
    std::vector<Seen> filled;
    std::vector<std::string> failures;
};
Run* g_run = nullptr;

void Fail(const std::string& what) { g_run->failures.push_back(what); }

// At the first move: every word filled but the listed ones, and each listed
// one still empty (a list entry that is filled is stale).
void CheckFilled() {
    g_run->checked = true;
    size_t tables = 0, words = 0;
    for (const Table& t : Tables()) {
        ++tables;
        for (size_t i = 0; i < t.words; ++i) {
            ++words;
            const bool filled = Word(t, i) != 0;
            const bool empty = Listed(kLeftEmpty, t.name, i);
            if (filled) g_run->filled.push_back({t.name, i});
            if (!filled && !empty) Fail("empty at the first move: " + t.name + " word " + std::to_string(i));
            if (filled && empty) Fail("filled, though listed as empty: " + t.name + " word " + std::to_string(i));
        }
    }
    // The modifier kinds' constructors, by type id: every kind the object
    // files may name is made by a kind its folder registered.
    for (int32_t type = 0; type <= MDF_C_MaxType; ++type) {
        if (MDF_b_IsKnownType(type) && !MDF_b_IsKindRegistered(type))
            Fail("no modifier kind registered at the first move: type " + std::to_string(type));
    }
    fprintf(stderr, "%zu tables, %zu words read\n", tables, words);
}

std::vector<std::vector<uintptr_t>> Snapshot() {
    std::vector<std::vector<uintptr_t>> words;
    for (const Table& t : Tables()) {
        words.emplace_back();
        for (size_t i = 0; i < t.words; ++i) words.back().push_back(Word(t, i));
    }
    return words;
}

// After the program's close: every word it filled is what it was before
// the program started (empty, or a module's own default).
void CheckCleared() {
    const std::vector<std::vector<uintptr_t>> now = Snapshot();
    const std::vector<Table> tables = Tables();
    for (size_t k = 0; k < tables.size(); ++k) {
        for (const Seen& s : g_run->filled) {
            if (s.table != tables[k].name || now[k][s.word] == g_run->initial[k][s.word]) continue;
            Fail("still filled after the close: " + s.table + " word " + std::to_string(s.word));
        }
    }
    for (int32_t type = 0; type <= MDF_C_MaxType; ++type) {
        if (MDF_b_IsKindRegistered(type))
            Fail("a modifier kind still registered after the close: type " + std::to_string(type));
    }
}

[[noreturn]] void RunProgram(const std::string& root, const SampleDisc::Built& built) {
    Run run;
    g_run = &run;
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) Fail("the game logic could not be registered");
    // The first move's recognition starts at its routine frame; a turn or
    // two later the run is well into the routine.
    run.checkTurn = built.moves.front().start + 2;
    run.initial = Snapshot();
    const std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand",
                                           "+frames=" + std::to_string(run.checkTurn + 1),
                                           "+input=" + root + "/remote.txt"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    // The program's own display device: the GX device fills its part too.
    APP_tdst_Host host;
    host.pfn_TurnEnd = [](uint32_t turn) {
        if (turn == g_run->checkTurn) CheckFilled();
    };
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    if (result != 0) Fail("the program ended with " + std::to_string(result));
    if (!run.checked) Fail("the run never came to its first move");
    CheckCleared();
    for (const std::string& f : run.failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, run.failures.empty() ? "table checks passed\n" : "table checks failed\n");
    fflush(nullptr);
    std::_Exit(run.failures.empty() ? 0 : 1);
}

TEST(AppHookTablesTest, EveryHookTheLayersCallIsFilledWhileTheProgramRunsAndEmptiedWhenItCloses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testkit::TempFolder folder("hook_tables_test");
    ASSERT_TRUE(folder.Ok());
    SampleDisc::Built built;
    std::string error;
    ASSERT_TRUE(
        SampleDisc::Build(SAMPLE_ROUTINE_MANIFEST, folder.Path("disc"), folder.Path("remote.txt"), &built, &error))
        << error;
    ASSERT_FALSE(built.moves.empty());
    EXPECT_EXIT(RunProgram(folder.Root(), built), ::testing::ExitedWithCode(0), "table checks passed");
}

}  // namespace
