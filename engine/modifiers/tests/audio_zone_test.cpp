// Audio zone modifiers: the sound zone's record by version and its zone
// validation, the listener's actor crossing a zone (once per crossing,
// with the exit zone's margin), a refused entry tried again, messages
// without an object and the stop message's extra word, portal crossings,
// reinitialisation and stop; the reverb zone's record, its five-call
// period, its hull and its box; the sound bank's record and references.
// The audio layer is a recording stand-in in the modifiers' audio table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/modifiers/mdf_audio.h"
#include "engine/modifiers/mdf_soundbank.h"
#include "engine/modifiers/tests/render_rig.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/wor.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "tools/object/audio_writer.h"

namespace {

using V = MATH_tdst_Vector_;
namespace W = ObjWriter;

// One message as the SendMessage hook received it. The fields stand in the order of the hook's
// parameters, which its braced push_back relies on. The pointers are kept for comparison and own
// nothing.
struct Sent {
    int32_t kind;
    uint32_t event;
    const OBJ_tdst_GameObject_* object;
    int32_t type;
    void* extra;
};

// What the audio layer saw.
struct AudioStandIn {
    bool active = true;
    // A value of -1 stands for a refusal, which makes the zone try its entry again; 0 and 1 both
    // count as taken.
    int32_t answer = 1;  // what each message returns
    std::vector<Sent> sent;
    std::vector<uint32_t> reverbs;
    OBJ_tdst_GameObject_* reference = nullptr;
    V mic = {0, 0, 0};
    int hullsBuilt = 0;
    GEO_tdst_Object_* hullMesh = nullptr;
    // A net count: AddRef adds one and RemoveRef takes one off, whichever bank is passed, so a
    // balanced test ends at 0.
    int bankRefs = 0;
};
// The hooks are lambdas without captures, so they reach the running test's recorder and log
// through these two globals. SetUp points them at the fixture's members and TearDown clears them.
AudioStandIn* g_zoneAudio = nullptr;
std::vector<std::string>* g_zoneLog = nullptr;

constexpr float kHalf = 2.0f;  // the stand-in hull: a square of side 4

// Fills the audio table with hooks that write into g_zoneAudio. They use that pointer unchecked,
// so it has to be set before a modifier can call one of them.
void InstallStandIn() {
    MDF_tdst_AudioHooks_& h = MDF_g_AudioHooks;
    h.CAudioManager_IsActive = [] { return g_zoneAudio->active; };
    h.CAudioManager_SendMessage = [](int32_t kind, uint32_t event, const OBJ_tdst_GameObject_* object, int32_t type,
                                     void* extra) {
        // The message is recorded before the answer is given, so a refused message shows up in the
        // list as well.
        g_zoneAudio->sent.push_back({kind, event, object, type, extra});
        return g_zoneAudio->answer;
    };
    h.CAudioManager_SetReverbType = [](uint32_t type) { g_zoneAudio->reverbs.push_back(type); };
    h.CMicrophone_GetPosition = [](V* out) { *out = g_zoneAudio->mic; };
    h.CMicrophone_GetReferenceObject = [] { return g_zoneAudio->reference; };
    h.CAudioConvexHullBuilder_BuildConvexHull = [](int* count, SAudio_Vertex2D** hull, GEO_tdst_Object_* mesh) {
        ++g_zoneAudio->hullsBuilt;
        g_zoneAudio->hullMesh = mesh;
        // The hull's (x, y) pairs are the audio layer's; the stand-in only
        // has to hand over memory the zone frees.
        auto* v = static_cast<float*>(_MEM_p_Alloc(8 * sizeof(float), "test hull"));
        // Four corners as (x, y) pairs, counterclockwise from (2, -2). The eight floats make the
        // count of 4 handed back with them.
        const float square[8] = {kHalf, -kHalf, kHalf, kHalf, -kHalf, kHalf, -kHalf, -kHalf};
        for (int i = 0; i < 8; ++i) v[i] = square[i];
        *count = 4;
        *hull = reinterpret_cast<SAudio_Vertex2D*>(v);
        return 1;
    };
    h.CAudioConvexHullBuilder_IsVertexInsideHull = [](const V* p, const V* c, int count, const SAudio_Vertex2D*) {
        // The test is made in x and y relative to c, and height plays no part. The comparisons are
        // strict, so a point on the edge is outside: an offset of (1, 1) is in, (3, 0) is out.
        // Asking for a count of 4 also checks that the zone passes back the count it was given by
        // the builder.
        return count == 4 && p->x - c->x > -kHalf && p->x - c->x < kHalf && p->y - c->y > -kHalf &&
                       p->y - c->y < kHalf
                   ? 1
                   : 0;
    };
    h.CAudioBank_AddRef = [](CAudioBank*) { ++g_zoneAudio->bankRefs; };
    h.CAudioBank_RemoveRef = [](CAudioBank*) { --g_zoneAudio->bankRefs; };
}

// The record without its last n bytes.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n) {
    // n must not exceed the size: the subtraction is unsigned and would wrap round to a huge
    // length.
    bytes.resize(bytes.size() - n);
    return bytes;
}

// A quarter turn about z: the first row becomes (0, 1, 0), the second
// (-1, 0, 0).
void QuarterTurn(MATH_tdst_Matrix_* M) {
    // Only the x and y parts of the first two rows are written, so this gives a clean quarter turn
    // on a matrix that starts unrotated. The translation is left as it was.
    M->Ix = 0, M->Iy = 1, M->Jx = -1, M->Jy = 0;
    M->lType |= MATH_Ci_Rotation;
}

