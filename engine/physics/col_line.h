// Line objects: the oriented segments that event objects of cobs and
// collision maps carry (GELine, and GEDynLine, which remembers its loaded
// placement to return to it), and the event-object blocks that hold them.
// Loaded on the thread resolving key references; queried on the main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/physics/col_int.h"

class GEObject {
public:
    virtual bool IsConnected(const GEObject* other) = 0;
    virtual float Distance(MATH_tdst_Vector_& point) = 0;
    virtual float Distance(MATH_tdst_Vector_& point, MATH_tdst_Matrix_& matrix) = 0;
    virtual bool Intersect(COL_tdst_OBBox_* box) = 0;
    virtual bool Intersect(COL_tdst_Plane_* plane, MATH_tdst_Vector_* point) = 0;
    virtual void GetCenter(MATH_tdst_Vector_& out) = 0;
    virtual uint32_t GetType() const = 0;
    virtual uint32_t GetSaveType() const = 0;
    virtual uint32_t GetSubType() const = 0;
    virtual bool operator==(GEObject& other) = 0;
    virtual void Reinit() = 0;
    // Reads the record and returns the bytes it took; 0 when the record
    // does not fit in `length` bytes (nothing is kept then).
    virtual uint32_t Load(char* buffer, uint32_t length) = 0;
    virtual void Move(MATH_tdst_Vector_& d0, MATH_tdst_Vector_& d1) = 0;

protected:
    // Deleted through the event-object code, which knows the kind.
    ~GEObject() = default;
};

// Line record (bigfile byte order):
//   +0  u32 first word: bit 31 set -> the extra word ends the record;
//       the sub-type is the low 30 bits
//   +4  vertex 0, +16 vertex 1, +28 normal (three f32 each)
//   +40 f32 value, +44 u32 extra word (with bit 31 only)
constexpr uint32_t GE_C_LineRecordBytes = 44;
constexpr uint32_t GE_C_LineExtraWordFlag = 0x80000000u;
constexpr uint32_t GE_C_LineSubTypeMask = 0x3FFFFFFFu;

class GELine : public GEObject {
public:
    GELine() = default;
    virtual ~GELine() = default;
    bool IsConnected(const GEObject* other) override;
    float Distance(MATH_tdst_Vector_& point) override;
    float Distance(MATH_tdst_Vector_& point, MATH_tdst_Matrix_& matrix) override;
    bool Intersect(COL_tdst_OBBox_* box) override;
    bool Intersect(COL_tdst_Plane_* plane, MATH_tdst_Vector_* point) override;
    void GetCenter(MATH_tdst_Vector_& out) override;
    uint32_t GetType() const override { return 1; }
    uint32_t GetSaveType() const override { return 1; }
    uint32_t GetSubType() const override { return m_ulSubType; }
    bool operator==(GEObject& other) override;
    void Reinit() override {}
    uint32_t Load(char* buffer, uint32_t length) override;
    void Move(MATH_tdst_Vector_& d0, MATH_tdst_Vector_& d1) override;

    void GetVertice(int i, MATH_tdst_Vector_** out) { *out = &m_astVertex[i & 1]; }
    void GetNormal(MATH_tdst_Vector_** out) { *out = &m_stNormal; }
    float GetValue() const { return m_fValue; }
    uint32_t GetExtraWord() const { return m_ulExtra; }

protected:
    uint32_t m_ulSubType = 0;
    MATH_tdst_Vector_ m_astVertex[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    MATH_tdst_Vector_ m_stNormal = {0.0f, 0.0f, 1.0f};
    float m_fValue = 0.0f;
    uint32_t m_ulExtra = 0;
};

class GEDynLine : public GELine {
public:
    uint32_t GetSaveType() const override { return 2; }
    void Reinit() override;
    uint32_t Load(char* buffer, uint32_t length) override;
    void GetInitVertice(int i, MATH_tdst_Vector_** out) { *out = &m_astInitVertex[i & 1]; }
    void GetInitNormal(MATH_tdst_Vector_** out) { *out = &m_stInitNormal; }

private:
    MATH_tdst_Vector_ m_astInitVertex[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    MATH_tdst_Vector_ m_stInitNormal = {0.0f, 0.0f, 0.0f};
};

// An event object: count line objects (each a GELine, kind 1, or a
// GEDynLine, kind 2), owned.
struct COL_tdst_EventObject_ {
    uint32_t ul_Count;
    GELine** dpst_Lines;
};

class OBJ_cl_Reader;
// Event-object block: u32 count N (0: none), then N times a u32 line kind
// (1 or 2) and that line's record. Returns the new event object, or null
// for N = 0. A kind other than 1 or 2, or a record past the end, fails the
// reader (the lines read so far are freed).
COL_tdst_EventObject_* EvtObj_Load(OBJ_cl_Reader& reader);
// Frees every line and the array; the count becomes 0.
void EvtObj_Clean(COL_tdst_EventObject_* event);
// EvtObj_Clean and the record itself.
void COL_FreeEventObject(COL_tdst_EventObject_* event);
void EvtObj_Reinit(COL_tdst_EventObject_* event);
// Every dynamic line takes its initial placement turned by the rotation.
void EvtObj_Rotate(COL_tdst_EventObject_* event, const MATH_tdst_Matrix_* rotation);
