// The beam generator modifier (mdf_beamgen.h).
//
// Record (loader's byte order; [e] fields are editor-only, absent from
// binary data):
//   v (0..8); with v >= 1: flags, mode, mode data, 13 x f32 parameters,
//   source, destination and flare colours, [v>=8: u32, 4 x f32, matrix],
//   material key, [v>=2: generator number]
//   mode data: 0, 2, 5: A, B   1: B, A   3: [e]u32, n, n x {position, direction}
//   4: s16 A, [e]f32, target key, [v>=3 u16 options | v<=2 [e]u8], [e]u32,
//      [v>=6 u16 bone], n, n x ([v>=7] position, 4 bones, 4 weights | [e]u32)
#include "engine/modifiers/mdf_beamgen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_meshdraw.h"
#include "engine/modifiers/mdf_transform.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gro.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "foundation/float_convert.h"

// Noise clock in seconds, read by both build stages. GAO_ModifierBeamGen_DrawAllBeams moves it on
// only after the queue is drawn, so the generators queued for one draw pass are built with the
// same time.
float MDF_gf_BeamGenTime = 0.0f;
// Number of filled entries in the draw table. Unapply raises it and
// GAO_ModifierBeamGen_DrawAllBeams sets it back to zero; entries at or past it are stale and are
// not read.
uint32_t MDF_g_NbBeamGensToDraw = 0;

namespace {

// Reads with these flags only step over a field that editor data has; each such read drops its
// result.
constexpr LOA_eBinFlags_ kEditor = static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary);
// At or below this base length Unapply builds and queues nothing.
constexpr float kHidden = 0.0001f;
// The noise clock is brought back by this much once it passes it, which keeps the float small
// enough to take short frame steps.
constexpr float kHour = 3600.0f;
// The device's per-object state bit that the draw-all pass clears, and the
// render flags each generator's draw sets (0x4000 only while its owner's
// visual carries it).
constexpr uint32_t kBeamStateCleared = 0x2;
constexpr uint32_t kBeamRenderSet = 0x800 | 0x8 | 0x40;
constexpr uint32_t kBeamRenderVisualKept = 0x4000;

// One queued generator. Building happens in Unapply and drawing later, so the entry keeps the
// matrix that was current at the build; a null modifier marks a generator destroyed in between.
struct DrawEntry {
    MDF_BeamGen* modifier;
    // The device's current matrix itself, not its inverse, unlike the eye argument of
    // GAO_ModifierBeamGen_GenerateGeometry.
    MATH_tdst_Matrix_ eye;
};
DrawEntry MDF_g_BeamGenDrawTable[MDF_C_BeamGenDrawTable];

// Noise kept for generators with the Shared flag. The first one built in a frame fills these
// arrays and later ones replay them, so they vary alike without computing noise again. The raw
// noise is stored, before the amplitude, so each generator still applies its own parameters.
float gHardCodedWidthVariation[MDF_C_BeamGenShared];
float gHardCodedIntensityVariationColor[MDF_C_BeamGenShared];
float gHardCodedDestX[MDF_C_BeamGenShared];
float gHardCodedDestY[MDF_C_BeamGenShared];
float gHardCodedLengthVar[MDF_C_BeamGenShared];
float gHardCodedDX[MDF_C_BeamGenShared];
float gHardCodedDY[MDF_C_BeamGenShared];
// Frame of the last Shared generator that went through Unapply; a match with the current frame
// means the arrays are to be replayed. The start value keeps frame 0 from matching before anything
// was stored.
uint32_t g_iHardCodedBeamGenFrameCount = 0xFFFFFFFFu;

// Multiplies each of the four bytes on its own, the top one included: 0x80402010 by 0.5 gives
// 0x40201008. The cast to a byte keeps a large product from spilling into the next channel.
uint32_t Scale(uint32_t colour, float k) {
    uint32_t out = 0;
    for (int b = 0; b < 32; b += 8) {
        const float v = static_cast<float>((colour >> b) & 0xFF) * k;
        // A factor that is not a number passes std::clamp unchanged.
        out |= static_cast<uint32_t>(Vorn::SaturatingCast<uint8_t>(v)) << b;
    }
    return out;
}

// The count a pattern gives (before the disc test of mode 2).
uint64_t PatternSize(uint32_t mode, int32_t a, int32_t b, uint32_t listed) {
    // Negative counts become zero, and the product is taken in 64 bits so that two large record
    // values cannot wrap to a small number and pass the limit in Load.
    const uint64_t A = a > 0 ? static_cast<uint64_t>(a) : 0, B = b > 0 ? static_cast<uint64_t>(b) : 0;
    switch (mode) {
    case 0:
    case 2: return A * B;
    // Mode 5 keeps the cells whose i + j is even, one more than half when the grid is odd: 3 x 3
    // gives 5, 2 x 3 gives 3.
    case 5: return (A * B + 1) / 2;
    case 1: return B;
    case 3: return listed;
    // Mode 4 lands here too, which is why Load checks the skin's size separately.
    default: return 0;
    }
}

// A row or column of one sits at the disc's centre instead of dividing by
// A - 1 = 0.
float DiscCoordinate(int32_t i, int32_t n) { return n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.5f; }

// One pair of coordinates' variation: the noise parameters, the flag that lets the clock scale the
// noise input, and the two shared arrays that hold its results.
struct Variation {
    float amplitude, frequency;
    uint32_t timeFlag;
    float* x;
    float* y;
};

// Shifts the pair (u, w) by noise in place. A zero amplitude leaves it as it is; in replay the
// shift comes from slot k of the shared arrays instead of the noise function.
void Vary2(const MDF_BeamGen* m, const Variation& v, bool replay, uint32_t k, float t, float& u, float& w) {
    if (v.amplitude == 0.0f) return;
    if (replay) {
        u += v.amplitude * v.x[k];
        w += v.amplitude * v.y[k];
        return;
    }
    const float time = (m->ul_BeamFlags & v.timeFlag) != 0 ? t : 1.0f;
    // Both inputs are taken before u or w changes, so the second shift does not depend on the
    // first. Without the time flag the factor is 1 and the shift stays the same from frame to
    // frame.
    const float ix = u * v.frequency * time, iy = w * v.frequency * time;
    const float n1 = MDF_f_Noise2(ix, iy);
    const float n2 = MDF_f_Noise2(ix, ix);
    u += v.amplitude * n1;
    w += v.amplitude * n2;
    if ((m->ul_BeamFlags & MDF_C_BeamGen_Shared) != 0) v.x[k] = n1, v.y[k] = n2;
}

