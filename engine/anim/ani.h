// Skeletal animation as the engine's frame, the world and the scripts call
// it: the object's animation record and its animations (ani_record.cpp),
// the mixer's slots (amix_slot.cpp) and their playing (amix_play.cpp), the
// frame's play with action chaining and root motion (ani_play.cpp), blends
// (ani_blend.cpp), poses (ani_pose.cpp), masks (ani_mask.cpp), the bones
// pass (ani_bones.cpp), skeletons and shapes (ani_skeleton.cpp), their
// files (ani_load.cpp) and the stored bone visuals (ani_storedvisu.cpp).
// The event tracks are in eve.h. Main thread only.
#pragma once

#include <cstdint>

#include "engine/anim/eve.h"

struct WOR_tdst_World_;
struct OBJ_tdst_GameObject_;
struct OBJ_tdst_Group_;
struct TAB_tdst_PFtable_;

// ---------------------------------------------------------------------------
// Shapes and skeleton information (files of their own, ani_load.cpp)
// ---------------------------------------------------------------------------

// Which AI canal and which visual each bone index has; 0xFF: none, unchanged.
struct ANI_tdst_Shape_ {
    uint16_t uw_RefCount;
    uint16_t uw_Count;  // entries read, at most 64
    uint8_t auc_AICanal[64];
    uint8_t auc_Visu[64];
};

// The event tracks' view (st_Info) comes first and points into the arrays.
struct ANI_tdst_SkeletonInfoRecord_ {
    ANI_tdst_SkeletonInfo_ st_Info;
    uint32_t ul_RefCount;
    uint8_t auc_MirrorBone[64];
    uint8_t auc_BoneLOD[64];
    uint8_t uc_LODLimit;
};

// Why the last shape or skeleton-information file was refused.
enum ANI_tden_LoadResult_ : int32_t {
    ANI_e_LoadOk = 0,
    ANI_e_LoadNoFile,     // the key's file read as 0 bytes
    ANI_e_LoadTruncated,  // the count promises more entries than the bytes hold
    ANI_e_LoadBadBone,    // a shape entry names a bone of 64 or more
    ANI_e_LoadNoMemory,
};
const char* ANI_LoadResultText(ANI_tden_LoadResult_ result);
// The parsers behind the callbacks: null, with the reason in *result, when
// the bytes are refused (nothing is kept).
ANI_tdst_Shape_* ANI_pst_Shape_Load(const uint8_t* data, uint32_t length, ANI_tden_LoadResult_* result);
ANI_tdst_SkeletonInfoRecord_* ANI_pst_SkeletonInfo_Load(const uint8_t* data, uint32_t length,
                                                        ANI_tden_LoadResult_* result);
uintptr_t ANI_ul_ShapeCallback(uint32_t key);
uintptr_t ANI_ul_SkeletonInfoCallback(uint32_t key);
void ANI_FreeShape(ANI_tdst_Shape_** shape);
void ANI_FreeSkeletonInfo(ANI_tdst_SkeletonInfo_** info);

// ---------------------------------------------------------------------------
// Poses (ani_pose.cpp)
// ---------------------------------------------------------------------------

struct ANI_tdst_QuatTransform {
    MATH_tdst_Quaternion_ q;
    MATH_tdst_Vector_ t;
};

class ANI_cl_Pose {
public:
    ANI_tdst_QuatTransform ast_Entries[64];
    uint32_t ul_Count = 0;

    void GetFromBones(OBJ_tdst_GameObject_* owner, const TAB_tdst_PFtable_& skeleton);
    void StoreToBones(OBJ_tdst_GameObject_* owner, const TAB_tdst_PFtable_& skeleton) const;
    void MixInPose(const ANI_cl_Pose& other, float w);
    void MakeRelativeToPose(const ANI_cl_Pose& other);
    void PreapplyScaledPose(const ANI_cl_Pose& other, float s);
};
void ANI_BlendQuatTransform(ANI_tdst_QuatTransform* dst, const ANI_tdst_QuatTransform* a,
                            const ANI_tdst_QuatTransform* b, float w);
