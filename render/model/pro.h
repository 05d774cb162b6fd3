// Projectors: the texture projector (graphic type 15), which throws its
// material's texture onto the objects in front of it (projected shadows),
// with the frame pass that redraws each visible projector's receivers; and
// the projector resource (graphic type 13), a frustum-shaped volume that is
// only loaded and measured. Main thread, except CreateFromBuffer on the
// loader thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/math/mth.h"
#include "render/model/geo_buffers.h"
#include "render/model/cam.h"
#include "render/model/gro.h"

struct VIS_tdst_Camera_;

// ---- texture projector ---------------------------------------------------------

struct PRO_ReceiverInfo {
    uint32_t ul_Skip = 0;
    OBJ_tdst_GameObject_* pst_Receiver = nullptr;  // filled when its key resolves
    GEO_IndexBuffer o_Triangles;
};

struct PRO_tdst_TextureProjector_ {
    GRO_tdst_Struct_ st_Id;
    uint32_t ul_Zero = 0;
    uint32_t ul_Precomputed = 1;  // receivers carry triangle lists
    uint32_t ul_Option = 1;       // loaded and copied only
    float f_Far = 10.0f;
    float f_Near = 0.01f;
    float f_AngleH = 40.0f;       // full opening angles, degrees
    float f_AngleV = 40.0f;
    float f_HalfExtentH = 0.0f;   // tangents of the half angles, set by the user
    float f_HalfExtentV = 0.0f;
    float af_Parameters[4] = {0.01f, 0.0f, 10.0f, 0.0f};  // loaded and copied only
    MATH_tdst_Vector_ st_Eye{};
    // Receiver records, each owning its triangle list (hence the pointers:
    // index buffers are not copied).
    std::vector<PRO_ReceiverInfo*> receivers;
};

// File form after the resource header (32-bit fields, bigfile order):
//   +0 far, +4 near, +8 horizontal angle, +12 vertical angle (floats),
//   +16..+28 four further parameters, +32 precomputed flag, +36 option word,
//   +40 ignored, +44 receiver count n, then n records: skip word, object
//   key, and (stored record, version 2 on, flag set) the triangle list in
//   the index buffer's serial form. A record whose skip word is non-zero or
//   whose key is 0 or 0xFFFFFFFF is not stored.
void PRO_TextureProjectorInit();
PRO_tdst_TextureProjector_* PRO_TextureProjectorCreate();
// Null (nothing kept) when the record is truncated or a list is damaged.
GRO_tdst_Struct_* PRO_p_TextureProjector_CreateFromBuffer(GRO_tdst_Struct_* header, char** buffer,
                                                          WOR_tdst_World_* world, uint32_t version);
GRO_tdst_Struct_* PRO_TextureProjector_Duplicate(GRO_tdst_Struct_* projector, const char* name, uint32_t flags);
void PRO_TextureProjector_Free(GRO_tdst_Struct_* projector);
int32_t PRO_l_TextureProjector_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
void PRO_TextureProjector_Render(OBJ_tdst_GameObject_* object);
void PRO_GetProjectionTextureUsed(GRO_tdst_Struct_* projector, char* used, GRO_tdst_Struct_* material);

// The cross-section corners at a distance, in the projector's own frame.
void PRO_TextureProjector_GetFourVertexByDistance(const PRO_tdst_TextureProjector_* projector, float distance,
                                                  float depth, MATH_tdst_Vector_* p1, MATH_tdst_Vector_* p2,
                                                  MATH_tdst_Vector_* p3, MATH_tdst_Vector_* p4);
// Rebuilds the projector object's bounding box from its frustum.
void PRO_TextureProjectorUpdateBV(const OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* matrix);
// The view-projection and texture matrices (4 x 4, row vectors, in the
// engine matrix's sixteen floats); stores the eye point.
void PRO_ComputeViewProjScaleOffsetMatrix(PRO_tdst_TextureProjector_* projector, OBJ_tdst_GameObject_* object,
                                          MATH_tdst_Matrix_* viewProjection, MATH_tdst_Matrix_* texture);
// out = receiver matrix (as a 4 x 4) x texture.
void PRO_ComputeUVProjectionMatrix(const MATH_tdst_Matrix_* receiver, const MATH_tdst_Matrix_* texture,
                                   MATH_tdst_Matrix_* out);
// One projection draw of a receiver with the projector's material.
void PRO_RenderTextureProjectionOnGAO(GRO_tdst_Struct_* projector, OBJ_tdst_GameObject_* projectorObject,
                                      OBJ_tdst_GameObject_* receiver, const MATH_tdst_Matrix_* uv);

