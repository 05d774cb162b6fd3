// The two other particle looks: a model drawn at every particle (the shared
// model re-posed for each), and ribbons that join a strip generator's
// particles from the newest to the oldest, with the still-growing segment to
// the emitter. PAG_Render prepares the device state. Main thread.
#include <cmath>

#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/effects/pag_local.h"
#include "render/model/gdi.h"
#include "render/model/geo.h"
#include "render/model/mat.h"

namespace {

// Particles whose overall scale is below this are skipped, while a smaller width or height is
// raised to it, so the pose never gets a zero or negative factor on its X or Y axis.
constexpr float kMinimumScale = 0.0001f;

using namespace pagv;

// Writes the nine rotation terms only. Translation and lType stay as they were, so a caller that
// needs a type bit sets it itself.
void SetRotation(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_& x, const MATH_tdst_Vector_& y, const MATH_tdst_Vector_& z) {
    m->Ix = x.x, m->Iy = x.y, m->Iz = x.z;
    m->Jx = y.x, m->Jy = y.y, m->Jz = y.z;
    m->Kx = z.x, m->Ky = z.y, m->Kz = z.z;
}

// Rotation rows of angle a about one axis (0 X, 1 Y, 2 Z).
MATH_tdst_Matrix_ AxisRotation(int axis, float a) {
    MATH_tdst_Matrix_ m;
    MATH_SetIdentityMatrix(&m);
    const float c = std::cos(a), s = std::sin(a);
    if (axis == 0) SetRotation(&m, {1, 0, 0}, {0, c, s}, {0, -s, c});
    else if (axis == 1) SetRotation(&m, {c, 0, -s}, {0, 1, 0}, {s, 0, c});
    else SetRotation(&m, {c, s, 0}, {-s, c, 0}, {0, 0, 1});
    return m;
}

// The ribbon's direction at particle i by strip mode.
MATH_tdst_Vector_ StripDirection(const PAG_tdst_Generator_* g, int32_t mode, int32_t i) {
    // Modes 0 to 2 fix the direction to one axis; other modes work it out from the neighbours in
    // the strip. The result is not normalised, because the caller normalises the cross product it
    // builds from it.
    if (mode == 0) return {1, 0, 0};
    if (mode == 1) return {0, 1, 0};
    if (mode == 2) return {0, 0, 1};
    const MATH_tdst_Vector_& p = g->dst_Particles[i].st_Pos;
    const uint16_t next = g->puw_StripNext[i], prev = g->puw_StripPrev[i];
    if (next != PAG_C_StripNoneIndex && prev != PAG_C_StripNoneIndex) {
        // Both legs are made unit length before they are subtracted, so uneven spacing does not
        // pull the direction towards the farther neighbour. With p at the origin, next at (2, 0,
        // 0) and prev at (-1, 0, 0), the result is (1, 0, 0) - (-1, 0, 0) = (2, 0, 0).
        const MATH_tdst_Vector_ d = Sub(Normalised(Sub(g->dst_Particles[next].st_Pos, p)), Normalised(Sub(g->dst_Particles[prev].st_Pos, p)));
        // The two unit legs cancel when the ribbon folds back on itself and both neighbours lie
        // the same way from p. One leg alone then gives the direction.
        if (Dot(d, d) > 1e-12f) return d;
        return Sub(g->dst_Particles[prev].st_Pos, p);
    }
    if (next != PAG_C_StripNoneIndex) return Sub(g->dst_Particles[next].st_Pos, p);
    if (prev != PAG_C_StripNoneIndex) return Sub(g->dst_Particles[prev].st_Pos, p);
    // A particle without neighbours still gets a non-zero vector, as the caller crosses it with
    // the facing direction.
    return {1, 0, 0};
}

// A copy's material takes the particle's alpha as every layer's 5-bit
// transparency level (bits 11 to 15 of the layer's extended flags, which the
// layer draw reads as its alpha byte), with the layer-alpha bit set.
void SetLayersTransparency(GRO_tdst_Struct_* material, uint32_t colour) {
    // Only a multi-texture material has the layer list walked below; a null or other material is
    // left unchanged.
    if (material == nullptr || GRO_ul_Struct_GetType(material) != GRO_Cul_MaterialMultiTexture) return;
    // Keeps the top five bits of the alpha byte: alpha 200 gives level 25, 255 gives 31, and
    // anything below 8 gives 0.
    const uint32_t level = colour >> 27;
    auto* m = reinterpret_cast<MAT_tdst_MultiTexture_*>(material);
    for (MAT_tdst_MTLevel_* layer = m->pst_FirstLevel; !MAT_b_LayerEnd(layer); layer = layer->pst_NextLevel) {
        // The old level is masked out first because the same material is written again at each
        // draw; with a plain OR the bits of earlier levels would pile up.
        layer->ul_Flags = (layer->ul_Flags & ~PAG_C_LayerTransparencyMask) | (level << PAG_C_LayerTransparencyShift);
        layer->ul_LayerFlags |= MAT_Cul_LF_LayerAlpha;
    }
}

// A copy that is a particle object draws with its parent particle only: for
// this call its never-render bit is cleared and its fade byte is 1.
void RenderModel(OBJ_tdst_GameObject_* drawn, bool copy) {
    // Stays null for the shared model and for a copy that is no particle object; both are drawn
    // with their own state untouched.
    PAG_tdst_Buffers_* own = copy && PAG_pst_GetGameObjectParticleGenerator(drawn) != nullptr ? PAG_pst_GetBuffers(drawn)
                                                                                                : nullptr;
    if (own == nullptr) {
        GRO_Render(drawn);
        return;
    }
    const uint32_t flags2 = own->ul_Flags2;
    const float opacity = drawn->f_Opacity;
    own->ul_Flags2 &= ~PAG_C_Flag2_NeverRenderAlone;
    // PAG_uc_FadeByte turns this into 1 (1 + 0.5, cut down), the smallest opacity step that is not
    // 0.
    drawn->f_Opacity = 1.0f / 255.0f;
    GRO_Render(drawn);
    // Both values are put back after the draw, so the copy stays hidden whenever it is rendered
    // outside its parent's pass.
    own->ul_Flags2 = flags2;
    drawn->f_Opacity = opacity;
}

}  // namespace

