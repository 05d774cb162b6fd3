// The alpha fade, the alpha occluder and the occluders' manager
// (mdf_alpha.h). Both kinds run while their owner is drawn (main thread);
// the manager's table changes inside the occluders' critical section.
#include "engine/modifiers/mdf_alpha.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/cs.h"
#include "engine/base/timemanager.h"
#include "engine/physics/col_int.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/visibility/vis_services.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/gro.h"
#include "render/model/mat.h"

// Makes objects transparent by swapping the material on their visual for a private duplicate. The
// fade derives its factor from the camera's distance and writes it into the duplicate's layers;
// the occluder moves its fade value over time while it stands between the camera and the main
// actors. Apply puts the duplicate on and Unapply puts the base back, so the two belong around the
// owner's draw. The fade swaps with reference counting, the occluder with plain pointer writes,
// and the two ways must not be mixed within one kind. Registered occluders are told from outside
// whether they occlude.
int g_bModifierAlphaOccluder_Enable = 1;
// Points at two entries owned by whoever sets it. The pointer and either entry may be null, and
// the occluder's test picks its shape by how many actors are present.
OBJ_tdst_GameObject_* const* MDF_gpst_MainActors = nullptr;
// Stays null until someone creates a manager; the occluder checks it before each use.
GAO_ModifierAlphaOccluderManager* GAO_ModifierAlphaOccluderManager::sm_pInstance = nullptr;

namespace {

constexpr uint32_t kAlphaShift = 11;
// Five bits starting at bit 11, that is 0xF800, so a layer's alpha runs from 0 to 31.
constexpr uint32_t kAlphaMask = 0x1Fu << kAlphaShift;
constexpr uint32_t kAlphaReadyLayer = MAT_Cul_LF_LayerAlpha | MAT_Cul_LF_NoDepthWrite;
constexpr uint32_t kManagerCapacity = 128;
constexpr float kSameFirstCoordinate = 0.0001f;
constexpr float kActorNudge = 0.1f;
// A sphere's volume marks its sixth word with one of these.
constexpr uint32_t kSphereMarks[2] = {0xFFFFFFFEu, 0xFFFFFFFFu};

GRO_tdst_Struct_* MaterialOf(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visu = MDF_VisuOf(object);
    return visu != nullptr ? visu->pst_Material : nullptr;
}

GEO_tdst_Object_* MeshOf(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visu = MDF_VisuOf(object);
    return visu != nullptr && visu->pst_Object != nullptr ? GRO_p_GetMainGeo(visu->pst_Object) : nullptr;
}

// The visual holds one reference on the material it shows.
void Install(OBJ_tdst_GameObject_* object, GRO_tdst_Struct_* material) {
    GRO_tdst_Visu_* visu = MDF_VisuOf(object);
    if (visu == nullptr || material == nullptr || visu->pst_Material == material) return;
    // Releasing before adding is in order only because the two materials differ, as checked above.
    // The outgoing one may lose its last reference here, so a caller that wants it later must hold
    // its own, as the fade does for both of its materials.
    GRO_Release(visu->pst_Material);
    visu->pst_Material = material;
    GRO_AddRef(material);
}

// Doubles as the type test: null or another material type gives null, and callers branch on that.
MAT_tdst_MultiTexture_* AsMultiTexture(GRO_tdst_Struct_* m) {
    return m != nullptr && MAT_ul_Type(m) == GRO_Cul_MaterialMultiTexture ? reinterpret_cast<MAT_tdst_MultiTexture_*>(m)
                                                                           : nullptr;
}
MAT_tdst_Multi_* AsMulti(GRO_tdst_Struct_* m) {
    return m != nullptr && MAT_ul_Type(m) == GRO_Cul_MaterialMulti ? reinterpret_cast<MAT_tdst_Multi_*>(m) : nullptr;
}

// Calls f(index) once for each sub-material index the mesh's elements use.
template <typename F>
void ForEachUsedSubMaterial(const MAT_tdst_Multi_* multi, const GEO_tdst_Object_* mesh, F f) {
    // Without sub-materials the clamp below would have an upper bound under its lower one, so this
    // must be ruled out first.
    if (multi->l_NumberOfSubMaterials <= 0) return;
    if (mesh == nullptr || mesh->dst_Element == nullptr) return;
    for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
        const int32_t wanted = mesh->dst_Element[e].l_MaterialId;
        // Ids outside the range fall on the nearest sub-material. With 4 sub-materials, the ids 2,
        // 9, 3 and -1 become 2, 3, 3 and 0, and f is called for 2, 3 and 0.
        const int32_t index = std::clamp(wanted, 0, multi->l_NumberOfSubMaterials - 1);
        bool seen = false;
        // Looks back over the earlier elements instead of keeping a set: no memory is needed, but
        // the time grows with the square of the element count.
        for (int32_t p = 0; p < e && !seen; ++p)
            seen = std::clamp<int32_t>(mesh->dst_Element[p].l_MaterialId, 0, multi->l_NumberOfSubMaterials - 1) == index;
        if (!seen) f(index);
    }
}