void ANI_MultiplyQuatTransform(ANI_tdst_QuatTransform* dst, const ANI_tdst_QuatTransform* a,
                               const ANI_tdst_QuatTransform* b);
bool ANI_b_IsVectorNotZero(const MATH_tdst_Vector_* v);
bool ANI_b_GizmoInMask(unsigned long gizmo, const uint32_t* mask);

// The pool of differential-blend poses (four).
ANI_cl_Pose* ANI_po_AllocDifferentialBlendPose();
void ANI_FreeDifferentialBlendPose(ANI_cl_Pose* pose);
uint32_t ANI_ul_DifferentialBlendPosesInUse();  // the pool's bit mask

// ---------------------------------------------------------------------------
// Masks (ani_mask.cpp): created and released with their objects; nothing
// in the engine gives a mask animation its tracks, so on the disc a mask
// never plays.
// ---------------------------------------------------------------------------

struct ANI_tdst_MaskAnim_ {
    ANI_tdst_Anim_ st_Anim;
    float f_MaskCoeff;
    uint32_t aul_BoneMask[2];
    uint8_t uc_FadeIn;
    uint8_t uc_FadeOut;
    float f_TimeOffset;
};
struct ANI_cl_Animask {
    ANI_tdst_MaskAnim_ ast_Anims[2];
    uint8_t uc_CurrentMask;
    uint8_t uc_OnlyCurrent;
    uint32_t aul_CombinedMask[2];
    uint8_t auc_MaskState[2];
};
ANI_cl_Animask* ANI_pst_Animask_Create();
void ANI_Animask_Destroy(ANI_cl_Animask* mask);
void ANI_Animask_SetCurrentMaskIndex(ANI_cl_Animask* mask, unsigned char index);
// True while either mask animation is active.
bool ANI_Animask_HasAction(const ANI_cl_Animask* mask);
// Each applying mask animation's weight from its time: fading in, full,
// fading out (or stopping), by the frame's step.
void ANI_Animask_UpdateBlendCoeff(ANI_cl_Animask* mask);
// Plays each applying mask animation by the frame's step, once: its clip
// ending makes it inactive and gives its bones back to the lead (the last
// one also clears the record's mask-in-use bit).
void ANI_Animask_Play(ANI_cl_Animask* mask, OBJ_tdst_GameObject_* object, ANI_st_GameObjectAnim* rec);
// c < 0.5 → 2c², below 1 → 1 − 2(1 − c)² with both; c² with ease in only;
// 1 − (1 − c)² with ease out only.
void ANI_ComputeEaseInOutCoeff(float& c, int easeIn, int easeOut);

// ---------------------------------------------------------------------------
// The record and its animations (ani_record.cpp)
// ---------------------------------------------------------------------------

// Starts the event tracks and the animation (fills their entries of the
// game object's calls); the close empties them again.
void ANI_InitModule();
void ANI_CloseModule();
ANI_st_GameObjectAnim* ANI_pst_CreateGameObjectAnim();
// Eight slots for objects with identity 0x10000000, else one.
ANI_tdst_Anim_* ANI_AllocAnim(OBJ_tdst_GameObject_* object);
void ANI_DestroyAnimation(ANI_tdst_Anim_* anim);
ANI_st_GameObjectAnim* ANI_pst_DuplicateGameObjectAnim(WOR_tdst_World_* world, OBJ_tdst_GameObject_* dst,
                                                       OBJ_tdst_GameObject_* src);
