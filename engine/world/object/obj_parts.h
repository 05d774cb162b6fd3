// Records and calls of the subsystems above the world that a game object
// carries or calls: the visual and its graphic object (render model), the
// animation record and the mixer (animation), collision and dynamics, the
// script instance, events, sound roll-off and wind. The world sits below
// them, so it declares here what it touches of their records and a table of
// their calls (OBJ_g_Services) that each of them fills at its start. A call
// whose entry is null (a layer not started, as in tests and tools) does
// nothing: the object then simply lacks that part. Main thread, like the
// objects themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;
struct GRO_tdst_Struct_;
struct DYN_tdst_Dyna_;
struct AI_tdst_Instance_;
struct AI_Personality;
class AI_SystemContext;
struct WAY_tdst_Struct_;
struct SSoundRolloff;
struct EVE_tdst_ListTracks_;
struct ANI_tdst_Shape_;
struct ANI_cl_Animask;
class AGI_Driver;
struct PAG_tdst_Buffers_;
class CCurrentWind;
struct TAB_tdst_PFtable_;
struct OBJ_tdst_Group_;
struct LIGHT_tdst_LightMixInfo_;
struct LIGHT_tdst_LightSelection_;

// ---------------------------------------------------------------------------
// The visual (render model): one record shared by the game object and the
// render model. The render model's fields come first, then the object code's
// per-type words, then the blocks the record owns.
// ---------------------------------------------------------------------------

// Room for the render model's GEO_VertexBuffer, a class of the layer above:
// the render model checks that it fits, constructs it there in
// _GRO_AllocVisu, destroys it in GRO_FreeVisu and reaches it through
// GRO_VisuVertexBuffer. The world never touches these bytes.
constexpr size_t GRO_C_VisuVertexBufferSize = 96;
constexpr size_t GRO_C_VisuVertexBufferAlign = 8;

struct GRO_tdst_Visu_ {
    GRO_tdst_Struct_* pst_Object;          // graphic object
    GRO_tdst_Struct_* pst_Material;        // a material header (type 4 or 5), may be null
    // The object's display flags, combined with the device's mask by
    // GRO_Render; masked with OBJ_C_VisuCreateFlagsMask at creation.
    uint32_t ul_DrawMask;
    alignas(GRO_C_VisuVertexBufferAlign) unsigned char ac_VertexBuffer[GRO_C_VisuVertexBufferSize];
    // Per-type words of the object code.
    int32_t l_Index;                       // -1 at creation
    uint8_t uc_DrawFlags;                  // 0x10 set at creation and reinit; 0x04 may appear in reflections
    uint8_t uc_FirstByte;
    uint8_t uc_SecondByte;
    uint8_t uc_DrawByte;
    uint8_t uc_NearPlaneFlags;             // written by object culling
    uint16_t uw_NbElements;                // old records only
    uint16_t* puw_ElementCounts;           // old records only, one per element; owned
    // The visual's two light links, read from its file: the ambient light
    // and the fog zone the object is drawn in (null: none). Attaching keeps
    // each only when it names a light of its type.
    OBJ_tdst_GameObject_* pst_Ambient;
    OBJ_tdst_GameObject_* pst_FogZone;
    uint32_t ul_NbColors;                  // words in the content block
    PAG_tdst_Buffers_* pst_ParticleBuffers;  // graphic object of kind 11; owned
    void* p_LightOcclusion;                // word 35, the light code's; cleared by duplication
    // Blocks the record owns.
    void* p_Content;   // the vertex colours (ul_NbColors words); freed by GRO_FreeVisuContent
    void* p_Extra;     // freed with the record; a copy never shares it
    int16_t w_TextureIndex;                // -1: none; the visual holds one reference
    // The keys of the objects the two light links name (0: none known), kept
    // while a link is let go of around a script's world-list load, so that
    // it is found again once its file is loaded again.
    uint32_t ul_AmbientKey;
    uint32_t ul_FogZoneKey;
    // The particle drawing's cache of the validity mask of the material it
    // was computed for (0: not yet); a copy computes its own.
    uint32_t ul_ValidityMask;
    const GRO_tdst_Struct_* pst_ValidityMaterial;
    // The light code's record of the object's ambient: where the last
    // ambient change started, the ambient colour and the one it changes
    // from, and its flag byte (render/model/light.h).
    struct LightingInfo {
        MATH_tdst_Vector_ st_ChangeStart;
        uint32_t ul_Color;
        uint32_t ul_PreviousColor;
        uint8_t uc_Flags;
    } st_LightingInfo;
    // The object's own words (23 and 24) and state block, which a bone keeps
    // when it changes to another visual whose copy leaves them empty; a
    // stored bone visual hands its words to the animation record. Plain
    // data: the visual owns nothing through them.
    void* p_Data1;
    void* p_Data2;
    uint8_t ac_State[32];
};