// Adds noise to a base length, sampled at the beam's already shifted source coordinates. With base
// 10, amplitude 4 and a noise of -0.5 the result is 8 with the LengthTime flag; without it the
// absolute value is used and the result is 12.
float VaryLength(const MDF_BeamGen* m, bool replay, uint32_t k, float t, float u, float v, float length) {
    const float amplitude = m->af_Parameters[1], f = m->af_Parameters[2];
    if (amplitude != 0.0f) {
        float n;
        if (replay) {
            n = gHardCodedLengthVar[k];
        } else if ((m->ul_BeamFlags & MDF_C_BeamGen_LengthTime) != 0) {
            n = MDF_f_Noise2(u * f * t, v * f * t);
        } else {
            n = std::fabs(MDF_f_Noise2(u * f, v * f));
        }
        if (!replay && (m->ul_BeamFlags & MDF_C_BeamGen_Shared) != 0) gHardCodedLengthVar[k] = n;
        length += amplitude * n;
    }
    // A negative length would put the beam's end behind its source.
    return std::max(length, 0.0f);
}

// Finds a beam's start and direction from the mesh points. p[0] is the source corner with p[1] and
// p[2] as the ends of its two edges; p[4], p[5] and p[6] do the same for the destination. With
// p[0] at the origin, p[1] = (2,0,0) and p[2] = (0,4,0), u = 0.5 and v = 0.25 give (1,1,0).
void PlacePoint(const MATH_tdst_Vector_* p, _MDF_tdst_BeamGen_GenPoint& g, float u, float v, float u2,
                float v2) {
    MATH_tdst_Vector_ e1{}, e2{}, f1{}, f2{}, s{}, d{};
    MATH_SubVector(&e1, &p[1], &p[0]);
    MATH_SubVector(&e2, &p[2], &p[0]);
    MATH_SubVector(&f1, &p[5], &p[4]);
    MATH_SubVector(&f2, &p[6], &p[4]);
    MATH_AddScaleVector(&s, &p[0], &e1, u);
    MATH_AddScaleVector(&s, &s, &e2, v);
    MATH_AddScaleVector(&d, &p[4], &f1, u2);
    MATH_AddScaleVector(&d, &d, &f2, v2);
    g.st_Position = s;
    // The direction is left unnormalised, so it spans the whole way from source to destination and
    // the beam length acts as a multiple of that span: 1 ends exactly on the destination point.
    MATH_SubVector(&g.st_Direction, &d, &s);
}

// Sizes the buffers for count beams: four vertices and two triangles each, and as much again for
// flares, or one extra quad for a single flare. Ten beams take 40 vertices alone, 80 with a flare
// each and 44 with a single flare. On false some buffers may be allocated; the caller releases
// them with FreeGeometry.
bool Allocate(MDF_BeamGen* m, uint32_t count) {
    const uint32_t a = count;
    const bool flares = (m->ul_BeamFlags & MDF_C_BeamGen_Flares) != 0;
    const bool single = (m->ul_BeamFlags & MDF_C_BeamGen_SingleFlare) != 0;
    m->ul_NbBeamTriangles = 2 * a;
    m->ul_NbFlareTriangles = !flares ? 0 : single ? 2 : 2 * a;
    m->ul_NbVertices = 4 * a + (!flares ? 0 : single ? 4 : 4 * a);
    const uint32_t triangles = m->ul_NbBeamTriangles + m->ul_NbFlareTriangles;
    m->pst_Positions = static_cast<MATH_tdst_Vector_*>(_MEM_p_Alloc(m->ul_NbVertices * sizeof(MATH_tdst_Vector_), "BeamGen"));
    m->pul_Colours = static_cast<uint32_t*>(_MEM_p_Alloc(m->ul_NbVertices * 4, "BeamGen"));
    m->pst_Triangles =
        static_cast<GEO_tdst_IndexedTriangle_*>(_MEM_p_Alloc(triangles * sizeof(GEO_tdst_IndexedTriangle_), "BeamGen"));
    if (m->pst_Positions == nullptr || m->pul_Colours == nullptr || m->pst_Triangles == nullptr) return false;
    // A zeroed triangle has vertex 0 at all three corners and covers no area, so one that is not
    // filled in later shows nothing.
    std::memset(m->pst_Triangles, 0, triangles * sizeof(GEO_tdst_IndexedTriangle_));
    return true;
}

// The pointers must be cleared as well as freed: a null pst_Positions is how the build and draw
// steps recognise that there is no geometry.
void FreeGeometry(MDF_BeamGen* m) {
    _MEM_Free(m->pst_Positions);
    _MEM_Free(m->pul_Colours);
    _MEM_Free(m->pst_Triangles);
    m->pst_Positions = nullptr;
    m->pul_Colours = nullptr;
    m->pst_Triangles = nullptr;
}

// Two triangles over four consecutive vertices, sharing the edge from 1 to 2, so vertices 0 and 1
// must be one end of the quad and 2 and 3 the other. The second index triple ignores base because
// the quads share the same four texture coordinates. Indices are 16 bits, so base + 3 must not
// exceed 65535.
void Quad(GEO_tdst_IndexedTriangle_* tri, uint32_t base) {
    const auto v = [base](uint32_t i) { return static_cast<uint16_t>(base + i); };
    tri[0] = {{v(0), v(1), v(2)}, {0, 1, 2}, {}};
    tri[1] = {{v(1), v(2), v(3)}, {1, 2, 3}, {}};
}

// Writes the four corners of one flare, centred on the source of beam index, or on the origin of
// the build frame when index is negative. The direction leads from the flare to the eye. The
// colour takes the base intensity in parameter 10, without the beam's own intensity noise.
void CreateFlare(MDF_BeamGen* m, const MATH_tdst_Vector_& direction, const MATH_tdst_Vector_& ax,
                 const MATH_tdst_Vector_& ay, float size, int32_t index, uint32_t base) {
    uint32_t c = Scale(m->ul_FlareColour, m->af_Parameters[10]);
    if ((m->ul_BeamFlags & MDF_C_BeamGen_FlareFacing) != 0) {
        // Dims the flare by the cosine between the way to the eye and the source plane's normal:
        // full colour seen head on, fading to nothing as the eye nears the plane.
        MATH_tdst_Vector_ d = direction;
        MATH_NormalizeEqualAnyVector(&d);
        c = Scale(c, MATH_f_DotProduct(&d, &m->st_PlaneNormal));
    }
    const MATH_tdst_Vector_ centre = index >= 0 ? m->pst_GenPoints[index].st_Position : MATH_tdst_Vector_{};
    // Half the flare's side. With parameter 3 at 2 and a width variation of 0.5 the flare is 5
    // across, or 4 with the FlareWidthOnly flag.
    const float h = (m->ul_BeamFlags & MDF_C_BeamGen_FlareWidthOnly) != 0 ? m->af_Parameters[3] : size + m->af_Parameters[3];
    // The sign order gives the corner order that Quad expects.
    const float sx[4] = {-h, h, -h, h}, sy[4] = {-h, -h, h, h};
    for (int i = 0; i < 4; ++i) {
        MATH_tdst_Vector_ p{};
        MATH_AddScaleVector(&p, &centre, &ax, sx[i]);
        MATH_AddScaleVector(&p, &p, &ay, sy[i]);
        m->pst_Positions[base + i] = p;
        m->pul_Colours[base + i] = c;
    }
}

