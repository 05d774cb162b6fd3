// The bone-trail ribbon modifier (mdf_krov.h).
//
// Record (loader's byte order):
//   [u32 absent from binary data] version (0..6) flags n
//   n x {u32 gizmo, f32 width} u32 material element
//   [v>=1 u32 axis mode] [v>=2 f32 period] [v>=3 u32 kept]
//   [v>=4 3 x f32 offset] [v>=5 u32 exponent s, else 3 and flag 0x80]
//   [v>=6 u32 kept]
#include "engine/modifiers/mdf_krov.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "render/gx/gxi_globals.h"
#include "render/model/gdi.h"
#include "render/model/gro.h"
#include "render/model/mat.h"
#include "render/model/soft.h"

// Draws ribbons that trail behind an object's gizmos. Apply only queues the modifier on a shared
// stack; GAO_ModifierKROV_DRAW_ALL later draws each queued trail once and empties the stack. A
// draw samples the gizmos into one ring of 2^exponent edge pairs per trail, turns the ribbon to
// the camera in axis mode 3, builds the mesh in shared scratch buffers and submits it. All rings
// of a modifier share one head, which after sampling stands on the oldest pair. The frame counter
// shows whether a trail was also drawn in the frame before; if not, it starts afresh.
MDF_KROV* p_KROV_STACK[MDF_C_KROVStack] = {};
// Number of queued entries, from 0 to MDF_C_KROVStack. Slots at or above it may hold old pointers
// and are not drawn.
uint32_t KROV_STACK_PTR = 0;
uint32_t g_ulFrameCounter = 0;
// Weight of the neighbours' midpoint when a point is smoothed: 0 would leave the point alone, 1
// would put it on the midpoint.
float LastSmooth = 0.5f;

