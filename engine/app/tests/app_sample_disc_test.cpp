// The whole program on the sample disc, headless, built in the test by the
// disc builder from the repository's routine manifest: the universe's script
// loads the world list with no start option, the world's background is what
// the draw pass clears with, and the dance routine scores every move the
// recorded remote performs (and none when the remote stays still), the
// fill light's event track flares it on the music's beat, and the run's
// sound is the routine's music with a sound for each move's result, the
// same in every run. Each run starts the program in a process of its own.
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/app.h"
#include "engine/app/eng.h"
#include "engine/audio/audio_objects.h"
#include "engine/audio/audio_special.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/math/tab.h"
#include "engine/modifiers/mdf_krov.h"
#include "engine/physics/col.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "foundation/testing/temp_folder.h"
#include "engine/anim/eve.h"
#include "gamelogic/gl_routine_keys.h"
#include "gamelogic/gl_static.h"
#include "platform/os/os.h"
#include "platform/wpad/wpad_host.h"
#include "script/ai_gestura.h"
#include "script/ai_types.h"
#include "engine/world/wor.h"
#include "render/effects/gfx.h"
#include "render/effects/gfx_ripple.h"
#include "render/model/gdi_recording.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "tools/sampledisc/sampledisc.h"
#include "ui/bik_manager.h"
#include "tools/sndaudio/sndaudio_writer.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

enum class Remote { Routine, Still };

std::vector<std::string>* g_report = nullptr;
GDI_RecordingDevice* g_device = nullptr;
std::string g_background;  // the world's background colour as the device records it
uint32_t g_backgroundClears = 0;
uint32_t g_remoteStepsPerTurn = 1;  // the remote's frames in one frame of the program

void OnReport(const char* text) { g_report->emplace_back(text); }
GDInterface* MakeDevice() {
    g_device = new GDI_RecordingDevice();
    return g_device;
}

// What a player calls a move kind of the routine.
std::string MoveTitle(const std::string& kind) {
    for (const GameLogic::RoutineMoveKind& k : GameLogic::kRoutineMoveKinds)
        if (kind == k.name) return k.title;
    return "?";
}

bool Has(const std::vector<std::string>& report, const std::string& line) {
    return std::find(report.begin(), report.end(), line) != report.end();
}

// The program's run in this (child) process; exits 0 when every check held.
// With remoteSteps above 1 every frame of the program comes that many of the
// remote's frames late, as a slow machine's would; the run is as much
// shorter. Each move's score is written, one a line, to scoresPath.
// A run's save: the console memory's folder (empty: the run's own), the
// beginnings of lines the run must report, and where the best score the run
// reports as new is written (when not empty).
struct SaveCheck {
    std::string nand;
    std::vector<std::string> mustStart;
    std::string bestPath;
};