void ANI_Stop(OBJ_tdst_GameObject_* object);
void ANI_Reinit(OBJ_tdst_GameObject_* object);
void ANI_Free(OBJ_tdst_GameObject_* object, int fromLoader);
OBJ_tdst_GameObject_* ANI_pst_GetReference(OBJ_tdst_GameObject_* object);
// Re-initialises the object's modifiers of type 58.
void ANI_ReinitSpecialModifiers(OBJ_tdst_GameObject_* object);
// Clears a status or control flag with the side effects it has.
void OBJ_ClearControlFlag(OBJ_tdst_GameObject_* object, uint32_t flag);

// ---------------------------------------------------------------------------
// The mixer (amix_slot.cpp)
// ---------------------------------------------------------------------------

void AMIX_SetTrackLists(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_* object, EVE_tdst_ListTracks_* const lists[8],
                        int keepCoeffs, int keepAll, int onlyIfChanged);
void AMIX_SetCoeff(AMIX_cl_Animix* mixer, uint8_t slot, float coeff);
void AMIX_NormalizeFirstSlotCoeff(AMIX_cl_Animix* mixer);
void AMIX_UpdateFrequencies(AMIX_cl_Animix* mixer);
void AMIX_SetFrequency(AMIX_cl_Animix* mixer, float frequency);
// Index 8: the mixer's own frequency; else that slot's.
float AMIX_f_GetFrequency(const AMIX_cl_Animix* mixer, uint8_t index);
void AMIX_ResetAllCoeffs(AMIX_cl_Animix* mixer);
void AMIX_AdjustTimeAccum(AMIX_cl_Animix* mixer, float t);
void AMIX_InitSlots(AMIX_cl_Animix* mixer);

// ---------------------------------------------------------------------------
// Playing (ani_play.cpp) and the reference matrices (ani_flash.cpp)
// ---------------------------------------------------------------------------

void ANI_MainCall(WOR_tdst_World_* world);
void ANI_OneCall(OBJ_tdst_GameObject_* object);
void ANI_PlayGameObjectAnimation(OBJ_tdst_GameObject_* object, ANI_st_GameObjectAnim* rec, float dt,
                                 MATH_tdst_Vector_* speed);
void ANI_UpdateAnimation(OBJ_tdst_GameObject_* object);
float ANI_GetFrequency(OBJ_tdst_GameObject_* object, int anim);
void ANI_SetFrequency(OBJ_tdst_GameObject_* object, int anim, float frequency);
void ANI_SetCurrentFrame(OBJ_tdst_GameObject_* object, int anim, float frame, int flags);
void ANI_UpdateFlash(OBJ_tdst_GameObject_* object, unsigned char mode);
void ANI_UpdateFlashAfterMagicBoxTranslation(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v,
                                             unsigned char mode);
void ANI_ApplyHierarchyOnFlash(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* newFather);
void ANI_RemoveHierarchyOnFlash(OBJ_tdst_GameObject_* object);

// ---------------------------------------------------------------------------
// Blends (ani_blend.cpp)
// ---------------------------------------------------------------------------

void ANI_StopBlend(OBJ_tdst_GameObject_* object);
void ANI_CleanupRealFreezeBlend(OBJ_tdst_GameObject_* object, ANI_st_GameObjectAnim* rec);

// ---------------------------------------------------------------------------
// The bones pass (ani_bones.cpp)
// ---------------------------------------------------------------------------

void ANI_BlendingAndBonesHierarchyCall(WOR_tdst_World_* world);
void ANI_OneBlendingAndBonesHierarchyCall(OBJ_tdst_GameObject_* object);
void ANI_EnsureFatherBoneGlobalMatrixIsValid(OBJ_tdst_GameObject_* object);
void ANI_ComputeBoneMatrix(OBJ_tdst_GameObject_* bone, OBJ_tdst_GameObject_* owner, MATH_tdst_Matrix_* out,
                           int update);
void ANI_RenderBlend(OBJ_tdst_GameObject_* object);
// Draws the object's bones' visuals (a bone holding a skin in the owner's place).
void ANI_Render(OBJ_tdst_GameObject_* object);
void ANI_RenderBone(OBJ_tdst_GameObject_* bone);

