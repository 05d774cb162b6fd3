// The particle record read back from the writer for the versions whose rules
// differ (the maximum rounded and capped, the frame speed of old records,
// the version word before 21, the rate floor), a record cut short refused
// without leaving a reference behind, the curves, and copies that own
// their curves.
#include "render/effects/tests/pag_test_support.h"

namespace gfxtest {
namespace {

using PagLoadTest = ParticleTest;

// Writes the same generator under different versions and checks each field against the rule for
// that version. A case has two versions: the one passed to the loader, and the one written inside
// the record, which counts only when the passed one is below 21.
TEST_F(PagLoadTest, RecordsOfEachVersionLoadWithTheirRules) {
    struct Case {
        uint32_t passed, recordVersion;
        // A maximum above 32 is rounded down to a multiple of 16 and then capped at 500: 40 and 33
        // give 32, 48 stays, and 600 becomes 592 and then 500. Values up to 32 are kept, so 20
        // stays 20 although it is no multiple of 16.
        int32_t maximum;
        int8_t frameByte, frameMaxByte;
        int32_t expectedMaximum;
        // Old records have a single frame speed byte, which fills both the minimum and the
        // maximum. It is doubled and made negative, and multiplied by four in the version 20 and
        // version 12 cases: 10 gives 20, -20, -80. At version 47 the two bytes are loaded
        // unchanged.
        int8_t expectedMin, expectedMax;
        const char* why;
    } cases[] = {
        {20, 20, 40, 10, 0, 32, -80, -80, "v20 carries its version word; 40 rounds to 32; the byte 10 doubled, negated, four times"},
        {21, 0, 600, 3, 0, 500, -6, -6, "v21: no version word; 600 capped at 500; 3 gives -6"},
        {37, 0, 48, -2, 0, 48, -4, -4, "v37: 48 keeps bit 4; the byte -2 doubles to -4, kept as it is"},
        {47, 0, 33, 5, 9, 32, 5, 9, "v47: 33 rounds to 32; minimum and maximum stored as they are"},
        {47, 0, 20, 0, 0, 20, 0, 0, "20 is not above 32 and stays"},
        {20, 12, 16, 1, 0, 16, -8, -8, "a v12 record inside a v20 file: times four, and flags gain bit 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PagWriter::Generator g;
        g.maximum = c.maximum;
        g.frameSpeed = c.frameByte;
        g.frameSpeedMax = c.frameMaxByte;
        g.flags = 0x400;
        g.flags2 = 0x10;  // starts inactive
        g.life[0] = 0.5f, g.life[1] = 2.0f;
        g.gravity[2] = -9.0f;
        g.colours[0] = 0x11111111u;  // birth start, first in the file
        g.soundEvent = 77;
        g.slots = 5;
        g.emissionAngles[0] = 30.0f;
        g.pivot[0] = 0.25f;
        g.zGroupId = 4;
        // The spreads between the speeds and the sizes, each its own value.
        g.speed[0] = 1.5f, g.speed[1] = 2.5f;
        g.spread[0] = 0.3f, g.spread[1] = 0.7f;
        g.width[0] = 0.2f, g.width[1] = 0.4f;
        g.friction = 0.9f;
        PAG_tdst_Struct_* r = Read(PagWriter::WriteRecord(g, c.passed, c.recordVersion), c.passed);
        ASSERT_NE(r, nullptr);
        // The version that decides the flags, the sound event and the inactive start. For the last
        // case it is 12 although the file says 20.
        const uint32_t v = c.passed < 21 ? c.recordVersion : c.passed;
        EXPECT_EQ(r->l_MaxParticles, c.expectedMaximum);
        EXPECT_EQ(r->c_FrameSpeedMin, c.expectedMin);
        EXPECT_EQ(r->c_FrameSpeedMax, c.expectedMax);
        EXPECT_EQ(r->ul_Flags, v < 16 ? 0x80000400u : 0x400u);
        // Before version 20 the second flag word is not taken from the record, so only the bit set
        // by the loader remains. The same reason leaves the active bit, 4, on in the next check:
        // the request to start inactive is lost with the word.
        EXPECT_EQ(r->ul_Flags2, v >= 20 ? 0x10u | 0x800u : 0x800u) << "the rate-floor bit is set after loading";
        EXPECT_EQ(r->ul_RuntimeFlags, v >= 20 ? 0u : 4u) << "start inactive clears the active bit";
        EXPECT_EQ(r->f_RateFloor, 0.5f);
        EXPECT_EQ(r->f_LifeMax, 2.0f);
        EXPECT_EQ(r->f_SpeedMin, 1.5f);
        EXPECT_EQ(r->f_SpeedMax, 2.5f);
        EXPECT_EQ(r->f_Spread1, 0.3f);
        EXPECT_EQ(r->f_Spread2, 0.7f);
        EXPECT_EQ(r->f_WidthMin, 0.2f);
        EXPECT_EQ(r->f_WidthMax, 0.4f);
        EXPECT_EQ(r->f_Friction, 0.9f);
        EXPECT_EQ(r->st_Gravity.z, -9.0f);
        EXPECT_EQ(r->aul_Colors[2], 0x11111111u) << "the file's first colour is the birth start";
        // Records older than 18 get the all-ones value, not 0, for the sound event.
        EXPECT_EQ(r->ul_SoundEvent, v >= 18 ? 77u : 0xFFFFFFFFu);
        EXPECT_EQ(r->l_NbGenerators, 1) << "forced to one slot";
        // These three follow the passed version and each begins at its own: angles at 35, the Z
        // group at 41, the pivot at 44. The version 37 case therefore has angles but neither of
        // the others.
        EXPECT_EQ(r->af_EmissionAngles[0], c.passed >= 35 ? 30.0f : 0.0f);
        EXPECT_EQ(r->f_PivotX, c.passed >= 44 ? 0.25f : 0.0f);
        EXPECT_EQ(r->l_ZGroupId, c.passed >= 41 ? 4 : 0);
        PAG_Free(&r->st_Id);
    }
}

TEST_F(PagLoadTest, KindBlocksFollowTheRenderKind) {
    // The strip block sits in the middle of the record, so its length must match exactly: a byte
    // too many or too few would shift the pivot, which is read after it.
    PagWriter::Generator strip;
    strip.renderKind = 2;
    strip.stripMode = -1;
    strip.growingSegment = 7;
    strip.stripExtra = 1;
    strip.stripGrowth = 2;
    strip.pivot[1] = 0.75f;
    PAG_tdst_Struct_* r = Load(strip, 48);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->c_RenderKind, PAG_C_RenderStrips);
    EXPECT_EQ(r->st_Strip.l_Mode, -1) << "sign-extended";
    EXPECT_EQ(r->st_Strip.l_GrowingSegment, 7);
    EXPECT_EQ(r->st_Strip.ul_Extra, 1u);
    EXPECT_EQ(r->st_Strip.uc_GrowthMode, 2);
    EXPECT_EQ(r->f_PivotY, 0.75f) << "the fields after the block are where they should be";

    PagWriter::Generator objects;
    objects.flags = 0x10000000u;  // before 37 this also means object particles
    objects.flags2 = 0x04000000u;
    // 36 is the last version in which the flag alone selects object particles; the writer's render
    // kind is left at its default here.
    PAG_tdst_Struct_* old = Load(objects, 36);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->c_RenderKind, PAG_C_RenderObjects);
    EXPECT_EQ(old->st_Object.uc_ModelFlags, 1) << "cross-fade before 37 aligns the model";
}

TEST_F(PagLoadTest, ARecordCutShortIsRefusedAndLeavesNothingBehind) {
    PagWriter::Generator g;
    // Turns on the optional parts, so that some of the cuts fall inside the curves and the second
    // colours and not only in the fixed fields.
    g.flags2 = 0x08000000u | 0x200000u;  // curves and the second colours
    // The emitter and death keys are references to other resources, which loading files as
    // pending. A cut after them is the hard case: the record is refused although its keys have
    // already been read.
    g.emitterKey = 0x40000001;
    g.deathKeys[0] = 0x40000002;
    g.curves[0].keys = {{0, 1}, {1, 2}};
    g.curves[7].keys = {{0, 1}};
    const std::vector<uint8_t> whole = PagWriter::WriteRecord(g, PagWriter::kLatestVersion);
    // Taken as a baseline instead of expecting 0, so references pending from elsewhere do not
    // disturb the comparison.
    const int32_t pending = LOA_i_PendingCount();
    // Tries each proper prefix, from no bytes at all to one byte short of the whole.
    for (size_t length = 0; length < whole.size(); ++length) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
        std::vector<char> bytes(cut.begin(), cut.end());
        char* cursor = bytes.data();
        // The loader gets no length as an argument; this end pointer is what bounds its reading,
        // so it must be set before CreateFromBuffer.
        GEO_SetRecordEnd(bytes.data() + bytes.size());
        GRO_tdst_Struct_ header;
        GRO_Struct_Init(&header, static_cast<int32_t>(GRO_Cul_ParticleGenerator));
        EXPECT_EQ(header.i->CreateFromBuffer(&header, &cursor, nullptr, PagWriter::kLatestVersion), nullptr)
            << length << " of " << whole.size() << " bytes";
        EXPECT_EQ(cursor, bytes.data()) << "the cursor stays";
        EXPECT_EQ(LOA_i_PendingCount(), pending) << "a refused record files no reference";
        // The end points into bytes, which is destroyed with this round of the loop, so it must
        // not stay set for a later load.
        GEO_SetRecordEnd(nullptr);
    }
    // The uncut record must load, which shows that the refusals came from the cut and not from the
    // contents.
    PAG_tdst_Struct_* r = Read(whole, PagWriter::kLatestVersion);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ast_Curves[0].uw_NbKeys, 2);
    EXPECT_EQ(r->ast_Curves[7].uw_NbKeys, 1);
    PAG_Free(&r->st_Id);
}