// The dancer's action and pose (its bones' matrices in its own space) at
// the end of every turn of a run, each bone's own turn (its local 3 x 3),
// how many slots of its lead play at once and which blend runs.
enum class Blend { None, Plain, RealFreeze };
struct DancerTurn {
    uint16_t action = 0xFFFF;
    std::vector<float> pose;
    std::vector<std::vector<float>> bones;
    int playingSlots = 0;
    Blend blend = Blend::None;
    // Its pivot's height above the floor's; NaN before the stage loads.
    float height = std::nanf("");
    // Its hand trail, when drawn this turn: the newest sample's centre and
    // the right hand's place (its bone matrix carried by its global matrix),
    // both in the camera's frame.
    bool trailDrawn = false;
    MATH_tdst_Vector_ trailNewest{};
    MATH_tdst_Vector_ hand{};
    MATH_tdst_Vector_ otherHand{};  // the left hand, seen alike
    MATH_tdst_Vector_ root{};       // the skin's bone, seen alike
    // The alpha of its skin material's flash layer (the second).
    int flash = -1;
};
std::vector<DancerTurn>* g_dancer = nullptr;
// The program's turns with the dancer on the stage, and the turn up to which
// the classifier loader is held (0: not held), so that a run can make the
// load end at a frame of its choosing.
std::atomic<uint32_t> g_stageTurns{0};
uint32_t g_holdLoadUntilTurn = 0;
void HoldLoad() {
    while (g_stageTurns.load() < g_holdLoadUntilTurn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// Per turn, the alpha of the blended full-screen rectangle drawn (the
// transition between moves), -1 when none was.
std::vector<int>* g_fades = nullptr;
OBJ_tdst_GameObject_* Loaded(uint32_t key);
constexpr uint32_t kFloorKey = 0x23000001;   // the father (world.worlds)
constexpr uint32_t kDancerKey = 0x23000002;  // its son, one unit above it
constexpr uint32_t kLeftHand = 11;           // a bone of sample/dancer.skeleton
constexpr uint32_t kCameraKey = 0x23000004;  // the scripted object, with event tracks

// Per turn, the song's position in seconds as the video players are told it
// (the hook the program installs with its audio layer); -1 while no song
// plays, -2 without the hook.
std::vector<float>* g_songProgress = nullptr;

float SongProgressNow() {
    for (int32_t i = 0; i < AUDIO_Cl_ObjectPoolSize; ++i) {
        const CAudioObject* o = CAudioObjectManager::GetObject(i);
        if (o->GetAudioType() != GameLogic::kAudioTypeMusic || o->GetStatus() != AUDIO_Status_Playing) continue;
        return BIK_g_Hooks.pfn_GetSoundProgress != nullptr ? BIK_g_Hooks.pfn_GetSoundProgress(o->GetGlobalId())
                                                           : -2.0f;
    }
    return -1.0f;
}

// Per turn, the fill light's colour and far distance (its pool's reach);
// far -1 while the stage is not loaded. Its event tracks play
// sample/lights.tracks, whose light keys reach the light through the hooks
// the program installs when it connects the event tracks.
struct LightTurn {
    uint32_t colour = 0;
    float farDistance = -1.0f;
};
std::vector<LightTurn>* g_fillLight = nullptr;
constexpr uint32_t kFillLightKey = 0x23000005;  // sample/world.worlds

LightTurn FillLightNow() {
    LightTurn turn;
    OBJ_tdst_GameObject_* fill = Loaded(kFillLightKey);
    if (const LIGHT_tdst_Light_* light = fill != nullptr ? LIGHT_pst_OfObject(fill) : nullptr) {
        turn.colour = light->ul_Color;
        turn.farDistance = light->f_Far;
    }
    return turn;
}

// Per turn, the ripples drawn in the screen stage that turn: live ripples
// of a shown ripple effect whose owner is drawn, in the sorted list of the
// world the render draws.
std::vector<int>* g_ripples = nullptr;

int RipplesNow() {
    WOR_tdst_World_* world = WOR_GetSuperWorld();
    if (world == nullptr) return 0;
    int live = 0;
    for (GFX_tdst_List_* n = world->apst_GFX[GFX_Ci_SortedList]; n != nullptr; n = n->pst_Next) {
        if (n->c_Type != GFX_Ripple || (n->uw_Flags & GFX_Cuw_Shown) == 0 || n->pst_Owner == nullptr ||
            n->pst_Owner->uc_LOD == 0)
            continue;
        live += static_cast<int>(static_cast<const GFX_tdst_Ripple_*>(n->p_Data)->ul_Live);
    }
    return live;
}

// A ripple follows each recognised move and none comes without one: the
// turns with a ripple come in one stretch a recognised move. The last
// move's ends as the results screen comes, which may be before a frame has
// drawn it (`lastMaySkip`). None shows through the dip to black between two
// moves.
void CheckRipples(const std::vector<int>& ripples, const std::vector<int>& fades, size_t recognised, bool lastMaySkip,
                  std::vector<std::string>& failures) {
    size_t stretches = 0;
    for (size_t t = 0; t < ripples.size(); ++t)
        if (ripples[t] > 0 && (t == 0 || ripples[t - 1] == 0)) ++stretches;
    if (stretches != recognised && !(lastMaySkip && stretches + 1 == recognised))
        failures.push_back(std::to_string(stretches) + " ripples for " + std::to_string(recognised) + " recognised moves");
    for (size_t t = 0; t < ripples.size() && t < fades.size(); ++t) {
        if (ripples[t] > 0 && fades[t] > 0) {
            failures.push_back("a ripple shows through the dip at turn " + std::to_string(t));
            break;
        }
    }
}

DancerTurn DancerNow() {
    DancerTurn turn;
    OBJ_tdst_GameObject_* dancer = Loaded(kDancerKey);
    if (dancer == nullptr || (dancer->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || dancer->pst_Base == nullptr ||
        dancer->pst_Base->pst_GameObjectAnim == nullptr)
        return turn;
    const ANI_st_GameObjectAnim* rec = dancer->pst_Base->pst_GameObjectAnim;
    turn.action = rec->uw_CurrentAction;
    if (const OBJ_tdst_GameObject_* floor = Loaded(kFloorKey); floor != nullptr && dancer->pst_GlobalMatrix != nullptr)
        turn.height = dancer->pst_GlobalMatrix->T.z - floor->pst_GlobalMatrix->T.z;
    if (const TAB_tdst_PFtable_* skeleton = rec->pst_Skeleton; skeleton != nullptr && skeleton->p_Table != nullptr) {
        for (uint32_t b = 0; b < skeleton->ul_NbElems; ++b) {
            auto* bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[b].p_Pointer);
            const OBJ_tdst_Hierarchy_* hie = bone != nullptr && !TAB_b_IsAHole(bone) && bone->pst_Base != nullptr
                                                 ? bone->pst_Base->pst_Hierarchy
                                                 : nullptr;
            if (hie == nullptr) {
                turn.bones.emplace_back();
                continue;
            }
            const MATH_tdst_Matrix_& m = hie->st_LocalMatrix;
            turn.bones.push_back({m.Ix, m.Iy, m.Iz, m.Jx, m.Jy, m.Jz, m.Kx, m.Ky, m.Kz});
        }
    }
    if (const ANI_tdst_Anim_* lead = rec->pst_LeadAnim;
        lead != nullptr && reinterpret_cast<uintptr_t>(lead) != 0xFFFFFFFFu && lead->st_Mixer.pst_Slots != nullptr) {
        const AMIX_tdst_Slot_* slots = lead->st_Mixer.pst_Slots;
        const int count = (slots[0].ul_Flags & AMIX_C_SlotAnimixSet) ? AMIX_C_AnimixSlots : 1;
        for (int i = 0; i < count; ++i)
            if (slots[i].pst_ListTracks != nullptr && slots[i].p_TrackData != nullptr && slots[i].f_A > 0.0f)
                ++turn.playingSlots;
    }
    // A blend runs while its bit is set; its mode's bits 0x20 (differential)
    // and 0x80 (real freeze) make it a capture of the pose, else it plays on.
    if (const ANI_tdst_Anim_* blend = rec->pst_BlendAnim;
        (rec->uc_State & ANI_C_StateBlending) && blend != nullptr && reinterpret_cast<uintptr_t>(blend) != 0xFFFFFFFFu)
        turn.blend = (blend->uc_TransitionFlags & 0xA0) != 0 ? Blend::RealFreeze : Blend::Plain;
    if (const TAB_tdst_PFtable_* skeleton = rec->pst_Skeleton;
        skeleton != nullptr && skeleton->p_Table != nullptr && skeleton->ul_NbElems != 0) {
        auto* skin = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[0].p_Pointer);
        MAT_tdst_MTLevel_* layer = nullptr;
        if (!TAB_b_IsAHole(skin) && (skin->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && skin->pst_Base != nullptr &&
            skin->pst_Base->pst_Visu != nullptr && skin->pst_Base->pst_Visu->pst_Material != nullptr &&
            MAT_GetMtxLvlPtr(skin->pst_Base->pst_Visu->pst_Material, &layer, 0, 1) != nullptr && layer != nullptr)
            turn.flash = static_cast<int>((layer->ul_Flags >> 8) & 0xFF);
    }
    const OBJ_tdst_AddMatrix_* giz = dancer->pst_Base->pst_AddMatrix;
    if (giz == nullptr || giz->dst_Gizmo == nullptr || (dancer->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer))
        return turn;
    // Drawn in this turn: the trails' draw pass ran (its frame counter moved
    // on since the last turn) and handled this trail.
    static uint32_t s_lastTrailFrame = 0;
    const bool trailsDrawn = g_ulFrameCounter != s_lastTrailFrame;
    s_lastTrailFrame = g_ulFrameCounter;
    const auto* trail = static_cast<const MDF_KROV*>(MDF_pst_GetByType(dancer, MDF_C_Modifier_KROV, 0, -1));
    if (trail != nullptr && trail->ul_NbGizmos == 1 && trail->pst_Memory != nullptr && trailsDrawn &&
        trail->ul_LastDrawnFrame == g_ulFrameCounter && trail->pst_Entries[0].ul_Gizmo < giz->l_Number) {
        const uint32_t S = 1u << trail->ul_Exponent;
        const GAO_tdst_KROV_Chhlaahhh_Memory_& newest = trail->pst_Memory[(trail->ul_Head + S - 1) & (S - 1)];
        turn.trailNewest = {(newest.st_Edge[0].x + newest.st_Edge[1].x) / 2, (newest.st_Edge[0].y + newest.st_Edge[1].y) / 2,
                            (newest.st_Edge[0].z + newest.st_Edge[1].z) / 2};
        // The hands and the root seen by the camera the trail was drawn
        // with: the view matrix the trails' pass loads after its ribbons
        // (the camera of the view being drawn), the one of the turn's view
        // matrices that puts the right hand nearest the trail.
        const auto place = [&](uint32_t b) {
            MATH_tdst_Vector_ p{};
            if (b < giz->l_Number)
                MATH_TransformVertex(&p, dancer->pst_GlobalMatrix, &static_cast<const MATH_tdst_Matrix_*>(giz->dst_Gizmo)[b].T);
            return p;
        };
        const MATH_tdst_Vector_ hand = place(trail->pst_Entries[0].ul_Gizmo), left = place(kLeftHand), root = place(0);
        float nearest = 1e9f;
        for (const GDI_RecordingDevice::Call& call : g_device != nullptr ? g_device->Calls()
                                                                         : std::vector<GDI_RecordingDevice::Call>{}) {
            if (call.name != "SetViewMatrix") continue;
            MATH_tdst_Vector_ seen{};
            MATH_TransformVertex(&seen, &call.matrix, &hand);
            const float dx = seen.x - turn.trailNewest.x, dy = seen.y - turn.trailNewest.y,
                        dz = seen.z - turn.trailNewest.z;
            const float off = dx * dx + dy * dy + dz * dz;
            if (off < nearest) {
                nearest = off;
                turn.hand = seen;
                MATH_TransformVertex(&turn.otherHand, &call.matrix, &left);
                MATH_TransformVertex(&turn.root, &call.matrix, &root);
            }
        }
        turn.trailDrawn = nearest < 1e9f;
    }
    for (uint32_t i = 0; i < giz->l_Number; ++i) {
        const MATH_tdst_Matrix_& m = static_cast<const MATH_tdst_Matrix_*>(giz->dst_Gizmo)[i];
        turn.pose.insert(turn.pose.end(), {m.Ix, m.Iy, m.Iz, m.Jx, m.Jy, m.Jz, m.Kx, m.Ky, m.Kz, m.T.x, m.T.y, m.T.z});
    }
    return turn;
}

float PoseDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return -1.0f;
    float most = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

// The dancer is a body of at least 17 bones. It waits in its idle (action
// 0) and each move of the routine starts its own action (move n, action n),
// blending in from the idle and back to it: in each move's stretch every
// limb's bone turns (its own rotation, not only its father's), the pose
// moves and differs from the move before's; the idle plays two slots at once
// (a several-slot animix), and both a plain blend and a real-freeze blend
// run in the routine.
constexpr size_t kMinBones = 17;
// Bones of sample/dancer.skeleton: upper arm, forearm and hand of each arm,
// thigh, shin and foot of each leg.
constexpr size_t kLimbBones[] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
// The scarf's hanging pieces, which no track turns: a snake chain swings
// them as the dancer moves.
constexpr size_t kScarfBones[] = {19, 20, 21};
void CheckDancerPoses(const std::vector<DancerTurn>& turns, size_t moves, std::vector<std::string>& failures) {
    struct Stretch {
        uint16_t action;
        size_t first, count;
    };
    std::vector<Stretch> stretches;
    size_t mostBones = 0, animixTurns = 0, plainBlendTurns = 0, freezeBlendTurns = 0;
    for (size_t t = 0; t < turns.size(); ++t) {
        mostBones = std::max(mostBones, turns[t].bones.size());
        if (turns[t].playingSlots >= 2) ++animixTurns;
        if (turns[t].blend == Blend::Plain) ++plainBlendTurns;
        if (turns[t].blend == Blend::RealFreeze) ++freezeBlendTurns;
        if (turns[t].action == 0xFFFF || turns[t].action == 0 || turns[t].pose.empty()) continue;
        if (stretches.empty() || stretches.back().action != turns[t].action ||
            stretches.back().first + stretches.back().count != t) {
            stretches.push_back({turns[t].action, t, 0});
        }
        ++stretches.back().count;
    }
    if (mostBones < kMinBones) failures.push_back("the dancer has " + std::to_string(mostBones) + " bones");
    for (size_t bone : kScarfBones) {
        const std::vector<float>* first = nullptr;
        float most = 0.0f;
        for (const DancerTurn& turn : turns) {
            if (bone >= turn.bones.size() || turn.bones[bone].empty()) continue;
            if (first == nullptr) first = &turn.bones[bone];
            most = std::max(most, PoseDistance(*first, turn.bones[bone]));
        }
        if (most < 0.05f) failures.push_back("scarf bone " + std::to_string(bone) + " does not swing");
    }
    if (animixTurns == 0) failures.push_back("no turn played several slots of an animix");
    if (plainBlendTurns == 0) failures.push_back("no plain blend ran");
    if (freezeBlendTurns == 0) failures.push_back("no real-freeze blend ran");
    std::string seen;
    for (const Stretch& s : stretches) seen += std::to_string(s.action) + " ";
    if (stretches.size() != moves) {
        failures.push_back("the dancer's moves over the run: " + seen + "(one per move expected)");
        return;
    }
    constexpr size_t kInto = 20;  // turns into a stretch where two poses are compared
    for (size_t m = 0; m < moves; ++m) {
        const Stretch& s = stretches[m];
        const std::string action = std::to_string(s.action);
        if (s.action != m + 1) failures.push_back("move " + std::to_string(m + 1) + " played action " + action);
        if (s.count <= kInto) {
            failures.push_back("action " + action + " lasted only " + std::to_string(s.count) + " turns");
            continue;
        }
        const std::vector<float>& at = turns[s.first + kInto].pose;
        if (PoseDistance(turns[s.first].pose, at) < 1e-3f)
            failures.push_back("the dancer's pose did not move during action " + action);
        if (m > 0 && PoseDistance(turns[stretches[m - 1].first + kInto].pose, at) < 1e-3f)
            failures.push_back("actions " + std::to_string(m) + " and " + action + " pose the dancer alike");
        for (size_t bone : kLimbBones) {
            float most = 0.0f;
            for (size_t t = s.first + 1; t < s.first + s.count; ++t) {
                if (bone < turns[t].bones.size() && bone < turns[s.first].bones.size())
                    most = std::max(most, PoseDistance(turns[s.first].bones[bone], turns[t].bones[bone]));
            }
            if (most < 0.05f) failures.push_back("bone " + std::to_string(bone) + " does not turn in action " + action);
        }
    }
}

// The dancer's right hand trails a ribbon: in the turns that draw it, its
// newest point is at the right hand (the turn ends one animation step after
// the draw: within the hand's move in a step), nearer it than the left hand
// or the root in nearly every turn, and over the run the hand, and the
// ribbon with it, moves across the picture.
float Distance(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
// The program hands the video players the song's position: the hook is in
// place whenever the song plays, and the position it gives moves forward
// with the song on most turns (it starts again where the song's stream or
// part does, so it is not a clock of the whole song).
void CheckSongProgress(const std::vector<float>& progress, std::vector<std::string>& failures) {
    if (std::count(progress.begin(), progress.end(), -2.0f) != 0) {
        failures.push_back("the song played while the video players had no way to ask for its position");
        return;
    }
    int playing = 0, forward = 0, pairs = 0;
    float highest = -1.0f;
    for (size_t t = 0; t < progress.size(); ++t) {
        if (progress[t] < 0.0f) continue;
        ++playing;
        highest = std::max(highest, progress[t]);
        if (t == 0 || progress[t - 1] < 0.0f) continue;
        ++pairs;
        forward += progress[t] > progress[t - 1];
    }
    if (playing == 0 || pairs == 0 || 2 * forward < pairs || highest <= 0.0f)
        failures.push_back("the song's position did not follow the song: " + std::to_string(playing) +
                           " turns playing, " + std::to_string(forward) + " of " + std::to_string(pairs) +
                           " steps forward, highest " + std::to_string(highest) + " s");
}

// The fill light flares on every beat of the music and rests before and
// after it (sample/lights.tracks). Through the song's stretch, at each beat
// as the song's position tells it (120 beats a minute), its pool reaches
// out at least 3.8 units, in another colour than its rest: widest (from
// 4.6) on the bars' first beats, less wide on the others; in the last third
// of a beat it has fallen back within 3.4. The light and the song keep time
// within a frame either way, so the turns looked at on a beat are its
// second to fourth. The track starts the beats with the first move, as the
// routine starts the song, so the turns just before the song's position is
// first read may flare already. Before the music and from 40 turns after
// the song's stretch the light has its file's colour and reach
// (sample/looks.manifest).
void CheckFillLight(const std::vector<LightTurn>& fill, const std::vector<float>& progress,
                    std::vector<std::string>& failures) {
    constexpr uint32_t kRestColour = 0x00FF6020;
    constexpr float kRestFar = 2.5f, kBeatSeconds = 0.5f;
    const auto resting = [&](const LightTurn& l) { return l.colour == kRestColour && l.farDistance == kRestFar; };
    const size_t turns = std::min(fill.size(), progress.size());
    size_t first = 0;
    while (first < turns && progress[first] <= 0.0f) ++first;
    if (first == turns) {
        failures.push_back("the song never played beside the fill light");
        return;
    }
    size_t last = first;
    while (last + 1 < turns && progress[last + 1] > 0.0f) ++last;
    size_t before = 0, restingBefore = 0, after = 0, restingAfter = 0;
    for (size_t t = 0; t < turns; ++t) {
        if (fill[t].farDistance < 0.0f) continue;
        if (t + 3 < first) {
            ++before;
            restingBefore += resting(fill[t]);
        } else if (t > last + 40) {
            ++after;
            restingAfter += resting(fill[t]);
        }
    }
    if (before == 0 || restingBefore != before)
        failures.push_back("the fill light rested in " + std::to_string(restingBefore) + " of the " +
                           std::to_string(before) + " turns with the stage before the music");
    if (restingAfter != after)
        failures.push_back("the fill light rested in " + std::to_string(restingAfter) + " of the " +
                           std::to_string(after) + " turns after the music");
    size_t onBeat = 0, flared = 0, widest = 0, lessWide = 0, late = 0, fallen = 0;
    std::string firstMiss;
    for (size_t t = first; t <= last; ++t) {
        const float phase = std::fmod(progress[t], kBeatSeconds);
        const LightTurn& l = fill[t];
        if (phase >= 0.015f && phase < 0.05f) {
            ++onBeat;
            const bool flare = l.farDistance >= 3.8f && l.colour != kRestColour;
            flared += flare;
            widest += flare && l.farDistance >= 4.6f;
            lessWide += flare && l.farDistance < 4.6f;
            if (!flare && firstMiss.empty())
                firstMiss = ", at " + std::to_string(progress[t]) + " s of the song reaching " +
                            std::to_string(l.farDistance);
        } else if (phase >= 0.33f && phase < 0.42f) {
            ++late;
            fallen += l.farDistance < 3.4f;
        }
    }
    const size_t beats = size_t(progress[last] / kBeatSeconds);
    if (beats < 8 || onBeat < beats || flared != onBeat || widest == 0 || lessWide == 0)
        failures.push_back("over " + std::to_string(beats) + " beats of the song the fill light flared in " +
                           std::to_string(flared) + " of " + std::to_string(onBeat) + " turns on a beat (" +
                           std::to_string(widest) + " widest, " + std::to_string(lessWide) + " less wide)" + firstMiss);
    if (late == 0 || fallen != late)
        failures.push_back("the fill light fell back in " + std::to_string(fallen) + " of " + std::to_string(late) +
                           " turns late in a beat");
}

void CheckTrail(const std::vector<DancerTurn>& turns, std::vector<std::string>& failures) {
    size_t drawn = 0, nearestTheHand = 0;
    float worst = 0.0f, lowX = 1e9f, highX = -1e9f;
    for (const DancerTurn& turn : turns) {
        if (!turn.trailDrawn) continue;
        ++drawn;
        const float off = Distance(turn.trailNewest, turn.hand);
        worst = std::max(worst, off);
        if (off < Distance(turn.trailNewest, turn.otherHand) && off < Distance(turn.trailNewest, turn.root))
            ++nearestTheHand;
        lowX = std::min(lowX, turn.trailNewest.x);
        highX = std::max(highX, turn.trailNewest.x);
    }
    if (drawn < turns.size() / 2) {
        failures.push_back("the hand trail was drawn in " + std::to_string(drawn) + " of " + std::to_string(turns.size()) +
                           " turns");
        return;
    }
    if (worst > 0.3f) failures.push_back("the trail's newest point was " + std::to_string(worst) + " from the hand");
    if (nearestTheHand * 100 < drawn * 95)
        failures.push_back("the trail's newest point was nearest the right hand in " + std::to_string(nearestTheHand) +
                           " of " + std::to_string(drawn) + " turns");
    if (highX - lowX < 0.3f) failures.push_back("the trail moved only " + std::to_string(highX - lowX) + " across");
}

// Each recognised move flashes the dancer: its flash layer's alpha is 0
// between moves, and rises in one stretch per recognised move.
void CheckFlashes(const std::vector<DancerTurn>& turns, size_t recognised, std::vector<std::string>& failures) {
    size_t stretches = 0, seen = 0;
    for (size_t t = 0; t < turns.size(); ++t) {
        if (turns[t].flash < 0) continue;
        ++seen;
        if (turns[t].flash > 0 && (t == 0 || turns[t - 1].flash <= 0)) ++stretches;
    }
    if (seen == 0) failures.push_back("the dancer's skin has no flash layer");
    if (stretches != recognised)
        failures.push_back(std::to_string(stretches) + " flashes for " + std::to_string(recognised) + " recognised moves");
}

// The dancer's moves carry its pivot down, below the floor, by up to half a
// unit over the routine; its sphere zone rests on the floor at its feet
// (sample/world.worlds), and the collision pass keeps it on the floor's map
// in its idle and in every move: never deeper in than the 0.001 a contact
// needs before it pushes.
void CheckDancerStands(const std::vector<DancerTurn>& turns, std::vector<std::string>& failures) {
    std::set<uint16_t> actions;
    for (const DancerTurn& turn : turns) {
        if (std::isnan(turn.height)) continue;
        actions.insert(turn.action);
        if (turn.height < -0.0011f) {
            failures.push_back("in action " + std::to_string(turn.action) + " the dancer is " +
                               std::to_string(-turn.height) + " below the floor");
            return;
        }
    }
    if (actions.size() < 2) failures.push_back("the dancer was on the stage in fewer than two actions");
}

// Between each two moves the picture dips to black and back: a run of
// turns with the blended black rectangle whose alpha climbs to opaque, holds
// and falls, during which the dancer goes on to the next move.
void CheckFades(const std::vector<int>& fades, const std::vector<DancerTurn>& turns, size_t moves,
                std::vector<std::string>& failures) {
    size_t seen = 0;
    for (size_t at = 0; at < fades.size();) {
        if (fades[at] < 0) {
            ++at;
            continue;
        }
        const size_t first = at;
        while (at < fades.size() && fades[at] >= 0) ++at;
        const std::string which = "the fade at turns " + std::to_string(first) + " to " + std::to_string(at - 1);
        ++seen;
        size_t peak = first;
        while (peak + 1 < at && fades[peak + 1] >= fades[peak]) ++peak;
        size_t fall = peak;
        while (fall + 1 < at && fades[fall + 1] <= fades[fall]) ++fall;
        if (fades[first] > 64 || fades[at - 1] > 64) failures.push_back(which + " starts or ends near opaque");
        if (fades[peak] != 255) failures.push_back(which + " never covers the picture");
        if (fall + 1 != at) failures.push_back(which + " does not rise once and fall once");
        const size_t lastTurn = std::min(at, turns.size()) - 1;
        if (first >= turns.size() || turns[first].action == turns[lastTurn].action)
            failures.push_back(which + " does not cover a change of move");
    }
    if (seen + 1 != moves)
        failures.push_back(std::to_string(seen) + " fades between " + std::to_string(moves) + " moves");
}

[[noreturn]] void RunProgram(const std::string& root, const SampleDisc::Built& built, Remote remote,
                             uint32_t remoteSteps = 1, const std::string& scoresPath = "",
                             const std::string& wavPath = "", const SaveCheck& save = {}) {
    std::vector<std::string> report;
    std::vector<std::string> failures;
    g_report = &report;
    OSSetReportHook(&OnReport);
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) failures.push_back("the game logic could not be registered");
    const std::string input = root + (remote == Remote::Routine ? "/remote.txt" : "/still.txt");
    g_remoteStepsPerTurn = remoteSteps;
    std::vector<DancerTurn> dancer;
    g_dancer = &dancer;
    std::vector<int> fades;
    g_fades = &fades;
    std::vector<int> ripples;
    g_ripples = &ripples;
    std::vector<float> songProgress;
    g_songProgress = &songProgress;
    std::vector<LightTurn> fillLight;
    g_fillLight = &fillLight;
    const uint32_t frames = remoteSteps == 1 ? built.frames : built.frames / remoteSteps + 30;
    const std::string nand = save.nand.empty() ? root + "/nand" : save.nand;
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + nand,
                                     "+frames=" + std::to_string(frames), "+input=" + input};
    if (!wavPath.empty()) args.push_back("+wav=" + wavPath);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = &MakeDevice;
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%08X", built.background);
    g_background = colour;
    // The device goes with the program: its clears are counted every turn.
    host.pfn_TurnEnd = [](uint32_t) {
        for (uint32_t late = 1; late < g_remoteStepsPerTurn; ++late) (void)WPADHostStepFrame();
        g_dancer->push_back(DancerNow());
        if (g_dancer->back().action != 0xFFFF) g_stageTurns.fetch_add(1);
        g_ripples->push_back(RipplesNow());
        g_songProgress->push_back(SongProgressNow());
        g_fillLight->push_back(FillLightNow());
        if (g_device == nullptr) return;
        int fade = -1;
        for (const GDI_RecordingDevice::Call& call : g_device->Calls()) {
            std::string args = call.args;
            for (char& c : args) c = char(std::toupper(static_cast<unsigned char>(c)));
            if (call.name == "Clear" && args.find(g_background.substr(2)) != std::string::npos) ++g_backgroundClears;
            unsigned colour = 0, flags = 0;
            if (call.name == "DrawRectangle" && std::sscanf(call.args.c_str(), "0,0,1,1,%x,%x", &colour, &flags) == 2 &&
                flags == 1)
                fade = int(colour >> 24);
        }
        g_fades->push_back(fade);
        g_device->ClearCalls();
    };
    if (g_holdLoadUntilTurn != 0) AI_GESTURA_SetBuildHook(&HoldLoad);
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);

    if (result != 0) failures.push_back("the program ended with " + std::to_string(result));
    if (!Has(report, "[WORLoad] key: 20000001 - mapcount: 1\n")) failures.push_back("the world list was not loaded");
    if (g_backgroundClears == 0) failures.push_back("no frame was cleared with the world's colour " + g_background);
    for (const std::string& l : report) {
        if (l.rfind("dance: the interface movie", 0) == 0) failures.push_back(l);
    }
    const size_t count = built.moves.size();
    // The routine's recording leaves a move out on purpose: that one is missed.
    const size_t performed = remote == Remote::Routine
                                 ? size_t(std::count_if(built.moves.begin(), built.moves.end(),
                                                        [](const SampleDisc::Built::Scored& m) { return m.performed; }))
                                 : 0;
    CheckFades(fades, dancer, count, failures);
    CheckDancerPoses(dancer, count, failures);
    CheckDancerStands(dancer, failures);
    const bool lastPerformed = remote == Remote::Routine && !built.moves.empty() && built.moves.back().performed;
    CheckRipples(ripples, fades, performed, lastPerformed, failures);
    CheckFlashes(dancer, performed, failures);
    CheckTrail(dancer, failures);
    CheckSongProgress(songProgress, failures);
    // A run whose remote comes late counts the routine's frames, and so
    // starts the song, by the remote's clock, ahead of the stage's track:
    // only the full-rate run keeps the light's beat with the song's.
    if (remoteSteps == 1) CheckFillLight(fillLight, songProgress, failures);
    g_fillLight = nullptr;
    g_songProgress = nullptr;
    g_dancer = nullptr;
    g_ripples = nullptr;
    g_fades = nullptr;
    std::string scores;
    auto previous = report.begin();
    for (size_t m = 0; m < count; ++m) {
        const std::string of = std::to_string(m + 1) + "/" + std::to_string(count);
        const std::string title = MoveTitle(built.moves[m].name);
        // The move is announced after the previous move's result and before its own.
        const std::string next = "dance: next, move " + of + ": " + title + "\n";
        const std::string head = "dance: move " + of + " " + title + ": ";
        auto announced = std::find(previous, report.end(), next);
        auto line = std::find_if(previous, report.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
        if (line == report.end()) {
            failures.push_back("no result line for move " + of + " (" + title + ")");
            continue;
        }
        if (announced > line) failures.push_back("move " + of + " was not announced before its result");
        previous = line;
        // "<result>, score <0 to 1>", the result in words.
        const size_t comma = line->find(", score ", head.size());
        const std::string word = line->substr(head.size(), comma - head.size());
        const float score = comma == std::string::npos ? -1.0f : std::strtof(line->c_str() + comma + 8, nullptr);
        if (!(score >= 0.0f && score <= 1.0f)) failures.push_back("a score out of 0 to 1: " + *line);
        if (comma != std::string::npos) scores += line->substr(comma + 8);
        const bool recognised = word == "Perfect" || word == "Good" || word == "OK" || word == "Poor";
        const bool notRecognised = (word == "Missed" || word == "Another move") && score == 0.0f;
        if (!recognised && !notRecognised) failures.push_back("not a result in words: " + *line);
        if (recognised && word != GameLogic::RoutineResultOf(score).word)
            failures.push_back("a word outside its score's band: " + *line);
        const bool expected = remote == Remote::Routine && built.moves[m].performed;
        if (recognised != expected) failures.push_back("move " + std::to_string(m + 1) + ": " + *line);
    }
    const std::string over = "dance: routine over, " + std::to_string(performed) +
                             " of " + std::to_string(count) + " moves recognised\n";
    if (!Has(report, over)) failures.push_back("no line: " + over);
    // The music marks where each move starts; the dancer's script tells
    // each marker the music played on the dancer reached, once, in order,
    // and at the full rate in time with its move. The sound goes on by a
    // share a frame of the program: a run of fewer, later frames hears less
    // of the music, so it reaches the first moves' markers only.
    std::string reached, marks;
    for (const std::string& l : report) {
        const std::string head = "dance: the music reached \"";
        if (l.rfind(head, 0) != 0) continue;
        const size_t close = l.find('"', head.size());
        const std::string marker = l.substr(head.size(), close - head.size());
        reached += marker + " ";
        // The HOME menu between two moves pauses the music within a frame, as
        // the game stops: the moves after it are in time too.
        const bool inTime = l.find("\" in time (") != std::string::npos;
        if (remoteSteps == 1 && !inTime) failures.push_back(l);
    }
    bool inOrder = false;
    for (size_t m = 0; m < count; ++m) {
        marks += "move" + std::to_string(m + 1) + " ";
        if (reached == marks && (remoteSteps > 1 || m + 1 == count)) inOrder = true;
    }
    if (!inOrder)
        failures.push_back("the music's markers reached the dancer as [" + reached + "], not in order up to [" + marks +
                           "]");
    for (const std::string& start : save.mustStart) {
        if (std::none_of(report.begin(), report.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }))
            failures.push_back("no line beginning: " + start);
    }
    if (!save.bestPath.empty()) {
        const std::string head = "dance: new best score ";
        auto line = std::find_if(report.begin(), report.end(),
                                 [&](const std::string& l) { return l.rfind(head, 0) == 0; });
        FILE* out = std::fopen(save.bestPath.c_str(), "w");
        if (line == report.end() || out == nullptr || std::fputs(line->c_str() + head.size(), out) < 0)
            failures.push_back("no new best score written to " + save.bestPath);
        if (out != nullptr) std::fclose(out);
    }
    if (!scoresPath.empty()) {
        FILE* out = std::fopen(scoresPath.c_str(), "w");
        if (out == nullptr || std::fputs(scores.c_str(), out) < 0) failures.push_back("cannot write " + scoresPath);
        if (out != nullptr) std::fclose(out);
    }
    for (const std::string& f : failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, failures.empty() ? "program checks passed\n" : "program checks failed\n");
    fflush(nullptr);
    std::_Exit(failures.empty() ? 0 : 1);
}