// A camera that sees exactly the projection's volume: the projector's
// matrix moved to the near distance along its Y axis, its near and far
// distances, and side planes from the two opening angles.
CAM_tdst_Camera_ PRO_TextureProjectorSetUpViewFrustum(const OBJ_tdst_GameObject_* object);
// 1 when the receiver lies beyond the projection's reach (the sphere of the
// far distance around the camera's eye), or when the camera culls and its
// culling test culls the receiver; 0 for a receiver without a volume.
int PRO_TextureProjector_IsGOCulled(OBJ_tdst_GameObject_* projector, OBJ_tdst_GameObject_* receiver,
                                    const VIS_tdst_Camera_* camera);

// The frame pass.
void PRO_AddTextureProjector(OBJ_tdst_GameObject_* object);
void PRO_AddGAOToDynamicObjectsList(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* matrix);
void PRO_ClearTextureProjectorDynamicObjectsList();
void PRO_RenderTextureProjectionAllVisibleProjectors();
size_t PRO_VisibleProjectorCount();
size_t PRO_DynamicObjectCount();

// Tests between bounding volumes that the collision module owns; null
// (not installed) counts as overlapping, so a projection is drawn rather
// than lost.
struct PRO_tdst_Hooks_ {
    bool (*COL_b_SingleBVOverlap)(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) = nullptr;
    // The culling tests of a receiver against the projection's reach; null
    // (not installed): every receiver is within reach.
    bool (*INT_SphereBox)(const MATH_tdst_Vector_* centre, float radius, const MATH_tdst_Vector_* min,
                          const MATH_tdst_Vector_* max) = nullptr;
    bool (*INT_SphereSphere)(const MATH_tdst_Vector_* c1, float r1, const MATH_tdst_Vector_* c2, float r2) = nullptr;
    bool (*INT_CylinderSphere)(const MATH_tdst_Vector_* centre, float radius, float halfHeight,
                               const MATH_tdst_Vector_* sphereCentre, float sphereRadius) = nullptr;
};
extern PRO_tdst_Hooks_ PRO_g_Hooks;

// ---- projector resource ----------------------------------------------------------

struct PRO_tdst_ProjectorReceiver_ {
    OBJ_tdst_GameObject_* pst_Object = nullptr;
    uint32_t ul_Flags = 0;
};

struct PRO_tdst_Projector_ {
    GRO_tdst_Struct_ st_Id;
    uint32_t ul_RenderRequest;
    uint32_t ul_Mode;             // non-zero: fixed extents
    uint32_t aul_Options[7];
    uint32_t aul_Words[2];
    float f_Far, f_Near;
    float f_AngleH, f_AngleV;     // degrees, full
    float af_Extents[4];
    float f_FileFloat;
    float f_HalfDefault;          // 0.5 by default
    float af_One[2];
    float f_Half;
    uint32_t ul_Unused;
    int16_t aw_Textures[2];       // texture-list indices, -1 for none
    float f_TanH, f_TanV;
    float aaf_Corners[8][4];      // near quadrilateral, then far
    float af_Centre[3];
    float f_Radius;
    float f_Zero;
    PRO_tdst_ProjectorReceiver_* pst_Receivers;  // engine memory, room for ul_ReceiverCount
    uint32_t ul_ReceiverEntries;
    uint32_t ul_ReceiverCount;    // as read
};

void PRO_ProjectorInit();
void PRO_CloseModule();
// Null (nothing kept) for a truncated record.
GRO_tdst_Struct_* PRO_p_Projector_CreateFromBuffer(GRO_tdst_Struct_* header, char** buffer, WOR_tdst_World_* world,
                                                   uint32_t version);
void PRO_Projector_Free(GRO_tdst_Struct_* projector);
int32_t PRO_l_Projector_HasSomethingToRender(GRO_tdst_Visu_* visu, GEO_tdst_Object_** mesh);
void PRO_Projector_Render(OBJ_tdst_GameObject_* object);
void PRO_GetTexturesUsed(GRO_tdst_Struct_* projector, char* used, GRO_tdst_Struct_* material);
void PRO_Projector_GetFourVertexByDistance(const PRO_tdst_Projector_* projector, float scale, float distance,
                                           MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, MATH_tdst_Vector_* c,
                                           MATH_tdst_Vector_* d);
void CreateFreeShapeBoundingBoxForProjector(PRO_tdst_Projector_* projector);