// Kind 2 uses the first four numbers, centre then radius, and pads the rest with zeros. The radius
// is therefore the number at index 3, which the tests read back from pf_Shape[3].
W::SoundZoneShape Sphere(float x, float y, float z, float r) { return {2, {x, y, z, r, 0, 0}}; }
// Kind 1 takes the high corner before the low one, the reverse of the bounding box that Reverb
// writes into pst_BV.
W::SoundZoneShape Box(V hi, V lo) { return {1, {hi.x, hi.y, hi.z, lo.x, lo.y, lo.z}}; }

// Entry event 0x100 (play), exit event 0x200 (play), spheres about the
// owner of radii 2 and 3.
W::SoundZone PlainZone() {
    W::SoundZone z;
    // A message is written as event, kind and type, while the hook receives the kind before the
    // event.
    z.entry = {{0x100, 1, 13}};
    z.exit = {{0x200, 1, 13}};
    z.entryZone = Sphere(0, 0, 0, 2);
    z.exitZone = Sphere(0, 0, 0, 3);
    return z;
}

// Fixture of the zone and bank tests. It owns the recorder and the log that the hooks and the log
// sink write to, and puts one actor in the engine as the listener's reference object. The table,
// the sink and the registration are shared by the whole program, so TearDown has to undo what
// SetUp changed.
class AudioZoneTest : public ModifierRenderTest {
protected:
    void SetUp() override {
        ModifierRenderTest::SetUp();
        // TearDown makes the same call with true, so the setting chosen here lasts for one test.
        MDF_AudioKinds_Register(false);
        // The recorder is in place before the hooks that write to it are installed; likewise the
        // log pointer is set before the sink.
        g_zoneAudio = &m_audio;
        InstallStandIn();
        g_zoneLog = &m_log;
        // Storing the text in a std::string copies it, so the log does not depend on how long the
        // caller's buffer lives.
        m_savedSink = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { g_zoneLog->push_back(text); });
        // At x = 100 the actor is outside the zones used here, so an entry message can come only
        // after a test has moved it.
        m_actor = NewObject(0, {100, 0, 0});
        m_actor->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        m_audio.reference = m_actor;
    }
    void TearDown() override {
        // The objects go first, newest to oldest, while the hooks still stand: a reverb zone or a
        // sound bank may call into the table as it is destroyed.
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) OBJ_GameObject_Remove(*it, 0);
        // The removed objects are dropped from the list so that no stale pointers are left in it
        // for the base class's TearDown.
        m_objects.clear();
        LOG_SetSink(m_savedSink);
        g_zoneLog = nullptr;
        // The table is emptied before the recorder's pointer is cleared, so no hook is left that
        // would go through a null pointer.
        MDF_g_AudioHooks = {};
        g_zoneAudio = nullptr;
        MDF_AudioKinds_Register(true);
        ModifierRenderTest::TearDown();
    }
    OBJ_tdst_GameObject_* Owner(const V& at) {
        // The extended part carries the list of modifiers, and the visual part carries the mesh
        // that a reverb zone builds its hull from.
        OBJ_tdst_GameObject_* o = NewObject(
            OBJ_C_IdentityFlag_BaseObject | OBJ_C_IdentityFlag_ExtendedObject | OBJ_C_IdentityFlag_Visu, at);
        o->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        return o;
    }
    MDF_Audio* Zone(OBJ_tdst_GameObject_* owner, const W::SoundZone& z) {
        // The zone is written out as a record and read back by the modifier, so a test that starts
        // here exercises the loader too.
        return Modifier<MDF_Audio>(owner, MDF_C_Modifier_Sound3D, W::WriteSoundZone(z));
    }
    // Only the translation changes. The zone sees the new place at its next Apply.
    void ActorAt(const V& p) { MATH_SetTranslation(m_actor->pst_GlobalMatrix, &p); }
    // The events sent, in order, and forgets them.
    std::vector<uint32_t> Events() {
        // Reading empties the list, so each call reports what was sent since the one before. A
        // second call in a row gives an empty list.
        std::vector<uint32_t> events;
        for (const Sent& s : m_audio.sent) events.push_back(s.event);
        m_audio.sent.clear();
        return events;
    }

    AudioStandIn m_audio;
    std::vector<std::string> m_log;
    LOG_tdpfn_Sink m_savedSink = nullptr;
    OBJ_tdst_GameObject_* m_actor = nullptr;
};

// ---------------------------------------------------------------------------
// Sound zone record
// ---------------------------------------------------------------------------