namespace {

using Sample = GAO_tdst_KROV_Chhlaahhh_Memory_;

// An accumulator value meant to exceed any period, so that the draw after a restart does not step
// the head back.
constexpr float kRestart = 1.0e13f;
// The device's per-object state flags (the first word) and render flags
// (the second) while the trails draw.
constexpr uint32_t kTrailStateCleared = 0x400;
constexpr uint32_t kTrailStateSet = 0x2;
constexpr uint32_t kTrailRenderSet = 0x800;
// One entry is a u32 gizmo and an f32 width.
constexpr uint32_t kMinEntryBytes = 8;

// Shared by all trails and rebuilt for each one, so a ribbon has to be drawn before the next is
// built.
MATH_tdst_Vector_ KROV_OBJECT_Points_Smoothed[MDF_C_KROVScratch];
GEO_tdst_UV_ KROV_OBJECT_UVS[MDF_C_KROVScratch];
GEO_tdst_IndexedTriangle_ KROV_OBJECT_TRIS[MDF_C_KROVScratch];

// Views the point array as edge pairs: edge e of sample i is point 2 * i + e, the numbering the
// triangles rely on.
Sample* Scratch() { return reinterpret_cast<Sample*>(KROV_OBJECT_Points_Smoothed); }

MATH_tdst_Vector_ Mid(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
}

GRO_tdst_Struct_* OwnerMaterial(OBJ_tdst_GameObject_* owner) {
    if (owner == nullptr || owner->pst_Base == nullptr || (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 ||
        owner->pst_Base->pst_Visu == nullptr)
        return nullptr;
    return owner->pst_Base->pst_Visu->pst_Material;
}

// Points into the device, so it follows the camera; null without a device.
const MATH_tdst_Matrix_* CameraMatrix() {
    GDInterface* device = GDInterface::GetCurrent();
    return device != nullptr ? &device->st_Camera.st_InverseMatrix : nullptr;
}

// A template of another kind is ignored and the trail starts with defaults. The result is null
// when memory runs out.
MDF_Modifier* CreateKROV(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    return new (std::nothrow)
        MDF_KROV(owner, from != nullptr && from->i_Type == MDF_C_Modifier_KROV ? static_cast<MDF_KROV*>(from) : nullptr);
}

// Writes one edge pair of trail k at head. The ring size S is a power of two, so the mask wraps:
// with S = 8 and head 0, the previous sample is (0 + 7) & 7 = 7.
void Sample1(MDF_KROV* m, uint32_t k, uint32_t head) {
    const uint32_t S = 1u << m->ul_Exponent;
    Sample* ring = m->pst_Memory + k * S;
    Sample& slot = ring[head];
    const Sample& prev = ring[(head + S - 1) & (S - 1)];
    const float w = m->pst_Entries[k].f_Width;
    MATH_tdst_Vector_ pos{}, dir{}, previous{};
    const bool midpoint = m->ul_AxisMode == 3 || (m->ul_TrailFlags & MDF_C_KROV_Centred) != 0;
    // A centred pair lies half a width to either side of the gizmo, so its midpoint gives back the
    // earlier position. Otherwise edge 0 is that position.
    previous = midpoint ? Mid(prev.st_Edge[0], prev.st_Edge[1]) : prev.st_Edge[0];
    GAO_ModifierKROV_GetBonePosFromNum(m->pst_GO, m->pst_Entries[k].ul_Gizmo, &pos, &dir, m->ul_AxisMode, &previous,
                                       &m->st_Offset);
    if (m->ul_AxisMode == 3) {
        // Both edges start on the gizmo; FaceCamera spreads them once the whole ring is known.
        slot.st_Edge[0] = slot.st_Edge[1] = pos;
    } else if ((m->ul_TrailFlags & MDF_C_KROV_Centred) != 0) {
        MATH_AddScaleVector(&slot.st_Edge[0], &pos, &dir, -w * 0.5f);
        MATH_AddScaleVector(&slot.st_Edge[1], &pos, &dir, w * 0.5f);
    } else {
        slot.st_Edge[0] = pos;
        MATH_AddScaleVector(&slot.st_Edge[1], &pos, &dir, w);
    }
}

// Rebuilds the edges of every sample in three passes, and expects ul_Head to be on the oldest one.
// Centred pairs are first reduced to their midpoints, which undoes the widening of the last frame,
// so repeated calls do not make the ribbon grow.
void FaceCamera(MDF_KROV* m, uint32_t k) {
    const uint32_t S = 1u << m->ul_Exponent;
    Sample* ring = m->pst_Memory + k * S;
    const float w = m->pst_Entries[k].f_Width;
    const bool centred = (m->ul_TrailFlags & MDF_C_KROV_Centred) != 0;
    if (centred)
        for (uint32_t i = 0; i < S; ++i) ring[i].st_Edge[0] = Mid(ring[i].st_Edge[0], ring[i].st_Edge[1]);
    const MATH_tdst_Vector_ z{0.0f, 0.0f, 1.0f};
    // The sides go into edge 1 while edge 0 keeps the centre line, because neighbouring samples
    // still read it. Widening in this loop would bend the differences that follow.
    for (uint32_t i = 0; i < S; ++i) {
        MATH_tdst_Vector_ d{};
        // The slot before the oldest sample holds the newest, so the oldest takes its direction
        // from the sample after it instead.
        if (i == m->ul_Head)
            MATH_SubVector(&d, &ring[(i + 1) & (S - 1)].st_Edge[0], &ring[i].st_Edge[0]);
        else
            MATH_SubVector(&d, &ring[i].st_Edge[0], &ring[(i + S - 1) & (S - 1)].st_Edge[0]);
        // The cross product with z is perpendicular to the movement and lies in the xy plane:
        // movement along x gives a side along y.
        MATH_CrossProduct(&ring[i].st_Edge[1], &z, &d);
        MATH_NormalizeEqualAnyVector(&ring[i].st_Edge[1]);
    }
    for (uint32_t i = 0; i < S; ++i) {
        const MATH_tdst_Vector_ p = ring[i].st_Edge[0], side = ring[i].st_Edge[1];
        if (centred) {
            MATH_AddScaleVector(&ring[i].st_Edge[0], &p, &side, -w * 0.5f);
            MATH_AddScaleVector(&ring[i].st_Edge[1], &p, &side, w * 0.5f);
        } else {
            MATH_AddScaleVector(&ring[i].st_Edge[1], &p, &side, w);
        }
    }
}

}  // namespace

MDF_KROV::MDF_KROV(OBJ_tdst_GameObject_* owner, const MDF_KROV* source) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_KROV;
    if (source != nullptr) {
        ul_TrailFlags = source->ul_TrailFlags;
        ul_AxisMode = source->ul_AxisMode;
        ul_MaterialElement = source->ul_MaterialElement;
        f_Period = source->f_Period;
        f_Accumulator = source->f_Accumulator;
        ul_KeptA = source->ul_KeptA;
        ul_KeptB = source->ul_KeptB;
        st_Offset = source->st_Offset;
        ul_Exponent = source->ul_Exponent;
        ul_Head = source->ul_Head;
        // Each trail has its own ring, so 3 trails with exponent 3 need 3 << 3 = 24 samples.
        const uint32_t samples = source->ul_NbGizmos << source->ul_Exponent;
        if (source->ul_NbGizmos != 0 && source->pst_Entries != nullptr && source->pst_Memory != nullptr) {
            pst_Entries = static_cast<MDF_tdst_KROVEntry_*>(
                _MEM_p_Alloc(source->ul_NbGizmos * sizeof(MDF_tdst_KROVEntry_), "KROV::Entries"));
            pst_Memory = static_cast<Sample*>(_MEM_p_Alloc(samples * sizeof(Sample), "KROV::Memory"));
            // The copy gets both tables or neither. ul_NbGizmos is set only on success, and at 0
            // the draw returns at once.
            if (pst_Entries != nullptr && pst_Memory != nullptr) {
                std::memcpy(pst_Entries, source->pst_Entries, source->ul_NbGizmos * sizeof(MDF_tdst_KROVEntry_));
                std::memcpy(pst_Memory, source->pst_Memory, samples * sizeof(Sample));
                ul_NbGizmos = source->ul_NbGizmos;
            } else {
                _MEM_Free(pst_Entries);
                _MEM_Free(pst_Memory);
                pst_Entries = nullptr;
                pst_Memory = nullptr;
            }
        }
    }
    pst_Material = OwnerMaterial(owner);
    std::memset(KROV_OBJECT_TRIS, 0, sizeof KROV_OBJECT_TRIS);
    GRO_Struct_Init(&st_DrawObject.st_Id, static_cast<int32_t>(GRO_Cul_Geometric));
    // The object borrows its element from this modifier and its arrays from the shared buffers.
    // The counts describe 32 edge pairs: 64 points and 31 quads, hence 62 triangles. Each ribbon
    // passes its own counts to MDF_DrawMesh.
    st_DrawObject.l_NbElements = 1;
    st_DrawObject.dst_Element = &st_DrawElement;
    st_DrawObject.dst_Point = KROV_OBJECT_Points_Smoothed;
    st_DrawObject.dst_UV = KROV_OBJECT_UVS;
    st_DrawObject.l_NbPoints = 64;
    st_DrawObject.l_NbUVs = 64;
    st_DrawElement.l_NbTriangles = 62;
    st_DrawElement.dst_Triangle = KROV_OBJECT_TRIS;
    MDF_Modifier::ul_Flags |= MDF_C_Modifier_ApplyGao;
}

