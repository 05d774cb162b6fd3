// The engine's listener. The sound engine pulls its position, speed, normal
// and tangent every sound frame through the adapter's callbacks; the
// listener forms them from game objects the scripts choose. One instance,
// made at the audio layer's start (which also gives the sound engine its
// microphone) and deleted at its stop. Main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;

enum eMicrophoneMode : int32_t {
    e_MicrophoneNone = 0,
    e_MicrophoneBetweenTwoObjects = 1,  // from B towards A by the factor
    e_MicrophoneOnOneObject = 2,        // A plus the offset
    e_MicrophoneTowardsMainActors = 3,  // from A towards the midpoint of B and the second main actor
};

class CMicrophone {
public:
    static CMicrophone* m_Instance;
    static void CreateInstance();
    static void DeleteInstance();

    void SetMicrophoneMode(eMicrophoneMode mode) { m_eMode = mode; }
    eMicrophoneMode GetMicrophoneMode() const { return m_eMode; }
    // B null: the first main actor.
    void SetPosition(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* second, float factor);
    void SetOrientation(OBJ_tdst_GameObject_* object) { m_pOrientationObject = object; }
    // The range point becomes the object's position (zero for an object that
    // is null or not active); the distances are kept squared.
    void SetRangeLimits(OBJ_tdst_GameObject_* object, float minimumDistance, float maximumDistance);
    // Range limiting is off until this turns it on; no caller of the game does.
    void SetRangeLimiting(bool on) { m_bRangeLimiting = on ? 1 : 0; }
    bool IsCurrentRangeInterest(const MATH_tdst_Vector_* point) const;
    // A deleted object: the range limits reset when it held the range
    // point; the second and orientation objects fall back to the first main
    // actor; the position object is forgotten.
    void ClearReference(OBJ_tdst_GameObject_* object);

    // Zero while the position object is not active, leaving the last
    // position as it was.
    void GetPosition(MATH_tdst_Vector_* out);
    void GetSpeed(MATH_tdst_Vector_* out) const;
    // The negated second and first rows of the orientation object's global
    // matrix; (0, 1, 0) and (1, 0, 0) while it is not active.
    void GetNormal(MATH_tdst_Vector_* out) const;
    void GetTangeant(MATH_tdst_Vector_* out) const;
    const MATH_tdst_Vector_& GetLastPosition() const { return m_stLastPosition; }
    const MATH_tdst_Vector_& GetRangePoint() const { return m_stRangePoint; }
    OBJ_tdst_GameObject_* GetPositionObject() const { return m_pPositionObject; }
    OBJ_tdst_GameObject_* GetSecondObject() const { return m_pSecondObject; }
    OBJ_tdst_GameObject_* GetOrientationObject() const { return m_pOrientationObject; }
    float GetFactor() const { return m_fFactor; }
    void Update() {}

private:
    CMicrophone();

    OBJ_tdst_GameObject_* m_pPositionObject = nullptr;
    OBJ_tdst_GameObject_* m_pSecondObject = nullptr;
    OBJ_tdst_GameObject_* m_pOrientationObject = nullptr;
    float m_fFactor = 0.0f;
    MATH_tdst_Vector_ m_stLastPosition{};
    MATH_tdst_Vector_ m_stOffset{};
    MATH_tdst_Vector_ m_stRangePoint{};
    // No limits until the first SetRangeLimits: the range point is zero
    // until then, which keeps the clamp from running.
    float m_fMinDistanceSquared = 0.0f;
    float m_fMaxDistanceSquared = 0.0f;
    eMicrophoneMode m_eMode = e_MicrophoneNone;
    int32_t m_bRangeLimiting = 0;
};
