// Interpolation keys: compressed encodings, the time curve, linear, cubic
// and slerped play, mirroring by gizmo, bone targets and fast tracks.
#include <array>
#include <cmath>
#include <cstring>

#include "engine/anim/tests/eve_test_support.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/physics/col.h"
#include "engine/physics/col_local.h"

namespace evetest {
namespace {

// The top two bits name the dropped component, 0 standing for w, and the other three take ten bits
// apiece. Zero is stored as exactly 511, so the identity comes back without drift, and the dropped
// w is rebuilt from the unit length as 1.
TEST(EveEncodings, TenBitQuaternions) {
    const MATH_tdst_Quaternion_ identity{0, 0, 0, 1};
    const uint32_t packed = MATH_ul_CompressedQuaternion10_Set(&identity);
    EXPECT_EQ(packed >> 30, 0u);
    EXPECT_EQ((packed >> 20) & 0x3FF, 511u);
    EXPECT_EQ((packed >> 10) & 0x3FF, 511u);
    EXPECT_EQ(packed & 0x3FF, 511u);
    MATH_tdst_Quaternion_ q;
    MATH_CompressedQuaternion10_Get(packed, &q);
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.w, 1.0f, 1e-6f);

    // x and w tie: x is not strictly the largest, so w is dropped.
    const float h = std::sqrt(0.5f);
    const MATH_tdst_Quaternion_ tie{h, 0, 0, h};
    EXPECT_EQ(MATH_ul_CompressedQuaternion10_Set(&tie) >> 30, 0u);

    // Every largest component round-trips within the encoding's step.
    const MATH_tdst_Quaternion_ cases[] = {{0.8f, 0.2f, -0.1f, 0.55f}, {0.1f, -0.9f, 0.3f, 0.2f},
                                           {0.2f, 0.1f, 0.95f, -0.1f}, {-0.3f, 0.2f, 0.1f, -0.9f}};
    // The inputs are not quite of unit length (the first has a squared length of 0.9925), and
    // rebuilding the dropped component relies on that length, so they are normalized first. The
    // dot product loses its sign because q and -q are the same rotation: the second and fourth
    // cases have a negative largest component and may come back negated.
    for (const MATH_tdst_Quaternion_& in : cases) {
        MATH_tdst_Quaternion_ n, out;
        MATH_NormalizeQuaternion(&n, &in);
        MATH_CompressedQuaternion10_Get(MATH_ul_CompressedQuaternion10_Set(&n), &out);
        EXPECT_NEAR(std::fabs(MATH_f_QuaternionDotProduct(&n, &out)), 1.0f, 2e-3f) << n.x << " " << n.y;
    }
}

// The 24-bit form is sign and magnitude with the high byte first: 80 00 02 is minus two steps,
// where two's complement would read a number near the far end of the range.
TEST(EveEncodings, SmallFormsDecodeByTheirConstants) {
    EXPECT_FLOAT_EQ(MATH_8ToFloat(127), 127 * 0.007874015718698502f);
    EXPECT_FLOAT_EQ(MATH_16ToFloat(-32768), -1.0f);
    const uint8_t negative[3] = {0x80, 0x00, 0x02};
    EXPECT_FLOAT_EQ(MATH_24ToFloat(negative), -2.0f * 1.1920930376163597e-07f);
    // w is not stored but rebuilt from the unit length, here sqrt(1 - 1) = 0. Both checks are
    // exact: if 32767 decoded to slightly less than 1, w would come out small but not zero.
    const MATH_tdst_CompressedQuaternion_ unit{32767, 0, 0};
    MATH_tdst_Quaternion_ q;
    MATH_UncompressUnitQuaternion(&q, &unit);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.w, 0.0f);
    MATH_tdst_CompressedQuaternion_ back;
    // The rebuilt w is a non-negative root, so a quaternion with w below zero has to change sign
    // before it is stored. This one becomes (0.5, -0.5, -0.5, 0.5); 0.5 * 32767 is 16383.5 and the
    // half goes upward for both signs, hence 16384 for x but -16383 for y.
    const MATH_tdst_Quaternion_ flipped{-0.5f, 0.5f, 0.5f, -0.5f};
    MATH_CompressUnitQuaternion(&back, &flipped);
    EXPECT_EQ(back.x, 16384);  // negated whole, since w < 0
    EXPECT_EQ(back.y, -16383);
    // The decoded vector is an offset added to what v already holds, in steps of 1/1024: y goes
    // from 1 to 1 - 1024/1024 = 0, and the z byte 0xFE counts as -2, not as 254.
    MATH_tdst_Vector_ v{1, 1, 1};
    const MATH_tdst_UltraCompressedVector_ uy{-1024, 2, 0xFE};
    MATH_UltraUncompressYVector(&v, &uy);
    EXPECT_FLOAT_EQ(v.x, 1.0f + 2.0f / 1024);
    EXPECT_FLOAT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 1.0f - 2.0f / 1024);
}

