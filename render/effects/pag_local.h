// Shared only by the particle files: random ranges, the object's fade and
// idle bits, and the per-generator helpers the update, emission and drawing
// share. Main thread.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/effects/pag.h"

struct OBJ_tdst_GameObject_;

// The object's particle-idle bit: bit 3 of the status byte after the
// status word.
constexpr uint8_t PAG_C_MiscIdle = 0x08;
// Status bits: particles not updated; two that make particles ignore the
// fade (the second also counts as visible).
constexpr uint32_t PAG_C_Status_NoParticleUpdate = 0x04000000;
constexpr uint32_t PAG_C_Status_IgnoreFadeA = 0x08000000;
constexpr uint32_t PAG_C_Status_IgnoreFadeB = 0x10000000;

constexpr float PAG_C_Step = 0.016667f;  // slightly above 1/60: the update's step
constexpr uint32_t PAG_C_GenIdFirst = 2;
constexpr uint32_t PAG_C_GenIdWrap = 0x08000000;
constexpr uint16_t PAG_C_EmitterValid = 0x8000;

// A material layer's 5-bit transparency level in its extended flags.
constexpr uint32_t PAG_C_LayerTransparencyShift = 11;
constexpr uint32_t PAG_C_LayerTransparencyMask = 0x1Fu << PAG_C_LayerTransparencyShift;

constexpr uint16_t PAG_C_StripNoneIndex = static_cast<uint16_t>(PAG_C_StripNone);
constexpr float PAG_C_Pi = 3.14159265f;
constexpr float PAG_C_TwoPi = 6.2831853f;