inline uint32_t* GRO_pul_VisuColors(GRO_tdst_Visu_* visual) { return static_cast<uint32_t*>(visual->p_Content); }
inline const uint32_t* GRO_pul_VisuColors(const GRO_tdst_Visu_* visual) {
    return static_cast<const uint32_t*>(visual->p_Content);
}

// Copies the words that hold no block of their own: the graphic object and
// material pointers (without a reference), the draw mask, the plain
// per-type words, the light links with their keys and the texture index
// (without a reference). The vertex buffer and the owned blocks are left to
// the caller.
inline void GRO_CopyVisuWords(GRO_tdst_Visu_* target, const GRO_tdst_Visu_* source) {
    target->pst_Object = source->pst_Object;
    target->pst_Material = source->pst_Material;
    target->ul_DrawMask = source->ul_DrawMask;
    target->l_Index = source->l_Index;
    target->uc_DrawFlags = source->uc_DrawFlags;
    target->uc_FirstByte = source->uc_FirstByte;
    target->uc_SecondByte = source->uc_SecondByte;
    target->uc_DrawByte = source->uc_DrawByte;
    target->uc_NearPlaneFlags = source->uc_NearPlaneFlags;
    target->pst_Ambient = source->pst_Ambient;
    target->w_TextureIndex = source->w_TextureIndex;
    target->pst_FogZone = source->pst_FogZone;
    target->ul_AmbientKey = source->ul_AmbientKey;
    target->ul_FogZoneKey = source->ul_FogZoneKey;
    target->p_Data1 = source->p_Data1;
    target->p_Data2 = source->p_Data2;
    std::memcpy(target->ac_State, source->ac_State, sizeof target->ac_State);
}

// Graphic object kinds the game object distinguishes.
constexpr int32_t GRO_C_Empty = 0;  // also what a file of no graphic type is read as
constexpr int32_t GRO_C_Geometry = 1;
constexpr int32_t GRO_C_Light = 2;
constexpr int32_t GRO_C_MaterialMulti = 4;
constexpr int32_t GRO_C_MaterialMultiTexture = 5;
constexpr int32_t GRO_C_Camera = 6;
constexpr int32_t GRO_C_StaticLOD = 8;
constexpr int32_t GRO_C_ParticleGenerator = 11;
constexpr int32_t GRO_C_UnknownKind = -1;

// ---------------------------------------------------------------------------
// Animation (animation subsystem): the record fields that the object file,
// the bounding volume, duplication and the action kits use.
// ---------------------------------------------------------------------------

// One mixer slot, 32 bytes on the console.
struct AMIX_tdst_Slot_ {
    EVE_tdst_ListTracks_* pst_ListTracks;
    void* p_TrackData;
    uint32_t ul_Flags;   // AMIX_C_Slot*
    uint32_t ul_Length;
    float f_A;  // the mixing coefficient
    float f_B;  // the time accumulator (frames)
    // The animation's own state of the slot (engine/anim).
    uint16_t uw_NbParams;  // run states allocated at p_TrackData
    float f_Frequency;
};
constexpr uint32_t AMIX_C_SlotAnimixSet = 0x1;
constexpr uint32_t AMIX_C_SlotRefMatrixStale = 0x2;
constexpr uint32_t AMIX_C_SlotTimeSet = 0x20;
constexpr int32_t AMIX_C_AnimixSlots = 8;

struct AMIX_cl_Animix {
    AMIX_tdst_Slot_* pst_Slots;  // 1 or AMIX_C_AnimixSlots, null without slot data
    float f_Frequency;
};

