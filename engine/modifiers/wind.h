// The wind system: wind sources (box volumes owned by wind modifiers whose
// strength pulses and whose direction swings), the static and dynamic wind
// currents objects carry, the manager that lists the live sources and gives
// an object its wind, and the noise both use. Main thread only; nothing is
// locked. Time is the game clock's accumulated scaled time in seconds.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/base/math/tab.h"

struct OBJ_tdst_GameObject_;

// A wind source, counted: the owning wind modifier holds the first
// reference, every current slot holding it one more. The volume is, in the
// owner's frame: 0 <= y <= far distance, |x| <= half width, |z| <= half
// depth; the wind blows along local +Y, swung in the XY plane.
class CWindSource {
public:
    CWindSource() = default;
    CWindSource& operator=(const CWindSource&) = delete;
    // A new source with every setting and state of this one and a count of 1.
    CWindSource* Clone() const;

    void Init(OBJ_tdst_GameObject_* owner);
    void Reset();
    // Reads the record at the cursor (at most `available` bytes); returns
    // the bytes read, or more than `available` when the record does not fit.
    uint32_t Load(const char* cursor, uint32_t available);
    void Update();
    void UpdateInvMatrix();
    // 1 when the object's volume centre is inside and not sheltered by
    // collision geometry between it and the source.
    int IsInSource(OBJ_tdst_GameObject_* object, float* distance);
    void AddRef() { ++l_RefCount; }
    // Destroys the source with its last reference.
    void DeleteRef();

    int32_t l_RefCount = 1;
    OBJ_tdst_GameObject_* pst_Owner = nullptr;
    MATH_tdst_Matrix_ st_InvMatrix{};
    MATH_tdst_Vector_ st_Wind{0, 0, 0};
    MATH_tdst_Vector_ st_LocalDirection{0, 0, 0};
    float f_HalfWidth = 10.0f;
    float f_HalfDepth = 10.0f;
    float f_MinStrength = 0.0f;
    float f_MaxStrength = 1.0f;
    float f_AmplitudeJitter = 0.0f;
    float f_Bias = 0.0f;
    float f_PeriodJitter = 0.0f;
    float f_Frequency = 1.0f;
    float f_SwingAmplitude = 0.0f;
    float f_SwingFrequency = 1.0f;
    float f_Near = 0.0f;
    float f_Far = 0.0f;
    float f_Strength = 0.0f;
    uint32_t ul_NoShelterTest = 0;
    uint32_t ul_FollowOwner = 0;

private:
    CWindSource(const CWindSource&) = default;
    ~CWindSource() = default;
};

constexpr uint32_t WIND_C_SourceRecordVersion = 6;

// The wind at the object from one source; `factor` (may be null) receives
// the attenuation, 1 when none applies.
void ComputeAttenuatedWindVector(MATH_tdst_Vector_* out, float* factor, CWindSource* source,
                                 OBJ_tdst_GameObject_* object);

constexpr uint32_t WIND_C_Static = 1;
constexpr uint32_t WIND_C_Dynamic = 2;

class CCurrentWind {
public:
    CCurrentWind() = default;
    CCurrentWind(const CCurrentWind&) = delete;
    CCurrentWind& operator=(const CCurrentWind&) = delete;
    virtual ~CCurrentWind() = default;
    virtual uint32_t GetType() const = 0;
    virtual void Reinit() = 0;
    // Non-zero when wind was produced.
    virtual int GetWind(MATH_tdst_Vector_* out, OBJ_tdst_GameObject_* object) = 0;
};

// Bound to the source of one named object, through its wind modifier.
class CCurrentStaticWind : public CCurrentWind {
public:
    ~CCurrentStaticWind() override;
    uint32_t GetType() const override { return WIND_C_Static; }
    void Reinit() override;
    int GetWind(MATH_tdst_Vector_* out, OBJ_tdst_GameObject_* object) override;
    // The 8-byte record: a reserved word and the source object's key
    // (0xFFFFFFFF: none), which becomes a file reference. Returns 8, or more
    // than `available` when the record does not fit.
    uint32_t Load(const char* cursor, uint32_t available);

    OBJ_tdst_GameObject_* pst_SourceObject = nullptr;
    CWindSource* pst_Source = nullptr;
};

// Collects by itself the sources whose volume holds the object, two at most.
class CCurrentDynamicWind : public CCurrentWind {
public:
    ~CCurrentDynamicWind() override;
    uint32_t GetType() const override { return WIND_C_Dynamic; }
    void Reinit() override;
    int GetWind(MATH_tdst_Vector_* out, OBJ_tdst_GameObject_* object) override;
    void AddWindSource(CWindSource* source);
    void RemoveWindSource(CWindSource* source);

    float f_LastScanTime = -1.0f;
    CWindSource* apst_Slots[2] = {nullptr, nullptr};
    uint32_t ul_ScanIndex = 0;
};

class CWindManager {
public:
    static CWindManager* m_Instance;
    static CWindManager* GetInstance() { return m_Instance; }
    static void CreateInstance();

    CWindManager();
    ~CWindManager();
    CWindManager(const CWindManager&) = delete;
    CWindManager& operator=(const CWindManager&) = delete;

    void AddWindSource(CWindSource* source);
    void RemoveWindSource(CWindSource* source);
    // out is always written (zero when no wind); non-zero when wind was
    // produced.
    int GetWind(OBJ_tdst_GameObject_* object, CCurrentWind* current, MATH_tdst_Vector_* out);

    // The sources, holes included (a hole is null or has its low bits 01).
    TAB_tdst_Ptable_ st_Sources{};
};

void WIND_InitWindManager();
void WIND_CloseWindManager();
// The game clock's accumulated scaled time in seconds.
float WIND_f_GetTime();

// Noise: 32-bit integer hash, wrap-around arithmetic.
float Noise1D(long n);      // in (-1, 1]
float PseudoRandom(long n);  // in [0, 1)
float SmoothedNoise1D(long n);
float InterpolatedNoise1D(float x);
// A smoothed triangle wave in [0, 1], rising on even cells and falling on
// odd ones, with jittered cell widths and heights.
float Swave(float x, float bias, float periodJitter, float amplitudeJitter);