MDF_KROV::~MDF_KROV() {
    // The modifier may be queued more than once, so every slot is searched. DRAW_ALL skips the
    // null entries this leaves.
    for (MDF_KROV*& slot : p_KROV_STACK)
        if (slot == this) slot = nullptr;
    _MEM_Free(pst_Entries);
    _MEM_Free(pst_Memory);
    pst_Material = nullptr;
    // The element is a member and the triangles are a shared array; the draw object owns neither.
    st_DrawObject.dst_Element = nullptr;
    st_DrawElement.dst_Triangle = nullptr;
}

// Parses into locals, allocates, and only then replaces the old tables, so a refusal at any point
// leaves the modifier unchanged. Refusal returns available + 1; success returns the bytes read.
uint32_t MDF_KROV::Load(char* cursor, uint32_t available) {
    const uint32_t refused = available + 1;
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32(static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary));
    const uint32_t version = r.U32();
    uint32_t flags = r.U32();
    const uint32_t n = r.U32();
    if (r.Failed()) return refused;
    // The count is checked against the bytes left before the vector is sized by it, so a damaged
    // count cannot ask for a huge allocation.
    if (version > MDF_C_KROVRecordVersion || !r.NeedCount(n, kMinEntryBytes)) {
        LOG_Msg(0, 2, "MDF_KROV: record version %u or its %u trails do not fit; the object is refused", version, n);
        return refused;
    }
    std::vector<MDF_tdst_KROVEntry_> entries(n);
    for (MDF_tdst_KROVEntry_& e : entries) {
        e.ul_Gizmo = r.U32();
        e.f_Width = r.F32();
    }
    const uint32_t element = r.U32();
    const uint32_t axis = version >= 1 ? r.U32() : 0;
    const float period = version >= 2 ? r.F32() : 0.0f;
    const uint32_t keptA = version >= 3 ? r.U32() : 0;
    MATH_tdst_Vector_ offset{};
    if (version >= 4) r.Vector(&offset);
    // KeepHalfAlpha is dropped from the record's flags, and Loaded is set whatever the record
    // says.
    flags = (flags & ~(MDF_C_KROV_KeepHalfAlpha | MDF_C_KROV_Loaded)) | MDF_C_KROV_Loaded;
    // Records before version 5 get rings of 2^3 = 8 samples and a scrolling texture.
    uint32_t exponent = 3;
    if (version >= 5)
        exponent = r.U32();
    else
        flags |= MDF_C_KROV_Scroll;
    const uint32_t keptB = version >= 6 ? r.U32() : 0;
    if (r.Failed()) return refused;
    // The ribbon is built in scratch buffers of 2^(5+3) records, and a
    // scrolled texture divides by 2^s - 2.
    if (exponent > MDF_C_KROVMaxExponent || ((flags & MDF_C_KROV_Scroll) != 0 && exponent < 2)) {
        LOG_Msg(0, 2, "MDF_KROV: a ring of 2^%u samples with flags 0x%x cannot be drawn; the object is refused",
                exponent, flags);
        return refused;
    }
    Sample* memory = nullptr;
    MDF_tdst_KROVEntry_* table = nullptr;
    // A record with no trails is valid: both tables stay null and the draw skips the modifier.
    if (n != 0) {
        table = static_cast<MDF_tdst_KROVEntry_*>(_MEM_p_Alloc(n * sizeof(MDF_tdst_KROVEntry_), "KROV::Entries"));
        memory = static_cast<Sample*>(_MEM_p_Alloc((n << exponent) * sizeof(Sample), "KROV::Memory"));
        if (table == nullptr || memory == nullptr) {
            _MEM_Free(table);
            _MEM_Free(memory);
            return refused;
        }
        std::memcpy(table, entries.data(), n * sizeof(MDF_tdst_KROVEntry_));
        std::memset(static_cast<void*>(memory), 0, (n << exponent) * sizeof(Sample));
    }
    _MEM_Free(pst_Entries);
    _MEM_Free(pst_Memory);
    pst_Entries = table;
    pst_Memory = memory;
    ul_NbGizmos = n;
    ul_TrailFlags = flags;
    ul_MaterialElement = element;
    ul_AxisMode = axis;
    f_Period = period;
    ul_KeptA = keptA;
    st_Offset = offset;
    ul_Exponent = exponent;
    ul_KeptB = keptB;
    ul_Head = 0;
    ul_LastDrawnFrame = 0;
    // The next Apply looks the material up again; until then GetUsedTextures asks the owner.
    pst_Material = nullptr;
    return r.Offset();
}