// Factory for the modifier registry. A data pointer that is null or names another kind of modifier
// gives a fresh generator instead of a copy; a failed allocation gives null.
MDF_Modifier* CreateBeamGen(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    return new (std::nothrow) MDF_BeamGen(
        owner, from != nullptr && from->i_Type == MDF_C_Modifier_BeamGen ? static_cast<MDF_BeamGen*>(from) : nullptr);
}

}  // namespace

// With a source, copies its settings but none of its geometry buffers.
MDF_BeamGen::MDF_BeamGen(OBJ_tdst_GameObject_* owner, const MDF_BeamGen* source) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_BeamGen;
    GRO_Struct_Init(&st_Mesh.st_Id, static_cast<int32_t>(GRO_Cul_Geometric));
    if (source == nullptr) return;
    ul_Mode = source->ul_Mode;
    // The Copy flag tells the destructor that pst_Skin is borrowed. The source has to stay alive
    // as long as its copies use those points.
    ul_BeamFlags = source->ul_BeamFlags | MDF_C_BeamGen_Copy;
    l_A = source->l_A;
    l_B = source->l_B;
    pst_Target = source->pst_Target;
    pst_Skin = source->pst_Skin;
    ul_SkinCount = source->ul_SkinCount;
    std::copy(std::begin(source->af_Parameters), std::end(source->af_Parameters), af_Parameters);
    ul_SourceColour = source->ul_SourceColour;
    ul_DestColour = source->ul_DestColour;
    ul_FlareColour = source->ul_FlareColour;
    l_Index = source->l_Index;
    pst_Material = source->pst_Material;
    // Counts this holder of the material; the destructor gives the count back.
    if (pst_Material != nullptr) pst_Material->ul_NbReferences++;
    ul_MaterialKey = source->ul_MaterialKey;
    ul_KeptWord = source->ul_KeptWord;
    std::copy(std::begin(source->af_Kept), std::end(source->af_Kept), af_Kept);
    st_KeptMatrix = source->st_KeptMatrix;
    // The loaded points of mode 3 stay the source's; every other pattern is
    // computed into the copy's own array at its first build.
    if (ul_Mode == 3) {
        pst_GenPoints = source->pst_GenPoints;
        ul_NbGenPoints = source->ul_NbGenPoints;
        // The destructor must not free points that belong to the source. Builds of the copy do
        // write f_Length into those shared points, which works because every build recomputes the
        // lengths before it reads them.
        b_OwnsGenPoints = false;
    }
    // Lets the first Unapply allocate this copy's own vertex, colour and triangle buffers.
    uc_FirstBuild = 1;
}

// A generator can go away after Unapply queued it and before the queue is drawn. Its entries are
// emptied rather than removed, so the count and the other entries stay valid and the draw loop
// skips the gaps.
MDF_BeamGen::~MDF_BeamGen() {
    for (uint32_t i = 0; i < MDF_g_NbBeamGensToDraw; ++i)
        if (MDF_g_BeamGenDrawTable[i].modifier == this) MDF_g_BeamGenDrawTable[i].modifier = nullptr;
    FreeGeometry(this);
    if (b_OwnsGenPoints) _MEM_Free(pst_GenPoints);
    // Only the generator that loaded the skin points frees them; copies merely point at them.
    if ((ul_BeamFlags & MDF_C_BeamGen_Copy) == 0) _MEM_Free(pst_Skin);
    if (pst_Material != nullptr && pst_Material->ul_NbReferences > 0) pst_Material->ul_NbReferences--;
    st_Mesh.dst_Element = nullptr;
}