TEST(EveEncodings, TimeCurves) {
    float one[] = {0, 2.0f};
    float two[] = {0, 1.0f, 0.5f, 0.0f};
    // The first slot of a curve is an integer count kept among floats, so its bits are copied in;
    // a plain assignment would store the bits of 1.0f instead. With one interval of slope 2, time
    // 0.25 maps to 0.5; with two, time 0.25 falls in the first, of slope 1, and stays 0.25.
    int32_t n = 1;
    std::memcpy(one, &n, 4);
    n = 2;
    std::memcpy(two, &n, 4);
    EXPECT_FLOAT_EQ(EVE_f_ApplyTimeCurve(one, 0.25f), 0.5f);
    EXPECT_FLOAT_EQ(EVE_f_ApplyTimeCurve(two, 0.75f), 0.5f);
    EXPECT_FLOAT_EQ(EVE_f_ApplyTimeCurve(two, 0.25f), 0.25f);
}

TEST_F(EveTest, KeyRecordEdges) {
    EVE_tdst_ListTracks_* list = Load(
        ListOf({TrackOf({tw::CompressedPositionKey(6, 0x5000, {100, 100, 100}), tw::PositionKey(6, {1, 1, 1})})}),
        tw::Form::Portable);
    ASSERT_NE(list, nullptr);
    // The accessor is called outside any play, so the track is made current by hand and cleared
    // again at the end. The stored vector is (100, 100, 100): an x of 0 therefore shows that
    // nothing was read from the record, while the result is still a valid pointer and not null.
    EVE_gpst_CurrentTrack = &list->pst_AllTracks[0];
    const MATH_tdst_Vector_* origin = EVE_pst_Event_InterpolationKey_GetPos(&list->pst_AllTracks[0].pst_AllEvents[0], 0x5001);
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->x, 0.0f) << "an unknown compression reads no vector";
    EXPECT_EQ(EVE_pst_Event_InterpolationKey_GetPos(&list->pst_AllTracks[0].pst_AllEvents[1], 0xFFFF), nullptr);
    EVE_gpst_CurrentTrack = nullptr;
}

// Plays the owner's single track at a time inside its current event.
class EvePlayTest : public EveTest {
protected:
    OBJ_tdst_GameObject_* PlayAt(const tw::List& list, uint16_t event, float time, bool mirrored = false) {
        return PlayOn(MakeObject(), list, event, time, mirrored);
    }
    // Plays a key without the usual advance: event and time are written straight into the
    // parameters, the globals that describe the running track are set as a frame would leave them,
    // and the key's play is called directly. Nothing moves on to another event, so even a time
    // past a key's duration is played on that key. With keys of 60 frames at 60 a second, the time
    // is also the fraction of the key.
    OBJ_tdst_GameObject_* PlayOn(OBJ_tdst_GameObject_* owner, const tw::List& list, uint16_t event, float time,
                                 bool mirrored = false) {
        EVE_tdst_Data_* data = Attach(owner, Load(list, tw::Form::Portable));
        EVE_tdst_Track_* track = &data->pst_ListTracks->pst_AllTracks[0];
        EVE_tdst_Params_* params = &data->pst_Params[0];
        params->uw_CurrentEvent = event;
        params->f_Time = time;
        EVE_gpst_OwnerGAO = owner;
        EVE_gpst_CurrentGAO = owner;
        EVE_gpst_CurrentData = data;
        EVE_gpst_CurrentListTracks = data->pst_ListTracks;
        EVE_gpst_CurrentTrack = track;
        EVE_gpst_CurrentParam = params;
        EVE_gb_PlayMirrored = mirrored ? 1 : 0;
        EVE_Event_InterpolationKey_Play(&track->pst_AllEvents[event]);
        // The globals point into this owner's data, so they are reset before the caller goes on to
        // make or change other objects.
        ResetContext();
        return owner;
    }
};