void MDF_KROV::Apply(GRO_tdst_Struct_*) {
    if (pst_GO != nullptr && pst_GO->pst_Base != nullptr && pst_GO->pst_Base->pst_Visu != nullptr)
        pst_Material = OwnerMaterial(pst_GO);
    // On a full stack the index wraps to 0 and the newcomer replaces the trail queued there. The
    // count stops at the capacity, so the write stays inside the array.
    p_KROV_STACK[KROV_STACK_PTR % MDF_C_KROVStack] = this;
    if (KROV_STACK_PTR < MDF_C_KROVStack) ++KROV_STACK_PTR;
}

void MDF_KROV::GetUsedTextures(char* buffer) {
    GRO_tdst_Struct_* material = pst_Material != nullptr ? pst_Material : OwnerMaterial(pst_GO);
    if (material != nullptr) MAT_TestUsedForMat(material, buffer);
}

// Finds a gizmo's matrix relative to the owner, adds the offset in that space, then takes the
// position through the owner's global matrix and the camera matrix. A missing table or a gizmo
// number out of range leaves the identity, so the trail then hangs on the owner's origin plus the
// offset.
void GAO_ModifierKROV_GetBonePosFromNum(OBJ_tdst_GameObject_* owner, unsigned long gizmo, MATH_tdst_Vector_* position,
                                        MATH_tdst_Vector_* direction, unsigned long axisMode,
                                        MATH_tdst_Vector_* previous, MATH_tdst_Vector_* offset) {
    MATH_tdst_Matrix_ matrix;
    MATH_SetIdentityMatrix(&matrix);
    const OBJ_tdst_AddMatrix_* table =
        owner != nullptr && owner->pst_Base != nullptr ? owner->pst_Base->pst_AddMatrix : nullptr;
    if (table != nullptr && table->dst_Gizmo != nullptr && gizmo < table->l_Number) {
        if ((owner->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) != 0) {
            const auto& entry = static_cast<const OBJ_tdst_GizmoPtr_*>(table->dst_Gizmo)[gizmo];
            OBJ_tdst_GameObject_* bone = entry.pst_GO;
            if (bone != nullptr && bone->pst_GlobalMatrix != nullptr && owner->pst_GlobalMatrix != nullptr) {
                MATH_tdst_Matrix_ inverse;
                // A bone's matrix is global. Multiplying by the owner's inverse makes it relative
                // to the owner, as the plain matrices in the other branch already are.
                MATH_InvertMatrix(&inverse, owner->pst_GlobalMatrix);
                MATH_MulMatrixMatrix(&matrix, bone->pst_GlobalMatrix, &inverse);
            }
        } else {
            matrix = static_cast<const MATH_tdst_Matrix_*>(table->dst_Gizmo)[gizmo];
        }
    }
    *position = matrix.T;
    // Modes 2 and 4 take row I, modes 1 and 5 row J, and the rest row K.
    switch (axisMode) {
    case 2:
    case 4: MATH_GetRowI(direction, &matrix); break;
    case 1:
    case 5: MATH_GetRowJ(direction, &matrix); break;
    default: MATH_GetRowK(direction, &matrix); break;
    }
    MATH_AddVector(position, position, offset);
    if (owner != nullptr && owner->pst_GlobalMatrix != nullptr) {
        MATH_tdst_Vector_ world{};
        MATH_TransformVertex(&world, owner->pst_GlobalMatrix, position);
        *position = world;
    }
    if (const MATH_tdst_Matrix_* camera = CameraMatrix()) {
        MATH_tdst_Vector_ view{};
        MATH_TransformVertex(&view, camera, position);
        *position = view;
    }
    // These modes replace the row with a unit vector perpendicular to both the row and the
    // movement. previous must have gone through the same camera step as position for the
    // difference to make sense.
    if (axisMode >= 3 && axisMode <= 6) {
        MATH_tdst_Vector_ move{}, across{};
        MATH_SubVector(&move, position, previous);
        MATH_CrossProduct(&across, direction, &move);
        MATH_NormalizeEqualAnyVector(&across);
        *direction = across;
    }
}