// The program started on a world list the bigfile does not hold: the list
// leaves no world to show, and the run stops at once with a message and
// exit code 1 instead of an empty screen until its frames run out.
[[noreturn]] void RunWithMissingStartList(const std::string& root) {
    std::vector<std::string> report;
    std::vector<std::string> failures;
    g_report = &report;
    OSSetReportHook(&OnReport);
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) failures.push_back("the game logic could not be registered");
    uint32_t turns = 0;
    static uint32_t* s_turns = &turns;
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand", "+frames=300",
                                     "+input=" + root + "/still.txt", "--StartMap-20000099"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = &MakeDevice;
    host.pfn_TurnEnd = [](uint32_t) { ++*s_turns; };
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);
    if (result != 1) failures.push_back("the program ended with " + std::to_string(result));
    if (turns > 10) failures.push_back("the run went on for " + std::to_string(turns) + " turns");
    const std::string why = "Run stopped: the world list 20000099 could not be loaded";
    if (std::none_of(report.begin(), report.end(), [&](const std::string& l) { return l.rfind(why, 0) == 0; }))
        failures.push_back("no line: " + why);
    for (const std::string& f : failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, failures.empty() ? "program checks passed\n" : "program checks failed\n");
    fflush(nullptr);
    std::_Exit(failures.empty() ? 0 : 1);
}

