// A request's parameters for the outputs: the pan split into left and right
// volumes, the placement of a sound around the listener in each position
// format, the cases without a position or without a listener, the Doppler
// factor, the roll-off curve and the listener list.
#include "sound/playback/snd_sound_param.h"

#include <cmath>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/tests/snd_test_support.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace {

// Checks how a request becomes the private parameters an output reads, and the pan, Doppler,
// roll-off and surround helpers beside that conversion. The conversion tests build a request with
// At or from the defaults, pass it through Convert in a chosen position format and read back
// volume, pitch and placement. The result depends on a shared listener list, which SetUp and
// TearDown reset, so a test creates its listener before it converts a sound that needs one.
// Volumes and pitches are 16.16 fixed point; dB rounds to the nearest unit, so -6.02 becomes
// -394527.
constexpr SndReal dB(double v) { return static_cast<SndReal>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }

class SoundParamTest : public sndtest::SoundBaseTest {
protected:
    void SetUp() override {
        SoundBaseTest::SetUp();
        // Several tests drop the handle of the listener they create, so the list is reset on both
        // sides of each test. The cases that expect no listener depend on it.
        SND_fn_eInitSxdMic();
    }
    void TearDown() override {
        SND_fn_eInitSxdMic();
        SoundBaseTest::TearDown();
    }
    // A listener at the origin facing +z, its side towards +x.
    static void *Listener(SND_tdstVectorFloat speed = {}) {
        _MicroParam m{{0, 0, 0}, speed, {0, 0, 1}, {1, 0, 0}};
        return SND_fn_hCreateMicroSxdMic(&m);
    }
    static _SoundParam At(SND_tdstVectorFloat position) {
        _SoundParam p = SND_fn_stDefaultSoundParam();
        // This replaces the default flags, which stand for a sound of no position. The request is
        // thus placed by stPosition, and its pitch stays free of any Doppler change.
        p.ulFlags = SND_C_SoundParamNoDoppler;
        p.stPosition = position;
        // Without the link a positioned sound comes out at the volume floor, whatever its
        // distance.
        p.ulMicroLinked = 1;
        return p;
    }
    static _PrivateSoundParam Convert(const _SoundParam& p, _tdePositionFormat format) {
        _PrivateSoundParam priv{};
        SND_fn_vSndParToPrivSndPar(&p, &priv, format);
        return priv;
    }
};

// Pan runs from 0 (left) through 64 (centre) to 128 (right). The near side keeps the volume and
// the far side loses about 20 * log10(distance from its own edge / 64): pan 32 lowers the right by
// 20 * log10(32/64), or -6.02 dB. The expected values are hundredths of a decibel and the
// tolerance is 2/65536 dB, so an exact logarithm (-6.0206) would not pass.
TEST_F(SoundParamTest, PanLowersTheFarSideByTheTableAndStopsAtTheFloor) {
    struct Case {
        double volume;
        uint8_t pan;
        double left, right;
    } cases[] = {
        {0, 64, 0, 0},        {-90, 0, -90, -96},   {0, 0, 0, -96},       {0, 128, -96, 0},
        {0, 32, 0, -6.02},    {0, 96, -6.02, 0},    {0, 1, 0, -36.12},    {0, 127, -36.12, 0},
        {-3, 63, -3, -3.14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " dB, pan " << int{c.pan});
        SndReal left = 1, right = 1;
        SND_fn_vVolPanToVolLR(dB(c.volume), c.pan, &left, &right);
        EXPECT_NEAR(left, dB(c.left), 2);
        EXPECT_NEAR(right, dB(c.right), 2);
    }
    SndReal kept = 7;
    // One null output is enough to leave the other untouched.
    SND_fn_vVolPanToVolLR(0, 0, &kept, nullptr);
    EXPECT_EQ(kept, 7) << "nothing written without both places";
}