struct ANI_tdst_Anim_ {
    uint16_t uw_Flags;  // ANI_C_Anim*
    AMIX_cl_Animix st_Mixer;
    MATH_tdst_Matrix_ st_RefMatrix;
    // The transition block written by ACT_SetAction.
    uint16_t uw_SrcAction;
    uint8_t uc_SrcItem;
    uint8_t uc_TransitionFlags;
    uint16_t uw_Counter1;
    uint16_t uw_Counter2;
    uint8_t uc_BlendLength;
    // The animation's own blend state (engine/anim): the pose of a
    // differential blend, the lead's weight against the blend, and the
    // time left over when the lead ended inside a frame.
    void* po_DiffPose;
    float f_BlendCoeff;
    float f_PendingStep;
};
constexpr uint16_t ANI_C_AnimMirrored = 0x20;
constexpr uint16_t ANI_C_AnimEnded = 0x80;
constexpr uint16_t ANI_C_AnimPlayModeMask = 0x0F;

struct ACT_st_ActionKit_;
struct ACT_st_Action_;

// An action transition (3 bytes of data, see act.h).
struct ACT_tdst_Transition_ {
    uint16_t uw_Action;  // 0xFFFF: none
    uint8_t uc_Flag;
    uint8_t uc_Blend;
};
constexpr uint16_t ACT_C_NoAction = 0xFFFF;

// Per-bone data of a skeleton that the event tracks read: each bone's
// level of detail (low 4 bits) and the bone that plays its track when the
// animation is mirrored. The skeletal animation owns and fills it.
struct ANI_tdst_SkeletonInfo_ {
    uint32_t ul_NbBones;
    uint8_t* puc_BoneLOD;
    uint8_t* puc_MirrorBone;
    uint8_t GetBoneLOD(uint32_t bone) const {
        return (bone < ul_NbBones && puc_BoneLOD != nullptr) ? (puc_BoneLOD[bone] & 0x0F) : 0;
    }
};