// The per-world step, in its fixed order, as the frame trace names it.
const std::vector<std::string> kWorldStep = {
    "MDF_MainApplyGen", "EVE_MainCall", "ANI_MainCall", "AGI_PadLogicDriverMgr::Evaluate",
    "AGI_DriverMgr::Evaluate", "AI_MainCall", "OBJ_HierarchyMainCall", "DYN_MainCall", "AI_ExecCallbackAll 13",
    "COL_MainCall", "COL_ComputeSticking", "REC_MainCall", "OBJ_HierarchyMainCall", "AI_ExecCallbackAll 2",
    "MDF_ApplyAllGaoInEngineCall", "ANI_BlendingAndBonesHierarchyCall", "OBJ_HierarchyPostEngine",
    "COL_UpdateOldMatrix", "views", "MDF_MainUnApplyGen"};

// What the camera's event track and script have done when a step of the
// turn begins: its track's time and its script's run count.
struct CameraState {
    float trackTime = -1.0f;
    int32_t scriptRuns = -1;
};

struct StepRun {
    std::vector<std::vector<std::string>> turns{1};
    std::vector<std::vector<CameraState>> camera{1};  // beside each step of turns
    uint32_t sonFollowed = 0;  // turns in which the son stood one unit above its moved father
    uint32_t sonLagged = 0;
    float fatherZ = 0;
    bool moved = false;
    std::string firstLag;
    uint32_t floorTriangles = 0;  // of the collision map the floor's mesh gave it
    uint32_t dancerRolloff = 0;   // the object id of the dancer's sound roll-off
};
StepRun* g_steps = nullptr;

