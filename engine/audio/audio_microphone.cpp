// The listener's position, speed and orientation from the objects the
// scripts chose for it.
#include "engine/audio/audio_microphone.h"

#include "engine/audio/audio_callbacks.h"
#include "engine/audio/audio_vusk.h"
#include "engine/base/math/mth_module.h"
#include "engine/physics/dyn.h"
#include "engine/world/object/obj.h"

// Works out the listener's position, speed and axes from up to three game objects whenever a
// getter is called. The setters only store pointers and settings; the getters then read the
// objects' matrices and dynamics, so a moving object needs no new call. GetPosition is the one
// getter that changes state: it stores the last position and, in two modes, moves the range point
// that the clamp, IsCurrentRangeInterest and ClearReference read. The objects are not owned, so
// ClearReference must be called for an object before it goes away.
CMicrophone* CMicrophone::m_Instance = nullptr;

namespace {

MATH_tdst_Vector_ Add(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
MATH_tdst_Vector_ Sub(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
MATH_tdst_Vector_ Scale(const MATH_tdst_Vector_& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
bool IsZero(const MATH_tdst_Vector_& a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }
bool Equal(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Reads the matrix without a check, so callers test the object with Placed first.
const MATH_tdst_Vector_& PositionOf(const OBJ_tdst_GameObject_* object) { return object->pst_GlobalMatrix->T; }

// An active object's position, for the objects a mode blends.
bool Placed(const OBJ_tdst_GameObject_* object) {
    return AUDIO_IsObjectActive(object) && object->pst_GlobalMatrix != nullptr;
}

// Momentum times inverse mass; zero without dynamics.
MATH_tdst_Vector_ VelocityOf(OBJ_tdst_GameObject_* object) {
    // Momentum (10, 0, 0) with inverse mass 0.5 gives (5, 0, 0); an inverse mass of 0 gives no
    // speed at all.
    if (object->pst_Base == nullptr) return {};
    const DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(object);
    return dyna != nullptr ? Scale(dyna->st_Momentum, dyna->f_InvMass) : MATH_tdst_Vector_{};
}

}  // namespace

CMicrophone::CMicrophone() { CVuskInterface::CreateMicrophone(); }

void CMicrophone::CreateInstance() {
    // The constructor asks the sound engine for a microphone, so a second instance would ask for
    // another.
    if (m_Instance == nullptr) m_Instance = new CMicrophone;
}

void CMicrophone::DeleteInstance() {
    delete m_Instance;
    m_Instance = nullptr;
}

void CMicrophone::SetPosition(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* second, float factor) {
    m_pPositionObject = object;
    m_fFactor = factor;
    // The main actor is looked up once, here; the stored pointer does not follow a later change of
    // main actor.
    m_pSecondObject = second != nullptr ? second : AUDIO_GetMainActor(0);
}

void CMicrophone::SetRangeLimits(OBJ_tdst_GameObject_* object, float minimumDistance, float maximumDistance) {
    // The point is a copy, so the limits stay where the object stood at this call even if it moves
    // on.
    m_stRangePoint = Placed(object) ? PositionOf(object) : MATH_tdst_Vector_{};
    m_fMinDistanceSquared = minimumDistance * minimumDistance;
    m_fMaxDistanceSquared = maximumDistance * maximumDistance;
}

bool CMicrophone::IsCurrentRangeInterest(const MATH_tdst_Vector_* point) const {
    // Exact comparison works because SetRangeLimits copies the position unchanged; an object that
    // has moved since no longer matches.
    return point != nullptr && Equal(*point, m_stRangePoint);
}

void CMicrophone::ClearReference(OBJ_tdst_GameObject_* object) {
    // No pointer to the range object is kept, so it is recognised by its position. The reset
    // zeroes the point, which also keeps the clamp from running.
    if (Placed(object) && Equal(PositionOf(object), m_stRangePoint)) SetRangeLimits(nullptr, 0.0f, 0.0f);
    if (object == m_pSecondObject) m_pSecondObject = AUDIO_GetMainActor(0);
    if (object == m_pOrientationObject) m_pOrientationObject = AUDIO_GetMainActor(0);
    // The sound engine asks for the position every sound frame: a deleted
    // position object would be read after it is gone, so the listener hears
    // from nowhere (zero) until the scripts place it again.
    if (object == m_pPositionObject) m_pPositionObject = nullptr;
}

void CMicrophone::GetPosition(MATH_tdst_Vector_* out) {
    if (!Placed(m_pPositionObject)) {
        *out = {};
        return;
    }
    const MATH_tdst_Vector_& a = PositionOf(m_pPositionObject);
    // Stays zero when the mode is none or an object the mode blends is not placed.
    MATH_tdst_Vector_ result{};
    switch (m_eMode) {
        case e_MicrophoneBetweenTwoObjects:
            if (Placed(m_pSecondObject)) {
                const MATH_tdst_Vector_& b = PositionOf(m_pSecondObject);
                // Factor 0 gives B and 1 gives A: with A at x = 10, B at x = 2 and factor 0.25, x
                // is 2 + 8 * 0.25 = 4.
                result = Add(b, Scale(Sub(a, b), m_fFactor));
                m_stRangePoint = result;
            }
            break;
        case e_MicrophoneOnOneObject: result = Add(a, m_stOffset); break;
        case e_MicrophoneTowardsMainActors: {
            const OBJ_tdst_GameObject_* second = AUDIO_GetMainActor(1);
            if (Placed(m_pSecondObject) && Placed(second)) {
                m_stRangePoint = Scale(Add(PositionOf(m_pSecondObject), PositionOf(second)), 0.5f);
                // Here factor 0 stays at A: with A at x = 0, actors at 4 and 8 and factor 0.5, the
                // midpoint is 6 and x is 3.
                result = Add(a, Scale(Sub(m_stRangePoint, a), m_fFactor));
            }
            break;
        }
        default: break;
    }
    // A zero range point stands for no limits.
    if (m_bRangeLimiting != 0 && !IsZero(m_stRangePoint)) {
        MATH_tdst_Vector_ d = Sub(result, m_stRangePoint);
        const float m = d.x * d.x + d.y * d.y + d.z * d.z;
        // Guards the divisions below; a listener exactly on the range point has no direction to be
        // moved in.
        if (m != 0.0f) {
            // The root of the ratio of squares is the scale: at distance 1 with minimum 2, sqrt(4
            // / 1) = 2 doubles the offset; at distance 20 with maximum 10, sqrt(100 / 400) = 0.5
            // halves it.
            if (m < m_fMinDistanceSquared) d = Scale(d, Vorn::GetFastSqrt(m_fMinDistanceSquared / m));
            else if (m > m_fMaxDistanceSquared) d = Scale(d, Vorn::GetFastSqrt(m_fMaxDistanceSquared / m));
        }
        result = Add(m_stRangePoint, d);
    }
    m_stLastPosition = result;
    *out = result;
}

void CMicrophone::GetSpeed(MATH_tdst_Vector_* out) const {
    *out = {};
    // No matrix is needed here, since speed comes from the dynamics alone.
    if (!AUDIO_IsObjectActive(m_pPositionObject)) return;
    switch (m_eMode) {
        case e_MicrophoneOnOneObject:
        case e_MicrophoneTowardsMainActors: *out = VelocityOf(m_pPositionObject); break;
        case e_MicrophoneBetweenTwoObjects:
            // The plain mean of both speeds, without the factor; zero when the second object is
            // not active.
            if (AUDIO_IsObjectActive(m_pSecondObject)) {
                *out = Scale(Add(VelocityOf(m_pPositionObject), VelocityOf(m_pSecondObject)), 0.5f);
            }
            break;
        default: break;
    }
}

void CMicrophone::GetNormal(MATH_tdst_Vector_* out) const {
    if (!Placed(m_pOrientationObject)) {
        *out = {0.0f, 1.0f, 0.0f};
        return;
    }
    const MATH_tdst_Matrix_& m = *m_pOrientationObject->pst_GlobalMatrix;
    *out = {-m.Jx, -m.Jy, -m.Jz};
}

void CMicrophone::GetTangeant(MATH_tdst_Vector_* out) const {
    // The same test as in GetNormal, so both vectors switch to their defaults together and stay
    // perpendicular.
    if (!Placed(m_pOrientationObject)) {
        *out = {1.0f, 0.0f, 0.0f};
        return;
    }
    const MATH_tdst_Matrix_& m = *m_pOrientationObject->pst_GlobalMatrix;
    *out = {-m.Ix, -m.Iy, -m.Iz};
}