// NaN (from distances a record may carry) counts as fully faded.
float Clamp01(float v) { return !(v >= 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Without a clock the step is zero, so occluder fades stand still.
float FrameSeconds() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? clock->GetDT() : 0.0f;
}

// The data, when given, is a modifier to copy from. One of another kind is ignored and the new
// fade starts from defaults. Running out of memory gives null, not an exception.
MDF_Modifier* CreateFade(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_AlphaFade* source =
        from != nullptr && from->i_Type == MDF_C_Modifier_AlphaFade ? static_cast<const MDF_AlphaFade*>(from) : nullptr;
    return new (std::nothrow) MDF_AlphaFade(owner, source);
}

MDF_Modifier* CreateOccluder(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_AlphaOccluder* source = from != nullptr && from->i_Type == MDF_C_Modifier_AlphaOccluder
                                          ? static_cast<const MDF_AlphaOccluder*>(from)
                                          : nullptr;
    return new (std::nothrow) MDF_AlphaOccluder(owner, source);
}

// Holds the occluders' critical section for the length of a scope. Whether it was entered is
// remembered at the start, so that leaving matches entering even if the sections are initialized
// in between.
class ManagerSection {
public:
    ManagerSection() : m_on(CriticalSections::IsInitialized()) {
        if (m_on) CriticalSections::Enter(CriticalSections::AlphaOccluders);
    }
    ~ManagerSection() {
        if (m_on) CriticalSections::Leave(CriticalSections::AlphaOccluders);
    }
    ManagerSection(const ManagerSection&) = delete;
    ManagerSection& operator=(const ManagerSection&) = delete;

private:
    bool m_on;
};

}  // namespace

// ---- material helpers ---------------------------------------------------------

void MaterialSetAlpha(GRO_tdst_Struct_* destination, GRO_tdst_Struct_* source, GEO_tdst_Object_* mesh, float factor) {
    if (destination == nullptr || source == nullptr) return;
    if (MAT_tdst_Multi_* d = AsMulti(destination)) {
        MAT_tdst_Multi_* s = AsMulti(source);
        // A multi-material can only be scaled from another one; with any other source the
        // destination is left as it is.
        if (s == nullptr) return;
        ForEachUsedSubMaterial(d, mesh, [&](int32_t i) {
            // The index was clamped to the destination's count, so the source, which may have
            // fewer sub-materials, needs its own check.
            if (i < s->l_NumberOfSubMaterials && d->dpst_SubMaterial[i] != nullptr && s->dpst_SubMaterial[i] != nullptr)
                MaterialSetAlpha(&d->dpst_SubMaterial[i]->st_Id, &s->dpst_SubMaterial[i]->st_Id, mesh, factor);
        });
        return;
    }
    MAT_tdst_MultiTexture_* d = AsMultiTexture(destination);
    MAT_tdst_MultiTexture_* s = AsMultiTexture(source);
    if (d == nullptr || s == nullptr) return;
    MAT_tdst_MTLevel_* dl = d->pst_FirstLevel;
    MAT_tdst_MTLevel_* sl = s->pst_FirstLevel;
    // Both layer chains are walked in step and the shorter one ends the walk; extra destination
    // layers keep their alpha.
    for (; !MAT_b_LayerEnd(dl) && !MAT_b_LayerEnd(sl); dl = dl->pst_NextLevel, sl = sl->pst_NextLevel) {
        // A source layer that doesn't use its alpha counts as opaque, 31, whatever its alpha bits
        // hold.
        const uint32_t sourceAlpha = (sl->ul_LayerFlags & MAT_Cul_LF_LayerAlpha) != 0
                                         ? (sl->ul_Flags & kAlphaMask) >> kAlphaShift
                                         : 31u;
        // Scaled from the source, not from the destination's last value, so repeated calls don't
        // compound: a source alpha of 20 at factor 0.5 gives 10 on each draw.
        const int32_t scaled = MDF_l_FloatToInt(factor * static_cast<float>(sourceAlpha));
        // A value past 31 would spill into the flag bits above the field.
        const auto alpha = static_cast<uint32_t>(std::clamp(scaled, 0, 31));
        dl->ul_Flags = (dl->ul_Flags & ~kAlphaMask) | alpha << kAlphaShift;
    }
}