// Moves p towards the midpoint of its neighbours by LastSmooth. At 0.5, a coordinate of 4 between
// 0 and 2 has midpoint 1 and becomes 2.5.
void GAO_ModifierKROV_SMOOTH3COORDS(MATH_tdst_Vector_* p, const MATH_tdst_Vector_* previous,
                                    const MATH_tdst_Vector_* next) {
    const MATH_tdst_Vector_ mid = Mid(*previous, *next);
    MATH_tdst_Vector_ out{};
    MATH_ScaleVector(&out, p, 1.0f - LastSmooth);
    MATH_AddScaleVector(p, &out, &mid, LastSmooth);
}

// One refinement pass over the 4 * S scratch samples. It fills the slots halfway between multiples
// of step, then smooths the multiples against those halves. The second part reads only halves,
// which it does not change, so it can work in place.
void GAO_ModifierKROV_SMOOTH_BUFFER(MDF_KROV* m, Sample* s, unsigned long step) {
    const uint32_t N = 1u << (m->ul_Exponent + 2);
    const uint32_t h = static_cast<uint32_t>(step / 2);
    const auto mid = [&](uint32_t out, uint32_t a, uint32_t b) {
        for (int e = 0; e < 2; ++e) s[out].st_Edge[e] = Mid(s[a].st_Edge[e], s[b].st_Edge[e]);
    };
    // The half across the ring's end. With S = 8 and step 4, N is 32 and slot 30 becomes the
    // midpoint of slots 0 and 28.
    mid(N - step + h, 0, N - static_cast<uint32_t>(step));
    for (uint32_t i = 0; i + step < N; i += static_cast<uint32_t>(step)) mid(i + h, i, i + static_cast<uint32_t>(step));
    for (uint32_t i = 0; i < N; i += static_cast<uint32_t>(step)) {
        const uint32_t before = i == 0 ? N - static_cast<uint32_t>(step) + h : i - h;
        for (int e = 0; e < 2; ++e)
            GAO_ModifierKROV_SMOOTH3COORDS(&s[i].st_Edge[e], &s[before].st_Edge[e], &s[i + h].st_Edge[e]);
    }
}