TEST_F(EvePlayTest, PositionsInterpolateLinearlyAndCubically) {
    // The cubic cases use Bernstein weights over the key's value, its two control points and the
    // next key's value. At 0.5 they are 1/8, 3/8, 3/8 and 1/8, giving 0 + 3 + 6 + 1 = 10; at 0.25
    // they are 27/64, 27/64, 9/64 and 1/64, giving 0 + 3.375 + 2.25 + 0.125 = 5.75. The looping
    // case blends 4 with the first key's 0, half way, to 2.
    struct Case {
        const char* what;
        tw::List list;
        uint16_t event;
        float time;
        float x;
    } cases[] = {
        {"linear, a quarter in", ListOf({TrackOf({tw::PositionKey(60, {0, 0, 0}), tw::PositionKey(60, {4, 0, 0})})}), 0,
         0.25f, 1.0f},
        {"cubic at s = 0.5", ListOf({TrackOf({tw::CubicKey(60, {0, 0, 0}, {8, 0, 0}, {16, 0, 0}), tw::PositionKey(60, {8, 0, 0})})}),
         0, 0.5f, 0 * 0.125f + 8 * 0.375f + 16 * 0.375f + 8 * 0.125f},
        // Off the middle the two control points weigh differently.
        {"cubic at s = 0.25", ListOf({TrackOf({tw::CubicKey(60, {0, 0, 0}, {8, 0, 0}, {16, 0, 0}), tw::PositionKey(60, {8, 0, 0})})}),
         0, 0.25f, 0 * 0.421875f + 8 * 0.421875f + 16 * 0.140625f + 8 * 0.015625f},
        {"a key of no duration plays its own value", ListOf({TrackOf({tw::PositionKey(0, {3, 0, 0}), tw::PositionKey(60, {9, 0, 0})})}),
         0, 0.5f, 3.0f},
        {"a cut key does not interpolate", ListOf({TrackOf({tw::PositionKey(60, {3, 0, 0}, tw::kKey | tw::kCut), tw::PositionKey(60, {9, 0, 0})})}),
         0, 0.5f, 3.0f},
        {"the last key of a non-looping track holds", ListOf({TrackOf({tw::PositionKey(60, {0, 0, 0}), tw::PositionKey(60, {5, 0, 0})})}),
         1, 0.5f, 5.0f},
        {"the last key of a looping track goes to the first", ListOf({TrackOf({tw::PositionKey(60, {0, 0, 0}), tw::PositionKey(60, {4, 0, 0})}, 0x3)}),
         1, 0.5f, 2.0f},
        {"a shared key plays mirrored in X", ListOf({TrackOf({tw::PositionKey(60, {2, 0, 0}), tw::SharedKey(0, 0, 0)})}),
         1, 0.0f, -2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case keeps an earlier translation from passing for this one's
        // result. The type bit is checked besides T, since the matrix has to declare that it holds
        // a translation.
        OBJ_tdst_GameObject_* o = PlayAt(c.list, c.event, c.time);
        EXPECT_NEAR(o->pst_GlobalMatrix->T.x, c.x, 1e-5f);
        EXPECT_EQ(o->pst_GlobalMatrix->lType & MATH_Ci_Translation, MATH_Ci_Translation);
    }
}

// A cut key on the magic box teleports the object: its collision instance's
// old matrix goes along, so the collision does not sweep across the cut; an
// ordinary key leaves the old matrix where the last pass put it.
TEST_F(EvePlayTest, ACutMagicBoxKeyMovesTheCollisionOldMatrixToo) {
    struct Case {
        const char* what;
        uint32_t flags;
        float oldX;
    } cases[] = {
        {"a cut key", tw::kKey | tw::kCut, 3.0f},
        {"an interpolated key", tw::kKey, -7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OBJ_tdst_GameObject_* o = MakeObject(OBJ_C_IdentityFlag_ZDM);
        COL_tdst_Base_* base = COL_pst_GetBase(o);
        ASSERT_NE(base, nullptr);
        COL_tdst_Instance_* instance = COL_pst_NewInstance();
        // The old matrix starts at -7, a value found in neither key, so an untouched matrix can be
        // told from one that was moved to the cut position.
        instance->pst_OldMatrix->T = {-7.0f, 0.0f, 0.0f};
        base->pst_Instance = instance;
        // Both cases must put the object at 3 so that they differ in the old matrix alone. The cut
        // key holds its value even at 0.5, but the ordinary one would already be at 6 there, so it
        // is played at time 0.
        PlayOn(o, ListOf({TrackOf({tw::PositionKey(60, {3, 0, 0}, c.flags), tw::PositionKey(60, {9, 0, 0})})}), 0,
               c.flags == tw::kKey ? 0.0f : 0.5f);
        EXPECT_NEAR(o->pst_GlobalMatrix->T.x, 3.0f, 1e-5f);
        EXPECT_NEAR(instance->pst_OldMatrix->T.x, c.oldX, 1e-5f);
        // The instance is taken off the object before it is destroyed, so the object's base never
        // points at a released instance.
        base->pst_Instance = nullptr;
        COL_DestroyInstance(instance);
    }
}

TEST_F(EvePlayTest, RotationsSlerpAndScalesBlend) {
    // A quaternion holds the sine and cosine of half the angle, which is why the quarter turn is
    // halved here and the expected eighth turn is halved again below. The result is compared
    // without sign, as the conversion from a matrix may give q or -q.
    const float s = std::sin(0.5f * 1.5707964f), c = std::cos(0.5f * 1.5707964f);
    // Half way from the identity to a quarter turn about z: an eighth turn.
    OBJ_tdst_GameObject_* o = PlayAt(
        ListOf({TrackOf({tw::QuaternionKey(60, {0, 0, 0, 1}, tw::Form::Portable),
                         tw::QuaternionKey(60, {0, 0, s, c}, tw::Form::Portable)})}),
        0, 0.5f);
    MATH_tdst_Quaternion_ q;
    MATH_ConvertMatrixToQuaternion(&q, o->pst_GlobalMatrix);
    const float eighth = 0.5f * 0.7853982f;
    EXPECT_NEAR(std::fabs(q.z), std::sin(eighth), 3e-3f);
    EXPECT_NEAR(std::fabs(q.w), std::cos(eighth), 3e-3f);

    o = PlayAt(ListOf({TrackOf({tw::ScaleKey(60, {1, 1, 1}), tw::ScaleKey(60, {3, 1, 1})})}), 0, 0.5f);
    EXPECT_NEAR(o->pst_GlobalMatrix->Sx, 2.0f, 1e-5f);
    EXPECT_EQ(o->pst_GlobalMatrix->lType & MATH_Ci_Scale, MATH_Ci_Scale);
}

// A turn key, given in degrees about x, then y, then z, plays as the
// rotation it names: where the object's own axes end up.
TEST_F(EvePlayTest, TurnKeysPlayTheirTurnsInOrder) {
    struct Case {
        const char* what;
        std::array<float, 3> degrees;
        MATH_tdst_Vector_ xAxis, yAxis;  // the rows I and J of the played matrix
    } cases[] = {
        {"a quarter turn about z takes x to y", {0, 0, 90}, {0, 1, 0}, {-1, 0, 0}},
        {"a quarter turn about x takes y to z", {90, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {"x first, then y: y goes to z, which y's turn takes to x", {90, 90, 0}, {0, 0, -1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tw::Quat q = tw::TurnQuaternion(c.degrees[0], c.degrees[1], c.degrees[2]);
        OBJ_tdst_GameObject_* o =
            PlayAt(ListOf({TrackOf({tw::QuaternionKey(60, q, tw::Form::Portable), tw::QuaternionKey(60, q, tw::Form::Portable)})}),
                   0, 0.0f);
        // The played rotation goes through the key's interpolation: within
        // its rounding.
        const MATH_tdst_Matrix_& m = *o->pst_GlobalMatrix;
        EXPECT_NEAR(m.Ix, c.xAxis.x, 5e-3f);
        EXPECT_NEAR(m.Iy, c.xAxis.y, 5e-3f);
        EXPECT_NEAR(m.Iz, c.xAxis.z, 5e-3f);
        EXPECT_NEAR(m.Jx, c.yAxis.x, 5e-3f);
        EXPECT_NEAR(m.Jy, c.yAxis.y, 5e-3f);
        EXPECT_NEAR(m.Jz, c.yAxis.z, 5e-3f);
    }
}

TEST_F(EveTest, MirroringByGizmo) {
    // The low twelve bits of the word are a signed gizmo number, so 0xFFFF gives -1 and 0x0FFE
    // gives -2. Gizmos 0 and 1 also exchange quaternion components, while -1 and 3 change signs
    // alone. Gizmo -2 mixes two rules: its quaternion is treated like gizmo 3's, its vector like
    // gizmo -1's.
    struct Case {
        uint16_t gizmoWord;
        MATH_tdst_Quaternion_ q;
        MATH_tdst_Vector_ v;
    } cases[] = {
        {0xFFFF, {1, -2, -3, 4}, {-1, 2, 3}},
        {0x0000, {2, 1, -4, -3}, {-1, 2, 3}},
        {0x0001, {-4, 3, 2, -1}, {1, 2, -3}},
        {0x0003, {-1, -2, 3, 4}, {1, 2, -3}},
        {0x0FFE, {-1, -2, 3, 4}, {-1, 2, 3}},  // gizmo -2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gizmoWord);
        EVE_tdst_Track_ track{};
        track.uw_Gizmo = c.gizmoWord;
        EVE_gpst_CurrentTrack = &track;
        // Components of different sizes make an exchange as visible as a change of sign: (1, 2, 3,
        // 4) under gizmo 0 becomes (2, 1, -4, -3).
        MATH_tdst_Quaternion_ q{1, 2, 3, 4};
        ApplyMirroringToQuaternion(&q);
        EXPECT_EQ(q.x, c.q.x);
        EXPECT_EQ(q.y, c.q.y);
        EXPECT_EQ(q.z, c.q.z);
        EXPECT_EQ(q.w, c.q.w);
        MATH_tdst_Vector_ v{1, 2, 3};
        // Source and destination are the same vector, so the mirroring has to work in place.
        ApplyMirroringToVector(&v, &v);
        EXPECT_EQ(v.x, c.v.x);
        EXPECT_EQ(v.y, c.v.y);
        EXPECT_EQ(v.z, c.v.z);
    }
    EVE_gpst_CurrentTrack = nullptr;
}

TEST_F(EveTest, BoneTracksDriveTheirBoneOrItsMirror) {
    OBJ_tdst_GameObject_* owner = MakeObject(OBJ_C_IdentityFlag_Anims);
    ANI_st_GameObjectAnim* anim = owner->pst_Base->pst_GameObjectAnim;
    std::vector<OBJ_tdst_GameObject_*> bones;
    // A skeleton built by hand as a pointer table: p_NextElem is one past the last cell,
    // p_LastPointer is the last cell itself. In the mirror table bones 3 and 4 stand for each
    // other and the rest for themselves.
    TAB_tdst_PFelem_ cells[5];
    for (int i = 0; i < 5; ++i) {
        bones.push_back(MakeObject());
        cells[i] = {bones.back(), 0};
    }
    TAB_tdst_PFtable_ group{};
    group.p_Table = cells;
    group.p_NextElem = cells + 5;
    group.p_LastPointer = cells + 4;
    group.ul_NbElems = 5;
    uint8_t lod[5] = {1, 1, 1, 1, 1};
    uint8_t mirror[5] = {0, 1, 2, 4, 3};
    ANI_tdst_SkeletonInfo_ info{5, lod, mirror};
    anim->pst_Skeleton = &group;
    anim->pst_SkeletonInfo = &info;
    ANI_tdst_Anim_ lead{};
    anim->pst_LeadAnim = &lead;

    EVE_tdst_Data_* data = Attach(owner, Load(ListOf({TrackOf({tw::PositionKey(6, {1, 2, 3})}, 0x1, 3),
                                                     TrackOf({tw::PositionKey(6, {7, 7, 7})}, 0x1, 9)}),
                                              tw::Form::Portable));
    Run(owner, 0.05f);
    EXPECT_EQ(bones[3]->pst_GlobalMatrix->T.x, 1.0f);
    EXPECT_EQ(bones[4]->pst_GlobalMatrix->T.x, 0.0f);

    // Mirrored: bone 4 plays track 3's key, mirrored by gizmo 3's rule.
    EVE_ReinitData(data);
    lead.uw_Flags = ANI_C_AnimMirrored;
    Run(owner, 0.05f);
    EXPECT_EQ(bones[4]->pst_GlobalMatrix->T.x, 1.0f);
    EXPECT_EQ(bones[4]->pst_GlobalMatrix->T.z, -3.0f);
    for (OBJ_tdst_GameObject_* b : bones) EXPECT_NE(b->pst_GlobalMatrix->T.x, 7.0f) << "gizmo 9 has no bone";
    anim->pst_LeadAnim = nullptr;
}

TEST_F(EveTest, FastTracks) {
    // A fast position track: vectors in the block, the last of no duration.
    tw::Track positions;
    positions.flags = 0x2003;  // compact, runs, loops
    positions.fast = true;
    positions.events.push_back(tw::PositionKey(6, {0, 0, 0}));
    positions.events.push_back(tw::CompactFollowing(tw::PositionKey(6, {10, 0, 0}), true));
    positions.events.push_back(tw::CompactFollowing(tw::PositionKey(6, {20, 0, 0}, tw::kKey | tw::kOneShot), true));
    tw::List list = ListOf({positions});
    OBJ_tdst_GameObject_* owner = MakeObject();
    EVE_tdst_Data_* data = Attach(owner, Load(list, tw::Form::Binary));
    // Checked before playing, because a track that loaded without the fast format would not
    // exercise the fast path at all.
    ASSERT_EQ(data->pst_ListTracks->pst_AllTracks[0].uw_KeyFormat & EVE_C_KeyFormat_Fast, EVE_C_KeyFormat_Fast);
    // Six frames last 0.1 s, so 0.15 s crosses event 0 and stops half way through event 1, between
    // 10 and 20. The next 0.1 s leaves 0.05 s inside event 2.
    Run(owner, 0.15f);
    EXPECT_NEAR(owner->pst_GlobalMatrix->T.x, 15.0f, 1e-4f) << "vector 1 blended with vector 2";
    // The last event blends with nothing past the array: it holds its vector.
    Run(owner, 0.1f);
    EXPECT_EQ(data->pst_Params[0].uw_CurrentEvent, 2);
    EXPECT_NEAR(owner->pst_GlobalMatrix->T.x, 20.0f, 1e-4f);
    // Ended exactly at the end of the last event, a loop restarts at event 0
    // (keeping its time, so event 0 is crossed at once) before advancing.
    data->pst_Params[0].f_Time = 6 / 60.0f;
    // The 0.1 s set above plus this 0.05 s gives 0.15 s counted from event 0: the first 0.1 s
    // crosses it and the rest is half of event 1, so x is 15 again.
    Run(owner, 0.05f);
    EXPECT_EQ(data->pst_Params[0].uw_CurrentEvent, 1);
    EXPECT_NEAR(owner->pst_GlobalMatrix->T.x, 15.0f, 1e-4f);
}

}  // namespace
}  // namespace evetest