// Changes the material in place, so it is meant for a private duplicate; on a shared material,
// other objects showing it would change too.
void MaterialPrepareMaterialForAlpha(GRO_tdst_Struct_* material, GEO_tdst_Object_* mesh) {
    if (MAT_tdst_Multi_* multi = AsMulti(material)) {
        ForEachUsedSubMaterial(multi, mesh, [&](int32_t i) {
            if (multi->dpst_SubMaterial[i] != nullptr)
                MaterialPrepareMaterialForAlpha(&multi->dpst_SubMaterial[i]->st_Id, mesh);
        });
        return;
    }
    MAT_tdst_MultiTexture_* m = AsMultiTexture(material);
    if (m == nullptr) return;
    for (MAT_tdst_MTLevel_* l = m->pst_FirstLevel; !MAT_b_LayerEnd(l); l = l->pst_NextLevel) {
        l->ul_LayerFlags |= kAlphaReadyLayer;
        // A layer that already has a blending mode keeps it; only an empty field is given one,
        // since alpha without blending would not show.
        if ((l->ul_LayerFlags & MDF_C_LayerBlendingField) == 0) l->ul_LayerFlags |= 1u << 16;
    }
    m->ul_Flags &= ~(MAT_Cul_Flag_UnderOverride | MAT_Cul_Flag_Overlay);
}

// ---- alpha fade -------------------------------------------------------------

MDF_AlphaFade::MDF_AlphaFade(OBJ_tdst_GameObject_* owner, const MDF_AlphaFade* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AlphaFade;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    if (from != nullptr) {
        f_FirstDistance = from->f_FirstDistance;
        f_SecondDistance = from->f_SecondDistance;
        ul_FarMode = from->ul_FarMode;
        // Taken from the source modifier and not from the owner's visual, which may be showing a
        // faded duplicate at the time of the copy.
        pst_BaseMaterial = from->pst_BaseMaterial;
        GRO_AddRef(pst_BaseMaterial);
    }
    f_Factor = 0.0f;
    // With no material on the owner there is nothing to duplicate, so the fade starts in the mode
    // that leaves the material alone, and Reinit returns at once.
    ul_KeepMaterial = MaterialOf(owner) != nullptr ? 0u : 1u;
    Reinit();
}

// What the modifier holds goes with it, also when a record read after the
// construction asked to keep the material: the copy made by then is not
// left behind.
MDF_AlphaFade::~MDF_AlphaFade() {
    GRO_tdst_Visu_* visu = MDF_VisuOf(pst_GO);
    // The visual must be off the duplicate before the references are dropped. The second test
    // covers a keep flag that was loaded after the duplicate had been installed.
    if (visu != nullptr && pst_BaseMaterial != nullptr &&
        (ul_KeepMaterial == 0 || visu->pst_Material == pst_FadeMaterial))
        Install(pst_GO, pst_BaseMaterial);
    GRO_Release(pst_FadeMaterial);
    GRO_Release(pst_BaseMaterial);
    pst_FadeMaterial = nullptr;
    pst_BaseMaterial = nullptr;
}