TEST_F(AudioZoneTest, TheZoneRecordIsReadByVersionAndItsZonesAreChecked) {
    // Fragments of the two warnings, looked for with find, so the wording around them may change
    // without breaking the test.
    const char* englobe = "exit zone does not completely englobe";
    const char* notHandled = "not handled by the sound modifier validation";
    // One record and what must come of it. hasExit and sharedExit exclude each other; when both
    // are false the exit zone has to be null, since the two checks in the loop leave no other
    // possibility.
    struct Case {
        const char* why;
        W::SoundZone zone;
        bool hasExit;      // an exit zone of its own
        bool sharedExit;   // the exit zone is the entry zone
        const char* log;   // the one line logged, or null
    };
    std::vector<Case> cases;
    cases.push_back({"spheres of one centre, radii 2 and 3", PlainZone(), true, false, nullptr});
    // 1.9 is less than the entry's 2, so a shell of the entry sphere lies outside the exit even
    // though the centres agree.
    W::SoundZone tight = PlainZone();
    tight.exitZone = Sphere(0, 0, 0, 1.9f);
    cases.push_back({"an exit sphere smaller than the entry", tight, true, false, englobe});
    // The entry sphere reaches 1.5 + 2 = 3.5 from the shifted centre, past the exit radius of 3.
    W::SoundZone shifted = PlainZone();
    shifted.exitZone = Sphere(1.5f, 0, 0, 3);
    cases.push_back({"an exit sphere whose centre is too far", shifted, true, false, englobe});
    // The entry sphere of radius 2 touches the box faces at plus and minus 2 exactly, so this also
    // fixes that touching counts as enclosed.
    W::SoundZone inBox = PlainZone();
    inBox.exitZone = Box({2, 2, 2}, {-2, -2, -2});
    cases.push_back({"a sphere in a box that holds its corners", inBox, true, false, nullptr});
    // The exit box ends at z = 0 while the entry box goes down to -1; the other five faces
    // coincide.
    W::SoundZone boxes = PlainZone();
    boxes.entryZone = Box({1, 1, 1}, {-1, -1, -1});
    boxes.exitZone = Box({1, 1, 1}, {-1, -1, 0});
    cases.push_back({"a box sticking out of the exit box", boxes, true, false, englobe});
    // The corners of the entry box lie about 1.73 from the centre, the square root of 3, well
    // within the exit radius of 3.
    W::SoundZone boxInSphere = PlainZone();
    boxInSphere.entryZone = Box({1, 1, 1}, {-1, -1, -1});
    cases.push_back({"a box whose corners lie in the exit sphere", boxInSphere, true, false, nullptr});
    // PlainZone's exit shape is still set here, yet the modifier must point its exit zone at its
    // own entry zone because the list of exit messages is empty.
    W::SoundZone noExit = PlainZone();
    noExit.exit.clear();
    cases.push_back({"no exit messages: the entry zone serves", noExit, false, true, nullptr});
    // The exit messages remain in this one, so it is the portal flag alone that makes the entry
    // zone serve as the exit.
    W::SoundZone portal = PlainZone();
    portal.flags = MDF_C_Audio_Portal;
    cases.push_back({"portal mode reads no exit zone", portal, false, true, nullptr});
    W::SoundZone old;
    old.version = 3;
    cases.push_back({"version 3: no body and no zones", old, false, false, notHandled});
    W::SoundZone other;
    other.version = 9;
    other.otherBody = std::vector<uint8_t>(12, 0xAB);
    cases.push_back({"another version is skipped by its size", other, false, false, notHandled});

    // One owner carries the zones of all the cases. They are loaded and inspected but not applied,
    // so they cannot disturb each other.
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_log.clear();
        MDF_Audio* m = Zone(owner, c.zone);  // asserts the whole record was read
        EXPECT_EQ(m->pst_ExitZone != nullptr && m->pst_ExitZone != &m->st_EntryZone, c.hasExit);
        EXPECT_EQ(m->pst_ExitZone == &m->st_EntryZone, c.sharedExit);
        // The count is asserted before m_log[0] is read, and a second line of log fails the case
        // as much as a missing one.
        ASSERT_EQ(m_log.size(), c.log != nullptr ? 1u : 0u);
        if (c.log != nullptr) {
            EXPECT_NE(m_log[0].find(c.log), std::string::npos) << m_log[0];
        }
    }
}

TEST_F(AudioZoneTest, ARecordThatDoesNotFitIsRefusedAndChangesNothing) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    // This zone is loaded once and then offered each bad record in turn, so its contents must
    // outlast the whole series of refusals.
    MDF_Audio* m = Zone(owner, PlainZone());
    std::vector<uint8_t> whole = W::WriteSoundZone(PlainZone());
    W::SoundZone other;
    other.version = 9;
    other.otherBody = std::vector<uint8_t>(12, 0);
    // The size word still announces a body of 12 bytes while 11 are left, so skipping by that size
    // would end one byte past the buffer.
    const std::vector<uint8_t> tooLong = Cut(W::WriteSoundZone(other), 1);
    std::vector<uint8_t> huge = whole;
    // The bytes are little endian: FF FF FF 7F reads as 2147483647, the largest positive count. A
    // loader that multiplied it by a message's size before checking could overflow.
    huge[12] = 0xFF, huge[13] = 0xFF, huge[14] = 0xFF, huge[15] = 0x7F;  // the entry count
    std::vector<uint8_t> negative = whole;
    // Four bytes of FF read as -1, which a check against an upper limit alone would let through.
    negative[12] = negative[13] = negative[14] = negative[15] = 0xFF;
    // The last case keeps 6 bytes, one whole word and half of the next, so the version cannot be
    // read.
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut inside the exit zone", Cut(whole, 8)},
        {"another version whose size runs past the end", tooLong},
        {"an entry count past the bytes present", huge},
        {"a negative entry count", negative},
        {"no version word", Cut(whole, whole.size() - 6)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t n = static_cast<uint32_t>(c.bytes.size());
        // A refusal is reported by a result greater than the number of bytes offered; a record
        // that was accepted returns the bytes it used.
        EXPECT_GT(m->Load(reinterpret_cast<char*>(c.bytes.data()), n), n);
        ASSERT_NE(m->pst_ExitZone, nullptr);
        // Radius 3 and one entry message are what PlainZone loaded, so a refused record must not
        // have freed or overwritten anything before it was found bad.
        EXPECT_EQ(m->pst_ExitZone->pf_Shape[3], 3.0f);
        EXPECT_EQ(m->st_Entry.Count(), 1u);
    }
}

// ---------------------------------------------------------------------------
// Crossing
// ---------------------------------------------------------------------------

