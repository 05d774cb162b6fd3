// Lights (graphic resource type 2): the record and its file form, the packed
// colour arithmetic lights and effects share, the selection of the lights
// that reach a drawn object (ranked by influence, at most three), the light
// mix of animated objects that fades lights in and out over 20 frames, the
// sending of an object's lights to the display device, and light
// occlusion: the lightmap colour under an object, found through a grid of
// the baked scenery's triangles, that tints its ambient. Loaded on the
// thread that resolves key references; used on the main thread.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/visibility/vis_services.h"
#include "render/model/gdi_modules.h"
#include "render/model/gro.h"

class GDInterface;
struct LOA_tdst_Handle_;

// Light types (low 4 bits of the flags).
constexpr uint32_t LIGHT_Cul_Omni = 0;
constexpr uint32_t LIGHT_Cul_Direct = 1;
constexpr uint32_t LIGHT_Cul_Spot = 2;
constexpr uint32_t LIGHT_Cul_Fog = 3;
// Never sent to the device, and never chosen as one of an object's lights.
constexpr uint32_t LIGHT_Cul_Type4 = 4;
// An ambient source: a visual's ambient link keeps only a light of this type.
constexpr uint32_t LIGHT_Cul_Ambient = 5;
constexpr uint32_t LIGHT_Cul_TypeMask = 0xF;
// Flags.
constexpr uint32_t LIGHT_Cul_OldFile = 0x0100;
constexpr uint32_t LIGHT_Cul_LightsObjects = 0x0200;
constexpr uint32_t LIGHT_Cul_OmniRangeOnCPU = 0x2000;
constexpr uint32_t LIGHT_Cul_KeepWhenNoDirectionals = 0x8000;
constexpr uint32_t LIGHT_Cul_On = 0x200000;
// The device kinds SetLight takes.
constexpr int32_t LIGHT_Cl_SendDirect = 1;
constexpr int32_t LIGHT_Cl_SendOmniRanged = 2;
constexpr int32_t LIGHT_Cl_SendOmni = 3;
constexpr int32_t LIGHT_Cl_SendSpot = 4;
constexpr uint32_t LIGHT_Cul_MaxFogEntries = 8;
constexpr uint32_t LIGHT_Cul_MaxLights = 3;
// An object's occlusion colour before any ground was found: mid grey.
constexpr uint32_t LIGHT_Cul_DefaultOcclusion = 0xFF808080u;

struct LIGHT_tdst_FogLink_ {
    uint32_t ul_ObjectKey;
    LOA_tdst_Handle_* pst_Handle;  // the key's handle, taken at load; may be null
    MATH_tdst_Vector_ st_Vector;
};
struct LIGHT_tdst_FogBox_ {
    MATH_tdst_Matrix_ st_Matrix;
    MATH_tdst_Vector_ st_Min, st_Max;
};
// A fog zone's lists (the console kept them in the angle and multiplier
// words, which cannot hold a host pointer). Shared by a zone and its
// duplicates: the last light to go frees them.
struct LIGHT_tdst_FogLists_ {
    uint32_t ul_NbUsers;
    uint32_t ul_NbLinks;
    LIGHT_tdst_FogLink_ ast_Links[LIGHT_Cul_MaxFogEntries];
    uint32_t ul_NbBoxes;
    LIGHT_tdst_FogBox_ ast_Boxes[LIGHT_Cul_MaxFogEntries];
};

struct LIGHT_tdst_Light_ {
    GRO_tdst_Struct_ st_Id;
    uint32_t ul_Flags;
    uint32_t ul_Color;
    uint32_t ul_Color2;
    float f_Near;
    float f_Far;
    float f_LittleAlpha;
    float f_BigAlpha;
    float f_Multiplier;
    float f_OcclusionBlend;
    LIGHT_tdst_FogLists_* pst_FogLists;  // fog zones only, shared with duplicates
    uint8_t uc_HardwareNumber;           // set by the device when sent
    // A fog zone's place in the frame's fog tables, and its flag byte
    // (LIGHT_Cuc_FogCameraInside); written by the world's draw pass.
    uint8_t uc_FogIndex;
    uint8_t uc_FogFlags;
};
constexpr uint8_t LIGHT_Cuc_FogCameraInside = 0x80;