// Builds trail k's mesh, oldest sample first in texture order. The result points into the shared
// buffers, and without smoothing its points are the ring itself, so it holds only until the next
// build or sampling.
MDF_tdst_MeshSource_ GAO_ModifierKROV_BuildRibbon(MDF_KROV* m, uint32_t k) {
    const uint32_t s = m->ul_Exponent, S = 1u << s;
    std::memset(KROV_OBJECT_TRIS, 0, sizeof(GEO_tdst_IndexedTriangle_) << (s + 3));
    std::memset(KROV_OBJECT_Points_Smoothed, 0, sizeof(Sample) << (s + 2));
    Sample* ring = m->pst_Memory + k * S;
    const bool smooth = (m->ul_TrailFlags & MDF_C_KROV_Smooth) != 0;
    const uint32_t t = smooth ? 2 : 0;
    const uint32_t head = m->ul_Head;
    const MATH_tdst_Vector_* points;
    uint32_t samples;
    if (smooth) {
        Sample* scratch = Scratch();
        samples = 4 * S;
        for (uint32_t i = 0; i < S; ++i) scratch[4 * i] = ring[i];
        // Ring samples sit at multiples of 4. Step 4 fills the slots at 4i + 2, then step 2 fills
        // the odd ones, so the order cannot be swapped.
        for (unsigned long step : {4ul, 2ul}) {
            GAO_ModifierKROV_SMOOTH_BUFFER(m, scratch, step);
            // The ring joins newest to oldest, and smoothing would pull the two ends of the trail
            // together. Both are put back after each pass. With S = 8 and head 0, the newest is
            // slot (0 + 32 - 4) % 32 = 28.
            scratch[4 * head] = ring[head];
            scratch[(4 * head + samples - 4) % samples] = ring[(head + S - 1) & (S - 1)];
        }
        points = KROV_OBJECT_Points_Smoothed;
    } else {
        samples = S;
        points = &ring[0].st_Edge[0];
    }
    // Texture coordinates run from the oldest (sub)sample to the newest.
    const float A = static_cast<float>((m->ul_TrailFlags & MDF_C_KROV_Scroll) != 0 ? S - 2 : S - 1);
    // Slides the texture by the part of the period already passed, so it does not jump when a new
    // sample starts. Half a period with S = 8 gives 0.5 / 6, about 0.083.
    const float B = (m->ul_TrailFlags & MDF_C_KROV_Scroll) != 0 && m->f_Period > 0.0f
                        ? (m->f_Accumulator / m->f_Period) / static_cast<float>(S - 2)
                        : 0.0f;
    // Without scrolling, 8 samples step by 1/7, or by 1/28 when smoothed, so the newest real
    // sample lands on 1 either way. A ring of one sample has A = 0 and takes the step 0 instead of
    // a division by zero.
    const float D = A <= 0.0f ? 0.0f : smooth ? 1.0f / (4.0f * A) : 1.0f / A;
    float c = -B;
    const uint32_t oldest = head << t;
    for (uint32_t n = 0; n < samples; ++n) {
        const uint32_t i = (oldest + n) % samples;
        if ((m->ul_TrailFlags & MDF_C_KROV_AlongU) != 0) {
            KROV_OBJECT_UVS[2 * i] = {c, 0.0f};
            KROV_OBJECT_UVS[2 * i + 1] = {c, 1.0f};
        } else {
            KROV_OBJECT_UVS[2 * i] = {0.0f, c};
            KROV_OBJECT_UVS[2 * i + 1] = {1.0f, c};
        }
        c += D;
    }
    // Every quad but those spanning the seam from the newest sample to the
    // oldest (one quad, or four with the sub-samples between them).
    const uint32_t seam = 1u << t;
    uint32_t count = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        // Drops the quads that would close the ring. With S = 8, 7 of 8 quads remain, or 28 of 32
        // when smoothed.
        if ((oldest + samples - i) % samples < seam) continue;
        const uint32_t j = (i + samples - 1) % samples;
        const auto v = [](uint32_t x) { return static_cast<uint16_t>(x); };
        // Points and texture coordinates share the numbering 2 * i + edge, so each triangle
        // repeats its three indices.
        KROV_OBJECT_TRIS[count++] = {{v(2 * i), v(2 * i + 1), v(2 * j + 1)}, {v(2 * i), v(2 * i + 1), v(2 * j + 1)}, {}};
        KROV_OBJECT_TRIS[count++] = {{v(2 * i), v(2 * j + 1), v(2 * j)}, {v(2 * i), v(2 * j + 1), v(2 * j)}, {}};
    }
    return {points, 2 * samples, KROV_OBJECT_UVS, 2 * samples, nullptr, KROV_OBJECT_TRIS, count};
}