TEST_F(AudioZoneTest, AnActorWalkingThroughGetsEachListOncePerCrossing) {
    OBJ_tdst_GameObject_* owner = Owner({10, 0, 0});
    MDF_Audio* m = Zone(owner, PlainZone());
    m->Reinit();
    // x, the events sent at that step: entry inside radius 2, exit only
    // beyond radius 3.
    const struct {
        // Distances count from the owner at 10. At 8.5 the actor is 1.5 away and enters; at 12.5
        // it is 2.5 away, out of the entry but within the exit, so nothing is sent; at 13.5 it is
        // 3.5 away and leaves. The step from 11 to 6 leaves on the other side, at distance 4.
        float x;
        std::vector<uint32_t> events;
    } path[] = {
        {5.0f, {}},        {7.5f, {}},    {8.5f, {0x100}}, {9.0f, {}}, {11.5f, {}},
        {12.5f, {}},       {13.5f, {0x200}}, {14.0f, {}},  {11.0f, {0x100}}, {6.0f, {0x200}},
    };
    for (const auto& step : path) {
        SCOPED_TRACE(step.x);
        ActorAt({step.x, 0, 0});
        m->Apply(nullptr);
        EXPECT_EQ(Events(), step.events);
    }
}

TEST_F(AudioZoneTest, TheZoneTestsFollowTheOwnersMatrix) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    // A quarter turn about z, moved to (10, 0, 0): local (1, 0, 0) is
    // global (10, 1, 0).
    MATH_tdst_Matrix_* M = owner->pst_GlobalMatrix;
    QuarterTurn(M);
    const V at = {10, 0, 0};
    MATH_SetTranslation(M, &at);
    AUDIO_st_ZoneSound_ sphere;
    // Local centre (3, 0, 0) with radius 1 lands on global (10, 3, 0), so the point (10, 3.5, 0)
    // is half a unit from it. Without the turn the centre would be at (13, 0, 0).
    float sphereShape[4] = {3, 0, 0, 1};
    sphere.uc_Kind = AUDIO_C_ZoneSphere;
    sphere.pf_Shape = sphereShape;
    AUDIO_st_ZoneSound_ box;
    // High corner (4, 1, 1), low corner (2, -1, -1). After the turn the box spans x from 9 to 11
    // and y from 2 to 4, with (10, 3, 0) in its middle.
    float boxShape[6] = {4, 1, 1, 2, -1, -1};
    box.uc_Kind = AUDIO_C_ZoneBox;
    box.pf_Shape = boxShape;
    // Left as constructed, with no kind or shape set: such a zone must contain no point, not even
    // the owner's own position.
    AUDIO_st_ZoneSound_ none;
    const struct {
        const char* why;
        const AUDIO_st_ZoneSound_* zone;
        V point;
        bool inside;
    } cases[] = {
        {"the sphere's centre turned to (10, 3)", &sphere, {10, 3.5f, 0}, true},
        {"where the centre would be unturned", &sphere, {13, 0, 0}, false},
        {"the box turned along y", &box, {10, 3, 0}, true},
        {"the box unturned", &box, {13, 0, 0}, false},
        {"no zone", &none, {10, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AUDIO_ModifierSound_bIncludeInZone(&c.point, M, c.zone, 1), c.inside);
    }
    // The shapes are arrays on the stack, so they are detached before the zone objects are
    // destroyed and could release them. The loop uses EXPECT, so this line is reached even when a
    // case fails.
    sphere.pf_Shape = box.pf_Shape = nullptr;
}

TEST_F(AudioZoneTest, AnEntryNobodyTookIsTriedAgainAndTheExitIsSentOnce) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    MDF_Audio* m = Zone(owner, PlainZone());
    m->Reinit();
    ActorAt({0, 0, 0});
    m_audio.answer = -1;
    m->Apply(nullptr);
    m->Apply(nullptr);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x100, 0x100})) << "refused: tried on every call";
    // The inside bit stays clear after a refusal, and that is why the next Apply sees a fresh
    // entry and sends it again.
    EXPECT_EQ(m->ul_AudioFlags & MDF_C_Audio_Inside, 0u);
    // The first of these two calls is taken and marks the zone as inside; the second finds it
    // marked and sends nothing.
    m_audio.answer = 0;
    m->Apply(nullptr);
    m->Apply(nullptr);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x100})) << "any answer but -1 counts as taken";
    // The refusal is now in force for the exit. The distance of 50 is beyond the radius of 3, and
    // the second Apply must stay silent although the first one's message was refused.
    m_audio.answer = -1;
    ActorAt({50, 0, 0});
    m->Apply(nullptr);
    m->Apply(nullptr);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x200})) << "the exit is not tried again";
}

TEST_F(AudioZoneTest, MessagesCarryTheOwnerUnlessFlaggedAndAStopCarriesMinusOne) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    W::SoundZone z = PlainZone();
    // Two messages in one list, an ordinary one and a stop, so that a single Apply shows both
    // forms of the extra word side by side and in list order.
    z.entry = {{0x100, 1, 5}, {0x101, AUDIO_C_MessageStop, 6}};
    for (uint32_t flags : {0u, MDF_C_Audio_NoObject}) {
        SCOPED_TRACE(flags);
        z.flags = flags;
        MDF_Audio* m = Zone(owner, z);
        m->Reinit();
        ActorAt({0, 0, 0});
        m->Apply(nullptr);
        ASSERT_EQ(m_audio.sent.size(), 2u);
        const OBJ_tdst_GameObject_* object = flags != 0 ? nullptr : owner;
        EXPECT_EQ(m_audio.sent[0].object, object);
        EXPECT_EQ(m_audio.sent[1].object, object);
        EXPECT_EQ(m_audio.sent[0].kind, 1);
        EXPECT_EQ(m_audio.sent[0].type, 5);
        EXPECT_EQ(m_audio.sent[0].extra, nullptr);
        EXPECT_EQ(m_audio.sent[1].kind, AUDIO_C_MessageStop);
        // The -1 is widened to intptr_t before the cast, so the pointer has all its bits set on
        // 64-bit targets too.
        EXPECT_EQ(m_audio.sent[1].extra, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
        m_audio.sent.clear();
        // The zone is taken off the owner's list before it is destroyed; otherwise the list would
        // keep a pointer to freed memory into the next pass.
        MDF_Modifier_DelInGameObject(owner, m);
        MDF_Modifier_Destroy(m);
    }
}