uint32_t MDF_AlphaFade::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    // The first word is read past; the layout is the same whatever it holds.
    r.U32();
    const float first = r.F32();
    const float second = r.F32();
    const uint32_t farMode = r.U32();
    const uint32_t keep = r.U32();
    // Checked before any field is assigned, so a short record leaves the modifier as it was. One
    // more than the available size can't be a real length, which is how the caller tells failure.
    if (r.Failed()) return available + 1;
    f_FirstDistance = first;
    f_SecondDistance = second;
    ul_FarMode = farMode;
    ul_KeepMaterial = keep;
    Reinit();
    return r.Offset();
}

void MDF_AlphaFade::Reinit() {
    // Repeated calls do nothing once the duplicate exists. This matters because both the
    // constructor and Load call it, and a second duplicate would lose track of the first.
    if (ul_KeepMaterial != 0 || pst_FadeMaterial != nullptr) return;
    if (pst_BaseMaterial == nullptr) {
        pst_BaseMaterial = MaterialOf(pst_GO);
        // Nothing is recorded when the owner has no material yet, so a later call can try again.
        if (pst_BaseMaterial == nullptr) return;
        GRO_AddRef(pst_BaseMaterial);
    }
    pst_FadeMaterial = MAT_DuplicateMaterial(pst_BaseMaterial);
    if (pst_FadeMaterial != nullptr) MaterialPrepareMaterialForAlpha(pst_FadeMaterial, MeshOf(pst_GO));
}

float MDF_AlphaFade::FactorAt(float d, bool* fading) const {
    const float a = f_FirstDistance, b = f_SecondDistance;
    // The first distance is where near fading begins, the second where far fading begins. Near,
    // with 10 and 2: distance 8 gives (8 - 2) / 8 = 0.75. Far, with 50 and 30: distance 40 gives 1
    // - 10 / 20 = 0.5, and 50 gives 0.
    const bool isFading = ul_FarMode != 0 ? d > b : d < a;
    if (fading != nullptr) *fading = isFading;
    if (!isFading) return 1.0f;
    // Equal distances make the ramp a step: fully faded on the fading side.
    if (a == b) return 0.0f;
    return ul_FarMode != 0 ? Clamp01(1.0f - (d - b) / (a - b)) : Clamp01((d - b) / (a - b));
}

void MDF_AlphaFade::Apply(GRO_tdst_Struct_*) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || pst_GO == nullptr) return;
    MATH_tdst_Vector_ delta;
    MATH_SubVector(&delta, &device->st_Camera.st_Matrix.T, OBJ_pst_GetAbsolutePosition(pst_GO));
    bool fading = false;
    // The factor is kept because Unapply decides by it whether the object has left its fade.
    f_Factor = FactorAt(MATH_f_NormVector(&delta), &fading);
    if (!fading) return;
    // Set even when the material is kept: the object is still marked transparent, only its
    // material stays untouched.
    pst_GO->ul_StatusAndControlFlags |= MDF_C_Alpha_TransparentStatus;
    if (ul_KeepMaterial != 0 || pst_FadeMaterial == nullptr) return;
    Install(pst_GO, pst_FadeMaterial);
    MaterialSetAlpha(pst_FadeMaterial, pst_BaseMaterial, MeshOf(pst_GO), f_Factor);
}

void MDF_AlphaFade::Unapply(GRO_tdst_Struct_*) {
    // FactorAt returns exactly 1 outside the fade, so the comparison is exact. While fading, the
    // duplicate and the transparent mark stay on between draws. The factor starts at 0, so an
    // Unapply before the first Apply does nothing.
    if (f_Factor != 1.0f || pst_GO == nullptr) return;
    pst_GO->ul_StatusAndControlFlags &= ~MDF_C_Alpha_TransparentStatus;
    if (ul_KeepMaterial == 0) Install(pst_GO, pst_BaseMaterial);
}

// ---- alpha occluder -----------------------------------------------------------