// Returns the bytes used, or available + 1 to refuse the record. Everything is read into locals
// and checked before the members are set, so a malformed record leaves the modifier as it was;
// past that point only a failed allocation refuses.
uint32_t MDF_BeamGen::Load(char* cursor, uint32_t available) {
    const uint32_t refused = available + 1;
    OBJ_cl_Reader r(cursor, available);
    const uint32_t v = r.U32();
    if (r.Failed()) return refused;
    if (v > MDF_C_BeamGenRecordVersion) {
        LOG_Msg(0, 2, "MDF_BeamGen: record version %u is unknown; the object is refused", v);
        return refused;
    }
    if (v == 0) return r.Offset();
    const uint32_t flags = r.U32();
    const uint32_t mode = r.U32();
    int32_t a = 1, b = 1;
    uint32_t listed = 0;
    std::vector<_MDF_tdst_BeamGen_GenPoint> points;
    std::vector<MDF_tdst_BeamGen_SkinPoint_> skin;
    uint32_t targetKey = 0;
    switch (mode) {
    case 0:
    case 2:
    case 5:
        a = static_cast<int32_t>(r.U32());
        b = static_cast<int32_t>(r.U32());
        break;
    case 1:
        // In this pattern B is the number of beams, while A only feeds the noise that scatters
        // them.
        b = static_cast<int32_t>(r.U32());
        a = static_cast<int32_t>(r.U32());
        break;
    case 3:
        (void)r.U32(kEditor);
        listed = r.U32();
        // 24 bytes are two vectors of three floats. The count is tested before the resize so that
        // a corrupt one cannot ask for a huge array.
        if (!r.NeedCount(listed, 24)) return refused;
        points.resize(listed);
        for (auto& p : points) {
            r.Vector(&p.st_Position);
            r.Vector(&p.st_Direction);
        }
        break;
    case 4: {
        a = static_cast<int16_t>(r.U16());
        (void)r.F32(kEditor);
        targetKey = r.U32();
        uint32_t options = 0, bone = 0;
        if (v >= 3)
            options = r.U16();
        else
            (void)r.U8(kEditor);
        (void)r.U32(kEditor);
        if (v >= 6) bone = r.U16();
        // Mode 4 has no grid, so l_B carries the option bits in its low half and the bone index in
        // its high half: options 1 with bone 5 give 0x00050001. SkinTarget takes them apart again.
        b = static_cast<int32_t>(options | bone << 16);
        uint32_t count = r.U32();
        // 20 bytes are a position (12), four bone bytes and four weight bytes. Before version 7 an
        // entry holds only an editor field and takes no room in binary data.
        if (!r.NeedCount(count, v >= 7 ? 20 : 0)) return refused;
        if (v >= 7) {
            skin.resize(count);
            for (auto& s : skin) {
                r.Vector(&s.st_Rest);
                for (uint8_t& x : s.auc_Bones) x = r.U8();
                for (uint8_t& x : s.auc_Weights) x = r.U8();
            }
        } else {
            // These older entries carry no bones or weights, so they are passed over and the skin
            // stays empty; such a generator loads but produces no beams.
            for (uint32_t i = 0; i < count && !r.Failed(); ++i) (void)r.U32(kEditor);
            count = 0;
        }
        break;
    }
    default:
        LOG_Msg(0, 2, "MDF_BeamGen: pattern %u is unknown; the object is refused", mode);
        return refused;
    }
    // By index: 0 base length, 1 and 2 amplitude and frequency of the length noise, 3 half width,
    // 4 and 5 width noise, 6 and 7 source shift, 8 and 9 destination shift, 10 intensity, 11 and
    // 12 intensity noise.
    float parameters[MDF_C_BeamGenParameters];
    for (float& p : parameters) p = r.F32();
    // The initialisers of one declaration run from left to right, so the three colours are read in
    // record order.
    uint32_t source = r.U32(), dest = r.U32(), flare = r.U32();
    uint32_t keptWord = 0;
    float kept[4] = {};
    MATH_tdst_Matrix_ keptMatrix{};
    if (v >= 8) {
        keptWord = r.U32();
        for (float& k : kept) k = r.F32();
        r.Matrix(&keptMatrix);
    }
    const uint32_t materialKey = r.U32();
    const int32_t number = v >= 2 ? static_cast<int32_t>(r.U32()) : 0;
    // One test here covers the reads since the version word; nothing read so far has reached a
    // member.
    if (r.Failed()) return refused;
    if (PatternSize(mode, a, b, listed) > MDF_C_BeamGenMaxPoints || skin.size() > MDF_C_BeamGenMaxPoints) {
        LOG_Msg(0, 2, "MDF_BeamGen: more than %u beams; the object is refused", MDF_C_BeamGenMaxPoints);
        return refused;
    }
    // From this base length on, both beam colours turn grey by spreading their second-lowest byte
    // over the three low ones, and the source's top byte is recomputed from both top bytes. With
    // 0xFF at the source and 0x80 at the destination it becomes (0x7F & 0xFF) / 2 = 0x3F.
    if (parameters[0] >= 20.0f) {
        const auto grey = [](uint32_t c) {
            const uint32_t g = (c >> 8) & 0xFF;
            return (c & 0xFF000000u) | g | g << 8 | g << 16;
        };
        const uint32_t sourceTop = source >> 24, destTop = dest >> 24;
        source = grey(source);
        dest = grey(dest);
        source = (source & 0x00FFFFFFu) | ((((destTop - 1) & 0xFF) & sourceTop) / 2) << 24;
    }
    // Records up to version 3 have their colours halved, top byte included. This comes after the
    // grey step, so a long beam in an old record gets both changes.
    if (v <= 3) {
        source = Scale(source, 0.5f);
        dest = Scale(dest, 0.5f);
        flare = Scale(flare, 0.5f);
    }
    // Mode 4 loses its flares because its point builder computes no edges and no plane normal for
    // them.
    ul_BeamFlags = mode == 4 ? flags & ~MDF_C_BeamGen_Flares : flags;
    ul_Mode = mode;
    l_A = a;
    l_B = b;
    std::copy(std::begin(parameters), std::end(parameters), af_Parameters);
    ul_SourceColour = source;
    ul_DestColour = dest;
    ul_FlareColour = flare;
    ul_KeptWord = keptWord;
    std::copy(std::begin(kept), std::end(kept), af_Kept);
    st_KeptMatrix = keptMatrix;
    ul_MaterialKey = materialKey;
    l_Index = number;
    if (!points.empty()) {
        // The points move from the local vector into engine memory because the destructor releases
        // them with _MEM_Free.
        pst_GenPoints = static_cast<_MDF_tdst_BeamGen_GenPoint*>(
            _MEM_p_Alloc(static_cast<uint32_t>(points.size() * sizeof(_MDF_tdst_BeamGen_GenPoint)), "BeamGen"));
        if (pst_GenPoints == nullptr) return refused;
        for (size_t i = 0; i < points.size(); ++i) points[i].f_Length = af_Parameters[0];
        std::memcpy(pst_GenPoints, points.data(), points.size() * sizeof(_MDF_tdst_BeamGen_GenPoint));
        ul_NbGenPoints = static_cast<uint32_t>(points.size());
    }
    if (!skin.empty()) {
        pst_Skin = static_cast<MDF_tdst_BeamGen_SkinPoint_*>(
            _MEM_p_Alloc(static_cast<uint32_t>(skin.size() * sizeof(MDF_tdst_BeamGen_SkinPoint_)), "BeamGen"));
        if (pst_Skin == nullptr) return refused;
        std::memcpy(pst_Skin, skin.data(), skin.size() * sizeof(MDF_tdst_BeamGen_SkinPoint_));
        ul_SkinCount = static_cast<uint32_t>(skin.size());
    }
    // Keys 0 and 0xFFFFFFFF name no object. The references are made after the last possible
    // refusal, so none is left aimed at a member of a refused modifier.
    if (mode == 4 && targetKey != 0 && targetKey != 0xFFFFFFFFu)
        (void)_LOA_MakeFileRef(targetKey, &pst_Target, &OBJ_ul_GameObjectCallback, 1, nullptr);
    if (materialKey != 0 && materialKey != 0xFFFFFFFFu && OBJ_g_Services.GEO_ul_Load_ObjectCallback != nullptr)
        (void)_LOA_MakeFileRef(materialKey, &pst_Material, OBJ_g_Services.GEO_ul_Load_ObjectCallback, 1, nullptr);
    return r.Offset();
}