// Advances the rings by one frame and draws all trails of one modifier. DRAW_ALL must have raised
// the frame counter before the call and may store it in ul_LastDrawnFrame only afterwards, or the
// test for an unbroken trail fails.
void GAO_ModifierKROV_DRAW(MDF_KROV* m, bool) {
    if (m->ul_NbGizmos == 0 || m->pst_Memory == nullptr || m->pst_Entries == nullptr) return;
    const uint32_t S = 1u << m->ul_Exponent;
    GDInterface* device = GDInterface::GetCurrent();
    if (device != nullptr) device->pst_CurrentGameObject = nullptr;
    gs_st_Globals.l_AlphaHalving = 1;
    const bool continuous = m->ul_LastDrawnFrame == g_ulFrameCounter - 1;
    if (!continuous) {
        m->ul_Head = 0;
        m->f_Accumulator = kRestart;
    }
    const CTimeManager* clock = CTimeManager::GetInstance();
    m->f_Accumulator += clock != nullptr ? clock->GetDT() : 0.0f;
    // Until a period has passed, the head steps back and the newest sample is rewritten, so the
    // trail's front follows the gizmo every frame. Once it has passed, the head stays and a new
    // slot begins. With period 0.1, a sum of 0.12 carries 0.02 over, while 0.25 is two periods or
    // more and restarts at 0.
    if (m->f_Accumulator < m->f_Period)
        m->ul_Head = (m->ul_Head + S - 1) & (S - 1);
    else
        m->f_Accumulator = m->f_Accumulator < 2.0f * m->f_Period ? m->f_Accumulator - m->f_Period : 0.0f;
    for (uint32_t k = m->ul_NbGizmos; k-- > 0;) Sample1(m, k, m->ul_Head);
    const uint32_t written = m->ul_Head;
    // The slot after the one just written is the oldest, which FaceCamera and BuildRibbon take as
    // their start.
    m->ul_Head = (m->ul_Head + 1) & (S - 1);
    // A trail that was not drawn last frame holds old positions. Filling the ring with the new
    // sample keeps the ribbon from stretching back to them.
    if (!continuous) {
        m->ul_Head = 0;
        m->f_Accumulator = kRestart;
        for (uint32_t k = 0; k < m->ul_NbGizmos; ++k) {
            Sample* ring = m->pst_Memory + k * S;
            const Sample newest = ring[written];
            for (uint32_t i = 0; i < S; ++i) ring[i] = newest;
        }
    }
    if (m->ul_AxisMode == 3)
        for (uint32_t k = m->ul_NbGizmos; k-- > 0;) FaceCamera(m, k);
    if (device != nullptr) {
        SOFT_tdst_MatrixStack_* stack = &device->st_MatrixStack;
        MATH_tdst_Matrix_ identity;
        MATH_SetIdentityMatrix(&identity);
        // Ring points have already gone through the camera matrix, so the identity draws them as
        // stored.
        if ((m->ul_TrailFlags & MDF_C_KROV_Identity) != 0 || m->pst_GO == nullptr || m->pst_GO->pst_GlobalMatrix == nullptr) {
            SOFT_MatrixStack_Reset(stack, &identity);
        } else {
            SOFT_MatrixStack_Reset(stack, &device->st_Camera.st_InverseMatrix);
            (void)SOFT_l_MatrixStack_Push(stack, m->pst_GO->pst_GlobalMatrix);
        }
        device->SetViewMatrix(stack->pst_CurrentMatrix);
    }
    m->st_DrawElement.l_MaterialId = static_cast<int16_t>(m->ul_MaterialElement & 0xFFFF);
    // Building and drawing stay in the same pass because the next ribbon overwrites the scratch
    // buffers.
    for (uint32_t k = m->ul_NbGizmos; k-- > 0;) {
        const MDF_tdst_MeshSource_ ribbon = GAO_ModifierKROV_BuildRibbon(m, k);
        (void)MDF_DrawMesh(&m->st_DrawObject, &m->st_DrawElement, ribbon, m->pst_Material, m->pst_GO);
    }
    // Puts the camera matrix back for whatever is drawn next.
    if (device != nullptr) {
        SOFT_MatrixStack_Reset(&device->st_MatrixStack, &device->st_Camera.st_InverseMatrix);
        device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
    }
    if ((m->ul_TrailFlags & MDF_C_KROV_KeepHalfAlpha) == 0) gs_st_Globals.l_AlphaHalving = 0;
}