TEST_F(AudioZoneTest, APortalAnnouncesEachSideOncePerCrossing) {
    // Rotated a quarter turn about z, the owner's second row is (-1, 0, 0):
    // its front is towards -x.
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    QuarterTurn(owner->pst_GlobalMatrix);
    W::SoundZone z = PlainZone();
    z.flags = MDF_C_Audio_Portal;
    // Radius 3 puts 5 and -5 outside and the other steps inside. The exit shape that PlainZone set
    // is not used in portal mode.
    z.entryZone = Sphere(0, 0, 0, 3);
    MDF_Audio* m = Zone(owner, z);
    m->Reinit();
    const struct {
        // Inside the zone the exit event marks the back, towards +x, and the entry event the
        // front. At 0 the actor is on the plane itself and nothing is sent. Going out to -5 and
        // back to -2 announces the front again, so leaving the zone forgets the side; the jump
        // from -2 to 2 changes sides without leaving.
        float x;
        std::vector<uint32_t> events;
    } path[] = {
        {5, {}},  {2, {0x200}}, {1, {}}, {0, {}}, {-1, {0x100}}, {-2, {}}, {-5, {}},
        {-2, {0x100}}, {-5, {}}, {-2, {0x100}}, {2, {0x200}},
    };
    for (const auto& step : path) {
        SCOPED_TRACE(step.x);
        ActorAt({step.x, 0, 0});
        m->Apply(nullptr);
        EXPECT_EQ(Events(), step.events);
    }
    // The actor was last at x = 2, inside the zone, so the silence comes from the missing
    // reference object and not from its position.
    m_audio.reference = nullptr;
    m->Apply(nullptr);
    EXPECT_TRUE(Events().empty()) << "a portal without an actor sends nothing";
}

TEST_F(AudioZoneTest, TheDetectionModeChoosesTheActorTheListenerOrBoth) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    MDF_Audio* m = Zone(owner, PlainZone());
    const V in = {0, 0, 0}, out = {50, 0, 0};
    // Mode 0 looks at the actor, 1 at the listener's microphone, and in mode 2 either of them is
    // enough to enter.
    const struct {
        uint32_t mode;
        V actor, mic;
        bool enters;
    } cases[] = {
        {0, in, out, true}, {0, out, in, false}, {1, out, in, true}, {1, in, out, false},
        {2, out, in, true}, {2, in, out, true},  {2, out, out, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " enters " << c.enters);
        // Reinit sets the detection mode back to 0, so the mode has to be written after it. It
        // also clears the crossing left by the previous case without sending an exit.
        m->Reinit();
        m->ul_DetectionMode = c.mode;
        ActorAt(c.actor);
        m_audio.mic = c.mic;
        m->Apply(nullptr);
        EXPECT_EQ(Events().size(), c.enters ? 1u : 0u);
    }
    m->Reinit();
    m->ul_DetectionMode = 2;
    // Both start inside and then only the microphone moves out. The actor still stands in the
    // zone, yet mode 2 sends the exit.
    ActorAt(in);
    m_audio.mic = in;
    m->Apply(nullptr);
    m_audio.mic = out;
    m->Apply(nullptr);
    EXPECT_EQ(Events(), (std::vector<uint32_t>{0x100, 0x200})) << "both: leaving when either is out";
}

TEST_F(AudioZoneTest, NothingRunsWhileTheLayerIsInactiveOrTheZonePaused) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    MDF_Audio* m = Zone(owner, PlainZone());
    m->Reinit();
    ActorAt({0, 0, 0});
    m_audio.active = false;
    m->Apply(nullptr);
    // The layer is switched on again before the zone is paused, so each of the two calls is held
    // back by one cause alone.
    m_audio.active = true;
    m->ul_Flags |= MDF_C_Modifier_Paused;
    m->Apply(nullptr);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(m->ul_AudioFlags & MDF_C_Audio_Inside, 0u);
}

// ---------------------------------------------------------------------------
// Reinitialisation, stop, copies
// ---------------------------------------------------------------------------