// Reports the textures of the generator's own material or, when it has none, those of the material
// on its owner's visual.
void MDF_BeamGen::GetUsedTextures(char* buffer) {
    GRO_tdst_Struct_* material = pst_Material;
    if (material == nullptr && pst_GO != nullptr && pst_GO->pst_Base != nullptr &&
        (pst_GO->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 && pst_GO->pst_Base->pst_Visu != nullptr)
        material = pst_GO->pst_Base->pst_Visu->pst_Material;
    if (material != nullptr) MAT_TestUsedForMat(material, buffer);
}

// Computes the start, direction and length of each beam for modes 0, 1, 2, 3 and 5 and returns how
// many there are. Zero means nothing to build: a missing mesh, an empty pattern or a failed
// allocation. Mode 3 needs no mesh, since its points come from the record.
uint32_t GAO_ModifierBeamGen_CalculateGenPoints(MDF_BeamGen* m, const MATH_tdst_Vector_* p, uint32_t pointCount,
                                                uint32_t frame) {
    const float t = MDF_gf_BeamGenTime;
    const bool replay = (m->ul_BeamFlags & MDF_C_BeamGen_Shared) != 0 && g_iHardCodedBeamGenFrameCount == frame;
    const uint32_t mode = m->ul_Mode;
    if (mode == 4) return 0;  // the skin's points: GAO_ModifierBeamGen_CalculateSkinnedGenPoints
    if (mode == 3) {
        // Positions and directions stay as loaded and only the lengths are refreshed, from noise
        // sampled at each point's x and y. This path does not use the shared arrays.
        for (uint32_t i = 0; i < m->ul_NbGenPoints; ++i) {
            _MDF_tdst_BeamGen_GenPoint& g = m->pst_GenPoints[i];
            const float f = m->af_Parameters[2], amplitude = m->af_Parameters[1];
            float n = 0.0f;
            if (amplitude != 0.0f) {
                const float time = (m->ul_BeamFlags & MDF_C_BeamGen_LengthTime) != 0 ? t : 1.0f;
                n = MDF_f_Noise2(g.st_Position.x * f * time, g.st_Position.y * f * time);
                if ((m->ul_BeamFlags & MDF_C_BeamGen_LengthTime) == 0) n = std::fabs(n);
            }
            g.f_Length = std::max(m->af_Parameters[0] + amplitude * n, 0.0f);
        }
        return m->ul_NbGenPoints;
    }
    // PlacePoint reads up to p[6], so a mesh with fewer than seven points cannot carry the two
    // quads.
    if (p == nullptr || pointCount < 7) return 0;
    // Only CreateFlare and the flare axes use these. The normal is the cross product of the two
    // source edges, so its side depends on the order of the mesh points.
    if ((m->ul_BeamFlags & MDF_C_BeamGen_Flares) != 0) {
        MATH_SubVector(&m->st_Edge1, &p[1], &p[0]);
        MATH_SubVector(&m->st_Edge2, &p[2], &p[0]);
        MATH_CrossProduct(&m->st_PlaneNormal, &m->st_Edge1, &m->st_Edge2);
        MATH_NormalizeEqualAnyVector(&m->st_PlaneNormal);
        MATH_NormalizeEqualAnyVector(&m->st_Edge1);
        MATH_NormalizeEqualAnyVector(&m->st_Edge2);
    }
    const int32_t A = std::max(m->l_A, 0), B = std::max(m->l_B, 0);
    const auto count = static_cast<uint32_t>(PatternSize(mode, A, B, 0));
    // The array is allocated once, at the first build, and keeps that size; add stops at its end
    // if A or B grows later.
    if (m->pst_GenPoints == nullptr) {
        if (count == 0) return 0;
        m->pst_GenPoints = static_cast<_MDF_tdst_BeamGen_GenPoint*>(
            _MEM_p_Alloc(count * sizeof(_MDF_tdst_BeamGen_GenPoint), "BeamGen"));
        if (m->pst_GenPoints == nullptr) return 0;
        m->ul_NbGenPoints = count;
        m->b_OwnsGenPoints = true;
    }
    const Variation source{m->af_Parameters[6], m->af_Parameters[7], MDF_C_BeamGen_SourceTime, gHardCodedDX, gHardCodedDY};
    const Variation dest{m->af_Parameters[8], m->af_Parameters[9], MDF_C_BeamGen_DestTime, gHardCodedDestX, gHardCodedDestY};
    uint32_t n = 0;
    // Appends one beam. Source and destination coordinates are shifted independently, so a beam
    // tilts when their noise differs. The shared slot comes from the cell and not from n, and
    // wraps, so larger patterns reuse slots.
    const auto add = [&](int32_t i, int32_t j, float u, float v, float u2, float v2) {
        if (n >= m->ul_NbGenPoints) return;
        const auto k = static_cast<uint32_t>(i + j * B) % MDF_C_BeamGenShared;
        _MDF_tdst_BeamGen_GenPoint& g = m->pst_GenPoints[n++];
        Vary2(m, source, replay, k, t, u, v);
        Vary2(m, dest, replay, k, t, u2, v2);
        // This must follow the source shift, because the length noise is sampled at the shifted u
        // and v.
        g.f_Length = VaryLength(m, replay, k, t, u, v, m->af_Parameters[0]);
        PlacePoint(p, g, u, v, u2, v2);
    };
    // Scatters B beams by noise instead of on a grid. The inputs depend only on A and the beam's
    // index, so the scatter itself is the same in every frame, and changing A gives another one. A
    // = 100 makes s1 = 3.1416 and s2 = 0.666. Adding 0.5 moves the noise from around zero to
    // around the middle of the quad.
    if (mode == 1) {
        const float s1 = static_cast<float>(A) * 0.01f * 3.1416f, s2 = static_cast<float>(A) * 0.01f * 0.666f;
        for (int32_t i = 0; i < B; ++i) {
            const float fi = static_cast<float>(i);
            add(i, 0, MDF_f_Noise2(s1, 0.888f * fi + 0.01f) + 0.5f, MDF_f_Noise2(0.12345f * fi + 0.01f, s2) + 0.5f,
                MDF_f_Noise2(s1, 0.0846f * fi + 0.51f) + 0.5f, MDF_f_Noise2(0.21354234f * fi + 0.51f, s2) + 0.5f);
        }
    } else {
        for (int32_t i = 0; i < A; ++i) {
            for (int32_t j = 0; j < B; ++j) {
                float u, v;
                if (mode == 2) {
                    u = DiscCoordinate(i, A);
                    v = DiscCoordinate(j, B);
                    // Skips cells farther than 0.5 from the centre (0.5, 0.5). In a 3 x 3 grid the
                    // corners go, and the side midpoints, at exactly 0.5, stay, which leaves 5
                    // beams.
                    if ((0.5f - v) * (0.5f - v) > 0.25f - (0.5f - u) * (0.5f - u)) continue;
                } else {
                    if (mode == 5 && (i + j) % 2 != 0) continue;
                    // Dividing by A + 1 keeps the beams off the quad's border: A = 3 gives 0.25,
                    // 0.5 and 0.75.
                    u = static_cast<float>(i + 1) / static_cast<float>(A + 1);
                    v = static_cast<float>(j + 1) / static_cast<float>(B + 1);
                }
                add(i, j, u, v, u, v);
            }
        }
    }
    // The disc's count is fixed by its first build.
    if (mode == 2 && m->uc_FirstBuild != 0) m->ul_NbGenPoints = n;
    return n;
}

namespace {

// Mode 4's target point in the frame the beams are built in: a bone of the
// drawn object's skeleton (option bit 0) or else the target object (bit 1),
// in world space with flag 0x4000, else in the drawn object's (or owner's)
// space. False when neither gives a point.
bool SkinTarget(const MDF_BeamGen* m, OBJ_tdst_GameObject_* drawn, MATH_tdst_Vector_* out) {
    // The packing done by Load: options in the low half, bone index in the high half.
    const uint32_t options = static_cast<uint32_t>(m->l_B) & 0xFFFFu;
    const uint32_t bone = static_cast<uint32_t>(m->l_B) >> 16;
    MATH_tdst_Vector_ world{};
    bool found = false;
    MATH_tdst_Matrix_ matrix;
    if ((options & 0x1) != 0 && drawn != nullptr && drawn->pst_GlobalMatrix != nullptr &&
        GEO_SKN_GetBoneMatrixByIndex(&matrix, drawn, bone)) {
        // The bone's position is relative to the drawn object, so that object's global matrix
        // takes it to world space, where the target object's position already is.
        MATH_TransformVertex(&world, drawn->pst_GlobalMatrix, &matrix.T);
        found = true;
    }
    if (!found && (options & 0x2) != 0 && m->pst_Target != nullptr && m->pst_Target->pst_GlobalMatrix != nullptr) {
        world = m->pst_Target->pst_GlobalMatrix->T;
        found = true;
    }
    if (!found) return false;
    const OBJ_tdst_GameObject_* frame = drawn != nullptr ? drawn : m->pst_GO;
    if ((m->ul_BeamFlags & MDF_C_BeamGen_World) != 0 || frame == nullptr || frame->pst_GlobalMatrix == nullptr) {
        *out = world;
        return true;
    }
    MATH_tdst_Matrix_ inverse;
    // Takes the world point back into the frame in which the skinned points are built.
    MATH_InvertMatrix(&inverse, frame->pst_GlobalMatrix);
    MATH_TransformVertex(out, &inverse, &world);
    return true;
}

}  // namespace

// Mode 4's counterpart to GAO_ModifierBeamGen_CalculateGenPoints: moves each skin point with its
// bones and aims its beam away from the target point. Returns the number of beams, or zero when
// there are no skin points, the mesh is not skinned or the allocation fails.
uint32_t GAO_ModifierBeamGen_CalculateSkinnedGenPoints(MDF_BeamGen* m, GEO_tdst_Object_* mesh,
                                                       OBJ_tdst_GameObject_* drawn) {
    if (m->ul_SkinCount == 0 || m->pst_Skin == nullptr || mesh == nullptr || !GEO_SKN_IsSkinned(mesh)) return 0;
    const bool targeted = (static_cast<uint32_t>(m->l_B) & 0x3u) != 0;
    if (!targeted && (mesh->dst_Records == nullptr || mesh->l_NbRecords <= 0)) return 0;
    // A bone past the skeleton, or a target that is gone, leaves the
    // previous target point (the origin at first) for the directions.
    (void)SkinTarget(m, drawn, &m->st_SkinTarget);
    if (m->pst_GenPoints == nullptr) {
        m->pst_GenPoints = static_cast<_MDF_tdst_BeamGen_GenPoint*>(
            _MEM_p_Alloc(m->ul_SkinCount * static_cast<uint32_t>(sizeof(_MDF_tdst_BeamGen_GenPoint)), "BeamGen"));
        if (m->pst_GenPoints == nullptr) return 0;
        m->ul_NbGenPoints = m->ul_SkinCount;
        m->b_OwnsGenPoints = true;
    }
    // One matrix per bone the skin can name (bytes); the skin fills those of
    // the bones its lists weigh, the others stay the identity.
    static MATH_tdst_Matrix_ s_matrices[256];
    // The array is static and shared by all generators, so matrices left by the previous skeleton
    // must be cleared on each call.
    for (MATH_tdst_Matrix_& x : s_matrices) MATH_SetIdentityMatrix(&x);
    GEO_SKN_ComputeAllDeformationMatrix(m->pst_GO, mesh, s_matrices);
    const GEO_tdst_BoneGroup_* group = GRO_g_ObjectAccess.pfn_GetBoneGroup != nullptr && m->pst_GO != nullptr
                                           ? GRO_g_ObjectAccess.pfn_GetBoneGroup(m->pst_GO)
                                           : nullptr;
    // Without a bone group this is zero, every weight is then skipped and the points stay at the
    // origin.
    const uint32_t bones = group != nullptr && group->l_NbBones > 0 ? static_cast<uint32_t>(group->l_NbBones) : 0;
    const float t = MDF_gf_BeamGenTime;
    const float amplitude = m->af_Parameters[1], f = m->af_Parameters[2];
    const uint32_t count = std::min(m->ul_NbGenPoints, m->ul_SkinCount);
    for (uint32_t i = 0; i < count; ++i) {
        const MDF_tdst_BeamGen_SkinPoint_& s = m->pst_Skin[i];
        _MDF_tdst_BeamGen_GenPoint& g = m->pst_GenPoints[i];
        // The position is rebuilt as a weighted sum, so it has to start from zero in each frame.
        g.st_Position = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 4; ++k) {
            // A weight naming a bone the skeleton does not have counts for nothing.
            if (s.auc_Weights[k] == 0 || s.auc_Bones[k] >= bones) continue;
            MATH_tdst_Vector_ moved{};
            MATH_TransformVertex(&moved, &s_matrices[s.auc_Bones[k]], &s.st_Rest);
            // Weights are bytes out of 255: 128 and 127 on two bones add up to 1. A smaller total
            // pulls the point towards the origin.
            MATH_AddScaleVector(&g.st_Position, &g.st_Position, &moved, static_cast<float>(s.auc_Weights[k]) / 255.0f);
        }
        MATH_SubVector(&g.st_Direction, &g.st_Position, &m->st_SkinTarget);
        // Unlike in the quad patterns the direction has unit length here, so the beam length is a
        // plain distance.
        MATH_NormalizeEqualAnyVector(&g.st_Direction);
        float n = 0.0f;
        if (amplitude != 0.0f) {
            const float time = (m->ul_BeamFlags & MDF_C_BeamGen_LengthTime) != 0 ? t : 1.0f;
            // The noise runs along the point's index. Starting at 1 keeps the first input from
            // being zero, and the constant beside f keeps the points apart even at frequency 0.
            n = MDF_f_Noise1(static_cast<float>(i + 1) * (0.32412f + f) * time);
            if ((m->ul_BeamFlags & MDF_C_BeamGen_LengthTime) == 0) n = std::fabs(n);
        }
        g.f_Length = std::max(m->af_Parameters[0] + amplitude * n, 0.0f);
    }
    return count;
}