struct ANI_st_GameObjectAnim {
    float f_First;                   // 0: losing animix also deletes the canal track lists
    uint32_t aul_Words[10];          // words 1, 2, 8 and 9 are filled raw by the object record
    uint32_t ul_NbCanalVisu;
    GRO_tdst_Visu_** dpst_CanalVisu;
    ANI_cl_Animask* pst_Animask;
    uint8_t uc_SecondByte;           // 0x10: has a mask
    TAB_tdst_PFtable_* pst_Skeleton;  // the skeleton's bone objects
    uint8_t uc_NearPlaneFlags;       // written by object culling
    // Action state (act.h).
    uint8_t uc_AnimFlags;            // ANI_C_Flag*
    uint8_t uc_State;                // ANI_C_State*
    uint8_t uc_FreqByte;             // the frequency stored while the event pass runs
    ANI_tdst_Anim_* pst_LeadAnim;
    ANI_tdst_Anim_* pst_BlendAnim;
    AMIX_tdst_Slot_* pst_Animix;     // animix data
    ACT_st_Action_* pst_CurrentAction;
    ACT_st_ActionKit_* pst_ActionKit;
    ACT_st_ActionKit_* pst_InitialActionKit;
    void* p_AnimGraph;
    void* p_InitialAnimGraph;  // the graph the object returns to; holds no reference
    ACT_tdst_Transition_ st_PendingTransition;
    uint16_t uw_CurrentAction;       // ACT_C_NoAction: none
    uint8_t uc_CurrentItem;
    uint8_t uc_Repeat;
    uint16_t uw_TransitionDest;      // ACT_C_NoAction: none
    uint16_t uw_StartFrame;
    uint32_t ul_BlendState;
    int8_t c_Restart;
    // Bone level of detail: nonzero switches it off; bit 0x01 of the flag
    // byte runs every bone.
    uint8_t uc_LODOff;
    uint8_t uc_LODFlags;
    ANI_tdst_SkeletonInfo_* pst_SkeletonInfo;  // null without a skeleton
    // The skeletal animation's own fields (engine/anim): the skeleton's
    // groups (counted), the shapes and the lead's freeze.
    OBJ_tdst_Group_* pst_SkeletonGroup;
    OBJ_tdst_Group_* pst_SkeletonModel;
    ANI_tdst_Shape_* pst_DefaultShape;
    ANI_tdst_Shape_* pst_CurrentShape;
    uint8_t uc_Frozen;
    uint8_t uc_RecordFlags;  // 0x02 bones done this frame, 0x04 references resolved
    // 0x80: stored bone visuals are pending; while set, each draw records
    // the display device's frame stamp in ul_RenderStamp.
    uint8_t uc_StoredVisuFlags;
    uint32_t ul_RenderStamp;
    AGI_Driver* pst_AGIDriver;  // the animation driver, owned; none is made here
    // The object's own skeleton model, bones and skeleton information while
    // a temporary skeleton stands in their place; each holds the count the
    // record held. Re-initialisation puts them back.
    OBJ_tdst_Group_* pst_SavedSkeletonModel;
    OBJ_tdst_Group_* pst_SavedSkeletonGroup;
    ANI_tdst_SkeletonInfo_* pst_SavedSkeletonInfo;
    uint8_t uc_Canal;      // 255 after re-initialisation and duplication
    uint8_t uc_VisuFlags;  // ANI_C_Visu*
    void* p_VisuData1;     // words of the last stored visual a bone took
    void* p_VisuData2;
    LOA_tdst_Handle_* h_Handle1;  // loader handles, one reference each
    LOA_tdst_Handle_* h_Handle2;
    // The light code's (render/model/light.h): the light mix and the light
    // selection, both owned and freed with the record; the selection byte
    // (0x80: the object carries a light selection) and the frame of its last
    // selection; the fog zone its ambient brought, held by a handle only (a
    // zone freed meanwhile resolves to none). A copy shares none of them.
    LIGHT_tdst_LightMixInfo_* pst_LightMix;
    LIGHT_tdst_LightSelection_* pst_LightSelection;
    uint8_t uc_LightSelection;
    uint32_t ul_LightSelectionFrame;
    LOA_tdst_Handle_* pst_FogZoneHandle;
};
// Re-initialisation and a script's world-list load forget p_VisuData1; the
// load forgets p_VisuData2 too when it is marked loaded.
constexpr uint8_t ANI_C_VisuResetData = 0x08;
constexpr uint8_t ANI_C_VisuLoadedData2 = 0x04;
constexpr uint8_t ANI_C_VisuFresh = 0x10;
constexpr uint8_t ANI_C_FlagActionSet = 0x01;
constexpr uint8_t ANI_C_FlagMode = 0x10;
constexpr uint8_t ANI_C_FlagMirror = 0x40;
constexpr uint8_t ANI_C_StatePlaying = 0x01;
constexpr uint8_t ANI_C_StateBlending = 0x02;

// ---------------------------------------------------------------------------
// Collision and events.
// ---------------------------------------------------------------------------

// The collision base of the extended part (12 bytes on the console).
struct COL_tdst_Base_ {
    void* pst_DetectionList;
    void* pst_Instance;
    void* pst_ColMap;
};

// An object's events (12 bytes on the console): the track list played and
// one run state per track (engine/anim/eve.h).
struct EVE_tdst_Params_;
struct EVE_tdst_Data_ {
    EVE_tdst_ListTracks_* pst_ListTracks;  // may be shared; one reference held
    EVE_tdst_Params_* pst_Params;          // null when none
    uint16_t uw_NbParams;                  // capacity of pst_Params
};

// ---------------------------------------------------------------------------
// The calls. Each entry keeps the name of the call it stands for.
// ---------------------------------------------------------------------------