// ---------------------------------------------------------------------------
// Skeletons, shapes and canals (ani_skeleton.cpp); loading (ani_load.cpp)
// ---------------------------------------------------------------------------

void ANI_InitSkeleton(OBJ_tdst_Group_* skeleton, OBJ_tdst_GameObject_* owner);
void ANI_DestroySkeleton(OBJ_tdst_Group_** group, int fromLoader);
void ANI_AttachSkeletonModelToWorld(OBJ_tdst_Group_* model, WOR_tdst_World_* world);
void ANI_ApplyShape(OBJ_tdst_GameObject_* object);
void ANI_ChangeShape(OBJ_tdst_GameObject_* object, ANI_tdst_Shape_* shape);
void ANI_ChangeBoneShape(OBJ_tdst_GameObject_* object, unsigned char pos, unsigned char visu, int byCanal);
OBJ_tdst_GameObject_* ANI_pst_GetObjectByAICanal(OBJ_tdst_GameObject_* object, unsigned char canal);
unsigned char ANI_uc_GetEngineCanalByAICanal(OBJ_tdst_GameObject_* object, unsigned char canal);
void ANI_SkeletonInfo_ComputeBoneLODs(ANI_tdst_SkeletonInfoRecord_* info);
// Hands each stored bone visual to its bone when the bone still shows the
// same mesh and material (the record takes the visual's own words), frees
// the others and the array (ani_storedvisu.cpp). Once, after loading.
void ANI_UpdateBonesFromStoredVisu(ANI_st_GameObjectAnim* rec);
void ANI_ResolveRefs(OBJ_tdst_GameObject_* object);
void ANI_pst_Load(uint32_t animKey, uint32_t shapeKey, uint32_t modelKey, uint32_t infoKey,
                  OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);

// The part of the current event key that the event frame covers: the
// event frame time over the key's length; 1 outside a key.
float EVE_f_GetCurrentRatio();

// ---------------------------------------------------------------------------
// Animation drivers (ani_record.cpp): no manager or driver is ever made
// here, so both evaluations do nothing; a driver a record holds is its own,
// reset around a return to the initial graph and deleted with the record.
// ---------------------------------------------------------------------------

class AGI_Driver;
class AGI_LogicDriver {
public:
    virtual ~AGI_LogicDriver() = default;
    virtual void Attach(uint32_t value, AGI_Driver* driver) = 0;
};
class AGI_Driver {
public:
    virtual ~AGI_Driver();
    virtual void Evaluate() {}
    // Told before (done false) and after (done true) its object returns to
    // its initial animation graph.
    virtual void OnInitialAnimGraph(bool done) { (void)done; }
    void ResetAGIDriver();
    void SetLogicDriver(AGI_LogicDriver* logic);
    AGI_LogicDriver* GetLogicDriver() const { return m_logic; }

    uint32_t ul_Value = 0;
    uint16_t uw_A = 0;
    uint16_t uw_B = 0xFFFF;
    uint16_t uw_C = 0;
    AGI_LogicDriver* m_logic = nullptr;
    uint32_t ul_D = 0;
    uint32_t ul_Reset = 1;
    uint32_t ul_Count = 0;
    uint16_t* puw_Values = nullptr;
    uint16_t uw_E = 0;
};
class AGI_PadLogicDriverMgr {
public:
    static void Evaluate();
};
class AGI_DriverMgr {
public:
    static void Evaluate();
    void EvaluatePrivate();
    AGI_Driver* apst_Drivers[8] = {};
    static AGI_DriverMgr* s_DriverMgr;
};
AGI_Driver* ANI_p_GetAGIDriver(OBJ_tdst_GameObject_* object);
// Deletes the record's driver and its logic driver (the logic driver first).
void ANI_FreeAGIDriver(ANI_st_GameObjectAnim* rec);