// Vector arithmetic by value, for the particle formulas.
namespace pagv {
inline MATH_tdst_Vector_ Add(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline MATH_tdst_Vector_ Sub(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline MATH_tdst_Vector_ Scale(const MATH_tdst_Vector_& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline MATH_tdst_Vector_ Cross(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Unchanged when zero.
inline MATH_tdst_Vector_ Normalised(const MATH_tdst_Vector_& a) {
    const float n = std::sqrt(Dot(a, a));
    return n > 0.0f ? Scale(a, 1.0f / n) : a;
}
}  // namespace pagv

// A colour curve's byte at t: 255 x its value, rounded, within 0..255; a
// value that is no number (a damaged record's keys) gives 0.
inline uint8_t PAG_uc_CurveByte(const PAG_tdst_TimebaseProperty& curve, float t) {
    const float v = 255.0f * curve.Evalutate(t, false) + 0.5f;
    return static_cast<uint8_t>(!(v > 0.0f) ? 0.0f : (v >= 255.0f ? 255.0f : v));
}

// Multiplies the alpha, or every channel, by f (clamped to 0..1).
inline uint32_t PAG_ul_Fade(uint32_t colour, float f, bool allChannels) {
    if (f < 0.0f) f = 0.0f;
    if (f > 1.0f) f = 1.0f;
    uint32_t out = 0;
    for (int b = 0; b < 4; ++b) {
        uint32_t byte = (colour >> (8 * b)) & 0xFF;
        if (b == 3 || allChannels) byte = static_cast<uint32_t>(static_cast<float>(byte) * f + 0.5f);
        out |= (byte > 255 ? 255 : byte) << (8 * b);
    }
    return out;
}

// ---------------------------------------------------------------------------
// pag_pool.cpp
// ---------------------------------------------------------------------------

// A uniform draw in [a, b] from generator 0 of the random manager.
float PAG_f_Rand(float a, float b);
int32_t PAG_l_RandInt(int32_t a, int32_t b);
// The object's fade as a byte (0 hidden .. 255 shown).
uint8_t PAG_uc_FadeByte(const OBJ_tdst_GameObject_* object);
void PAG_SetIdle(OBJ_tdst_GameObject_* object, bool idle);
// The object's global matrix (identity when it has none).
const MATH_tdst_Matrix_* PAG_pst_ObjectMatrix(OBJ_tdst_GameObject_* object);
// The owner object of a generator, or null.
OBJ_tdst_GameObject_* PAG_pst_GeneratorOwner(const PAG_tdst_Generator_* generator);
// Frees a slot's run and arrays; copies are forgotten (the world frees them)
// or detached and removed.
void PAG_FreeGeneratorContent(PAG_tdst_Generator_* generator, bool removeCopies);
// Finished runtime generators (slots 1 and above) are freed.
void PAG_RecycleFinished(PAG_tdst_Buffers_* buffers);
// The next generator id (2 .. 0x07FFFFFF).
int32_t PAG_l_NextGenId();
extern uint32_t PAG_sgi_GenId;

// ---------------------------------------------------------------------------
// pag_emit.cpp
// ---------------------------------------------------------------------------

// The rates of the frame: with flags2 0x800 the frequency follows the fade.
float PAG_f_FadeFactor(const PAG_tdst_Struct_* resource, const PAG_tdst_Buffers_* buffers,
                       const OBJ_tdst_GameObject_* object);

// ---------------------------------------------------------------------------
// pag_mesh.cpp
// ---------------------------------------------------------------------------

struct GEO_tdst_Object_;
struct PAG_tdst_EmitterMesh_ {
    GEO_tdst_Object_* pst_Geo;
    uint32_t ul_NbPoints;
    bool b_Buffered;  // points from the vertex buffer, else the CPU arrays
};
// False (and an empty mesh) when the emitter has no geometry with points.
bool PAG_b_EmitterMesh(OBJ_tdst_GameObject_* emitter, PAG_tdst_EmitterMesh_* out);
// Point i in the mesh's own space (the last point for a larger i).
MATH_tdst_Vector_ PAG_st_MeshPoint(const PAG_tdst_EmitterMesh_& mesh, uint32_t i);
bool PAG_b_MeshNormal(const PAG_tdst_EmitterMesh_& mesh, uint32_t i, MATH_tdst_Vector_* out);
uint32_t PAG_ul_MeshTriangles(const PAG_tdst_EmitterMesh_& mesh, uint32_t element);
bool PAG_b_MeshTriangle(const PAG_tdst_EmitterMesh_& mesh, uint32_t element, uint32_t t, uint32_t corners[3]);

// What a particle glued to a triangle keeps in its velocity's 12 bytes.
struct PAG_tdst_Glue_ {
    float f_NormalOffset;
    uint16_t uw_Triangle;
    uint8_t uc_Element;
    uint8_t auc_Weights[3];  // barycentric weights x 255
};
static_assert(sizeof(PAG_tdst_Glue_) == 10 || sizeof(PAG_tdst_Glue_) == 12);
PAG_tdst_Glue_ PAG_st_GlueOf(const PAG_tdst_P_& p);
void PAG_SetGlue(PAG_tdst_P_* p, const PAG_tdst_Glue_& glue);
// The glued point in the mesh's space; a triangle index past the element's
// triangles wraps to 0 (kept in the glue).
MATH_tdst_Vector_ PAG_st_GluedPosition(const PAG_tdst_EmitterMesh_& mesh, PAG_tdst_Glue_* glue, bool alongNormal);

// ---------------------------------------------------------------------------
// pag_update.cpp
// ---------------------------------------------------------------------------

// Removes particle i of the generator, moving the last one into its place.
void PAG_RemoveParticle(PAG_tdst_Generator_* generator, int32_t i);

// ---------------------------------------------------------------------------
// pag_disturb.cpp
// ---------------------------------------------------------------------------

// One disturber's push on a particle, added to the force; true when it
// pushed (and may have killed the particle).
bool PAG_ParticleApplyForces(PAG_tdst_P_* particle, PAG_tdst_P_ExtraInfo_* extra, const PAG_tdst_Struct_* resource,
                             const PAG_tdst_Disturber_* disturber, float dt, MATH_tdst_Vector_* force);
bool PAG_ParticleApplyForcesExplosion(PAG_tdst_P_* particle, PAG_tdst_P_ExtraInfo_* extra,
                                      const PAG_tdst_Struct_* resource, const PAG_tdst_Disturber_* disturber,
                                      float dt, MATH_tdst_Vector_* force);
bool PAG_ParticleApplyForcesSlice(PAG_tdst_P_* particle, PAG_tdst_P_ExtraInfo_* extra, const PAG_tdst_Struct_* resource,
                                  const PAG_tdst_Disturber_* disturber, float dt, MATH_tdst_Vector_* force);
// Forces the particle into its death phase with the colour it has now.
void PAG_ParticleDeathPhase(PAG_tdst_P_* particle, PAG_tdst_P_ExtraInfo_* extra, PAG_tdst_Struct_* resource);

void PAG_ParticleMotionDamper(PAG_tdst_Struct_* resource, PAG_tdst_P_* particle, PAG_tdst_P_ExtraInfo_* extra,
                              float dt);
void PAG_ParticleDisperse(PAG_tdst_Struct_* resource, PAG_tdst_Generator_* generator, PAG_tdst_P_* particle,
                          PAG_tdst_P_ExtraInfo_* extra, float dt);

// ---------------------------------------------------------------------------
// pag_render.cpp and pag_objects.cpp
// ---------------------------------------------------------------------------

// Phase fraction, size and colour of a live particle as the sprite rules
// give them; `curveT` receives the curve-mode time.
struct PAG_tdst_Look_ {
    float w, h, s;
    uint32_t colour;
    float t;
};
PAG_tdst_Look_ PAG_st_Look(const PAG_tdst_Struct_* resource, const PAG_tdst_Buffers_* buffers,
                           const PAG_tdst_Generator_* generator, int32_t i);
// The validity mask the particle drawing uses: 0x11 without a material; a
// multi-material's is the OR of its sub-materials' with the transparency
// bits 0x40 and 0x200 taken from their AND.
uint32_t PAG_ValidityMask(GRO_tdst_Struct_* material);
// The mask of the visual's material (or, for an object-particle resource
// whose model shows a mesh, of the model's), cached in that visual until its
// material changes.
uint32_t PAG_ul_CachedValidityMask(GRO_tdst_Visu_* visual, const PAG_tdst_Struct_* resource);
// An object's average light colour from a light list, or from a light mix
// (its lights resolved from their handles); alpha 255.
struct LIGHT_tdst_List_;
struct LIGHT_tdst_LightMixInfo_;
uint32_t PAG_LIGHT_ComputeAverageColor(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object);
uint32_t PAG_LIGHTMIX_ComputeAverageColor(const LIGHT_tdst_LightMixInfo_* mix, OBJ_tdst_GameObject_* object);
// The main actor's light colour, shared by every particle object that asks
// for it and computed at most once a display frame (0xFFFFFFFF: never).
extern uint32_t ulMainActorLightInfluenceColor;
extern uint32_t ulMainActorLightInfluenceColorLastUpdate;
// A cross-faded sprite: the current frame's colour, its alpha scaled down
// by the progress towards the next frame, and the next frame's, drawn
// underneath, whose alpha with the first's gives the colour's own alpha
// back.
void PAG_CrossFadeColours(uint32_t colour, float progress, uint32_t* current, uint32_t* next);
// The frame after `frame` of a sheet of `frames`: backwards one in the
// ping-pong's way back, 0 after the last when looping, else the last kept.
uint32_t PAG_ul_NextFrame(uint32_t frame, uint32_t frames, uint32_t flags2, bool backwards);
void PAG_Render2DParticles(OBJ_tdst_GameObject_* object);
void PAG_Render3DParticles(OBJ_tdst_GameObject_* object);
void PAG_RenderStripParticles(OBJ_tdst_GameObject_* object);
// The drawing frame of a generator (owner, generator, object; reduced by
// the follow flags).
void PAG_DrawingMatrix(OBJ_tdst_GameObject_* object, const PAG_tdst_Buffers_* buffers,
                       const PAG_tdst_Generator_* generator, MATH_tdst_Matrix_* out);