struct OBJ_tdst_Services_ {
    // Render model (filled together by its start-up). Without _GRO_AllocVisu
    // the world allocates a zeroed visual itself, whose vertex-buffer bytes
    // nobody uses, and without GRO_FreeVisu frees it itself.
    GRO_tdst_Visu_* (*_GRO_AllocVisu)(const char* tag);
    void (*GRO_FreeVisu)(GRO_tdst_Visu_*& visual);
    void (*GRO_FreeVisuContent)(GRO_tdst_Visu_* visual, int withBuffer);
    // The visual's vertex buffer made for the object's own colours (false:
    // no memory), and made to fit its mesh when its object enters a world.
    bool (*GRO_CreateVisuColors)(GRO_tdst_Visu_* visual, const uint32_t* colours, uint32_t count);
    void (*GRO_AttachVisuVertexBuffer)(GRO_tdst_Visu_* visual);
    // The target's vertex buffer becomes a copy of the source's (duplication).
    void (*GRO_CopyVisuVertexBuffer)(GRO_tdst_Visu_* target, const GRO_tdst_Visu_* source);
    int32_t (*GRO_l_GetKind)(const GRO_tdst_Struct_* object);  // GRO_C_UnknownKind without one
    GRO_tdst_Struct_* (*GRO_pst_Struct_Create)(int32_t kind);
    void (*GRO_Release)(GRO_tdst_Struct_* object);   // the kind's release operation
    void (*GRO_AddRef)(GRO_tdst_Struct_* object);    // one reference more
    void (*GRO_Reinit)(GRO_tdst_Struct_* object);    // the kind's reinitialisation operation
    void (*MAT_Release)(GRO_tdst_Struct_* material);  // the material type's release
    void (*MAT_Reinit)(GRO_tdst_Struct_* material);
    uint32_t (*GEO_ul_GetVertexCount)(GRO_tdst_Struct_* geometry);
    void (*GetPositionCmpr)(GRO_tdst_Struct_* geometry, uint32_t index, MATH_tdst_Vector_& out);
    GRO_tdst_Struct_* (*GRO_pst_StaticLODCurrent)(GRO_tdst_Struct_* lod);
    uint32_t (*LIGHT_ul_GetFlags)(GRO_tdst_Struct_* light);
    float (*LIGHT_f_GetRange)(GRO_tdst_Struct_* light);
    void (*LIGHT_Duplicate)(OBJ_tdst_GameObject_* target, const OBJ_tdst_GameObject_* source, int);
    // `linked` when it carries a light of the type, else null.
    OBJ_tdst_GameObject_* (*LIGHT_ValidateIsLightType)(OBJ_tdst_GameObject_* owner, OBJ_tdst_GameObject_* linked,
                                                       uint32_t type);
    void (*TEX_List_AddRefTexture)(int16_t index);
    void (*TEX_List_DestroyTexture)(int16_t index);
    int16_t (*TEX_w_List_AddTexture)(uint32_t key, bool, bool);  // finds or adds
    // Notes the field of the record being read that names the texture.
    void (*TEX_List_NoteNamedIn)(int16_t index, const LOA_tdst_Field_* field);
    void (*PAG_FreeBuffers)(PAG_tdst_Buffers_* buffers);
    // Gives a particle visual its runtime record when its object enters a world.
    void (*PAG_AllocateBufferStruct)(GRO_tdst_Visu_* visual);
    LOA_tdpfnul_Callback GEO_ul_Load_ObjectCallback;