// What SetLight reads: the light being sent, its matrix in the drawn
// object's space and its colour as attenuated.
struct LIGHT_tdst_Current_ {
    LIGHT_tdst_Light_* pst_Light;
    MATH_tdst_Matrix_ st_Matrix;
    uint32_t ul_Color;
};
extern LIGHT_tdst_Current_ LIGHT_gst_Current;

// An animated object's light mix.
constexpr uint8_t LIGHT_Cuc_FadeIn = 0;
constexpr uint8_t LIGHT_Cuc_FadeOut = 1;
constexpr uint8_t LIGHT_Cuc_Steady = 2;
constexpr uint16_t LIGHT_Cuw_MixFilled = 0x1;
constexpr uint16_t LIGHT_Cuw_MixWeighted = 0x2;
constexpr uint16_t LIGHT_Cuw_MixFixed = 0x4;
struct LIGHT_tdst_LightMixInfo_ {
    // The lights as resolved this frame, and the handles that keep them:
    // a light object freed meanwhile resolves to none and leaves the mix.
    OBJ_tdst_GameObject_* apst_Lights[LIGHT_Cul_MaxLights + 1];
    LOA_tdst_Handle_* apst_Handles[LIGHT_Cul_MaxLights + 1];
    uint8_t auc_State[LIGHT_Cul_MaxLights + 1];
    float af_Weight[LIGHT_Cul_MaxLights + 1];
    uint16_t uw_NbLights;
    uint16_t uw_Flags;
    MATH_tdst_Vector_ st_Position;
};

// An animated object's light selection (its animation record's): the
// ambient colour the objects sharing its lighting take, and the fixed light
// set computed at a position (handles, count, the position).
struct LIGHT_tdst_LightSelection_ {
    uint32_t ul_AmbientColor;
    LOA_tdst_Handle_* apst_Handles[LIGHT_Cul_MaxLights];
    uint32_t ul_NbLights;
    MATH_tdst_Vector_ st_Position;
    bool b_Computed;
};
// The animation record's selection byte: 0x80 the object carries a light
// selection; 0x01 its lights may be a fixed set, computed where it stands
// and again once it has moved more than 10 units.
constexpr uint8_t LIGHT_Cuc_SelectionOn = 0x80;
constexpr uint8_t LIGHT_Cuc_SelectionFixedSet = 0x01;
constexpr float LIGHT_Cf_FixedSetMoveSquared = 100.0f;

// The lighting info's flag byte (GRO_tdst_Visu_::LightingInfo): 0x02 an
// ambient change is under way, 0x20 the directional switch when the last
// change ended, 0x80 the module's directional switch before this object.
constexpr uint8_t LIGHT_Cuc_AmbientChanging = 0x02;
constexpr uint8_t LIGHT_Cuc_AmbientChangeSwitch = 0x20;
constexpr uint8_t LIGHT_Cuc_AmbientNoDirectionals = 0x80;
// Bit 22 of the flags given with an ambient light object (a visual's draw
// mask): the object is lit without directional lights.
constexpr uint32_t LIGHT_Cul_AmbientNoDirectionals = 0x400000;
// The module's switches: directional lights off for the object being lit,
// and the blend of a change of ambient under way (factor 0 to 1).
extern bool LIGHT_gb_DontUseDirectionals;
extern bool LIGHT_gb_UseAmbientSwitchBlend;
extern float LIGHT_gf_AmbientSwitchBlendFactor;

// ---- colours --------------------------------------------------------------------
uint32_t LIGHT_ul_Interpol2Colors(uint32_t a, uint32_t b, float x);
uint32_t LIGHT_ul_MulColor(uint32_t c, float x);
void LIGHT_AddColor(uint32_t* c, uint32_t d);
void LIGHT_MulColorByColor(const uint32_t* colours, const uint32_t* factors, uint32_t factorStride, uint32_t count,
                           uint32_t* out);

// ---- the record -------------------------------------------------------------------
void LIGHT_Init();
LIGHT_tdst_Light_* LIGHT_pst_Create();
GRO_tdst_Struct_* LIGHT_p_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                           uint32_t version);
void LIGHT_Free(GRO_tdst_Struct_* light);
// The light of an object (its extended part's), null without one.
LIGHT_tdst_Light_* LIGHT_pst_OfObject(OBJ_tdst_GameObject_* object);
// `linked` when it carries a light of that type, else null. `owner` is the
// object whose link is checked (not read).
OBJ_tdst_GameObject_* LIGHT_ValidateIsLightType(OBJ_tdst_GameObject_* owner, OBJ_tdst_GameObject_* linked,
                                                uint32_t type);

