// Line objects and event-object blocks (col_line.h).
#include "engine/physics/col_line.h"

#include <cmath>
#include <new>

#include "engine/base/mem.h"
#include "engine/physics/col_vec.h"
#include "engine/world/object/obj_reader.h"

using namespace colv;

namespace {

// Compares axis by axis, bounds included, so the reach is a cube and not a sphere: with within =
// 2, an offset of (2, 2, 2) still counts as near although its length is about 3.46.
bool Near(const V& a, const V& b, float within) {
    return std::fabs(a.x - b.x) <= within && std::fabs(a.y - b.y) <= within && std::fabs(a.z - b.z) <= within;
}

// The distance from p to its projection on the segment, clamped to the ends.
float PointSegmentDistance(const V& p, const V& a, const V& b) {
    const V ab = Sub(b, a);
    const float l2 = Len2(ab);
    // A segment of no length would divide by zero, so t stays 0 and the distance is taken to a.
    // Otherwise t is the share of the way from a to b: for a = (0,0,0), b = (10,0,0), p = (13,4,0)
    // it is 130 / 100 = 1.3, clamped to 1, which gives sqrt(9 + 16) = 5.
    float t = l2 > 0.0f ? Dot(Sub(p, a), ab) / l2 : 0.0f;
    t = fMin(fMax(t, 0.0f), 1.0f);
    return std::sqrt(Len2(Sub(p, Add(a, Scale(ab, t)))));
}

// Row vectors: v x (the matrix's 3 x 3), whatever its type word says.
V Turn(const MATH_tdst_Matrix_& m, const V& v) {
    // The translation is left out, so the same function serves normals; EvtObj_Rotate adds T
    // itself for the end points.
    return {v.x * m.Ix + v.y * m.Jx + v.z * m.Kx, v.x * m.Iy + v.y * m.Jy + v.z * m.Ky,
            v.x * m.Iz + v.y * m.Jz + v.z * m.Kz};
}

void DeleteLine(GELine* line) {
    if (line == nullptr) return;
    // Lines are built by placement new in memory from _MEM_p_Alloc, so the destructor is called by
    // hand before the memory goes back. It is virtual, so a GEDynLine is destroyed as one.
    line->~GELine();
    _MEM_Free(line);
}

}  // namespace

// Tests the four pairs of end points only: two segments that cross in the middle are not
// connected. A null or an object of another class fails the cast and gives false.
bool GELine::IsConnected(const GEObject* other) {
    const auto* line = dynamic_cast<const GELine*>(other);
    if (line == nullptr) return false;
    constexpr float kWithin = 2.0f;
    for (const V& mine : m_astVertex) {
        for (const V& theirs : line->m_astVertex) {
            if (Near(mine, theirs, kWithin)) return true;
        }
    }
    return false;
}

float GELine::Distance(MATH_tdst_Vector_& point) { return PointSegmentDistance(point, m_astVertex[0], m_astVertex[1]); }

// Only copies of the ends are transformed, so the point must already be in the space the matrix
// leads to.
float GELine::Distance(MATH_tdst_Vector_& point, MATH_tdst_Matrix_& matrix) {
    V a, b;
    MATH_TransformVertex(&a, &matrix, &m_astVertex[0]);
    MATH_TransformVertex(&b, &matrix, &m_astVertex[1]);
    return PointSegmentDistance(point, a, b);
}

bool GELine::Intersect(COL_tdst_OBBox_* box) {
    // The direction is the full span from end to end, not a unit vector, so start and direction
    // together describe the whole segment.
    const V d = Sub(m_astVertex[1], m_astVertex[0]);
    return INT_SegmentOBBox(&m_astVertex[0], &d, box);
}

bool GELine::Intersect(COL_tdst_Plane_* plane, MATH_tdst_Vector_* point) {
    const V d = Sub(m_astVertex[1], m_astVertex[0]);
    return INT_SegmentPlane(&m_astVertex[0], &d, plane, point);
}

void GELine::GetCenter(MATH_tdst_Vector_& out) { out = Scale(Add(m_astVertex[0], m_astVertex[1]), 0.5f); }

// The ends are compared in order, so the same segment stored the other way round is not equal.
// Normal, sub-type and value play no part, and as both classes return type 1, a dynamic line can
// equal a fixed one.
bool GELine::operator==(GEObject& other) {
    auto* line = dynamic_cast<GELine*>(&other);
    if (line == nullptr || line->GetType() != GetType()) return false;
    constexpr float kWithin = 0.1f;
    return Near(m_astVertex[0], line->m_astVertex[0], kWithin) && Near(m_astVertex[1], line->m_astVertex[1], kWithin);
}

uint32_t GELine::Load(char* buffer, uint32_t length) {
    OBJ_cl_Reader r(buffer, length);
    const uint32_t first = r.U32();
    V v0{}, v1{}, n{};
    r.Vector(&v0);
    r.Vector(&v1);
    r.Vector(&n);
    const float value = r.F32();
    const uint32_t extra = (first & GE_C_LineExtraWordFlag) != 0 ? r.U32() : 0u;
    // Members are written only after this test, so a short record leaves the line as it was.
    if (r.Failed()) return 0;
    // Bits 30 and 31 are dropped: a first word of 0x80000005 gives sub-type 5 and an extra word.
    m_ulSubType = first & GE_C_LineSubTypeMask;
    m_astVertex[0] = v0;
    m_astVertex[1] = v1;
    m_stNormal = n;
    m_fValue = value;
    m_ulExtra = extra;
    return r.Offset();
}