    // Animation and events.
    ANI_st_GameObjectAnim* (*ANI_pst_CreateGameObjectAnim)();
    void (*ANI_Free)(OBJ_tdst_GameObject_* object, int flag);
    ANI_st_GameObjectAnim* (*ANI_pst_DuplicateGameObjectAnim)(WOR_tdst_World_* world,
                                                             OBJ_tdst_GameObject_* copy,
                                                             OBJ_tdst_GameObject_* source);
    ANI_cl_Animask* (*ANI_cl_Animask_Create)();
    void (*ANI_cl_Animask_Destroy)(ANI_cl_Animask* mask);
    void (*ANI_ApplyHierarchyOnFlash)(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* oldFather);
    void (*ANI_RemoveHierarchyOnFlash)(OBJ_tdst_GameObject_* object);
    OBJ_tdst_GameObject_* (*ANI_pst_GetReference)(OBJ_tdst_GameObject_* object);
    OBJ_tdst_GameObject_* (*ANI_pst_GetObjectByAICanal)(OBJ_tdst_GameObject_* object, uint8_t canal);
    ANI_tdst_Anim_* (*ANI_AllocAnim)(OBJ_tdst_GameObject_* object);
    void (*ANI_RenderBlend)(OBJ_tdst_GameObject_* object);
    void (*ANI_CleanupRealFreezeBlend)(OBJ_tdst_GameObject_* object, ANI_st_GameObjectAnim* record);
    void (*ANI_ChangeShape)(OBJ_tdst_GameObject_* object, ANI_tdst_Shape_* shape);
    void (*ANI_UpdateAnimation)(OBJ_tdst_GameObject_* object);
    void (*ANI_UpdateFlash)(OBJ_tdst_GameObject_* object, int);
    // A move the object made outside its animation (dynamics, sticking):
    // added to the flash matrix and, while blending, to the magic boxes.
    void (*ANI_UpdateFlashAfterMagicBoxTranslation)(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* move,
                                                    int mode);
    void (*ANI_Stop)(OBJ_tdst_GameObject_* object);
    void* (*ANI_p_GetAnimGraph)(OBJ_tdst_GameObject_* object);
    void (*SetTrackLists)(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_* object,
                          EVE_tdst_ListTracks_* const lists[8], int, int, int);
    void (*UpdateFrequencies)(AMIX_cl_Animix* mixer);
    void (*AdjustTimeAccum)(AMIX_cl_Animix* mixer, float frames);
    void (*RecomputeRefMatrix)(AMIX_cl_Animix* mixer, OBJ_tdst_GameObject_* object,
                               ANI_tdst_Anim_* animation, MATH_tdst_Matrix_* matrix);
    void (*EVE_GetTracksTime)(AMIX_tdst_Slot_* slot, int, float* time, float* total);
    void (*EVE_SetTracksTime)(AMIX_tdst_Slot_* slot, float time);
    void (*EVE_DeleteListTracks)(EVE_tdst_ListTracks_* list);
    void (*EVE_ResolveRefs)(OBJ_tdst_GameObject_* object, int);
    void (*EVE_ResolveListTrackRef)(EVE_tdst_ListTracks_* list, int);
    void (*EVE_Duplicate)(OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* copy, int);
    void (*EVE_FreeMainStruct)(OBJ_tdst_GameObject_* object);
    void (*EVE_AllocateMainStruct)(OBJ_tdst_GameObject_* object);
    LOA_tdpfnul_Callback EVE_ul_CallbackLoadListTracks;
    LOA_tdpfnul_Callback ANI_ul_ShapeCallback;
    LOA_tdpfnul_Callback AG_ul_AnimGraphLoadingCallback;
    // Counts a loaded object's reference on its graph; releases it again
    // when the object's animation goes.
    void (*AG_LinkPossibleAGtoGAO)(OBJ_tdst_GameObject_* object);
    void (*AG_ReleaseObjectAnimGraph)(OBJ_tdst_GameObject_* object);
    void (*ANI_ReleaseShape)(ANI_tdst_Shape_* shape);  // drops one reference
    // Loads the skeleton, shapes and default animation whose keys the
    // object file left in the record (once per record).
    void (*ANI_ResolveRefs)(OBJ_tdst_GameObject_* object);

    // Dynamics and collision.
    DYN_tdst_Dyna_* (*DYN_pst_Dyna_Create)();
    void (*DYN_Dyna_Init)(DYN_tdst_Dyna_* dyna, uint32_t flags, float mass, float, float,
                          MATH_tdst_Vector_* speed, MATH_tdst_Vector_* position);
    void (*DYN_Dyna_Close)(DYN_tdst_Dyna_* dyna);
    void (*DYN_SetFlags)(DYN_tdst_Dyna_* dyna, uint32_t mask, uint32_t value);
    // The direction of the dynamics' sticking probe (the light occlusion ray
    // follows it when the dynamics flags have 0x40000000).
    void (*DYN_GetStickingProbeDirection)(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* direction);
    void (*COL_AllocDetectionList)(OBJ_tdst_GameObject_* object);
    void (*COL_FreeDetectionList)(COL_tdst_Base_* base);
    void (*COL_AllocColMap)(OBJ_tdst_GameObject_* object);
    void (*COL_FreeColMap)(COL_tdst_Base_* base);
    void (*COL_FreeInstance)(COL_tdst_Base_* base);
    void (*COL_Free)(OBJ_tdst_GameObject_* object);
    void (*COL_DuplicateInstance)(OBJ_tdst_GameObject_* copy, OBJ_tdst_GameObject_* source, int);
    void (*COL_DuplicateColMap)(OBJ_tdst_GameObject_* copy, OBJ_tdst_GameObject_* source, int);
    // Points of the collision map's elements of type 5, in order.
    uint32_t (*COL_ul_ColMapPointCount)(void* colMap);
    void (*COL_ColMapPoint)(void* colMap, uint32_t index, MATH_tdst_Vector_* out);
    LOA_tdpfnul_Callback COL_ul_CallBackLoadInstance;
    LOA_tdpfnul_Callback COL_ul_CallBackLoadColMap;
    // After an object with identity 0x100, 0x200 or 0x400 and its
    // references are loaded.
    void (*COL_ResolveRefs)(OBJ_tdst_GameObject_* object);
    void (*SnP_AddObject)(OBJ_tdst_GameObject_* object, int);
    void (*SnP_RemoveObject)(OBJ_tdst_GameObject_* object, int);
    void (*SnP_Update)(int);