TEST_F(SoundParamTest, ASoundIsPlacedAroundTheListenerInEachFormat) {
    ASSERT_NE(Listener(), nullptr);
    // Pan tells side from side and surround tells front from back, 0 ahead to 128 behind, so ahead
    // and behind share pan 64 and differ in surround alone. The angle grows from ahead towards +x,
    // which puts -x at 270. On the listener there is no direction: both scales take their middle
    // and the angle is 0.
    struct Case {
        const char* where;
        SND_tdstVectorFloat position;
        uint8_t pan, surround;
        int32_t angle;
    } cases[] = {
        {"ahead", {0, 0, 10}, 64, 0, 0},
        {"to the side", {10, 0, 0}, 128, 64, 90},
        {"behind", {0, 0, -10}, 64, 128, 180},
        {"to the other side", {-10, 0, 0}, 0, 64, 270},
        {"on the listener", {0, 0, 0}, 64, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const _SoundParam p = At(c.position);
        EXPECT_EQ(Convert(p, SND_POSITION_PAN).Pan(), c.pan);
        const _PrivateSoundParam surround = Convert(p, SND_POSITION_PAN_SURROUND);
        EXPECT_EQ(surround.Pan(), c.pan);
        EXPECT_EQ(surround.Surround(), c.surround);
        EXPECT_EQ(Convert(p, SND_POSITION_ANGLE).Angle(), c.angle);
        EXPECT_EQ(surround.rPitch, SND_C_RealOne);
        EXPECT_EQ(surround.rVolume, 0) << "a roll-off id naming no curve: no attenuation";
    }
}

TEST_F(SoundParamTest, WithoutAPositionOrAListenerOrALinkTheRequestIsTakenAsTheCasesSay) {
    _SoundParam flat = SND_fn_stDefaultSoundParam();
    flat.rVolume = dB(-12);
    // 1.5 in 16.16. Like the pan of 20 and the -12 dB, it differs from the neutral value, so a
    // kept value can be told from a replaced one.
    flat.rPitch = 0x18000;
    flat.ucPan = 20;
    flat.stOccObst.fObstruction = 0.5f;
    _SoundParam placed = flat;
    // Clearing the flags makes this a positioned sound; the position alone would not, as the
    // default flags mark a sound without one.
    placed.ulFlags = 0;
    placed.stPosition = {10, 0, 0};
    placed.ulMicroLinked = 1;

    // No listener: a positioned sound plays centred at full volume and pitch.
    _PrivateSoundParam priv = Convert(placed, SND_POSITION_PAN_SURROUND);
    // The request's -12 dB and 1.5 pitch are both dropped here, not merely its pan.
    EXPECT_EQ(priv.rVolume, 0);
    EXPECT_EQ(priv.rPitch, SND_C_RealOne);
    EXPECT_EQ(priv.Pan(), 64);
    EXPECT_EQ(priv.Surround(), 0);

    ASSERT_NE(Listener(), nullptr);
    // A sound of no position keeps the request's own values.
    priv = Convert(flat, SND_POSITION_PAN_SURROUND);
    EXPECT_EQ(priv.rVolume, dB(-12));
    EXPECT_EQ(priv.rPitch, 0x18000);
    EXPECT_EQ(priv.Pan(), 20);
    EXPECT_EQ(priv.Surround(), 0);
    EXPECT_EQ(priv.stOccObst.fObstruction, 0.5f);

    // Not heard through the listener: centred, its own pitch, at the floor.
    placed.ulMicroLinked = 0;
    // Unlike the case with no listener, the pitch of 1.5 survives and the volume falls to the
    // floor instead of going to full.
    priv = Convert(placed, SND_POSITION_PAN_SURROUND);
    EXPECT_EQ(priv.Pan(), 64);
    EXPECT_EQ(priv.Surround(), 0);
    EXPECT_EQ(priv.rPitch, 0x18000);
    EXPECT_EQ(priv.rVolume, SND_C_VolumeFloordB);
    EXPECT_EQ(Convert(placed, SND_POSITION_ANGLE).Angle(), 0);
}

TEST_F(SoundParamTest, DopplerRaisesAnApproachingSoundAndNeverPassesTheSpeedOfSound) {
    const SND_tdstVectorFloat origin{0, 0, 0}, still{0, 0, 0}, ahead{0, 0, 10};
    EXPECT_FLOAT_EQ(SND_fn_fDopplerPitch(ahead, still, origin, still), 1.0f);
    EXPECT_GT(SND_fn_fDopplerPitch(ahead, {0, 0, 30}, origin, still), 1.0f) << "v.d positive";
    EXPECT_LT(SND_fn_fDopplerPitch(ahead, {0, 0, -30}, origin, still), 1.0f);
    // Past the speed of sound the factor falls back to 1, no change, instead of growing without
    // bound or turning negative.
    EXPECT_FLOAT_EQ(SND_fn_fDopplerPitch(ahead, {0, 0, 1e6f}, origin, still), 1.0f) << "g at or past S";
    EXPECT_FLOAT_EQ(SND_fn_fDopplerPitch(origin, {0, 0, 30}, origin, still), 1.0f) << "on the listener";

    // Through the conversion: the factor scales the request's pitch.
    ASSERT_NE(Listener(), nullptr);
    _SoundParam p = At(ahead);
    // At turned Doppler off; clearing the flags turns it on while the sound stays positioned.
    p.ulFlags = 0;
    p.stSpeed = {0, 0, 30};
    const float factor = SND_fn_fDopplerPitch(ahead, p.stSpeed, origin, still);
    // The expected value repeats the fixed-point steps, so it can be compared exactly: the factor
    // is cut, not rounded, to 16.16 (1.1 would give 72089) and then multiplied by the request's
    // pitch of one.
    EXPECT_EQ(Convert(p, SND_POSITION_PAN).rPitch,
              SND_fn_rMulRealRealSnd(static_cast<SndReal>(65536.0f * factor), SND_C_RealOne));
    p.ulFlags = SND_C_SoundParamNoDoppler;
    EXPECT_EQ(Convert(p, SND_POSITION_PAN).rPitch, SND_C_RealOne);
}

TEST_F(SoundParamTest, TheRollOffCurveIsInterpolatedAndHeldPastItsEnds) {
    namespace W = SndPackageWriter;
    // Only kCurve is loaded below. kSteep stays an id with no curve behind it.
    constexpr uint32_t kCurve = 0x70000091, kSteep = 0x70000092;
    using Vusk::Private::ObjManager;
    auto load = [](uint32_t id, const W::Bytes& image) {
        return ObjManager()->LoadObject(id, image.data(), static_cast<uint32_t>(image.size()));
    };
    // 0 dB at 0, -20 dB at 10, then two points 0.0005 apart.
    Vusk::Private::ObjectInfoHandle curve =
        load(kCurve, W::RolloffImage({kCurve, {{0, 0}, {10 << 16, dB(-20)}, {20 << 16, dB(-30)}, {(20 << 16) + 32, dB(-60)}}}));
    ASSERT_TRUE(curve);
    // Between points the curve is linear: 5 lies halfway from 0 to 10, so -10 dB. The last two
    // points are 32/65536 apart, too close to be interpolated: a straight line would give about
    // -42 dB at 20.0002, but the value expected is the nearer point's -30. Past the last point its
    // -60 holds.
    struct Case {
        float distance;
        float expected;
    } cases[] = {{0, 0}, {5, -10}, {10, -20}, {15, -25}, {20.0002f, -30}, {25, -60}, {1e6f, -60}};
    for (const Case& c : cases) EXPECT_NEAR(SND_fn_fRolloffAttenuation(kCurve, c.distance), c.expected, 0.01) << c.distance;
    EXPECT_EQ(SND_fn_fRolloffAttenuation(kSteep, 5), 0.0f) << "a curve that is not loaded: no attenuation";

    // Through the conversion: the listener's distance on the curve.
    ASSERT_NE(Listener(), nullptr);
    _SoundParam p = At({0, 0, 5});
    p.ulRolloff = kCurve;
    p.rVolume = dB(-6);
    // The conversion measures with the approximate norm, so the expected attenuation takes the
    // same distance. That allows an exact comparison of the volume below, while the check against
    // -10 dB needs a wide tolerance.
    const float at = SND_fn_fRolloffAttenuation(kCurve, SND_fn_fPseudoNormeVectorSnd(p.stPosition));
    EXPECT_NEAR(at, -10, 1.0);
    EXPECT_EQ(Convert(p, SND_POSITION_PAN).rVolume, dB(-6) + static_cast<SndReal>(65536.0f * at));
    // -90 dB and about -10 dB from the curve make about -100, which is held at the floor.
    p.rVolume = dB(-90);
    EXPECT_EQ(Convert(p, SND_POSITION_PAN).rVolume, SND_C_VolumeFloordB);

    // The order runs from user to owner: the handle is emptied, the curve unloaded, the manager
    // released and the repository destroyed last.
    curve = Vusk::Private::ObjectInfoHandle();
    EXPECT_EQ(ObjManager()->UnloadObject(kCurve), SND_C_ResultOk);
    ObjManager()->ReleaseInstance();
    CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
}

TEST_F(SoundParamTest, TheFirstListenerStillThereIsTheOneMeasuredFrom) {
    void* first = Listener();
    _MicroParam behind{{0, 0, 20}, {}, {0, 0, 1}, {1, 0, 0}};
    void* second = SND_fn_hCreateMicroSxdMic(&behind);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SND_fn_lGetNbMicrosSxdMic(), 2);
    // The sound at z = 10 lies between the listeners at z = 0 and z = 20, which both face +z.
    // Surround therefore shows which one is measured from: 0 for the first, 128 for the second.
    const _SoundParam p = At({0, 0, 10});
    EXPECT_EQ(Convert(p, SND_POSITION_PAN_SURROUND).Surround(), 0) << "ahead of the first";
    SND_fn_vDestroyMicroSxdMic(first);
    EXPECT_EQ(SND_fn_lGetNbMicrosSxdMic(), 1);
    EXPECT_EQ(Convert(p, SND_POSITION_PAN_SURROUND).Surround(), 128) << "behind the second";
    _MicroParam moved{{0, 0, 0}, {}, {0, 0, 1}, {1, 0, 0}};
    SND_fn_vSetMicroParamSxdMic(first, &moved);  // gone: nothing changes
    EXPECT_EQ(Convert(p, SND_POSITION_PAN_SURROUND).Surround(), 128);
    // The live handle does move its listener: from the origin the same sound is ahead again.
    SND_fn_vSetMicroParamSxdMic(second, &moved);
    EXPECT_EQ(Convert(p, SND_POSITION_PAN_SURROUND).Surround(), 0);
    // A null handle removes nothing, so the count stays at 1.
    SND_fn_vDestroyMicroSxdMic(nullptr);
    EXPECT_EQ(SND_fn_lGetNbMicrosSxdMic(), 1);
}

}  // namespace