OBJ_tdst_GameObject_* Loaded(uint32_t key) {
    BFManager* manager = BFManager::GetInstance();
    const uintptr_t address = manager != nullptr ? manager->SearchAddressWithKey(key) : BAS_Cul_NotFound;
    return address == BAS_Cul_NotFound || address == 0 ? nullptr : reinterpret_cast<OBJ_tdst_GameObject_*>(address);
}

CameraState StateOfCamera() {
    CameraState state;
    const OBJ_tdst_GameObject_* camera = Loaded(kCameraKey);
    const OBJ_tdst_Extended_* ext = camera != nullptr ? camera->pst_Extended : nullptr;
    if (ext == nullptr) return state;
    if (ext->pst_Events != nullptr && ext->pst_Events->pst_Params != nullptr && ext->pst_Events->uw_NbParams != 0)
        state.trackTime = ext->pst_Events->pst_Params[0].f_Time;
    if (ext->pst_Ai != nullptr && ext->pst_Ai->puc_Values != nullptr)
        std::memcpy(&state.scriptRuns, ext->pst_Ai->puc_Values + 4 * GameLogic::kCameraRuns, 4);
    return state;
}

// The program on the sample disc for a few frames: every simulated turn
// runs the per-world step of its one active world in the fixed order, and
// the hierarchy carries the son after its father, which the test moves at
// the end of each turn. The world's scripted camera shows where its own
// work falls: its event track advances in the event-track step alone and
// its script runs once, in the script step alone.
[[noreturn]] void RunWorldSteps(const std::string& root) {
    StepRun run;
    g_steps = &run;
    std::vector<std::string> failures;
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) failures.push_back("the game logic could not be registered");
    ENG_SetFrameTrace([](const char* step) {
        g_steps->turns.back().emplace_back(step);
        g_steps->camera.back().push_back(StateOfCamera());
    });
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand", "+frames=12",
                                     "+input=" + root + "/still.txt"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = &MakeDevice;
    host.pfn_TurnEnd = [](uint32_t) {
        StepRun& r = *g_steps;
        r.turns.emplace_back();
        r.camera.emplace_back();
        OBJ_tdst_GameObject_* father = Loaded(kFloorKey);
        OBJ_tdst_GameObject_* son = Loaded(kDancerKey);
        if (father == nullptr || son == nullptr) return;
        if (son->pst_Extended != nullptr && son->pst_Extended->pst_SoundRolloff != nullptr)
            r.dancerRolloff = son->pst_Extended->pst_SoundRolloff->ul_ObjectId;
        if (COL_tdst_ColMap_* map = COL_pst_GetColMap(father);
            map != nullptr && map->uc_NbOfCob == 1 && map->dpst_Cob[0]->uc_Type == COL_C_Cob_Triangles) {
            r.floorTriangles = map->dpst_Cob[0]->pst_TriangleCob->ul_NbFaces;
        }
        if (r.moved) {
            // The father turns nothing: the son stands at its father's
            // position plus its local offset.
            const float z = son->pst_GlobalMatrix->T.z;
            const OBJ_tdst_Hierarchy_* hie = son->pst_Base != nullptr ? son->pst_Base->pst_Hierarchy : nullptr;
            const float expected = r.fatherZ + (hie != nullptr ? hie->st_LocalMatrix.T.z : 0.0f);
            if (hie != nullptr && z > expected - 0.001f && z < expected + 0.001f) {
                ++r.sonFollowed;
            } else if (++r.sonLagged == 1) {
                r.firstLag = "son z " + std::to_string(z) + ", expected " + std::to_string(expected);
            }
        }
        father->pst_GlobalMatrix->T.z += 0.5f;
        r.fatherZ = father->pst_GlobalMatrix->T.z;
        r.moved = true;
    };
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    ENG_SetFrameTrace(nullptr);
    if (result != 0) failures.push_back("the program ended with " + std::to_string(result));
    uint32_t simulated = 0;
    uint32_t cameraTurns = 0;  // turns whose camera track and script were seen in their steps
    for (size_t t = 0; t < run.turns.size(); ++t) {
        const std::vector<std::string>& turn = run.turns[t];
        const std::vector<CameraState>& camera = run.camera[t];
        const auto call = std::find(turn.begin(), turn.end(), "ENG_EngineCall");
        if (call == turn.end()) continue;
        const auto tick = std::find(call, turn.end(), "AIObjectManager::Tick");
        const auto end = std::find(tick, turn.end(), "AfterDisplay");
        std::vector<std::string> step;
        std::vector<CameraState> states;
        for (auto at = tick == turn.end() ? end : tick + 1; at != end; ++at) {
            // The sort and the spatial updates come only when asked for.
            if (*at != "EOT_AISortWithPriority" && *at != "SnP::Manager::Update" &&
                *at != "SnP::Manager::UpdateFromActiveObjects") {
                step.push_back(*at);
                states.push_back(camera[static_cast<size_t>(at - turn.begin())]);
            }
        }
        if (step.empty()) continue;
        ++simulated;
        if (step != kWorldStep) {
            std::string got;
            for (const std::string& x : step) got += x + " ";
            failures.push_back("turn " + std::to_string(t + 1) + ": " + got);
            continue;
        }
        // Between the start of one step and the next, only the event-track
        // step moves the camera's track on and only the script step runs
        // its script, once.
        if (states.front().trackTime < 0.0f || states.front().scriptRuns < 0) continue;
        ++cameraTurns;
        for (size_t i = 0; i + 1 < states.size(); ++i) {
            const bool tracks = step[i] == "EVE_MainCall";
            const bool scripts = step[i] == "AI_MainCall";
            const float advanced = states[i + 1].trackTime - states[i].trackTime;
            const int32_t ran = states[i + 1].scriptRuns - states[i].scriptRuns;
            if ((advanced > 0.0f) != tracks || advanced < 0.0f || ran != (scripts ? 1 : 0)) {
                failures.push_back("turn " + std::to_string(t + 1) + ", step " + step[i] + ": the camera's track moved " +
                                   std::to_string(advanced) + " s, its script ran " + std::to_string(ran) + " times");
            }
        }
    }
    if (simulated < 5) failures.push_back("only " + std::to_string(simulated) + " turns simulated a world");
    if (cameraTurns < 5) failures.push_back("the scripted camera was seen in only " + std::to_string(cameraTurns) + " turns");
    if (run.floorTriangles == 0) failures.push_back("the floor has no collision map built from its mesh");
    if (run.dancerRolloff != 0x70000001u)
        failures.push_back("the dancer's sound roll-off is " + std::to_string(run.dancerRolloff) + ", not 0x70000001");
    if (run.sonFollowed < 5 || run.sonLagged != 0)
        failures.push_back("the son followed its father in " + std::to_string(run.sonFollowed) + " turns, lagged in " +
                           std::to_string(run.sonLagged) + " (" + run.firstLag + ")");
    for (const std::string& f : failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, failures.empty() ? "program checks passed\n" : "program checks failed\n");
    fflush(nullptr);
    std::_Exit(failures.empty() ? 0 : 1);
}