// Turns the beam points into quads facing the eye, plus flares. The eye matrix is the inverse of
// the current matrix, so its T is the eye's position in the frame of the points. The points must
// have been computed for the same frame, and the buffers allocated.
void GAO_ModifierBeamGen_GenerateGeometry(MDF_BeamGen* m, const MATH_tdst_Matrix_* eye, float t, uint32_t frame) {
    if (m->pst_GenPoints == nullptr || m->pst_Positions == nullptr) return;
    const bool replay = (m->ul_BeamFlags & MDF_C_BeamGen_Shared) != 0 && g_iHardCodedBeamGenFrameCount == frame;
    const bool shared = (m->ul_BeamFlags & MDF_C_BeamGen_Shared) != 0;
    const MATH_tdst_Vector_ eyePos = eye->T;
    MATH_tdst_Vector_ ax = m->st_Edge1, ay = m->st_Edge2;
    // The flares then lie along the eye's own axes and face it; otherwise they lie in the source
    // plane, along its edges.
    if ((m->ul_BeamFlags & MDF_C_BeamGen_EyeAxes) != 0) {
        MATH_GetRowI(&ax, eye);
        MATH_GetRowJ(&ay, eye);
        MATH_NormalizeEqualAnyVector(&ax);
        MATH_NormalizeEqualAnyVector(&ay);
    }
    const bool flares = (m->ul_BeamFlags & MDF_C_BeamGen_Flares) != 0;
    const bool single = (m->ul_BeamFlags & MDF_C_BeamGen_SingleFlare) != 0;
    const uint32_t a = m->ul_NbBeamTriangles / 2;
    // The buffers hold a beams, so extra points are ignored instead of being written past the end.
    const uint32_t count = std::min(m->ul_NbGenPoints, a);
    const float* p = m->af_Parameters;
    for (uint32_t i = 0; i < count; ++i) {
        const _MDF_tdst_BeamGen_GenPoint& g = m->pst_GenPoints[i];
        // Here the slot follows the beam's position in the list, not its grid cell as in
        // GAO_ModifierBeamGen_CalculateGenPoints; the two steps use different arrays, so the
        // indexings do not mix.
        const uint32_t k = i % MDF_C_BeamGenShared;
        float intensity = p[10];
        if (p[11] != 0.0f) {
            float n;
            if (replay) {
                n = gHardCodedIntensityVariationColor[k];
            } else {
                const float time = (m->ul_BeamFlags & MDF_C_BeamGen_IntensityTime) != 0 ? t : 1.0f;
                n = MDF_f_Noise2(p[12] * g.st_Position.x * time, p[12] * g.st_Position.y * time);
                if (shared) gHardCodedIntensityVariationColor[k] = n;
            }
            intensity = p[10] + p[11] * n;
        }
        // Fades a beam according to how directly its direction points at the eye, w being the
        // cosine of that angle. Shared generators fade gently in both directions: none up to 0.5,
        // down to a quarter at 1. The others fade only in the last stretch: w = 0.999 gives about
        // half and 1 gives nothing.
        if ((m->ul_BeamFlags & MDF_C_BeamGen_EyeFade) != 0) {
            MATH_tdst_Vector_ e{}, d{};
            MATH_SubVector(&e, &eyePos, &g.st_Position);
            MATH_NormalizeEqualAnyVector(&e);
            MATH_NormalizeVector(&d, &g.st_Direction);
            const float w = MATH_f_DotProduct(&e, &d);
            if (shared) {
                if (w * w > 0.25f) intensity *= 1.0f - (w * w - 0.25f);
            } else if (w > 0.998f) {
                intensity *= 1.0f - 499.99997f * (w - 0.998f);
            }
        }
        // A record's NaN would pass std::clamp unchanged: it draws nothing.
        intensity = intensity == intensity ? std::clamp(intensity, 0.0f, 1.0f) : 0.0f;
        uint32_t c0, c1;
        if (shared) {
            // Halves the three low channels and puts the intensity into the top byte alone. The
            // mask drops each channel's lowest bit so that the division cannot carry it into the
            // channel below: 0x80FF4020 at intensity 0.5 gives 0x407F2010.
            const auto half = [intensity](uint32_t c) {
                return ((c & 0xFEFEFEu) / 2) | static_cast<uint32_t>(Vorn::SaturatingCast<uint8_t>(static_cast<float>(c >> 24) * intensity)) << 24;
            };
            c0 = half(m->ul_SourceColour);
            c1 = half(m->ul_DestColour);
        } else {
            c0 = Scale(m->ul_SourceColour, intensity);
            c1 = Scale(m->ul_DestColour, intensity);
        }
        float u = 0.0f;
        if (p[4] != 0.0f) {
            float n;
            if (replay) {
                n = gHardCodedWidthVariation[k];
            } else {
                const float time = (m->ul_BeamFlags & MDF_C_BeamGen_WidthTime) != 0 ? t : 1.0f;
                n = MDF_f_Noise2(p[5] * g.st_Position.x * time, p[5] * g.st_Position.y * time);
                if (shared) gHardCodedWidthVariation[k] = n;
            }
            u = p[4] * n;
        }
        const float half = p[3] + u;
        MATH_tdst_Vector_ toEye{}, side{}, q{}, side2{};
        MATH_SubVector(&toEye, &eyePos, &g.st_Position);
        // The cross product is perpendicular to both the beam and the line to the eye, so the quad
        // turns its broad side to the viewer; its length is then set to half the width.
        MATH_CrossProduct(&side, &toEye, &g.st_Direction);
        MATH_SetNormVector(&side, &side, half);
        MATH_AddScaleVector(&q, &g.st_Position, &g.st_Direction, g.f_Length);
        // Seen from the far end the eye lies in another direction, so the sideways vector is
        // computed again there.
        MATH_SubVector(&toEye, &eyePos, &q);
        MATH_CrossProduct(&side2, &toEye, &g.st_Direction);
        MATH_SetNormVector(&side2, &side2, half);
        const uint32_t base = 4 * i;
        MATH_tdst_Vector_* v = m->pst_Positions + base;
        // Corners 0 and 1 lie at the source and 2 and 3 at the far end. Quad and the two colour
        // assignments rely on this order.
        MATH_SubVector(&v[0], &g.st_Position, &side);
        MATH_AddVector(&v[1], &g.st_Position, &side);
        MATH_SubVector(&v[2], &q, &side2);
        MATH_AddVector(&v[3], &q, &side2);
        m->pul_Colours[base] = m->pul_Colours[base + 1] = c0;
        m->pul_Colours[base + 2] = m->pul_Colours[base + 3] = c1;
        Quad(m->pst_Triangles + 2 * i, base);
        if (flares && !single) {
            // Flare vertices follow the vertices of all a beams, and flare triangles follow the
            // beam triangles, so DrawOne can draw each kind as one unbroken range.
            const uint32_t flareBase = 4 * a + 4 * i;
            MATH_SubVector(&toEye, &eyePos, &g.st_Position);
            CreateFlare(m, toEye, ax, ay, u, static_cast<int32_t>(i), flareBase);
            Quad(m->pst_Triangles + m->ul_NbBeamTriangles + 2 * i, flareBase);
        }
    }
    if (flares && single) {
        const uint32_t flareBase = 4 * a;
        // The single flare sits at the frame's origin, so the eye's position is also the direction
        // to the eye; it gets no width variation.
        CreateFlare(m, eyePos, ax, ay, 0.0f, -1, flareBase);
        Quad(m->pst_Triangles + m->ul_NbBeamTriangles, flareBase);
    }
}