MDF_AlphaOccluder::MDF_AlphaOccluder(OBJ_tdst_GameObject_* owner, const MDF_AlphaOccluder* from)
    : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AlphaOccluder;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    if (from != nullptr) {
        ul_OccluderFlags = from->ul_OccluderFlags;
        f_MinimumFade = from->f_MinimumFade;
        f_FadeSpeed = from->f_FadeSpeed;
        f_RadiusFactor = from->f_RadiusFactor;
        st_CentreOffset = from->st_CentreOffset;
    }
    // No reference is taken on the base: the one that the visual holds keeps it alive. The swaps
    // in Apply and Unapply don't count either, so the visual's reference goes on belonging to the
    // base even while the duplicate is shown.
    pst_BaseMaterial = MaterialOf(owner);
    pst_OccluderMaterial = pst_BaseMaterial != nullptr ? MAT_DuplicateMaterial(pst_BaseMaterial) : nullptr;
    UpdateCenterAndRadius();
}

MDF_AlphaOccluder::~MDF_AlphaOccluder() {
    if ((ul_OccluderFlags & MDF_C_AlphaOccluder_Registered) != 0 && GAO_ModifierAlphaOccluderManager::sm_pInstance)
        GAO_ModifierAlphaOccluderManager::sm_pInstance->Remove(pst_GO);
    // The visual is put back on the base before the duplicate is released, or it would be left
    // pointing at freed memory. A plain write is right here, since the visual's reference was
    // never moved.
    if (pst_OccluderMaterial != nullptr && MDF_VisuOf(pst_GO) != nullptr && MDF_VisuOf(pst_GO)->pst_Material == pst_OccluderMaterial)
        MDF_VisuOf(pst_GO)->pst_Material = pst_BaseMaterial;
    GRO_Release(pst_OccluderMaterial);
}

uint32_t MDF_AlphaOccluder::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    // Records before version 2 carry no flags, and such occluders count as registered. Version 3
    // adds the radius factor and the centre offset; older ones get 1 and zero.
    const uint32_t flags = version >= 2 ? r.U32() : (ul_OccluderFlags | MDF_C_AlphaOccluder_Registered);
    const float minimum = r.F32();
    const float speed = r.F32();
    float radiusFactor = 1.0f;
    MATH_tdst_Vector_ offset{};
    if (version >= 3) {
        radiusFactor = r.F32();
        r.Vector(&offset);
    }
    if (r.Failed()) return available + 1;
    ul_OccluderFlags = flags;
    f_MinimumFade = minimum;
    f_FadeSpeed = speed;
    f_RadiusFactor = radiusFactor;
    st_CentreOffset = offset;
    return r.Offset();
}

void MDF_AlphaOccluder::Reinit() {
    GRO_tdst_Struct_* current = MaterialOf(pst_GO);
    // Goes on only when the visual shows a material that is neither the base nor the duplicate,
    // meaning it was replaced from outside. Without the last comparison, a call during a draw
    // would take the duplicate for a new base.
    if (current == nullptr || current == pst_BaseMaterial || current == pst_OccluderMaterial) return;
    if ((ul_OccluderFlags & MDF_C_AlphaOccluder_Registered) != 0 && GAO_ModifierAlphaOccluderManager::sm_pInstance) {
        // Taken out first so that the object isn't entered a second time.
        GAO_ModifierAlphaOccluderManager::sm_pInstance->Remove(pst_GO);
        GAO_ModifierAlphaOccluderManager::sm_pInstance->Add(pst_GO);
    }
    GRO_Release(pst_OccluderMaterial);
    i_Occluding = 0;
    // A new material starts fully opaque, with no leftover from the fade of the old one.
    f_Fade = 1.0f;
    pst_BaseMaterial = current;
    pst_OccluderMaterial = MAT_DuplicateMaterial(current);
}