TEST_F(PagLoadTest, CurvesInterpolateClampAndLoop) {
    // Keys are pairs of time and value, and the count is in pairs: four floats make two keys.
    float two[] = {0, 0, 1, 10};
    float one[] = {0.5f, 3};
    const PAG_tdst_TimebaseProperty ramp{2, two}, single{1, one}, none{0, nullptr};
    // Only the far end clamps. Before the first key the first segment is extended, so t = -1 gives
    // 0 + (-1) x 10 = -10. With looping, 1.5 wraps by the last key's time of 1 to 0.5 and gives 5.
    struct Case {
        const PAG_tdst_TimebaseProperty* curve;
        float t;
        bool loop;
        float expected;
        const char* why;
    } cases[] = {
        {&ramp, 0.5f, false, 5, "half-way"},
        {&ramp, 2.0f, false, 10, "after the last key: its value"},
        {&ramp, -1.0f, false, -10, "before the first: the first segment extended"},
        {&ramp, 1.5f, true, 5, "looping wraps by the last key's time"},
        {&single, 9.0f, false, 3, "one key: its value at any time"},
        {&none, 0.3f, false, 0, "no keys: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FLOAT_EQ(c.curve->Evalutate(c.t, c.loop), c.expected);
    }
}

TEST_F(PagLoadTest, CopiesOwnTheirCurvesAndKeepTheirHeaderAndZGroup) {
    PagWriter::Generator g;
    g.flags2 = 0x08000000u;
    g.curves[3].keys = {{0, 0.25f}, {1, 1}};
    g.frequency[0] = g.frequency[1] = 42;
    PAG_tdst_Struct_* source = Load(g);
    PagWriter::Generator other;
    other.flags2 = 0x08000000u;
    // The target starts with one key at 7, so the copy has to replace an existing table with one
    // of another size.
    other.curves[3].keys = {{0, 7}};
    other.zGroupId = 9, other.zGroupOrder = 3;
    PAG_tdst_Struct_* target = Load(other);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    // An unusual count, so that a copy overwriting the header along with the settings would show.
    target->st_Id.ul_NbReferences = 5;

    PAG_CopyFrom(target, source);
    EXPECT_EQ(target->f_FrequencyMax, 42.0f);
    EXPECT_EQ(target->st_Id.ul_NbReferences, 5u);
    EXPECT_EQ(target->l_ZGroupId, 9);
    EXPECT_EQ(target->l_ZGroupOrder, 3);
    ASSERT_EQ(target->ast_Curves[3].uw_NbKeys, 2);
    // With a shared table, freeing one record would leave the other pointing at released memory.
    EXPECT_NE(target->ast_Curves[3].pf_Keys, source->ast_Curves[3].pf_Keys) << "its own table";
    // Half-way between 0.25 and 1: 0.25 + 0.75 x 0.5 = 0.625.
    EXPECT_FLOAT_EQ(target->ast_Curves[3].Evalutate(0.5f, false), 0.625f);

    PAG_tdst_Struct_* copy = PAG_Duplicate(source, nullptr, 0);
    ASSERT_NE(copy, nullptr);
    m_resources.push_back(copy);
    // A duplicate gets a fresh header: nobody refers to it yet, whatever the source's count is.
    EXPECT_EQ(copy->st_Id.ul_NbReferences, 0u);
    EXPECT_EQ(GRO_ul_Struct_GetType(&copy->st_Id), GRO_Cul_ParticleGenerator);
    EXPECT_NE(copy->ast_Curves[3].pf_Keys, source->ast_Curves[3].pf_Keys);
    EXPECT_FLOAT_EQ(copy->ast_Curves[3].Evalutate(1, false), 1.0f);

    // This header lives on the stack and is tagged as a mesh. PAG_Free must look at the type
    // before touching anything: the count may not even drop by one.
    GRO_tdst_Struct_ mesh;
    GRO_Struct_Init(&mesh, static_cast<int32_t>(GRO_Cul_Geometric));
    mesh.ul_NbReferences = 2;
    PAG_Free(&mesh);
    PAG_Free(nullptr);
    EXPECT_EQ(mesh.ul_NbReferences, 2u) << "another type is left alone";
}

}  // namespace
}  // namespace gfxtest