// Builds this frame's geometry from the mesh being drawn and queues the generator; the drawing
// waits for GAO_ModifierBeamGen_DrawAllBeams. The order is fixed: points first, then buffers sized
// by the point count, then geometry.
void MDF_BeamGen::Unapply(GRO_tdst_Struct_* object) {
    if (af_Parameters[0] <= kHidden) return;
    GDInterface* device = GDInterface::GetCurrent();
    const uint32_t frame = device != nullptr ? device->ul_FrameCounter : 0;
    // Another kind of object leaves mesh null. Mode 3 still works then, while the other modes
    // return no points.
    auto* mesh = object != nullptr && object->i != nullptr && GRO_ul_Struct_GetType(object) == GRO_Cul_Geometric
                     ? reinterpret_cast<GEO_tdst_Object_*>(object)
                     : nullptr;
    const auto* points = mesh != nullptr ? static_cast<const MATH_tdst_Vector_*>(mesh->dst_Point) : nullptr;
    const uint32_t count =
        ul_Mode == 4
            ? GAO_ModifierBeamGen_CalculateSkinnedGenPoints(this, mesh,
                                                            device != nullptr ? device->pst_CurrentGameObject : nullptr)
            : GAO_ModifierBeamGen_CalculateGenPoints(
                  this, points, mesh != nullptr && mesh->l_NbPoints > 0 ? static_cast<uint32_t>(mesh->l_NbPoints) : 0,
                  frame);
    if (count != 0 && pst_GenPoints != nullptr) {
        // After a failed allocation uc_FirstBuild stays set and the buffers are null, so the next
        // Unapply tries again.
        if (uc_FirstBuild != 0 && pst_Positions == nullptr && !Allocate(this, ul_NbGenPoints)) {
            FreeGeometry(this);
            return;
        }
        MATH_tdst_Matrix_ eye;
        MATH_SetIdentityMatrix(&eye);
        if (device != nullptr && device->st_MatrixStack.pst_CurrentMatrix != nullptr)
            MATH_InvertMatrix(&eye, device->st_MatrixStack.pst_CurrentMatrix);
        GAO_ModifierBeamGen_GenerateGeometry(this, &eye, MDF_gf_BeamGenTime, frame);
        // Beyond the table's 128 entries a generator is not drawn this frame.
        if (MDF_g_NbBeamGensToDraw < MDF_C_BeamGenDrawTable) {
            // The current matrix is copied, not pointed to, because the device's stack will have
            // moved on by the time the queue is drawn.
            DrawEntry& entry = MDF_g_BeamGenDrawTable[MDF_g_NbBeamGensToDraw++];
            entry.modifier = this;
            if (device != nullptr && device->st_MatrixStack.pst_CurrentMatrix != nullptr)
                entry.eye = *device->st_MatrixStack.pst_CurrentMatrix;
            else
                MATH_SetIdentityMatrix(&entry.eye);
        }
        uc_FirstBuild = 0;
    }
    // Set only after both build steps, which compare against it: an earlier update would make the
    // first Shared generator of a frame replay the previous frame's noise instead of storing its
    // own.
    if ((ul_BeamFlags & MDF_C_BeamGen_Shared) != 0) g_iHardCodedBeamGenFrameCount = frame;
}