// A run whose sound file fills the disk (the host's file size limit stands
// for a full disk: a device as the sound file is refused at start) plays on,
// says once that its sound was lost, and ends with exit code 3, not 0.
[[noreturn]] void RunWithAFullSoundFile(const std::string& root) {
    std::vector<std::string> report;
    g_report = &report;
    OSSetReportHook(&OnReport);
    if (!GameLogic_RegisterStatic("/AI2C_g.rel")) std::_Exit(9);
    const std::string wav = root + "/full.wav";
    std::vector<std::string> args = {"game", "+disc=" + root + "/disc", "+nand=" + root + "/nand", "+frames=30",
                                     "+input=" + root + "/still.txt", "+wav=" + wav};
    const rlimit limit{20000, 20000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(10);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    APP_tdst_Host host;
    host.pfn_CreateDisplay = &MakeDevice;
    const int result = APP_Main(int(argv.size()), argv.data(), host);
    OSSetReportHook(nullptr);
    const auto said = std::count_if(report.begin(), report.end(),
                                    [&wav](const std::string& line) { return line.find(wav) != std::string::npos; });
    std::vector<std::string> failures;
    if (result != 3) failures.push_back("the program ended with " + std::to_string(result));
    if (said != 1) failures.push_back("the lost sound was said " + std::to_string(said) + " times");
    for (const std::string& f : failures) fprintf(stderr, "check failed: %s\n", f.c_str());
    fprintf(stderr, failures.empty() ? "program checks passed\n" : "program checks failed\n");
    fflush(nullptr);
    std::_Exit(failures.empty() ? 0 : 1);
}

class SampleDiscTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(folder_.Ok());
        std::string error;
        ASSERT_TRUE(SampleDisc::Build(SAMPLE_ROUTINE_MANIFEST, folder_.Path("disc"),
                                      folder_.Path("remote.txt"), &built_, &error))
            << error;
        // The same length of recording, the remote lying still throughout
        // and pressing what the routine's recording presses: A on the warning
        // screen, HOME to open the menu and to close it.
        WPADHostScript still;
        still.Connect(0, 0).Accel(0, 0, {0.0f, 0.0f, 1.0f}).Length(built_.warningFrames + built_.frames);
        const auto press = [&](uint32_t at, uint32_t button) { still.Buttons(at, 0, button).Buttons(at + 6, 0, 0); };
        if (built_.warningFrames > 0) press(built_.warningPress, 0x0800);
        if (built_.homeMenuFrames > 0) {
            press(built_.warningFrames + built_.homeFrame - 1, 0x8000);
            press(built_.warningFrames + built_.homeFrame + built_.homeMenuFrames - 1, 0x8000);
        }
        ASSERT_EQ(WPADHostWriteRecording(&still, folder_.Path("still.txt").c_str()), WPADRecordingResult::Ok);
    }
    testkit::TempFolder folder_{"sample_disc_test"};
    SampleDisc::Built built_;
};

// The words a player is told by the band the shown score falls in, at the
// bands' edges as the two shown decimals round.
TEST(RoutineResultTest, EachWordCoversTheBandItsShownScoreFallsIn) {
    const struct {
        float evaluation;
        const char* word;
        float shown;
    } cases[] = {
        {-1.0f, "Another move", 0.0f}, {0.0f, "Missed", 0.0f},  {std::nanf(""), "Missed", 0.0f},
        {0.03f, "Poor", 0.03f},        {0.194f, "Poor", 0.194f}, {0.196f, "OK", 0.196f},
        {0.494f, "OK", 0.494f},        {0.496f, "Good", 0.496f}, {0.949f, "Perfect", 0.949f},
        {0.944f, "Good", 0.944f},      {1.0f, "Perfect", 1.0f},  {1.7f, "Perfect", 1.0f},
    };
    for (const auto& c : cases) {
        const GameLogic::RoutineResult r = GameLogic::RoutineResultOf(c.evaluation);
        EXPECT_STREQ(r.word, c.word) << c.evaluation;
        EXPECT_EQ(r.shown, c.shown) << c.evaluation;
    }
}

TEST_F(SampleDiscTest, TheRoutineScoresEveryMoveTheRemotePerforms) {
    ASSERT_GE(built_.moves.size(), 4u);
    // The sample's recording misses one move on purpose, and performs the others.
    const auto missed = std::count_if(built_.moves.begin(), built_.moves.end(),
                                      [](const SampleDisc::Built::Scored& m) { return !m.performed; });
    EXPECT_EQ(missed, 1);
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Routine), ::testing::ExitedWithCode(0),
                "program checks passed");
}

std::vector<float> ReadScores(const std::string& path) {
    std::vector<float> scores;
    if (FILE* in = std::fopen(path.c_str(), "r")) {
        float score = 0;
        while (std::fscanf(in, "%f", &score) == 1) scores.push_back(score);
        std::fclose(in);
    }
    return scores;
}

// A slow machine draws a frame in the time of three of the remote's: the
// remote buffers the samples in between, and the routine, which keeps the
// remote's time, scores every move as the full-rate run does.
TEST_F(SampleDiscTest, ARunAtAThirdOfTheFrameRateScoresAsTheFullRateRun) {
    // The program runs in a child that starts this test again with a folder
    // of its own: the scores go to the parent's, which the child inherits.
    constexpr const char* kScoresFolder = "SAMPLE_DISC_TEST_SCORES";
    if (std::getenv(kScoresFolder) == nullptr) setenv(kScoresFolder, folder_.Root().c_str(), 1);
    const std::string folder = std::getenv(kScoresFolder);
    const std::string full = folder + "/scores-full.txt";
    const std::string late = folder + "/scores-late.txt";
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Routine, 1, full), ::testing::ExitedWithCode(0),
                "program checks passed");
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Routine, 3, late), ::testing::ExitedWithCode(0),
                "program checks passed");
    const std::vector<float> fullScores = ReadScores(full);
    const std::vector<float> lateScores = ReadScores(late);
    ASSERT_EQ(fullScores.size(), built_.moves.size());
    ASSERT_EQ(lateScores.size(), fullScores.size());
    for (size_t m = 0; m < fullScores.size(); ++m) {
        EXPECT_NEAR(lateScores[m], fullScores[m], 0.05f) << "move " << m + 1 << " " << built_.moves[m].name;
    }
    unsetenv(kScoresFolder);
}

// The samples of a WAV file the program wrote (32 kHz stereo, 16-bit).
std::vector<int16_t> ReadWav(const std::string& path) {
    std::vector<int16_t> samples;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return samples;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);
    if (bytes.size() < 44) return samples;
    samples.resize((bytes.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
    return samples;
}

// What a run's sound holds: its length, its loudest sample, and over the
// music's span (from the first move to the last move's end) the music's
// level and how strongly its loudness repeats at the beat's period (the
// normalised autocorrelation of the loudness in 10 ms steps) and at three
// quarters of it.
struct Heard {
    double seconds = 0;
    double musicRms = 0;
    int loudest = 0;
    double atBeat = 0;
    double offBeat = 0;
};
Heard Listen(const std::vector<int16_t>& s, double musicStart, double musicEnd, double beatSeconds) {
    Heard h;
    const size_t frames = s.size() / 2;
    h.seconds = double(frames) / 32000.0;
    for (int16_t v : s) h.loudest = std::max(h.loudest, std::abs(int(v)));
    const size_t first = size_t(musicStart * 32000.0), end = std::min(frames, size_t(musicEnd * 32000.0));
    std::vector<double> loudness;
    double sum = 0;
    for (size_t at = first; at + 320 <= end; at += 320) {
        double step = 0;
        for (size_t i = at; i < at + 320; ++i) {
            step += std::abs(double(s[2 * i])) + std::abs(double(s[2 * i + 1]));
            sum += double(s[2 * i]) * s[2 * i] + double(s[2 * i + 1]) * s[2 * i + 1];
        }
        loudness.push_back(step);
    }
    if (loudness.empty()) return h;
    h.musicRms = std::sqrt(sum / (640.0 * double(loudness.size())));
    double mean = 0;
    for (double v : loudness) mean += v / double(loudness.size());
    auto correlation = [&](size_t lag) {
        double num = 0, den = 0;
        for (size_t i = 0; i < loudness.size(); ++i) {
            den += (loudness[i] - mean) * (loudness[i] - mean);
            if (i + lag < loudness.size()) num += (loudness[i] - mean) * (loudness[i + lag] - mean);
        }
        return den > 0 ? num / den : 0.0;
    };
    h.atBeat = correlation(size_t(beatSeconds * 100.0 + 0.5));
    h.offBeat = correlation(size_t(beatSeconds * 75.0 + 0.5));
    return h;
}

// Where two runs' sounds part, at least half a second apart, in seconds: the
// music is the same in both, so what is left are the sounds of the results
// that differ.
std::vector<double> Differences(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<double> at;
    size_t last = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()) / 2; ++i) {
        if (std::abs(int(a[2 * i]) - int(b[2 * i])) <= 3000) continue;
        if (at.empty() || i - last > 16000) at.push_back(double(i) / 32000.0);
        last = i;
    }
    return at;
}

// How strongly a tone of the frequency sounds in what the first run holds
// and the second does not (the left channel of their difference, where the
// music they share cancels), between two times in seconds: the Goertzel
// magnitude per sample.
double ToneBetween(const std::vector<int16_t>& a, const std::vector<int16_t>& b, double from, double to, double hz,
                   size_t channel = 0) {
    const size_t first = size_t(from * 32000.0), end = std::min(std::min(a.size(), b.size()) / 2, size_t(to * 32000.0));
    const double w = 2.0 * std::cos(2.0 * M_PI * hz / 32000.0);
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < end; ++i) {
        const double s0 = double(a[2 * i + channel]) - double(b[2 * i + channel]) + w * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = end > first ? double(end - first) : 1.0;
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - w * s1 * s2)) / n;
}

