// Particle disturbers: registration, the sphere, explosion and slice pushes
// worked by hand, the kill into the death phase and the damper.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/os/crt.h"
#include "render/effects/pag.h"
#include "render/effects/pag_local.h"
#include "render/model/soft.h"

namespace {

struct Rig {
    PAG_tdst_Struct_ r{};
    PAG_tdst_Generator_ g{};
    PAG_tdst_P_ p{};
    PAG_tdst_P_ExtraInfo_ extra{};

    Rig() {
        r.ul_Flags2 = PAG_C_Flag2_Damper;
        r.f_FlutterPeriodMax = 1.0f;  // the push scale
        r.f_PushLimitFront = r.f_PushLimitSide = 1000.0f;
        p.f_Remaining = 5.0f;
        p.f_InvDuration = 0.2f;
    }
    ~Rig() { PAG_DeleteGeneratorDisturberData(&g); }
    void Add(const PAG_tdst_Disturber_& d) { PAG_RegisterDisturber(&g, nullptr, &d); }
    void Disperse(float dt = 1.0f / 60.0f) { PAG_ParticleDisperse(&r, &g, &p, &extra, dt); }
    uint16_t Count() const { return static_cast<const PAG_tdst_DisturberData_*>(g.pst_DisturberData)->uw_Count; }
};

PAG_tdst_Disturber_ Sphere(float strength) {
    PAG_tdst_Disturber_ d{};
    d.f_MotionX = 1.0f;
    d.f_Strength = strength;
    d.f_Radius = 4.0f;
    d.f_FrontFactor = 1.0f;
    d.f_FrontSpin = 0.5f;
    d.f_SideFactor = 2.0f;
    d.f_SideMax = 3.0f;
    return d;
}

TEST(PagDisturb, AGeneratorKeepsSixRecordsAFrame) {
    Rig rig;
    for (int i = 0; i < 7; ++i) {
        PAG_tdst_Disturber_ d = Sphere(1.0f);
        d.f_Spare = static_cast<float>(i);
        rig.Add(d);
    }
    EXPECT_EQ(rig.Count(), 6);
    EXPECT_EQ(static_cast<PAG_tdst_DisturberData_*>(rig.g.pst_DisturberData)->ast_Disturbers[5].f_Spare, 5.0f);
    PAG_DeleteGeneratorDisturberData(&rig.g);
    EXPECT_EQ(rig.g.pst_DisturberData, nullptr);
    PAG_DeleteGeneratorDisturberData(&rig.g);  // nothing left: ignored
    PAG_DeleteGeneratorDisturberData(nullptr);
}

// A particle 1 unit ahead of a sphere disturber moving along +x, then 1
// unit behind and to its left, then the same with no strength.
TEST(PagDisturb, SpherePushesAheadAndAside) {
    const struct {
        const char* where;
        MATH_tdst_Vector_ at;
        float strength;
        MATH_tdst_Vector_ push;
        float spin;
    } cases[] = {
        // Ahead: the unit offset, spin = min(1 x 1 x 0.92 x 2, 1000) x 0.5.
        {"ahead", {1, 0, 0}, 2.0f, {1, 0, 0}, 0.92f},
        // Behind (c = -0.9949 < -0.8), 1.005 away: pushed to its side (+y)
        // by k = 1 x 2 x l x 2.
        {"behind", {-1, 0.1f, 0}, 2.0f, {0, 4.0f * std::sqrt(1.01f), 0}, 0.0f},
        {"behind, little to the side", {-1, -0.1f, 0}, 2.0f, {0, -4.0f * std::sqrt(1.01f), 0}, 0.0f},
        {"no strength", {1, 0, 0}, 0.0f, {0, 0, 0}, 0.0f},
        {"outside the sphere", {2.5f, 0, 0}, 2.0f, {0, 0, 0}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Rig rig;
        rig.p.st_Pos = c.at;
        rig.Add(Sphere(c.strength));
        rig.Disperse();
        EXPECT_NEAR(rig.extra.st_Disturbance.x, c.push.x, 1e-4f);
        EXPECT_NEAR(rig.extra.st_Disturbance.y, c.push.y, 1e-4f);
        EXPECT_EQ(rig.extra.st_Disturbance.z, 0.0f);
        if (c.spin != 0.0f) {
            EXPECT_NEAR(rig.extra.f_Spin, c.spin, 1e-5f);
        }
    }
}

TEST(PagDisturb, AnExplosionPushesByTheInverseSquare) {
    Rig rig;
    rig.p.st_Pos = {2, 0, 5};
    PAG_tdst_Disturber_ d{};
    d.f_Mode = 1.0f;
    d.f_FrontSpin = 0.01f;
    rig.Add(d);
    rig.Disperse();
    // k = min(275 / 4, 750) = 68.75 per unit of offset, offset (2, 0).
    EXPECT_FLOAT_EQ(rig.extra.st_Disturbance.x, 137.5f);
    EXPECT_FLOAT_EQ(rig.extra.st_Disturbance.y, 0.0f);
    EXPECT_FLOAT_EQ(rig.extra.f_Spin, 0.6875f);
    Rig far;
    far.p.st_Pos = {3.4f, 0, 0};  // 11.56 > 11 x mode
    far.Add(d);
    far.Disperse();
    EXPECT_EQ(far.extra.st_Disturbance.x, 0.0f);
}

// A slice moving along +x with its plane's normal +y: only particles within
// sqrt(3) horizontally, within 2 of the plane and ahead are pushed.
TEST(PagDisturb, ASliceReachesOnlyNearItsPlane) {
    PAG_tdst_Disturber_ d{};
    d.f_Mode = -1.0f;
    d.f_Strength = 1.0f;
    d.f_MotionX = 1.0f;
    d.st_SliceNormal = {0, 1, 0};
    const struct {
        MATH_tdst_Vector_ at;
        bool pushed;
    } cases[] = {{{1.0f, 0.5f, 0}, true},  {{1.0f, -0.5f, 0}, true}, {{1.7f, 0.2f, 0}, true},
                 {{1.8f, 0.2f, 0}, false}, {{0.2f, 1.9f, 0}, false}, {{-1.0f, 0.5f, 0}, false},
                 {{1.0f, 0.0f, 0}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << ", " << c.at.y);
        Rig rig;
        rig.p.st_Pos = c.at;
        rig.Add(d);
        rig.Disperse();
        EXPECT_EQ(rig.extra.st_Disturbance.y != 0.0f, c.pushed);
        if (!c.pushed) continue;
        // Away from the plane, k = min(20 / (l^2 a^2), 400).
        const float l2 = c.at.x * c.at.x + c.at.y * c.at.y, a = c.at.y;
        EXPECT_NEAR(rig.extra.st_Disturbance.y, -std::copysign(std::min(20.0f / (l2 * a * a), 400.0f), a), 1e-3f);
        EXPECT_EQ(rig.extra.st_Disturbance.x, 0.0f);
    }
}

TEST(PagDisturb, AKilledParticleKeepsTheColourOfTheMoment) {
    crt::srand(1);
    Rig rig;
    rig.r.ul_Flags2 |= PAG_C_Flag2_DisturberKills;
    rig.r.aul_Colors[0] = 0xFF0000FFu;  // life start
    rig.r.aul_Colors[2] = 0xFFFF0000u;  // birth start
    rig.r.f_DeathMin = 0.5f;
    rig.r.f_DeathMax = 1.5f;
    rig.p.ul_State = PAG_C_P_Birth;
    rig.p.f_Remaining = 0.75f;
    rig.p.f_InvDuration = 1.0f;  // a quarter of the birth gone
    rig.p.st_Pos = {1, 0, 0};
    rig.Add(Sphere(1.0f));
    rig.Disperse();
    EXPECT_EQ(rig.p.ul_State & PAG_C_P_Birth, 0u);
    EXPECT_NE(rig.p.ul_State & PAG_C_P_Death, 0u);
    EXPECT_NE(rig.p.ul_State & PAG_C_P_DisturberKilled, 0u);
    EXPECT_EQ(rig.extra.ul_Color, COLOR_ul_Blend(0xFFFF0000u, 0xFF0000FFu, 0.25f));
    EXPECT_GE(rig.p.f_Remaining, 0.5f);
    EXPECT_LE(rig.p.f_Remaining, 1.5f);
    EXPECT_FLOAT_EQ(rig.p.f_InvDuration, 1.0f / rig.p.f_Remaining);
    // Already dying: nothing changes.
    const PAG_tdst_P_ dying = rig.p;
    PAG_ParticleDeathPhase(&rig.p, &rig.extra, &rig.r);
    EXPECT_EQ(rig.p.f_Remaining, dying.f_Remaining);
}

TEST(PagDisturb, TheDamperDecaysPushAndSpin) {
    Rig rig;
    rig.r.f_DamperVelocity = 0.25f;
    rig.r.f_DamperSpin = 0.5f;
    rig.extra.st_Disturbance = {8, -4, 0};
    rig.extra.f_Spin = 2.0f;
    PAG_ParticleMotionDamper(&rig.r, &rig.p, &rig.extra, 0.5f);
    EXPECT_NEAR(rig.extra.st_Disturbance.x, 4.0f, 1e-5f);
    EXPECT_NEAR(rig.extra.st_Disturbance.y, -2.0f, 1e-5f);
    EXPECT_NEAR(rig.extra.f_Spin, 2.0f * std::sqrt(0.5f), 1e-5f);
    rig.r.f_DamperVelocity = 0.0f;
    PAG_ParticleMotionDamper(&rig.r, &rig.p, &rig.extra, 0.5f);
    EXPECT_EQ(rig.extra.st_Disturbance.x, 0.0f) << "a damper of 0 stops the push instead of giving NaN";
}

}  // namespace