// Draws the queue from the last entry to the first and returns how many modifiers were drawn. The
// counter goes up even when the queue is empty, so a trail that misses a call counts as
// interrupted.
int GAO_ModifierKROV_DRAW_ALL() {
    GDInterface* device = GDInterface::GetCurrent();
    if (device != nullptr) {
        device->ul_CurrentObjectFlags = (device->ul_CurrentObjectFlags & ~kTrailStateCleared) | kTrailStateSet;
        device->ul_RenderFlags |= kTrailRenderSet;
    }
    ++g_ulFrameCounter;
    int drawn = 0;
    for (uint32_t i = KROV_STACK_PTR; i-- > 0;) {
        MDF_KROV* m = p_KROV_STACK[i];
        if (m == nullptr) continue;
        // A modifier queued twice is drawn once; a second draw would also advance its rings twice
        // in one frame.
        if (m->ul_LastDrawnFrame != g_ulFrameCounter) {
            GAO_ModifierKROV_DRAW(m, false);
            ++drawn;
        }
        m->ul_LastDrawnFrame = g_ulFrameCounter;
    }
    KROV_STACK_PTR = 0;
    if (device != nullptr) {
        device->ul_RenderFlags &= ~kTrailRenderSet;
        device->ul_CurrentObjectFlags &= ~kTrailStateSet;
    }
    return drawn;
}

void MDF_KROV_Register(bool remove) { MDF_RegisterModifierKind(MDF_C_Modifier_KROV, remove ? nullptr : &CreateKROV); }