// Poses the model by overwriting its global matrix, draws it and puts the matrix back, once per
// live particle of each slot in use. The object must already have its visual, its particle buffers
// and a particle resource, since none of these is checked here.
void PAG_Render3DParticles(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visual = OBJ_GetVisu(object);
    PAG_tdst_Buffers_* buffers = visual->pst_ParticleBuffers;
    auto* r = reinterpret_cast<PAG_tdst_Struct_*>(visual->pst_Object);
    OBJ_tdst_GameObject_* model = r->st_Object.pst_Model;
    GDInterface* device = GDInterface::GetCurrent();
    if (model == nullptr || model->pst_GlobalMatrix == nullptr || device == nullptr) return;
    const uint32_t flags = buffers->ul_Flags, flags2 = buffers->ul_Flags2;
    for (int32_t s = 0; s < buffers->l_NbSlots; ++s) {
        PAG_tdst_Generator_* g = &buffers->dst_Generators[s];
        // Id 0 marks a free slot. The two arrays are null until PAG_AllocateOneGenerator has
        // succeeded for the slot.
        if (g->l_Id == 0 || g->dst_ObjectInfo == nullptr || g->dst_Particles == nullptr) continue;
        MATH_tdst_Matrix_ frame;
        PAG_DrawingMatrix(object, buffers, g, &frame);
        for (int32_t i = 0; i < g->uw_NbLive; ++i) {
            const PAG_tdst_P_& p = g->dst_Particles[i];
            const PAG_tdst_ObjectInfo_& info = g->dst_ObjectInfo[i];
            OBJ_tdst_GameObject_* drawn = info.pst_Copy != nullptr ? info.pst_Copy : model;
            if (drawn->pst_GlobalMatrix == nullptr) continue;
            // Each particle starts from the model's own pose. Without this copy the shared model
            // would carry one particle's pose into the next, and a width factor of 2 would have
            // grown to 8 after three particles.
            const MATH_tdst_Matrix_ saved = *drawn->pst_GlobalMatrix;
            MATH_tdst_Vector_ scale;
            // The model's scale is read out first because SetRotation replaces the rows that hold
            // it; it is multiplied back in further down.
            MATH_GetScale(&scale, &saved);
            const PAG_tdst_Look_ look = PAG_st_Look(r, buffers, g, i);
            // Leaving here needs no restore, as the model's matrix has not been written yet.
            if (look.s < kMinimumScale) continue;
            const float w = look.w > kMinimumScale ? look.w : kMinimumScale;
            const float h = look.h > kMinimumScale ? look.h : kMinimumScale;
            MATH_tdst_Matrix_ m = saved;
            // Turns the model's X axis along the particle's speed and keeps its Z axis as near to
            // vertical as that allows.
            if (r->st_Object.uc_ModelFlags & 1) {
                const MATH_tdst_Vector_ u = {0, 0, 1};
                const MATH_tdst_Vector_ f = Normalised(p.st_Speed);
                MATH_tdst_Vector_ side = Sub(u, Scale(f, Dot(u, f)));
                // For a unit f this squared length is 1 - f.z * f.z, so the test fails when the
                // speed is within about 13 degrees of vertical. The vertical then gives no stable
                // side direction, and the model keeps its own rotation.
                if (Dot(side, side) > 0.05f) {
                    side = Normalised(side);
                    SetRotation(&m, f, Cross(side, f), side);
                    m.lType |= 4;
                }
            } else if (p.ul_Rotation != 0 || info.ul_Rotation2 != 0 || info.ul_Rotation3 != 0) {
                MATH_tdst_Matrix_ turn = AxisRotation(0, PAG_f_RotationAngle(p.ul_Rotation));
                const MATH_tdst_Matrix_ y = AxisRotation(1, PAG_f_RotationAngle(info.ul_Rotation2));
                const MATH_tdst_Matrix_ z = AxisRotation(2, PAG_f_RotationAngle(info.ul_Rotation3));
                MATH_MulMatrixMatrix(&turn, &turn, &y);
                MATH_MulMatrixMatrix(&turn, &turn, &z);
                SetRotation(&m, {turn.Ix, turn.Iy, turn.Iz}, {turn.Jx, turn.Jy, turn.Jz}, {turn.Kx, turn.Ky, turn.Kz});
                m.lType |= 4;
            }
            // The orientation flags override the rotation chosen above, and the first one that is
            // set wins. For the YZ plane a quarter turn about Y sends the model's Z axis to X, so
            // its XY plane lies in YZ; for XZ, a quarter turn back about X sends Z to Y.
            if (flags & PAG_C_Flag_PlaneYZ) {
                const MATH_tdst_Matrix_ y = AxisRotation(1, 1.5707963f);
                SetRotation(&m, {y.Ix, y.Iy, y.Iz}, {y.Jx, y.Jy, y.Jz}, {y.Kx, y.Ky, y.Kz});
            } else if (flags & PAG_C_Flag_PlaneXZ) {
                const MATH_tdst_Matrix_ x = AxisRotation(0, -1.5707963f);
                SetRotation(&m, {x.Ix, x.Iy, x.Iz}, {x.Jx, x.Jy, x.Jz}, {x.Kx, x.Ky, x.Kz});
            } else if (flags2 & PAG_C_Flag2_FlatSprites) {
                SetRotation(&m, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
            } else if (flags2 & PAG_C_Flag2_CameraAxes) {
                const MATH_tdst_Matrix_& c = device->st_Camera.st_Matrix;
                SetRotation(&m, {c.Ix, c.Iy, c.Iz}, {-c.Jx, -c.Jy, -c.Jz}, {c.Kx, c.Ky, c.Kz});
            } else if (flags2 & PAG_C_Flag2_VerticalSprites) {
                // Keeps the Z axis of the pose so far and turns only about it towards the camera.
                // The view direction is taken from the frame's origin and not from the particle,
                // so particles of one generator that share a Z axis face the same way.
                const MATH_tdst_Vector_ z = {m.Kx, m.Ky, m.Kz};
                const MATH_tdst_Vector_ x = Normalised(Cross(Sub(device->st_Camera.st_Matrix.T, frame.T), z));
                SetRotation(&m, x, Cross(z, x), z);
            }
            // Replaces the model's own position: the particle's position counts within the
            // generator's drawing frame, which is applied last.
            MATH_SetTranslation(&m, &p.st_Pos);
            const MATH_tdst_Vector_ sized = {scale.x * w, scale.y * h, scale.z * look.s};
            // Scaling has to follow the rotation steps, which would overwrite it. A model scale of
            // 2 with a width of 0.5 ends as 1 on X.
            MATH_SetScale(&m, &sized);
            MATH_MulMatrixMatrix(drawn->pst_GlobalMatrix, &m, &frame);
            // Copies of a resource without keys in this curve get their colour through the forced
            // colour below only.
            if (info.pst_Copy != nullptr && r->ast_Curves[PAG_C_CurveFrame].uw_NbKeys != 0) {
                GRO_tdst_Visu_* visu = (drawn->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 ? OBJ_GetVisu(drawn) : nullptr;
                if (visu != nullptr) SetLayersTransparency(visu->pst_Material, look.colour);
            }
            // Model flag 2's age-driven parameter pair has nowhere to go: this
            // display device keeps no animated-parameter table.
            device->ul_ForcedColor = look.colour;
            RenderModel(drawn, info.pst_Copy != nullptr);
            *drawn->pst_GlobalMatrix = saved;
        }
    }
    // Keeps the last particle's colour from staying on the device for later draws.
    device->ul_ForcedColor = 0;
}

// Builds one ribbon per generator in the shared scratch geometry: two edge vertices for each
// particle, walked from the head through the links to older ones, and one quad between neighbours.
// Each slot is drawn before the next one reuses the scratch arrays.
void PAG_RenderStripParticles(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visual = OBJ_GetVisu(object);
    PAG_tdst_Buffers_* buffers = visual->pst_ParticleBuffers;
    auto* r = reinterpret_cast<PAG_tdst_Struct_*>(visual->pst_Object);
    GDInterface* device = GDInterface::GetCurrent();
    for (int32_t s = 0; s < buffers->l_NbSlots; ++s) {
        PAG_tdst_Generator_* g = &buffers->dst_Generators[s];
        // One particle makes no ribbon, and its growing segment is not drawn either.
        if (g->l_Id == 0 || g->dst_Particles == nullptr || g->puw_StripNext == nullptr || g->uw_NbLive < 2) continue;
        const bool growing = r->st_Strip.l_GrowingSegment != 0;
        // The same number is enough for the triangles. Five particles with a growing segment need
        // 12 vertices and at most 2 * 4 + 2 = 10 triangles.
        const uint32_t vertices = 2 * g->uw_NbLive + (growing ? 2 : 0);
        if (!GFX_NeedGeom(vertices, vertices, vertices, 1)) return;
        MATH_tdst_Vector_* points = GFX_pst_Points();
        GEO_tdst_UV_* uvs = GFX_pst_UVs();
        uint32_t* colours = GFX_pul_Colours();
        MATH_tdst_Vector_ A, B;
        bool aligned = false;
        PAG_GetGeneratorAxis(object, r, g, &A, &B, &aligned);
        MATH_tdst_Matrix_ frame;
        PAG_DrawingMatrix(object, buffers, g, &frame);
        const MATH_tdst_Vector_ eye = device != nullptr ? device->st_Camera.st_Matrix.T : MATH_tdst_Vector_{0, 0, 0};
        uint32_t vertex = 0, triangles = 0;
        uint16_t previous = PAG_C_StripNoneIndex;
        uint32_t previousVertex = 0;
        // The vertex bound protects the scratch arrays, and it also ends the walk if the links
        // ever formed a ring.
        for (uint16_t i = static_cast<uint16_t>(g->w_StripHead); i != PAG_C_StripNoneIndex && vertex + 2 <= vertices;) {
            const PAG_tdst_P_& p = g->dst_Particles[i];
            const PAG_tdst_Look_ look = PAG_st_Look(r, buffers, g, i);
            MATH_tdst_Vector_ position;
            MATH_TransformVertex(&position, &frame, &p.st_Pos);
            const MATH_tdst_Vector_ facing = aligned ? Sub(eye, position) : B;
            // A stored vector gives the edge direction directly if the resource asked for that
            // array. Otherwise the edge is at right angles to both the ribbon and the facing
            // direction, which shows its flat side. look.w is half the width, as it is applied to
            // both sides: 0.5 makes a ribbon 1 wide.
            const MATH_tdst_Vector_ axis = g->pst_StripExtra != nullptr
                                               ? Scale(g->pst_StripExtra[i], look.w)
                                               : Scale(Normalised(Cross(StripDirection(g, r->st_Strip.l_Mode, i), facing)), look.w);
            const float v = static_cast<float>(g->puw_StripSegment[i]);
            points[vertex] = Sub(position, axis);
            points[vertex + 1] = Add(position, axis);
            uvs[vertex] = {0.0f, v};
            uvs[vertex + 1] = {1.0f, v};
            colours[vertex] = colours[vertex + 1] = look.colour;
            // A segment end leaves a gap towards the newer neighbour. Its two vertices are still
            // written, so the next older particle can join on to them.
            if (previous != PAG_C_StripNoneIndex && (g->dst_Particles[i].ul_State & PAG_C_P_SegmentEnd) == 0) {
                const auto a = static_cast<uint16_t>(previousVertex), b = static_cast<uint16_t>(vertex);
                // For the first quad a is 0 and b is 2, giving triangles 0, 1, 3 and 3, 2, 0.
                // Texture indices equal point indices because every vertex has its own
                // coordinates.
                GFX_SetTriangle(0, triangles++, a, a + 1, b + 1, a, a + 1, b + 1);
                GFX_SetTriangle(0, triangles++, b + 1, b, a, b + 1, b, a);
            }
            previous = i;
            previousVertex = vertex;
            vertex += 2;
            i = g->puw_StripPrev[i];
        }
        if (growing && g->w_StripHead != PAG_C_StripNone && vertex + 2 <= vertices) {
            // The segment from the newest particle to the emitter, its texture
            // sliding by the share of the next step already grown.
            const int16_t head = g->w_StripHead;
            const PAG_tdst_P_& p = g->dst_Particles[head];
            // A generator whose matrix type is 0, as PAG_SyncBufferWithGenerator leaves it for
            // slot 0, follows the object's own matrix.
            const MATH_tdst_Matrix_& emitter = g->st_Matrix.lType != 0 ? g->st_Matrix : *PAG_pst_ObjectMatrix(object);
            const MATH_tdst_Vector_ toEmitter = Sub(emitter.T, p.st_Pos);
            const uint16_t older = g->puw_StripPrev[head];
            const MATH_tdst_Vector_ step = older != PAG_C_StripNoneIndex ? Sub(p.st_Pos, g->dst_Particles[older].st_Pos) : MATH_tdst_Vector_{0, 0, 0};
            const float stepLength = std::sqrt(Dot(step, step));
            // With a last step of 2 and the emitter 0.5 away the fraction is 0.25. If there is no
            // older particle, or the step has no length, a whole step is assumed, which avoids a
            // division by zero.
            const float fraction = stepLength > 0.0f ? std::sqrt(Dot(toEmitter, toEmitter)) / stepLength : 1.0f;
            const PAG_tdst_Look_ look = PAG_st_Look(r, buffers, g, head);
            const MATH_tdst_Vector_ facing = aligned ? Sub(eye, emitter.T) : B;
            const MATH_tdst_Vector_ axis = Scale(Normalised(Cross(toEmitter, facing)), look.w);
            const float v = static_cast<float>(g->puw_StripSegment[head]) + fraction;
            points[vertex] = Sub(emitter.T, axis);
            points[vertex + 1] = Add(emitter.T, axis);
            uvs[vertex] = {0.0f, v};
            uvs[vertex + 1] = {1.0f, v};
            colours[vertex] = colours[vertex + 1] = look.colour;
            // The walk starts at the head, so vertices 0 and 1 are the head's edge, and the new
            // pair at the emitter joins on to them.
            const auto a = static_cast<uint16_t>(vertex), b = static_cast<uint16_t>(0);
            GFX_SetTriangle(0, triangles++, a, a + 1, b + 1, a, a + 1, b + 1);
            GFX_SetTriangle(0, triangles++, b + 1, b, a, b + 1, b, a);
            vertex += 2;
        }
        if (triangles == 0) continue;
        // Asks again with the counts really written, none of which is above the first reservation.
        GFX_NeedGeom(vertex, vertex, triangles, 1);
        GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = visual->pst_Material;
        GFX_SetMaterialId(0, 0);
        GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
        // The material was only lent to the scratch object for this draw, so the pointer is taken
        // away again.
        GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = nullptr;
    }
}