float MDF_AlphaOccluder::GetRadius() const {
    const float* bv = pst_GO != nullptr ? pst_GO->pst_BV : nullptr;
    if (bv == nullptr) return 0.0f;
    uint32_t sixth;
    // The marks are bit patterns that read as NaN when taken as floats, and NaN equals nothing, so
    // the bits are copied out and compared as an integer.
    std::memcpy(&sixth, &bv[5], sizeof sixth);
    if (sixth == kSphereMarks[0] || sixth == kSphereMarks[1]) return bv[3];
    // A box counts as a sphere of half its longest edge: edges of 2, 6 and 4 give a radius of 3.
    // The corners may stick out of it.
    const float extents[3] = {bv[3] - bv[0], bv[4] - bv[1], bv[5] - bv[2]};
    return 0.5f * std::max({extents[0], extents[1], extents[2]});
}

void MDF_AlphaOccluder::UpdateCenterAndRadius() {
    // Without a volume the radius becomes 0 and the centre keeps its last value.
    f_Radius = f_RadiusFactor * GetRadius();
    if (pst_GO == nullptr || pst_GO->pst_BV == nullptr) return;
    OBJ_BV_ComputeCenter(pst_GO, &st_Centre);
    MATH_AddVector(&st_Centre, &st_Centre, &st_CentreOffset);
}

void MDF_AlphaOccluder::Apply(GRO_tdst_Struct_*) {
    GDInterface* device = GDInterface::GetCurrent();
    if (pst_GO == nullptr) return;
    // Only unregistered occluders run the geometric test here. Registered ones have their flag set
    // through the visibility service before the draw.
    if (g_bModifierAlphaOccluder_Enable != 0 && (ul_OccluderFlags & MDF_C_AlphaOccluder_Registered) == 0 &&
        device != nullptr) {
        UpdateCenterAndRadius();
        OBJ_tdst_GameObject_* first = MDF_gpst_MainActors != nullptr ? MDF_gpst_MainActors[0] : nullptr;
        OBJ_tdst_GameObject_* second = MDF_gpst_MainActors != nullptr ? MDF_gpst_MainActors[1] : nullptr;
        const MATH_tdst_Vector_ camera = device->st_Camera.st_Matrix.T;
        if (first != nullptr && second != nullptr) {
            MATH_tdst_Vector_ c = camera, a = *OBJ_pst_GetAbsolutePosition(first),
                              b = *OBJ_pst_GetAbsolutePosition(second), centre = st_Centre;
            // With two actors the test is made on the ground plane: heights are dropped, so an
            // occluder well above or below the line of sight still counts.
            c.z = a.z = b.z = centre.z = 0.0f;
            // Two actors at one point would collapse the triangle into a line. With both at (3,
            // 4), the second is moved to (3.1, 4), which gives it some width.
            if (std::fabs(a.x - b.x) < kSameFirstCoordinate) b.x += kActorNudge;
            i_Occluding = INT_SphereTriangle(&centre, f_Radius, &c, &a, &b) ? 1 : 0;
        } else if (first != nullptr || second != nullptr) {
            // A single actor gives no triangle, so a ray from the actor towards the camera is
            // tested against the sphere, this time with heights.
            OBJ_tdst_GameObject_* actor = first != nullptr ? first : second;
            const MATH_tdst_Vector_ origin = *OBJ_pst_GetAbsolutePosition(actor);
            MATH_tdst_Vector_ toCamera;
            MATH_SubVector(&toCamera, &camera, &origin);
            const float length = MATH_f_NormVector(&toCamera);
            // A camera exactly on the actor leaves a zero direction here and not a division by
            // zero.
            if (length > 0.0f) MATH_ScaleVector(&toCamera, &toCamera, 1.0f / length);
            const INT_tdst_Sphere_ sphere{st_Centre, f_Radius};
            i_Occluding = INT_RaySphere(&origin, &toCamera, &sphere) ? 1 : 0;
        }
    }
    GRO_tdst_Visu_* visu = MDF_VisuOf(pst_GO);
    // Scaled by frame time so that the fade takes equally long at any frame rate: speed 2 over a
    // 0.02 second frame moves it by 0.04.
    const float step = f_FadeSpeed * FrameSeconds();
    if (g_bModifierAlphaOccluder_Enable != 0 && i_Occluding != 0) {
        // A plain write, not Install: the visual's reference must stay with the base, which
        // Unapply puts back.
        if (visu != nullptr && pst_OccluderMaterial != nullptr) visu->pst_Material = pst_OccluderMaterial;
        pst_GO->ul_StatusAndControlFlags |= MDF_C_Alpha_TransparentStatus;
        f_Fade = std::max(f_MinimumFade, f_Fade - step);
    } else if (f_Fade < 1.0f) {
        f_Fade = std::min(1.0f, f_Fade + step);
        if (visu != nullptr && pst_OccluderMaterial != nullptr) visu->pst_Material = pst_OccluderMaterial;
        pst_GO->ul_StatusAndControlFlags |= MDF_C_Alpha_TransparentStatus;
    }
}