namespace {

// The gains follow cos(angle/2 + 45) on the left and sin(angle/2 + 45) on the right, in degrees:
// 90 gives cos 90 = 0 and sin 90 = 1. Halving the angle makes the period 720, and one turn further
// on both signs are reversed, as 0 and 360 show. An angle must therefore keep its turn and not be
// reduced to 0..359.
TEST_F(SoundParamTest, TheEncodedSurroundGainsFollowTheAngleRoundBothTurns) {
    struct Case {
        int32_t angle;
        float lt, rt;
    } cases[] = {{0, 0.7071f, 0.7071f},   {90, 0.0f, 1.0f},    {180, -0.7071f, 0.7071f},
                 {270, -1.0f, 0.0f},      {360, -0.7071f, -0.7071f}, {450, 0.0f, -1.0f},
                 {719, 0.7133f, 0.7009f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_NEAR(SND_fn_fGetDolbyLtCoef(c.angle), c.lt, 1e-4);
        EXPECT_NEAR(SND_fn_fGetDolbyRtCoef(c.angle), c.rt, 1e-4);
    }
}

// The result points the same way as the new angle but lies in the turn, within 0..719, that is
// nearest the previous one. This keeps the gains continuous: from 350, where the left gain is
// -0.77, going to 370 gives -0.64, while a plain 10 would give +0.64 and flip the sign.
TEST_F(SoundParamTest, TheEncodedAngleMovesTheShortWayAndStaysInTwoTurns) {
    struct Case {
        int32_t previous, angle, expected;
    } cases[] = {
        {10, 20, 20},     // forward
        {20, 10, 10},     // back
        {350, 10, 370},   // across 0 going forward: into the second turn
        {370, 350, 350},  // and back again
        {10, 350, 710},   // across 0 going back from the first turn: wraps below 0
        {719, 0, 0},      // forward past the end of the second turn: wraps to 0
        {710, 20, 20},    // forward across 0 from the second turn: 740 wraps to 20
        {180, 0, 0},      // half a turn: the step is back, not forward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " to " << c.angle);
        EXPECT_EQ(SND_fn_lSoundAngleToDolbyAngle(c.previous, c.angle), c.expected);
    }
}

TEST_F(SoundParamTest, TheBestConversionPlacesSeveralChannelsByPanAndA2DSoundNeverByAngle) {
    Listener();
    _tdstBlockResourceMem stereo{};
    stereo.ulKind = SND_RESOURCE_SAMPLE;
    stereo.stSample.ulChannels = 2;
    _tdstBlockResourceMem mono = stereo;
    mono.stSample.ulChannels = 1;
    _tdstBlockResourceMem keepsPan = stereo;
    // This flag lets a sample of several channels keep the pan of its position; without it the pan
    // is centred.
    keepsPan.stSample.ulStereoPan = 1;
    const _SoundParam right = At({10, 0, 0});
    _SoundParam flat = SND_fn_stDefaultSoundParam();
    flat.ucPan = 100;
    flat.stOccObst.fObstruction = 0.25f;
    // The format asked for is a wish: two channels or a sound of no position turn an angle into a
    // pan. The source is at +x, so 128 means its position was used, 64 that it was centred, and
    // 100 that the request's own pan was kept.
    struct Case {
        const char* why;
        const _SoundParam* param;
        _tdePositionFormat format;
        const _tdstBlockResourceMem* res;
        _tdePositionFormat expected;
        uint8_t pan;
    } cases[] = {
        {"mono by angle", &right, SND_POSITION_ANGLE, &mono, SND_POSITION_ANGLE, 0},
        {"stereo: by pan, centred", &right, SND_POSITION_ANGLE, &stereo, SND_POSITION_PAN, 64},
        {"stereo that keeps its pan", &right, SND_POSITION_PAN, &keepsPan, SND_POSITION_PAN, 128},
        {"no resource", &right, SND_POSITION_PAN, nullptr, SND_POSITION_PAN, 128},
        {"a 2-D sound asked by angle", &flat, SND_POSITION_ANGLE, &mono, SND_POSITION_PAN, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _PrivateSoundParam priv{};
        SND_fn_vBestConvertionForSndParToPrivSndPar(c.param, &priv, c.format, c.res, -1);
        EXPECT_EQ(priv.ePositionFormat, c.expected);
        // In the angle format there is no pan to read, so the 0 in the first row is not compared.
        if (c.expected == SND_POSITION_PAN) {
            EXPECT_EQ(priv.Pan(), c.pan);
        }
        EXPECT_EQ(priv.stOccObst.fObstruction, c.param->stOccObst.fObstruction);
    }
}

}  // namespace

namespace {

TEST_F(SoundParamTest, SpeakersStandAroundTheFirstMicroAndNowhereWithoutOne) {
    EXPECT_EQ(SND_GetSpeakerPositionFromAngle(SND_ANGLE_30, 0).z, 0.0f) << "no micro yet";
    _MicroParam m{{1, 2, 3}, {}, {0, 0, 1}, {1, 0, 0}};
    void* micro = SND_fn_hCreateMicroSxdMic(&m);
    // Speakers 1 to 4 stand 10 units from the micro at 30 degrees to its front: 10 * sin 30 = 5
    // sideways and 10 * cos 30, about 8.66, forward.
    const float half = 5.0f, along = 10.0f * std::sqrt(3.0f) / 2.0f;
    // Speaker 0 is 10 units straight ahead and 5 only one unit ahead. 3 and 4 share the places of
    // 1 and 2, and 6, past the last speaker, gives the zero vector and not the micro's place.
    struct Case {
        int32_t speaker;
        SND_tdstVectorFloat at;
    } cases[] = {{0, {1, 2, 13}},           {1, {1 - half, 2, 3 + along}}, {3, {1 - half, 2, 3 + along}},
                 {2, {1 + half, 2, 3 + along}}, {4, {1 + half, 2, 3 + along}}, {5, {1, 2, 4}},
                 {6, {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speaker);
        const SND_tdstVectorFloat p = SND_GetSpeakerPositionFromAngle(SND_ANGLE_30, c.speaker);
        EXPECT_NEAR(p.x, c.at.x, 1e-4);
        EXPECT_NEAR(p.y, c.at.y, 1e-4);
        EXPECT_NEAR(p.z, c.at.z, 1e-4);
    }
    _SoundParam p = SND_fn_stDefaultSoundParam();
    p.stPosition = {9, 2, 3};
    // The offset from the micro is scaled, not the position itself: x is 9 - 1 = 8 away, a quarter
    // of that is 2, and 1 + 2 = 3. The request is changed in place.
    SND_ScaleSoundObjectDistanceToMic(p, 0.25f);
    EXPECT_EQ(p.stPosition.x, 3.0f);
    EXPECT_EQ(p.stPosition.z, 3.0f);
    EXPECT_NEAR(SND_GetSoundObjectDistanceToMic(p), 2.0f, 0.1f);
    SND_fn_vDestroyMicroSxdMic(micro);
}

}  // namespace