namespace {

// The fog the beams are drawn in: their owner's fog zone's, else the
// camera's zone's; none when neither is set this frame.
const LIGHT_tdst_FogRecord_* BeamFog(const GRO_tdst_Visu_* visual) {
    if (visual != nullptr && visual->pst_FogZone != nullptr) {
        if (const LIGHT_tdst_FogRecord_* fog = LIGHT_pst_FogRecordOf(visual->pst_FogZone)) return fog;
    }
    if (LIGHT_gul_CameraFog >= 0 && static_cast<uint32_t>(LIGHT_gul_CameraFog) < LIGHT_Cul_MaxFogs)
        return &LIGHT_gst_BlendedFogTable[LIGHT_gul_CameraFog];
    return nullptr;
}

// Draws one queued generator with the matrix it was built under. The render flags and current
// points are put back at the end; the view matrix is not, the caller does that once after its
// loop.
void DrawOne(GDInterface* device, DrawEntry& entry) {
    MDF_BeamGen* m = entry.modifier;
    device->SetViewMatrix(&entry.eye);
    const OBJ_tdst_GameObject_* owner = m->pst_GO;
    const GRO_tdst_Visu_* visual = owner != nullptr && owner->pst_Base != nullptr &&
                                           (owner->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0
                                       ? owner->pst_Base->pst_Visu
                                       : nullptr;
    const uint32_t savedFlags = device->ul_RenderFlags;
    MATH_tdst_Vector_* savedPoints = device->pst_CurrentPoints;
    device->ul_RenderFlags |= kBeamRenderSet;
    if (visual == nullptr || (visual->ul_DrawMask & kBeamRenderVisualKept) == 0) device->ul_RenderFlags &= ~kBeamRenderVisualKept;
    device->pst_CurrentPoints = m->pst_Positions;
    if (const LIGHT_tdst_FogRecord_* fog = BeamFog(visual))
        (void)device->Request(GDI_Cul_Request_SetFog, reinterpret_cast<uintptr_t>(fog));
    const uint32_t beams = m->ul_NbBeamTriangles;
    // Covers the whole vertex array but only the first range of triangles, the beams; the flares
    // pass the same vertices with the triangle pointer moved past that range.
    const MDF_tdst_MeshSource_ source{m->pst_Positions, m->ul_NbVertices, m->ast_UV, 4, m->pul_Colours,
                                      m->pst_Triangles, beams};
    m->st_BeamElement.l_MaterialId = 0;
    (void)MDF_DrawMesh(&m->st_Mesh, &m->st_BeamElement, source, m->pst_Material, m->pst_GO);
    if ((m->ul_BeamFlags & MDF_C_BeamGen_Flares) != 0 && m->ul_NbFlareTriangles != 0) {
        const MDF_tdst_MeshSource_ flares{m->pst_Positions, m->ul_NbVertices, m->ast_UV, 4, m->pul_Colours,
                                          m->pst_Triangles + beams, m->ul_NbFlareTriangles};
        // Beams draw with material id 0 and flares with 1, each through its own element, so one
        // material can give them different looks.
        m->st_FlareElement.l_MaterialId = 1;
        (void)MDF_DrawMesh(&m->st_Mesh, &m->st_FlareElement, flares, m->pst_Material, m->pst_GO);
    }
    device->pst_CurrentPoints = savedPoints;
    device->ul_RenderFlags = savedFlags;
}

}  // namespace

// Draws what Unapply queued, advances the noise clock and empties the queue. It has to run after
// the Unapply calls of the frame. Without a device nothing is drawn, but the clock and the queue
// are still handled, so entries do not pile up.
void GAO_ModifierBeamGen_DrawAllBeams() {
    GDInterface* device = GDInterface::GetCurrent();
    if (device != nullptr) device->ul_CurrentObjectFlags &= ~kBeamStateCleared;
    for (uint32_t i = 0; i < MDF_g_NbBeamGensToDraw; ++i) {
        DrawEntry& entry = MDF_g_BeamGenDrawTable[i];
        // Skips entries whose generator was destroyed after it was queued.
        if (entry.modifier == nullptr || device == nullptr || entry.modifier->pst_Positions == nullptr) continue;
        DrawOne(device, entry);
    }
    if (device != nullptr && device->st_MatrixStack.pst_CurrentMatrix != nullptr)
        device->SetViewMatrix(device->st_MatrixStack.pst_CurrentMatrix);
    const CTimeManager* clock = CTimeManager::GetInstance();
    // With nothing queued the clock restarts, so the noise of the next generator to appear begins
    // again from time zero.
    if (MDF_g_NbBeamGensToDraw == 0) {
        MDF_gf_BeamGenTime = 0.0f;
    } else {
        MDF_gf_BeamGenTime += clock != nullptr ? clock->GetDT() : 0.0f;
        // Subtracting keeps the remainder: 3600.02 goes on from 0.02.
        if (MDF_gf_BeamGenTime > kHour) MDF_gf_BeamGenTime -= kHour;
    }
    // Cleared last, because the clock branch above still tests the count.
    MDF_g_NbBeamGensToDraw = 0;
}

// Passing a null factory withdraws the kind.
void MDF_BeamGen_Register(bool remove) { MDF_RegisterModifierKind(MDF_C_Modifier_BeamGen, remove ? nullptr : &CreateBeamGen); }