void MDF_AlphaOccluder::Unapply(GRO_tdst_Struct_*) {
    if (pst_GO == nullptr) return;
    pst_GO->ul_StatusAndControlFlags &= ~MDF_C_Alpha_TransparentStatus;
    // Cleared after each draw, so a registered occluder has to be marked again before the next
    // one.
    i_Occluding = 0;
    GRO_tdst_Visu_* visu = MDF_VisuOf(pst_GO);
    if (visu != nullptr && pst_BaseMaterial != nullptr) visu->pst_Material = pst_BaseMaterial;
}

// ---- manager and switch -------------------------------------------------------

GAO_ModifierAlphaOccluderManager::GAO_ModifierAlphaOccluderManager() {
    TAB_PFtable_Init(&m_table, kManagerCapacity, 0.1f);
}

GAO_ModifierAlphaOccluderManager::~GAO_ModifierAlphaOccluderManager() { TAB_PFtable_Close(&m_table); }

void GAO_ModifierAlphaOccluderManager::Add(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return;
    ManagerSection section;
    // The table starts with room for 128 objects, and this call lets it grow beyond that.
    TAB_PFtable_AddElemWithDataAndResize(&m_table, object, 0);
}

void GAO_ModifierAlphaOccluderManager::Remove(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return;
    ManagerSection section;
    TAB_PFtable_RemoveElemWithPointer(&m_table, object);
}

uint32_t GAO_ModifierAlphaOccluderManager::Count() const { return TAB_ul_PFtable_GetNbElems(&m_table); }

bool GAO_ModifierAlphaOccluderManager::Holds(const OBJ_tdst_GameObject_* object) const {
    auto* table = const_cast<TAB_tdst_PFtable_*>(&m_table);
    return TAB_pst_PFtable_GetElemWithPointer(table, const_cast<OBJ_tdst_GameObject_*>(object)) != nullptr;
}

int GAO_ModifierAlphaOccluder_SetGlobalEnable(int on) {
    // Any non-zero value is stored as 1, so the getter returns just 0 or 1.
    g_bModifierAlphaOccluder_Enable = on != 0 ? 1 : 0;
    return 1;
}

int GAO_ModifierAlphaOccluder_GetGlobalEnable() { return g_bModifierAlphaOccluder_Enable; }

void MDF_Alpha_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_AlphaFade, remove ? nullptr : &CreateFade);
    MDF_RegisterModifierKind(MDF_C_Modifier_AlphaOccluder, remove ? nullptr : &CreateOccluder);
    VIS_tdst_Services_& s = VIS_g_Services;
    // The services are cleared together with the kinds, so that visibility code no longer reaches
    // the occluders through them.
    if (remove) {
        s.AlphaOccluder_IsEnabled = nullptr;
        s.AlphaOccluder_SetOccluding = nullptr;
        return;
    }
    // The cast is unchecked: both services must be given an alpha occluder, never another kind of
    // modifier.
    s.AlphaOccluder_IsEnabled = [](MDF_Modifier* m) {
        return (static_cast<MDF_AlphaOccluder*>(m)->ul_OccluderFlags & MDF_C_AlphaOccluder_Registered) != 0;
    };
    s.AlphaOccluder_SetOccluding = [](MDF_Modifier* m, int value) {
        static_cast<MDF_AlphaOccluder*>(m)->i_Occluding = value;
    };
}