// The music's parts as the theme plays them, from sample/music.score: A is
// the first four bars of the melody under the lighter beat of
// sample/intro.score, B the same bars with the full beat, C the last four
// bars with it (stereo frames, the tracks added as the mix adds them).
std::vector<std::vector<int16_t>> MusicParts() {
    const std::string folder =
        std::string(SAMPLE_ROUTINE_MANIFEST).substr(0, std::string(SAMPLE_ROUTINE_MANIFEST).rfind('/'));
    const auto read = [&](const char* name) {
        std::ifstream in(folder + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string music = read("music.score"), intro = read("intro.score");
    SndPackageWriter::Wave melody, beat, lightBeat;
    std::string error;
    if (!SndPackageWriter::RenderScorePart(music, SndPackageWriter::ScorePart::Melody, &melody, &error) ||
        !SndPackageWriter::RenderScorePart(music, SndPackageWriter::ScorePart::Beat, &beat, &error) ||
        !SndPackageWriter::RenderScorePart(intro, SndPackageWriter::ScorePart::Beat, &lightBeat, &error))
        return {};
    const size_t part = 8 * 32000 * 2;
    if (melody.samples.size() < 2 * part || beat.samples.size() < 2 * part || lightBeat.samples.size() < part) return {};
    // Each track of each part is its own Ogg Vorbis stream (sample/sound.package):
    // what is heard is the decoding of the writer's bytes, the tracks summed.
    const auto heard = [&](const std::vector<int16_t>& from, size_t at) {
        std::vector<int16_t> samples(from.begin() + long(at), from.begin() + long(at + part));
        SndAudioWriter::Bytes stream;
        std::string why;
        if (!SndAudioWriter::BuildOggVorbis(samples, 2, 32000, SndPackageWriter::MultiTrack{}.quality, &stream, &why))
            return std::vector<int16_t>();
        return SndAudioWriter::DecodeOggVorbis(stream, 2);
    };
    const std::vector<int16_t> tracks[3][2] = {{heard(melody.samples, 0), heard(lightBeat.samples, 0)},
                                               {heard(melody.samples, 0), heard(beat.samples, 0)},
                                               {heard(melody.samples, part), heard(beat.samples, part)}};
    std::vector<std::vector<int16_t>> parts(3, std::vector<int16_t>(part));
    for (size_t p = 0; p < 3; ++p) {
        if (tracks[p][0].size() != part || tracks[p][1].size() != part) return {};
        for (size_t i = 0; i < part; ++i)
            parts[p][i] = static_cast<int16_t>(std::clamp(tracks[p][0][i] + tracks[p][1][i], -32768, 32767));
    }
    return parts;
}

// The music's parts heard one after another from its first sound, by the
// part each eight seconds match (a letter; '?' for none): most of a part's
// frames are the part's own samples, the rest the results' sounds over it.
std::string PartOrder(const std::vector<int16_t>& s, const std::vector<std::vector<int16_t>>& parts, double endSeconds) {
    const size_t frames = s.size() / 2, part = parts.empty() ? 0 : parts[0].size() / 2;
    size_t first = 0;
    while (first < frames && s[2 * first] == 0 && s[2 * first + 1] == 0) ++first;
    // The part's first frames may be silent themselves: the start is where
    // A's opening matches best.
    size_t start = first, best = 0;
    for (size_t at = first >= 16 ? first - 16 : 0; at <= first && at + 3200 < frames; ++at) {
        size_t same = 0;
        for (size_t i = 0; i < 3200; ++i) same += std::abs(s[2 * (at + i)] - parts[0][2 * i]) <= 2 ? 1 : 0;
        if (same > best) best = same, start = at;
    }
    // The last part heard may be cut short by the end: two seconds of it
    // still tell it apart.
    std::string order;
    const size_t end = std::min(frames, size_t(endSeconds * 32000.0));
    for (size_t w = start; part != 0 && w + 2 * 32000 <= end; w += part) {
        const size_t length = std::min(part, end - w);
        char letter = '?';
        size_t most = length / 2;
        for (size_t p = 0; p < parts.size(); ++p) {
            size_t same = 0;
            for (size_t i = 0; i < length; ++i)
                same += std::abs(s[2 * (w + i)] - parts[p][2 * i]) <= 2 && std::abs(s[2 * (w + i) + 1] - parts[p][2 * i + 1]) <= 2;
            if (same > most) most = same, letter = static_cast<char>('A' + p);
        }
        order += letter;
    }
    return order;
}

// The classifiers load on a thread of their own and finish at a frame the
// host's pace picks: a load that ends a few frames into the wait for the first
// move and one that ends near its end give the same run, to the sound (the
// hit is heard from where the dancer stands).
TEST_F(SampleDiscTest, WhenTheClassifiersFinishLoadingChangesNothingInTheRunsSound) {
    ASSERT_GT(built_.moves.front().start, 60u) << "the wait for the first move holds both ends of the load";
    // The runs are children with folders of their own: they write into this one.
    constexpr const char* kSoundFolder = "SAMPLE_DISC_TEST_SOUND";
    if (std::getenv(kSoundFolder) == nullptr) setenv(kSoundFolder, folder_.Root().c_str(), 1);
    const std::string folder = std::getenv(kSoundFolder);
    const std::string early = folder + "/early.wav", late = folder + "/late.wav";
    EXPECT_EXIT(
        {
            g_holdLoadUntilTurn = 10;
            RunProgram(folder_.Root(), built_, Remote::Routine, 1, "", early);
        },
        ::testing::ExitedWithCode(0), "program checks passed");
    EXPECT_EXIT(
        {
            g_holdLoadUntilTurn = built_.moves.front().start - 15;
            RunProgram(folder_.Root(), built_, Remote::Routine, 1, "", late);
        },
        ::testing::ExitedWithCode(0), "program checks passed");
    unsetenv(kSoundFolder);
    const std::vector<int16_t> a = ReadWav(early);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == ReadWav(late)) << "the same sound however late the load ends";
}

// The headless run mixes each frame's share of sound: two runs of the routine
// write the same file, as long as the frames; the music plays throughout,
// its parts in the theme's order, with a light beat in its first part, the full beat from its second, and
// headroom, and each move's result is heard over it at the move's end: for
// each recognised move a struck bar (a synthesised impact) and a hit, a
// switch on the move's score: below 0.5 a sequence of a chime and then a
// higher chime, from 0.5 one brighter chime (the console's ADPCM on voices of
// their own); for each other one a miss, a
// random container dealing its two low tones in turn (IMA ADPCM at half the
// rate, converted in the mix).
TEST_F(SampleDiscTest, TheRunsSoundIsTheMusicWithEachMovesResultAndTheSameEachRun) {
    constexpr const char* kSoundFolder = "SAMPLE_DISC_TEST_SOUND";
    if (std::getenv(kSoundFolder) == nullptr) setenv(kSoundFolder, folder_.Root().c_str(), 1);
    const std::string folder = std::getenv(kSoundFolder);
    const std::string first = folder + "/first.wav", second = folder + "/second.wav", still = folder + "/still.wav";
    const std::string scoresPath = folder + "/scores-sound.txt";
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Routine, 1, scoresPath, first), ::testing::ExitedWithCode(0),
                "program checks passed");
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Routine, 1, "", second), ::testing::ExitedWithCode(0),
                "program checks passed");
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Still, 1, "", still), ::testing::ExitedWithCode(0),
                "program checks passed");
    unsetenv(kSoundFolder);
    std::vector<int16_t> a = ReadWav(first), quiet = ReadWav(still);
    ASSERT_FALSE(a.empty());
    const std::vector<float> scores = ReadScores(scoresPath);
    ASSERT_EQ(scores.size(), built_.moves.size());
    EXPECT_TRUE(a == ReadWav(second)) << "the same sound in every run";
    // The sound opens with the logo's jingle (sample/logo.jingle), mixed
    // while the logo plays (40 pictures at 25 a second) and before the
    // routine's frames: its notes rise one after another, below full scale,
    // the same whatever the remote does.
    const size_t routineFrames = size_t{built_.frames} * 32000 / 60;
    auto takeIntro = [&](std::vector<int16_t>* s) {
        const size_t frames = s->size() / 2 > routineFrames ? (s->size() / 2 - routineFrames) / 96 * 96 : 0;
        std::vector<int16_t> intro(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(2 * frames));
        s->erase(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(2 * frames));
        return intro;
    };
    const std::vector<int16_t> jingle = takeIntro(&a);
    EXPECT_TRUE(jingle == takeIntro(&quiet)) << "the same jingle in both runs";
    EXPECT_NEAR(jingle.size() / 2 / 32000.0, 1.6, 0.1) << "the jingle lasts the logo";
    const std::vector<int16_t> none(jingle.size(), 0);
    const struct {
        double from, to, hz;
    } notes[] = {{0.1, 0.4, 523}, {0.4, 0.7, 659}, {0.7, 1.0, 784}, {1.0, 1.5, 1047}};
    for (const auto& note : notes) {
        SCOPED_TRACE(note.hz);
        const double heard = ToneBetween(jingle, none, note.from, note.to, note.hz);
        EXPECT_GT(heard, 500.0) << "the note is heard";
        for (const auto& other : notes) {
            // A note's softer octave (sample/logo.jingle) is another's note.
            if (other.hz != note.hz && std::abs(other.hz - 2 * note.hz) > 5) {
                EXPECT_GT(heard, 4.0 * ToneBetween(jingle, none, note.from, note.to, other.hz)) << other.hz;
            }
        }
    }
    int jingleLoudest = 0;
    for (const int16_t v : jingle) jingleLoudest = std::max(jingleLoudest, std::abs(int{v}));
    EXPECT_GT(jingleLoudest, 6000);
    EXPECT_LT(jingleLoudest, 32767) << "headroom";
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
    } cases[] = {{"routine", a}, {"still", quiet}};
    // The music (sample/music.score) is at 120 beats a minute.
    constexpr double kBeatSeconds = 0.5;
    // The beat is heard up to the last move's end, or to the HOME menu, which
    // pauses the music.
    const double beatEnd =
        (built_.homeMenuFrames > 0 ? std::min(built_.homeFrame, built_.moves.back().end) : built_.moves.back().end) / 60.0;
    const std::vector<std::vector<int16_t>> parts = MusicParts();
    ASSERT_EQ(parts.size(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full beat enters with the theme's part B, eight seconds in.
        const Heard h =
            Listen(c.samples, built_.moves.front().start / 60.0 + 8.0, beatEnd, kBeatSeconds);
        EXPECT_NEAR(h.seconds, built_.frames / 60.0, 2.0 / 60.0) << "the frames' length of sound";
        EXPECT_GT(h.musicRms, 1500.0) << "the music";
        EXPECT_LT(h.loudest, 32767) << "headroom: no sample at full scale";
        // The theme's parts, A under the light beat, then B and C with the full one,
        // follow each other sample for sample, under either run's results.
        // Up to the HOME menu, which pauses the music with a fade.
        const double partsEnd = built_.homeMenuFrames > 0 ? built_.homeFrame / 60.0 : built_.moves.back().end / 60.0 + 0.5;
        const std::string order = PartOrder(c.samples, parts, partsEnd);
        EXPECT_GE(order.size(), built_.homeMenuFrames > 0 ? 2u : 3u) << order;
        EXPECT_EQ(order, std::string("ABCBCBC").substr(0, order.size()));
    }
    // Over the beat's span, the loudness repeats with it; the misses' long
    // low tones of the other run cover too much of so short a span for this
    // measure, whose music the part order has matched sample for sample.
    const Heard routine =
        Listen(a, built_.moves.front().start / 60.0 + 8.0, beatEnd, kBeatSeconds);
    EXPECT_GT(routine.atBeat, 0.2) << "the loudness repeats with the beat";
    EXPECT_GT(routine.atBeat, routine.offBeat + 0.2) << "more at the beat than off it";
    // Every move the recording performs is recognised in the one and missed
    // in the other: their sounds differ at each such move's end, and nowhere
    // else but at the move the recording misses on purpose (missed in both,
    // the random container may deal the other tone there).
    const std::vector<double> parted = Differences(a, cases[1].samples);
    size_t performed = 0;
    for (const SampleDisc::Built::Scored& m : built_.moves) performed += m.performed;
    ASSERT_GE(parted.size(), performed) << "one sound per move's result";
    ASSERT_LE(parted.size(), built_.moves.size()) << "one sound per move's result";
    std::vector<int> missTones;
    std::vector<double> heardAt(built_.moves.size(), 0.0);
    for (size_t m = 0; m < built_.moves.size(); ++m) {
        SCOPED_TRACE("move " + std::to_string(m + 1));
        if (!built_.moves[m].performed) continue;
        // The HOME menu's frames, sound paused, come before the moves after it.
        const uint32_t menu = built_.moves[m].start > built_.homeFrame ? built_.homeMenuFrames : 0;
        const double end = (built_.moves[m].end + menu) / 60.0;
        const double at = *std::min_element(parted.begin(), parted.end(), [&](double x, double y) {
            return std::abs(x - end) < std::abs(y - end);
        });
        heardAt[m] = at;
        EXPECT_NEAR(at, end, 0.15) << "the result at the move's end";
        const double chime = ToneBetween(a, cases[1].samples, at, at + 0.07, 880.0);
        const double chimeHigher = ToneBetween(a, cases[1].samples, at, at + 0.07, 1320.0);
        const double then = ToneBetween(a, cases[1].samples, at + 0.09, at + 0.25, 880.0);
        const double thenHigher = ToneBetween(a, cases[1].samples, at + 0.09, at + 0.25, 1320.0);
        const double bright = ToneBetween(a, cases[1].samples, at, at + 0.15, 1760.0);
        if (scores[m] >= 0.5f) {
            // The switch on the score picks the one brighter chime.
            EXPECT_GT(bright, 4.0 * chime) << "a score of " << scores[m] << ": the brighter chime";
            EXPECT_GT(bright, 4.0 * chimeHigher) << "a score of " << scores[m] << ": the brighter chime";
        } else {
            EXPECT_GT(chime, 4.0 * chimeHigher) << "the hit's chime first";
            EXPECT_GT(thenHigher, 4.0 * then) << "then the higher chime";
            EXPECT_GT(chime, 4.0 * bright) << "a score of " << scores[m] << ": not the brighter chime";
        }
        // The struck bar (sample/sound.package) rings at its lowest mode,
        // which no chime, tone or music note of the moment has.
        const double bar = ToneBetween(a, cases[1].samples, at, at + 0.3, 523.0);
        EXPECT_GT(bar, 4.0 * ToneBetween(a, cases[1].samples, at, at + 0.3, 700.0)) << "the bar rings at 523 Hz";
        EXPECT_GT(bar, 25.0) << "the bar is heard";
        // Under the hit's first tone, yet clearly heard: its lowest mode over
        // the bar's first 0.3 s within 20 dB of that tone's first 70 ms.
        const double first = scores[m] >= 0.5f ? ToneBetween(a, cases[1].samples, at, at + 0.07, 1760.0) : chime;
        EXPECT_GT(bar, 0.1 * first) << "the bar balanced against the hit: " << bar << " against " << first;
        EXPECT_LT(bar, 0.5 * first) << "the hit over the bar: " << bar << " against " << first;
        const double low = ToneBetween(cases[1].samples, a, at, at + 0.25, 196.0);
        const double lower = ToneBetween(cases[1].samples, a, at, at + 0.25, 147.0);
        EXPECT_TRUE(low > 4.0 * lower || lower > 4.0 * low) << "one low tone a miss: " << low << " and " << lower;
        missTones.push_back(low > lower ? 196 : 147);
    }
    ASSERT_GE(missTones.size(), 2u);
    EXPECT_NE(missTones[0], missTones[1]) << "the first two misses deal both tones";
    // The listener stands on the camera (sample/camera.tracks), off to one
    // side as the first move ends and to the other as the second does: the
    // dancer's first hit is heard more on the right, the second on the left.
    const auto hitSides = [&](size_t m) {
        const double at = heardAt[m], hz = scores[m] >= 0.5f ? 1760.0 : 880.0;
        return std::pair{ToneBetween(a, cases[1].samples, at, at + 0.07, hz, 0),
                         ToneBetween(a, cases[1].samples, at, at + 0.07, hz, 1)};
    };
    const auto [firstLeft, firstRight] = hitSides(0);
    const auto [secondLeft, secondRight] = hitSides(1);
    EXPECT_GT(firstRight, 1.15 * firstLeft) << "the first hit on the right";
    EXPECT_GT(secondLeft, 1.15 * secondRight) << "the second hit on the left";
    // At the routine's end the music fades out over a second and a half and
    // the pause follows: after the last move the loudness falls step by step
    // to a silence that holds to the end of the run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t>& s = c.samples;
        size_t silentFrom = s.size() / 2;
        while (silentFrom > 0 && s[2 * silentFrom - 1] == 0 && s[2 * silentFrom - 2] == 0) --silentFrom;
        const double quiet = double(silentFrom) / 32000.0;
        EXPECT_GT(double(s.size() / 2) / 32000.0 - quiet, 0.25) << "the pause at the end";
        EXPECT_GT(quiet, built_.moves.back().end / 60.0 + 1.0) << "after the last move and the fade";
        const auto rms = [&](double from, double to) {
            double sum = 0;
            const size_t first = size_t(from * 32000.0), end = size_t(to * 32000.0);
            for (size_t i = first; i < end; ++i) sum += double(s[2 * i]) * s[2 * i] + double(s[2 * i + 1]) * s[2 * i + 1];
            return std::sqrt(sum / (2.0 * double(end - first)));
        };
        const double before = rms(quiet - 2.2, quiet - 1.9), early = rms(quiet - 1.5, quiet - 1.2),
                     middle = rms(quiet - 0.9, quiet - 0.6), late = rms(quiet - 0.3, quiet);
        EXPECT_GT(before, 1000.0) << "the music plays before the fade";
        EXPECT_GT(early, middle) << "falling";
        EXPECT_GT(middle, late) << "falling";
        EXPECT_GT(early, 4.0 * late) << "a fade to silence, not a cut";
    }
}