TEST_F(AudioZoneTest, ReinitialisationForgetsTheCrossingAndKeepsTheStartInactiveMark) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    MDF_Audio* m = Zone(owner, PlainZone());
    // 0x100 is a bit outside MDF_C_Audio_RunTime, there to show that the clearing is masked and
    // does not wipe the whole word.
    m->ul_AudioFlags |= MDF_C_Audio_RunTime | 0x100;
    m->ul_DetectionMode = 7;
    m->ul_Flags = MDF_C_Modifier_ApplyGen | MDF_C_Modifier_InitInactive | MDF_C_Modifier_Paused;
    // The call goes through the owner and reaches the zone by its list of modifiers, unlike the
    // direct m->Reinit of the other tests.
    MDF_Reinit(owner);
    EXPECT_EQ(m->ul_Flags, MDF_C_Modifier_ApplyGen | MDF_C_Modifier_InitInactive | MDF_C_Modifier_Inactive);
    EXPECT_EQ(m->ul_AudioFlags, 0x100u) << "only the run-time bits go";
    EXPECT_EQ(m->ul_DetectionMode, 0u);
    // Now the inactive bit is set without the start-inactive mark, so reinitialisation has to drop
    // it together with the pause.
    m->ul_Flags = MDF_C_Modifier_ApplyGen | MDF_C_Modifier_Inactive | MDF_C_Modifier_Paused;
    MDF_Reinit(owner);
    EXPECT_EQ(m->ul_Flags, MDF_C_Modifier_ApplyGen) << "without the mark the zone starts active";
    EXPECT_TRUE(Events().empty()) << "reinitialisation sends nothing";
}

TEST_F(AudioZoneTest, AStopSendsTheExitOfAZoneThatIsInsideOutsidePortalMode) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    const struct {
        const char* why;
        uint32_t flags;
        bool active;
        std::vector<uint32_t> events;
    } cases[] = {
        {"inside", MDF_C_Audio_Inside, true, {0x200}},
        {"outside", 0, true, {}},
        {"inside, layer inactive", MDF_C_Audio_Inside, false, {}},
        {"portal, inside", MDF_C_Audio_Portal | MDF_C_Audio_Inside | MDF_C_Audio_PortalEntry, true, {}},
    };
    MDF_Audio* m = Zone(owner, PlainZone());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The state is written straight into the flags instead of being reached by a crossing,
        // which lets one zone serve for all the cases.
        m->ul_AudioFlags = c.flags;
        m_audio.active = c.active;
        AUDIO_ModifierSound_Stop(m);
        EXPECT_EQ(Events(), c.events);
        // The run-time bits go in every case, also where no exit was sent, so a later start does
        // not take the zone for one still inside.
        EXPECT_EQ(m->ul_AudioFlags & MDF_C_Audio_RunTime, 0u);
    }
    m_audio.active = true;
    // A modifier of the zone's type that is not a zone is left alone.
    MDF_Modifier stranger(owner);
    stranger.i_Type = MDF_C_Modifier_Sound3D;
    AUDIO_ModifierSound_Stop(&stranger);
    EXPECT_TRUE(Events().empty());
}

TEST_F(AudioZoneTest, ACopyOwnsItsZonesAndSharesTheEntryZoneOnlyWhereTheSourceDoes) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    W::SoundZone shared = PlainZone();
    shared.exit.clear();
    for (const W::SoundZone& z : {PlainZone(), shared}) {
        MDF_Audio* source = Zone(owner, z);
        // A value other than the default, so that the 0 expected in the copy proves that run-time
        // state is not carried over.
        source->ul_DetectionMode = 3;
        auto* copy = static_cast<MDF_Audio*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_Sound3D, source));
        ASSERT_NE(copy, nullptr);
        // Each of the two must have its own shape array; with a shared one, destroying the copy
        // would leave the source pointing at freed memory.
        EXPECT_NE(copy->st_EntryZone.pf_Shape, source->st_EntryZone.pf_Shape);
        EXPECT_EQ(copy->st_EntryZone.pf_Shape[3], 2.0f);
        if (source->pst_ExitZone == &source->st_EntryZone) {
            // The copy's exit has to point at its own entry zone. A pointer copied as it stands
            // would lead into the source and dangle once that is gone.
            EXPECT_EQ(copy->pst_ExitZone, &copy->st_EntryZone);
        } else {
            ASSERT_NE(copy->pst_ExitZone, source->pst_ExitZone);
            EXPECT_EQ(copy->pst_ExitZone->pf_Shape[3], 3.0f);
        }
        EXPECT_EQ(copy->st_Entry.aul_Events, source->st_Entry.aul_Events);
        EXPECT_EQ(copy->ul_DetectionMode, 0u);
        EXPECT_TRUE(copy->ul_Flags & MDF_C_Modifier_ApplyGen);
        // The copy was created but not added to the owner's list, so it is destroyed without being
        // taken off it first.
        MDF_Modifier_Destroy(copy);
    }
}

// ---------------------------------------------------------------------------
// Reverb zone
// ---------------------------------------------------------------------------

class ReverbZoneTest : public AudioZoneTest {
protected:
    // An owner of a mesh whose box is 10 each way, and its reverb zone.
    MDF_AudioReverbZone* Reverb(uint32_t type, const V& at = {0, 0, 0}) {
        OBJ_tdst_GameObject_* owner = Owner(at);
        GEO_tdst_Object_* mesh = GEO_pst_Create(4, 0, 1, 0, 0, 0, 1);
        EXPECT_NE(mesh, nullptr);
        // The visual is given the mesh by writing its pointer directly, so the reference it holds
        // has to be counted by hand.
        GRO_AddRef(&mesh->st_Id);
        owner->pst_Base->pst_Visu->pst_Object = &mesh->st_Id;
        m_mesh = mesh;
        const float box[6] = {-5, -5, -5, 5, 5, 5};
        for (int k = 0; k < 6; ++k) owner->pst_BV[k] = box[k];
        return Modifier<MDF_AudioReverbZone>(owner, MDF_C_Modifier_AudioReverbZone,
                                             W::WriteReverbZone({1, type, {}}));
    }
    // The mesh made by the latest call of Reverb, to compare with the one the hull builder was
    // handed.
    GEO_tdst_Object_* m_mesh = nullptr;
};