// ---- selection and sending --------------------------------------------------------
// Candidate lights for an object, with their influences; at most 32. A
// normal-mapped object (OBJ_b_HasNormalMap) that carries a computed light
// set takes that set's lights, reaching it or not; any other object the
// list's lights that reach it. point null: the object's position.
uint32_t LIGHT_SelectPotentialLights(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object,
                                     OBJ_tdst_GameObject_** lights, float* influences, uint32_t excludedGroups,
                                     const MATH_tdst_Vector_* point, float radius);
// Moves the (up to) three most influential candidates into out; returns
// how many and the influence of the last pick (-1 when none) in *last.
uint32_t LIGHT_SelectMostInfluencialLights(OBJ_tdst_GameObject_** candidates, float* influences, uint32_t count,
                                           OBJ_tdst_GameObject_** out, float* outInfluences, float* last);
// The object's three lights from the list into out (count set).
void LIGHT_GetLightListForGameObject(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object,
                                     LIGHT_tdst_List_* out);
// One frame of an animated object's mix against the list.
void LIGHT_ComputeLightMix(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object, LIGHT_tdst_LightMixInfo_* mix,
                           uint32_t excludedGroups);
void LIGHT_LightMixUpdateMultipliers(LIGHT_tdst_LightMixInfo_* mix, const float* influences);
// An ambient light object's colour, occlusion blend and directional switch
// (bit 22 of flags); false for an object that carries no light.
bool LIGHT_GetInfoFromAmbientGAO(OBJ_tdst_GameObject_* object, uint32_t* colour, float* multiplier,
                                 bool* noDirectionals, uint32_t flags);
// The object's ambient colour, alpha 255: the colour of the ambient light
// object that reaches it (its sector's, its father's sector's, the display
// world's main light, then reference), else the lighting info's, blended
// through a change under way, plus the occlusion colour by the ambient's
// occlusion blend. Sets the module's directional switch to the object's.
// info null: the module's own record. *source (when given): the ambient
// light object used, null without one.
uint32_t LIGHT_GetAmbientForGAO(OBJ_tdst_GameObject_* object, GRO_tdst_Visu_::LightingInfo* info,
                                OBJ_tdst_GameObject_* reference, uint32_t flags,
                                OBJ_tdst_GameObject_** source = nullptr);
// Ends an object's lighting: directional lights back on, and the device's
// per-vertex colour accumulation restarted: with colours (count entries,
// the caller's) each starts at the object's ambient colour (alpha 255) and
// the compute block points at them; without, the block holds none and the
// device lights the vertices.
void LIGHT_ComputeVertexColor(uint32_t count, uint32_t* colours);
// The fixed light set around the centre of the object's box.
void LIGHT_ComputeLightSetForObject(OBJ_tdst_GameObject_* object, LIGHT_tdst_LightSelection_* selection);
// An animated object's lights for this frame (light parent of a draw):
// its light selection with the ambient, then a fixed set or the fading mix
// (created on first use). *fogZone takes the fog zone of the ambient's
// source visual when it has one.
void LIGHT_SelectLightsForAnimObject(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_** fogZone);
void LIGHT_FreeLightMix(LIGHT_tdst_LightMixInfo_* mix);
// The mix, selection and fog-zone handle of an animation record (its release).
void LIGHT_FreeAnimLighting(ANI_st_GameObjectAnim* record);
// The default fill light for a view direction: its unit vector and colour.
void LIGHT_GetDefaultLightVector(const MATH_tdst_Vector_& direction, MATH_tdst_Vector_* out, uint32_t* colour);
// A new light for the destination with the source's fields, stored in *slot
// (one reference).
void LIGHT_Duplicate(OBJ_tdst_GameObject_* destination, OBJ_tdst_GameObject_* source, GRO_tdst_Struct_** slot);
// Sends the mix's lights when one is given, else the list's; with neither,
// the mix of the lighting shared for this draw or the object's own.
void LIGHT_SendObjectToLight(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object,
                             const LIGHT_tdst_LightMixInfo_* mix = nullptr);