// The routine keeps its best score in the console's save: the first run on
// an empty console memory has none, makes the save and writes its total; the
// next run, on the same console memory, starts with that best score, and
// with the remote lying still scores nothing and keeps it.
TEST_F(SampleDiscTest, TheBestScoreIsKeptInTheSaveFromOneRunToTheNext) {
    constexpr const char* kSaveFolder = "SAMPLE_DISC_TEST_SAVE";
    if (std::getenv(kSaveFolder) == nullptr) setenv(kSaveFolder, folder_.Root().c_str(), 1);
    const std::string folder = std::getenv(kSaveFolder);
    const std::string nand = folder + "/shared-nand", best = folder + "/best.txt";
    SaveCheck first{nand, {"dance: no best score yet\n", "dance: new best score ", "dance: best score "}, best};
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Routine, 1, "", "", first), ::testing::ExitedWithCode(0),
                "program checks passed");
    std::string value;
    if (FILE* in = std::fopen(best.c_str(), "r")) {
        char text[32] = {};
        if (std::fgets(text, sizeof text, in) != nullptr) value = text;
        std::fclose(in);
    }
    ASSERT_FALSE(value.empty());
    EXPECT_GT(std::atof(value.c_str()), 0.0) << "the routine's recognised moves score";
    SaveCheck second{nand, {"dance: best score so far " + value, "dance: total score 0.00\n",
                            "dance: best score stays " + value}, ""};
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Still, 1, "", "", second), ::testing::ExitedWithCode(0),
                "program checks passed");
    unsetenv(kSaveFolder);
}

TEST_F(SampleDiscTest, ARemoteLyingStillHasNoMoveRecognised) {
    EXPECT_EXIT(RunProgram(folder_.Root(), built_, Remote::Still), ::testing::ExitedWithCode(0),
                "program checks passed");
}

TEST_F(SampleDiscTest, AStartListTheBigfileDoesNotHoldStopsTheRun) {
    EXPECT_EXIT(RunWithMissingStartList(folder_.Root()), ::testing::ExitedWithCode(0), "program checks passed");
}

TEST_F(SampleDiscTest, ASoundFileOnAFullDiskEndsTheRunWithExitCodeThree) {
    EXPECT_EXIT(RunWithAFullSoundFile(folder_.Root()), ::testing::ExitedWithCode(0), "program checks passed");
}

TEST_F(SampleDiscTest, EachSimulatedTurnRunsTheWorldStepInItsOrder) {
    EXPECT_EXIT(RunWorldSteps(folder_.Root()), ::testing::ExitedWithCode(0), "program checks passed");
}

}  // namespace