TEST_F(ReverbZoneTest, TheRecordIsReadByVersionAndAnotherVersionSkippedByItsSize) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    auto* zone = static_cast<MDF_AudioReverbZone*>(
        MDF_pst_Modifier_Create(owner, MDF_C_Modifier_AudioReverbZone, nullptr));
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(zone->ul_Flags & MDF_C_Modifier_ApplyGen);
    // The cases run in order on one zone. The first reads type 12, and the rest must leave it at
    // 12, whether they are skipped or refused. Two words come before the body, so a body of 6
    // gives 8 + 6 = 14 bytes read and none gives 8.
    const struct {
        const char* why;
        std::vector<uint8_t> bytes;
        uint32_t read;  // 0: refused
        uint32_t type;
    } cases[] = {
        {"version 1", W::WriteReverbZone({1, 12, {}}), 12, 12},
        {"version 2, a body of 6", W::WriteReverbZone({2, 0, std::vector<uint8_t>(6, 1)}), 14, 12},
        {"version 0, no body", W::WriteReverbZone({0, 0, {}}), 8, 12},
        {"version 1 cut short", Cut(W::WriteReverbZone({1, 3, {}}), 2), 0, 12},
        {"a size past the end", Cut(W::WriteReverbZone({2, 0, std::vector<uint8_t>(6, 1)}), 1), 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Load takes a pointer to non-const bytes, so each case is copied out of the constant
        // table.
        std::vector<uint8_t> bytes = c.bytes;
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        const uint32_t read = zone->Load(reinterpret_cast<char*>(bytes.data()), n);
        if (c.read == 0) {
            EXPECT_GT(read, n);
        } else {
            EXPECT_EQ(read, c.read);
        }
        EXPECT_EQ(zone->ul_ReverbType, c.type);
    }
    MDF_Modifier_Destroy(zone);
}

TEST_F(ReverbZoneTest, TheReverbFollowsTheActorEveryFifthCall) {
    MDF_AudioReverbZone* zone = Reverb(12);
    ActorAt({50, 0, 0});
    zone->Apply(nullptr);  // call 1: evaluated, outside
    // The hull is built at the first evaluation although the actor is outside at that moment.
    EXPECT_EQ(m_audio.hullsBuilt, 1);
    EXPECT_EQ(m_audio.hullMesh, m_mesh);
    ActorAt({1, 1, 0});
    for (int call = 2; call <= 4; ++call) zone->Apply(nullptr);
    EXPECT_TRUE(m_audio.reverbs.empty()) << "calls 2 to 4 are not evaluated";
    zone->Apply(nullptr);  // call 5
    EXPECT_EQ(m_audio.reverbs, (std::vector<uint32_t>{12}));
    EXPECT_EQ(zone->ul_ReverbSet, 1u);
    // With a period of five, five calls in a row contain one evaluation wherever they start, so
    // each of these loops tests the zone at least once.
    for (int call = 6; call <= 10; ++call) zone->Apply(nullptr);
    EXPECT_EQ(m_audio.reverbs.size(), 1u) << "set once while inside";
    // The footprint contains (1, 1), but z = 7 is above the box's top at 5. The zone sets the
    // reverb back by sending type 0.
    ActorAt({1, 1, 7});  // on the footprint, above the box
    for (int call = 11; call <= 15; ++call) zone->Apply(nullptr);
    EXPECT_EQ(m_audio.reverbs, (std::vector<uint32_t>{12, 0}));
    // x = 3 is within the box's 5 but beyond the hull's 2. The reverb was already set back, so a
    // second 0 would show up as a third entry.
    ActorAt({3, 0, 0});  // in the box, off the footprint
    for (int call = 16; call <= 25; ++call) zone->Apply(nullptr);
    EXPECT_EQ(m_audio.reverbs.size(), 2u);
    EXPECT_EQ(m_audio.hullsBuilt, 1) << "the hull is built once";
}