// ---- occlusion --------------------------------------------------------------------
struct LIGHT_tdst_PartitionTriangle_ {
    uint32_t ul_Element;
    uint32_t ul_Triangle;
};
struct LIGHT_tdst_PartitionEntry_ {
    OBJ_tdst_GameObject_* pst_Object;
    LIGHT_tdst_PartitionTriangle_* dst_Triangles;
    uint32_t ul_NbTriangles;
};
struct LIGHT_tdst_PartitionCell_ {
    LIGHT_tdst_PartitionEntry_* dst_Entries;
    uint32_t ul_NbEntries;
};
// What a query needs of the meshes it tests: a listed triangle's three
// corners and their second texture coordinates in the object's space, and
// the lightmap texture of its element. The render model's mesh access fills
// it by default.
struct LIGHT_tdst_TriangleSource_ {
    bool (*pfn_GetTriangle)(OBJ_tdst_GameObject_* object, const LIGHT_tdst_PartitionTriangle_& triangle,
                            MATH_tdst_Vector_ corners[3], float uvs[3][2], uint32_t* texture);
};
class LIGHT_Partition {
public:
    LIGHT_Partition() = default;
    ~LIGHT_Partition() { Clear(); }
    LIGHT_Partition(const LIGHT_Partition&) = delete;
    LIGHT_Partition& operator=(const LIGHT_Partition&) = delete;
    // True with the lightmap colour where the ray from start along
    // direction first meets a listed triangle.
    bool Request(const MATH_tdst_Vector_& start, const MATH_tdst_Vector_& direction, uint32_t* colour,
                 OBJ_tdst_GameObject_* object) const;
    void Clear();

    MATH_tdst_Vector_ st_Min{}, st_Max{};
    uint32_t aul_Count[3] = {};
    LIGHT_tdst_PartitionCell_* dst_Cells = nullptr;
    LIGHT_tdst_TriangleSource_ st_Source{};
};
// Lists, over the box min to max, the triangles of those objects whose
// visual carries a lightmap (a texture and a mesh with a second UV set) in
// every cell their bounds touch; the source reads the meshes. Cells about
// LIGHT_Cf_PartitionCell on a side, at most LIGHT_Cul_PartitionCells an
// axis. Never null: a box with nothing lightmapped gives an empty partition.
constexpr float LIGHT_Cf_PartitionCell = 2.0f;
constexpr uint32_t LIGHT_Cul_PartitionCells = 16;
LIGHT_Partition* LIGHT_pst_Partition_Build(OBJ_tdst_GameObject_* const* objects, uint32_t count,
                                           const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max);
// The mesh source: a listed triangle's corners and second UVs from the
// object's lightmapped mesh, its texture the visual's.
bool LIGHT_b_MeshTriangle(OBJ_tdst_GameObject_* object, const LIGHT_tdst_PartitionTriangle_& triangle,
                          MATH_tdst_Vector_ corners[3], float uvs[3][2], uint32_t* texture);
// The partition under an object (its sector element's); set while the
// render model is connected to the world. Null: none.
extern LIGHT_Partition* (*LIGHT_gpfn_PartitionOf)(OBJ_tdst_GameObject_* object);
// The occlusion colour moves 20% toward the ground colour; true when one
// was found.
bool LIGHT_UpdateOcclusion(OBJ_tdst_GameObject_* object);
uint32_t LIGHT_GetOcclusion(OBJ_tdst_GameObject_* object);

// ---- fog zones (light_fog.cpp) ----------------------------------------------------
// The frame's fog tables: one record per switched-on fog zone, filled by
// the world's draw pass, and the zone that holds the camera (-1: none).
constexpr uint32_t LIGHT_Cul_MaxFogs = 32;
extern LIGHT_tdst_FogRecord_ LIGHT_gst_BlendedFogTable[LIGHT_Cul_MaxFogs];
extern OBJ_tdst_GameObject_* LIGHT_gst_FogObjects[LIGHT_Cul_MaxFogs];
extern uint32_t LIGHT_gul_NbFogs;
extern int32_t LIGHT_gul_CameraFog;
// The fog record a drawn object's zone selects, null when the object is
// not a fog zone of this frame.
const LIGHT_tdst_FogRecord_* LIGHT_pst_FogRecordOf(OBJ_tdst_GameObject_* zone);
// Distance along the view axis from the camera to where the ray toward the
// centre of the zone's bounding box enters the box; 0 when it does not.
float LIGHT_GetDistanceToFogZone(GDInterface* display, OBJ_tdst_GameObject_* zone);
// The light code's entries of the world's draw-pass table.
void LIGHT_ConnectFogServices(VIS_tdst_Services_* services);
