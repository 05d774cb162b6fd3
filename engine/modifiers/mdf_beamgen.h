// The beam generator modifier (type 23): bundles of camera-facing light
// beams between a source and a destination quadrilateral of the owner's
// mesh (or from skinned points towards a target), moved by gradient noise,
// built while the owner is drawn and queued in a per-frame table that the
// end of the world render draws. Main thread; the table and the shared
// variation tables serve every beam generator of a frame.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"
#include "render/model/geo.h"

constexpr int32_t MDF_C_BeamGenParameters = 13;
constexpr uint32_t MDF_C_BeamGenRecordVersion = 8;
constexpr uint32_t MDF_C_BeamGenDrawTable = 128;
constexpr uint32_t MDF_C_BeamGenShared = 64;
// Above this many gen points a generator's geometry would pass the 16-bit
// vertex indices.
constexpr uint32_t MDF_C_BeamGenMaxPoints = 8000;

// Flags.
constexpr uint32_t MDF_C_BeamGen_Flares = 0x1;
constexpr uint32_t MDF_C_BeamGen_FlareFacing = 0x4;
constexpr uint32_t MDF_C_BeamGen_SingleFlare = 0x8;
constexpr uint32_t MDF_C_BeamGen_WidthTime = 0x20;
constexpr uint32_t MDF_C_BeamGen_LengthTime = 0x40;
constexpr uint32_t MDF_C_BeamGen_SourceTime = 0x80;
constexpr uint32_t MDF_C_BeamGen_DestTime = 0x100;
constexpr uint32_t MDF_C_BeamGen_IntensityTime = 0x200;
constexpr uint32_t MDF_C_BeamGen_EyeAxes = 0x400;
constexpr uint32_t MDF_C_BeamGen_FlareWidthOnly = 0x800;
constexpr uint32_t MDF_C_BeamGen_EyeFade = 0x1000;
constexpr uint32_t MDF_C_BeamGen_Copy = 0x2000;
constexpr uint32_t MDF_C_BeamGen_World = 0x4000;
constexpr uint32_t MDF_C_BeamGen_Shared = 0x8000;

struct _MDF_tdst_BeamGen_GenPoint {
    MATH_tdst_Vector_ st_Position;
    MATH_tdst_Vector_ st_Direction;  // source to destination
    float f_Length;                  // the beam reaches position + direction x length
};

struct MDF_tdst_BeamGen_SkinPoint_ {
    MATH_tdst_Vector_ st_Rest;
    uint8_t auc_Bones[4];
    uint8_t auc_Weights[4];  // weight / 255
};

class MDF_BeamGen : public MDF_Modifier {
public:
    // With a source every field is copied and the arrays shared (flag 0x2000).
    MDF_BeamGen(OBJ_tdst_GameObject_* owner, const MDF_BeamGen* source = nullptr);
    ~MDF_BeamGen() override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Refuses a version above 8, an unknown mode and counts the bytes cannot
    // hold.
    uint32_t Load(char* cursor, uint32_t available) override;
    void GetUsedTextures(char* buffer) override;
    int32_t GetBeamIndex() const override { return l_Index; }

    uint32_t ul_Mode = 0;
    uint32_t ul_BeamFlags = 0;
    int32_t l_A = 1;
    int32_t l_B = 1;
    OBJ_tdst_GameObject_* pst_Target = nullptr;
    MDF_tdst_BeamGen_SkinPoint_* pst_Skin = nullptr;
    uint32_t ul_SkinCount = 0;
    // Mode 4: the point the beams leave from, kept while no target is found.
    MATH_tdst_Vector_ st_SkinTarget{};
    float af_Parameters[MDF_C_BeamGenParameters] = {1.0f, 0, 0, 0.1f, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0};
    uint32_t ul_SourceColour = 0xFFFFFFFFu;
    uint32_t ul_DestColour = 0xFFFFFFFFu;
    uint32_t ul_FlareColour = 0;
    _MDF_tdst_BeamGen_GenPoint* pst_GenPoints = nullptr;
    uint32_t ul_NbGenPoints = 0;
    int32_t l_Index = 0;  // the generator number
    MATH_tdst_Vector_ st_PlaneNormal{};
    MATH_tdst_Vector_ st_Edge1{};
    MATH_tdst_Vector_ st_Edge2{};
    MATH_tdst_Vector_* pst_Positions = nullptr;
    uint32_t* pul_Colours = nullptr;
    GEO_tdst_IndexedTriangle_* pst_Triangles = nullptr;
    uint32_t ul_NbVertices = 0;
    uint32_t ul_NbBeamTriangles = 0;
    uint32_t ul_NbFlareTriangles = 0;
    GEO_tdst_UV_ ast_UV[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    GEO_tdst_ElementIndexedTriangles_ st_BeamElement{};
    GEO_tdst_ElementIndexedTriangles_ st_FlareElement{};
    GEO_tdst_Object_ st_Mesh{};
    GRO_tdst_Struct_* pst_Material = nullptr;
    uint32_t ul_MaterialKey = 0xFFFFFFFFu;
    uint32_t ul_KeptWord = 0;
    float af_Kept[4] = {};
    MATH_tdst_Matrix_ st_KeptMatrix{};
    uint8_t uc_FirstBuild = 1;
    bool b_OwnsGenPoints = true;
};

extern float MDF_gf_BeamGenTime;
extern uint32_t MDF_g_NbBeamGensToDraw;

// Places the gen points on the quadrilaterals P0 + (P1-P0)u + (P2-P0)v and
// P4 + (P5-P4)u' + (P6-P4)v' of the given mesh points (at least 7), by the
// mode's pattern, with the length and its variations. Returns the count.
uint32_t GAO_ModifierBeamGen_CalculateGenPoints(MDF_BeamGen* modifier, const MATH_tdst_Vector_* points,
                                                uint32_t pointCount, uint32_t frame);
// Mode 4: one gen point per skinned point of the record, placed by the
// skin's deformation matrices and pointing away from the target (a bone of
// the drawn object's skeleton, or the target object). Returns the count,
// 0 without skin points, a skinned mesh or a target.
uint32_t GAO_ModifierBeamGen_CalculateSkinnedGenPoints(MDF_BeamGen* modifier, GEO_tdst_Object_* mesh,
                                                       OBJ_tdst_GameObject_* drawn);
// Builds the quads (and flares) as seen from the eye matrix.
void GAO_ModifierBeamGen_GenerateGeometry(MDF_BeamGen* modifier, const MATH_tdst_Matrix_* eye, float t, uint32_t frame);
// Draws the generators queued this frame, advances the beam time, empties
// the table.
void GAO_ModifierBeamGen_DrawAllBeams();

void MDF_BeamGen_Register(bool remove);