    // Script runtime.
    void (*AI_ResolveInstanceRef)(AI_tdst_Instance_* instance);
    void (*AI_ReinitInstance)(AI_tdst_Instance_* instance, int);
    void (*AI_FreeInstance)(AI_tdst_Instance_* instance, int);
    void (*AI_DuplicateInstance)(OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* copy, int);
    void (*AI_ExecCallback)(OBJ_tdst_GameObject_* object, int which, int);
    void (*AI_RemoveActorFromPostedMessages)(OBJ_tdst_GameObject_* object);
    // Callback table of the instance's model: entry count and whether entry n is set.
    uint32_t (*AI_ul_CallbackCount)(const AI_tdst_Instance_* instance);
    bool (*AI_b_HasCallback)(const AI_tdst_Instance_* instance, uint32_t which);
    void (*AI_AddRefPersonality)(AI_Personality* personality);
    void (*DestroyPersonality)(AI_Personality* personality);
    void (*DestroySystemContext)(AI_SystemContext* context);
    bool (*AI_b_SystemLoaded)();
    void (*AI_UnlinkReferences)(OBJ_tdst_GameObject_* object);  // reference manager, section 0
    void (*AI_ClearMainActor)(OBJ_tdst_GameObject_* object);
    LOA_tdpfnul_Callback AI_ul_CallbackLoadInstance;
    LOA_tdpfnul_Callback AI_ul_PersonalityLoadingCallback;
    LOA_tdpfnv_PostCallback AI_PersonalityPostLoadingCallback;
    LOA_tdpfnul_Callback AI_ul_SystemLoadingCallback;

    // Waypoints, sound, wind, interface.
    void (*WAY_FreeStruct)(OBJ_tdst_GameObject_* object);
    LOA_tdpfnul_Callback WAY_ul_AllLinkListsCallback;
    void (*CreateSoundRolloff)(SSoundRolloff** slot);
    // Reads the roll-off record at the cursor; returns its length, or a
    // value past `available` when the bytes present cannot hold it.
    uint32_t (*LoadSoundRolloff)(SSoundRolloff** slot, char* cursor, uint32_t available);
    void (*DuplicateSoundRolloff)(const SSoundRolloff* source, SSoundRolloff** slot);
    void (*FreeSoundRolloff)(SSoundRolloff** slot);
    void (*GameObjectDeleted)(OBJ_tdst_GameObject_* object);  // audio manager
    CCurrentWind* (*CCurrentStaticWind_Create)();
    CCurrentWind* (*CCurrentDynamicWind_Create)();
    // Reads the static wind at the cursor; length as for LoadSoundRolloff.
    uint32_t (*CCurrentStaticWind_Load)(CCurrentWind* wind, char* cursor, uint32_t available);
    void (*Wind_Reinit)(CCurrentWind* wind);
    void (*Wind_Destroy)(CCurrentWind* wind);
    void (*RemoveAllLayersOnObject)(OBJ_tdst_GameObject_* object);
    // The effects the object owns, in every world's lists.
    void (*GFX_RemoveOwner)(OBJ_tdst_GameObject_* object);
};

// Filled by the subsystems above at their start; zero (nothing built) at first.
extern OBJ_tdst_Services_ OBJ_g_Services;