TEST_F(ReverbZoneTest, AZoneThatCannotEvaluateSetsNothing) {
    const struct {
        const char* why;
        // Breaks one condition of a zone that would otherwise set its reverb. The lambdas capture
        // nothing, so they convert to this plain function pointer.
        void (*spoil)(MDF_AudioReverbZone* zone, AudioStandIn* audio);
    } cases[] = {
        {"a sphere bounding volume", [](MDF_AudioReverbZone* z, AudioStandIn*) { OBJ_BV_ConvertBoxToSphere(z->pst_GO->pst_BV); }},
        {"reverb type 29", [](MDF_AudioReverbZone* z, AudioStandIn*) { z->ul_ReverbType = 29; }},
        {"no mesh", [](MDF_AudioReverbZone* z, AudioStandIn*) { z->pst_GO->pst_Base->pst_Visu->pst_Object = nullptr; }},
        {"an actor out of the engine",
         [](MDF_AudioReverbZone*, AudioStandIn* a) { a->reference->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_InEngine; }},
        {"an owner out of the engine",
         [](MDF_AudioReverbZone* z, AudioStandIn*) { z->pst_GO->ul_StatusAndControlFlags &= ~OBJ_C_ControlFlag_InEngine; }},
        {"no actor", [](MDF_AudioReverbZone*, AudioStandIn* a) { a->reference = nullptr; }},
        {"the layer inactive", [](MDF_AudioReverbZone*, AudioStandIn* a) { a->active = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        MDF_AudioReverbZone* zone = Reverb(12);
        // Remembered because the case without a mesh clears the visual's pointer. It is put back
        // after the calls, so the owner has its counted mesh again when it is removed.
        GRO_tdst_Struct_* mesh = zone->pst_GO->pst_Base->pst_Visu->pst_Object;
        ActorAt({1, 1, 0});
        // Undoes what an earlier case did to the actor and the layer. These belong to the fixture,
        // while the zone and its owner are made anew for each case.
        m_actor->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_InEngine;
        m_audio.reference = m_actor;
        m_audio.active = true;
        c.spoil(zone, &m_audio);
        // Ten calls span two periods, so the silence cannot come from the calls falling between
        // evaluations.
        for (int call = 0; call < 10; ++call) zone->Apply(nullptr);
        EXPECT_TRUE(m_audio.reverbs.empty());
        zone->pst_GO->pst_Base->pst_Visu->pst_Object = mesh;
        m_audio.reverbs.clear();
    }
}

TEST_F(ReverbZoneTest, AZoneThatSetTheReverbSetsItBackWhenItGoes) {
    for (bool active : {true, false}) {
        SCOPED_TRACE(active);
        MDF_AudioReverbZone* zone = Reverb(4);
        ActorAt({0, 0, 0});
        // The first call is evaluated, so one Apply is enough to set the reverb.
        zone->Apply(nullptr);
        ASSERT_EQ(m_audio.reverbs, (std::vector<uint32_t>{4}));
        m_audio.active = active;
        // Taking the zone off its owner and destroying it must send the 0 while the layer is
        // active. With the layer inactive the record stays at {4}.
        MDF_Modifier_DelInGameObject(zone->pst_GO, zone);
        MDF_Modifier_Destroy(zone);
        EXPECT_EQ(m_audio.reverbs, (active ? std::vector<uint32_t>{4, 0} : std::vector<uint32_t>{4}));
        m_audio.reverbs.clear();
        // Switched on again after the inactive pass, so the layer's state does not carry over into
        // the teardown.
        m_audio.active = true;
    }
}

// ---------------------------------------------------------------------------
// Sound bank
// ---------------------------------------------------------------------------

TEST_F(AudioZoneTest, TheBankRecordAndTheBanksReferences) {
    OBJ_tdst_GameObject_* owner = Owner({0, 0, 0});
    // The record starts with a word saying whether a bank follows: 4 bytes without one, 8 with its
    // key. The last case has that word set but just one of the key's four bytes.
    const struct {
        const char* why;
        std::vector<uint8_t> bytes;
        uint32_t read;  // 0: refused
    } cases[] = {
        {"no bank", W::WriteSoundBank(false, 0), 4},
        {"a bank of no key", W::WriteSoundBank(true, W::kNoKey), 8},
        {"a bank word without its key", std::vector<uint8_t>{1, 0, 0, 0, 5}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto* bank = static_cast<MDF_SoundBank*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_SoundBank, nullptr));
        ASSERT_NE(bank, nullptr);
        std::vector<uint8_t> bytes = c.bytes;
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        const uint32_t read = bank->Load(reinterpret_cast<char*>(bytes.data()), n);
        if (c.read == 0) {
            EXPECT_GT(read, n);
        } else {
            EXPECT_EQ(read, c.read);
        }
        // Null is expected in each case: there is no bank, its key stands for none, or the record
        // was refused.
        EXPECT_EQ(bank->pst_AudioBank, nullptr);
        MDF_Modifier_Destroy(bank);
    }

    // Two modifiers with a bank and one without: attaching the owner counts
    // two references; a copy on another object shares its source's bank and
    // counts one more when that object is attached; each modifier with a
    // bank gives its reference back as it goes.
    auto* fake = reinterpret_cast<CAudioBank*>(&m_audio);
    auto* a = static_cast<MDF_SoundBank*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_SoundBank, nullptr));
    auto* b = static_cast<MDF_SoundBank*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_SoundBank, nullptr));
    auto* none = static_cast<MDF_SoundBank*>(MDF_pst_Modifier_Create(owner, MDF_C_Modifier_SoundBank, nullptr));
    // Writing the pointers counts nothing by itself; the references are taken when the owner is
    // attached to the world below.
    a->pst_AudioBank = b->pst_AudioBank = fake;
    for (MDF_SoundBank* m : {a, b, none}) MDF_Modifier_AddToGameObject(owner, m);
    auto world = std::make_unique<WOR_tdst_World_>();
    WOR_World_AttachGameObject(world.get(), owner, 0);
    EXPECT_EQ(m_audio.bankRefs, 2);
    // The copy goes on a second object because the first is already attached, and its reference is
    // counted at the attachment of its own object.
    OBJ_tdst_GameObject_* other = Owner({0, 0, 0});
    auto* copy = static_cast<MDF_SoundBank*>(MDF_pst_Modifier_Create(other, MDF_C_Modifier_SoundBank, a));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->pst_AudioBank, fake);
    MDF_Modifier_AddToGameObject(other, copy);
    WOR_World_AttachGameObject(world.get(), other, 0);
    EXPECT_EQ(m_audio.bankRefs, 3);
    for (OBJ_tdst_GameObject_* o : {owner, other}) {
        // The head of the list is read afresh on each turn. Taking the modifier off moves the head
        // on, which ends the loop and keeps it from reading a destroyed modifier.
        while (o->pst_Extended->pst_Modifiers != nullptr) {
            MDF_Modifier* m = o->pst_Extended->pst_Modifiers;
            MDF_Modifier_DelInGameObject(o, m);
            MDF_Modifier_Destroy(m);
        }
    }
    // Three references were taken and three given back. The modifier without a bank must not have
    // given back one it never took, or the count would be -1.
    EXPECT_EQ(m_audio.bankRefs, 0);
}

}  // namespace
