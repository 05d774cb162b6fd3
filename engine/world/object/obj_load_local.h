// Shared by the object file's readers (obj_load*.cpp) only.
#pragma once

#include <vector>

#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"

// References met while reading a record, filed once it has been read.
struct OBJ_tdst_PendingRefs_ {
    struct Ref {
        uint32_t key;
        void* destination;
        LOA_tdpfnul_Callback load;
        uint8_t options;
        LOA_tdpfnv_PostCallback post;
        const LOA_tdst_Field_* field;
    };
    // The destination gets null now; a key of 0 or 0xFFFFFFFF, or a type
    // whose loader is not installed, files nothing. A key of a `field` is
    // said in one line when it gives nothing (_LOA_MakeFieldRef).
    void Add(uint32_t key, void* destination, LOA_tdpfnul_Callback load, uint8_t options, LOA_tdpfnv_PostCallback post,
             const LOA_tdst_Field_* field = nullptr);
    static void StoreNull(void* destination);
    void File();
    std::vector<Ref> refs;
};

// A part the engine heap cannot hold: the record is refused with that reason.
inline bool OBJ_b_LoadNoMemory(OBJ_tden_LoadResult_* result) {
    *result = OBJ_e_LoadNoMemory;
    return false;
}

// --- obj_load.cpp ---
// The fields of a game object record whose keys a user must hear about
// when they give nothing.
extern const LOA_tdst_Field_ OBJ_gst_FieldVisuMesh;
extern const LOA_tdst_Field_ OBJ_gst_FieldVisuMaterial;
extern const LOA_tdst_Field_ OBJ_gst_FieldVisuTexture;
extern const LOA_tdst_Field_ OBJ_gst_FieldLight;
extern const LOA_tdst_Field_ OBJ_gst_FieldEvents;
extern const LOA_tdst_Field_ OBJ_gst_FieldActionKit;
extern const LOA_tdst_Field_ OBJ_gst_FieldColInstance;

// The post callback of a loaded object's mesh, material and light keys: the
// holder counts the graphic object the key gives (its free releases it).
void OBJ_CountLoadedHold(uintptr_t address);
// A visual block into `visual`, its mesh and material keys filed into
// `refs`, each counted as it resolves.
bool OBJ_GameObject_LoadVisu(OBJ_cl_Reader& r, GRO_tdst_Visu_* visual, uint32_t version, OBJ_tdst_PendingRefs_& refs,
                             OBJ_tden_LoadResult_* result);
// --- obj_load_body.cpp ---
// Everything after the name. False with *result set (OBJ_e_LoadBadModifier:
// the object is kept as read so far).
bool OBJ_GameObject_LoadBody(OBJ_cl_Reader& r, OBJ_tdst_GameObject_* object, uint32_t version,
                             OBJ_tdst_PendingRefs_& refs, OBJ_tden_LoadResult_* result);
bool OBJ_LoadAnimationBlock(OBJ_cl_Reader& r, OBJ_tdst_GameObject_* object, uint32_t version,
                            OBJ_tdst_PendingRefs_& refs, OBJ_tden_LoadResult_* result);
bool OBJ_LoadGizmoBlock(OBJ_cl_Reader& r, OBJ_tdst_GameObject_* object, OBJ_tdst_PendingRefs_& refs,
                        OBJ_tden_LoadResult_* result);
void OBJ_ApplyStatusWord(OBJ_tdst_GameObject_* object, uint32_t fileWord, uint32_t version);