void GELine::Move(MATH_tdst_Vector_& d0, MATH_tdst_Vector_& d1) {
    m_astVertex[0] = Add(m_astVertex[0], d0);
    m_astVertex[1] = Add(m_astVertex[1], d1);
}

void GEDynLine::Reinit() {
    m_astVertex[0] = m_astInitVertex[0];
    m_astVertex[1] = m_astInitVertex[1];
    m_stNormal = m_stInitNormal;
}

// The loaded placement is copied only after the base class has read the whole record; Reinit and
// EvtObj_Rotate both start from this copy, which Move never changes.
uint32_t GEDynLine::Load(char* buffer, uint32_t length) {
    const uint32_t used = GELine::Load(buffer, length);
    if (used == 0) return 0;
    m_astInitVertex[0] = m_astVertex[0];
    m_astInitVertex[1] = m_astVertex[1];
    m_stInitNormal = m_stNormal;
    return used;
}

// ---------------------------------------------------------------------------
// Event objects
// ---------------------------------------------------------------------------

COL_tdst_EventObject_* EvtObj_Load(OBJ_cl_Reader& r) {
    const uint32_t count = r.U32();
    // Null alone does not tell an empty block from a damaged one; callers ask the reader whether
    // it failed.
    if (r.Failed() || count == 0) return nullptr;
    // Each line takes at least its kind word and a 44-byte record.
    if (!r.NeedCount(count, 4u + GE_C_LineRecordBytes)) return nullptr;
    auto* event = static_cast<COL_tdst_EventObject_*>(_MEM_p_Alloc(sizeof(COL_tdst_EventObject_), "COL::EvtObj"));
    auto* lines = static_cast<GELine**>(_MEM_p_Alloc(count * sizeof(GELine*), "COL::EvtObjLines"));
    if (event == nullptr || lines == nullptr) {
        _MEM_Free(event);
        _MEM_Free(lines);
        r.Fail();
        return nullptr;
    }
    // The count grows only when a line is stored, so on a failure COL_FreeEventObject visits just
    // the filled slots.
    event->ul_Count = 0;
    event->dpst_Lines = lines;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t kind = r.U32();
        GELine* line = nullptr;
        if (!r.Failed() && (kind == 1 || kind == 2)) {
            void* memory = _MEM_p_Alloc(kind == 1 ? sizeof(GELine) : sizeof(GEDynLine), "COL::Line");
            if (memory != nullptr) line = kind == 1 ? new (memory) GELine() : new (memory) GEDynLine();
        }
        // Load opens its own reader on the remaining bytes, so this reader does not move until
        // Advance is given the size returned.
        const uint32_t used = line != nullptr ? line->Load(r.Cursor(), r.Remaining()) : 0u;
        if (used == 0 || !r.Advance(used)) {
            // This line is not in the array yet, so freeing the event object would not reach it.
            DeleteLine(line);
            r.Fail();
            COL_FreeEventObject(event);
            return nullptr;
        }
        lines[event->ul_Count++] = line;
    }
    return event;
}

void EvtObj_Clean(COL_tdst_EventObject_* event) {
    if (event == nullptr) return;
    for (uint32_t i = 0; i < event->ul_Count; ++i) DeleteLine(event->dpst_Lines[i]);
    _MEM_Free(event->dpst_Lines);
    event->dpst_Lines = nullptr;
    event->ul_Count = 0;
}

void COL_FreeEventObject(COL_tdst_EventObject_* event) {
    if (event == nullptr) return;
    EvtObj_Clean(event);
    _MEM_Free(event);
}

void EvtObj_Reinit(COL_tdst_EventObject_* event) {
    if (event == nullptr) return;
    for (uint32_t i = 0; i < event->ul_Count; ++i) event->dpst_Lines[i]->Reinit();
}

void EvtObj_Rotate(COL_tdst_EventObject_* event, const MATH_tdst_Matrix_* rotation) {
    if (event == nullptr) return;
    for (uint32_t i = 0; i < event->ul_Count; ++i) {
        GELine* line = event->dpst_Lines[i];
        // Save type 2 is what makes the cast below valid: a class that returns 2 has to derive
        // from GEDynLine. Lines starting from their initial placement also means that repeated
        // calls do not add up.
        if (line->GetSaveType() != 2) continue;
        auto* dyn = static_cast<GEDynLine*>(line);
        V *v0, *v1, *n, *i0, *i1, *in;
        dyn->GetVertice(0, &v0);
        dyn->GetVertice(1, &v1);
        dyn->GetNormal(&n);
        dyn->GetInitVertice(0, &i0);
        dyn->GetInitVertice(1, &i1);
        dyn->GetInitNormal(&in);
        *v0 = Add(rotation->T, Turn(*rotation, *i0));
        *v1 = Add(rotation->T, Turn(*rotation, *i1));
        *n = Turn(*rotation, *in);
    }
}
