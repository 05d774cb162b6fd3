// The load callback of game object files (".gao"): reads the record of any
// version, creates the object with the identity found in it, fills its
// fields and queues the references to the files it points to. Every field
// is checked against the bytes present; references are filed only once the
// record has been read (a refused record leaves nothing behind), except
// that a modifier list that cannot be read to its end keeps the object as
// read so far. Runs on the loading thread inside LOA_Resolve.
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/world/object/act.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_load_local.h"
#include "engine/world/object/obj_local.h"
#include "engine/world/wor.h"

// Turns the bytes of a game object record into a live object, then hands over the references met
// on the way. OBJ_ul_GameObjectCallback fetches the bytes for OBJ_pst_GameObject_Load, which
// checks the header, creates the object and runs OBJ_GameObject_LoadBody, which in turn uses the
// visual, status, animation and gizmo functions here. All share one reader whose position must
// follow the record exactly, so words that are not kept are still read. References gather in one
// OBJ_tdst_PendingRefs_ and are filed after the body, or dropped before a refused object is
// deleted.
static OBJ_tden_LoadResult_ s_eLastResult = OBJ_e_LoadOk;
static uint32_t s_ulLastOffset = 0;

// Each call of OBJ_pst_GameObject_Load overwrites this and the offset, successes included, so take
// both before another object loads.
OBJ_tden_LoadResult_ OBJ_e_LastLoadResult() { return s_eLastResult; }
uint32_t OBJ_ul_LastLoadOffset() { return s_ulLastOffset; }

// The text completes the log line written by OBJ_pst_GameObject_Load. A new result value needs a
// case here, or it is logged as "unknown".
const char* OBJ_LoadResultText(OBJ_tden_LoadResult_ result) {
    switch (result) {
        case OBJ_e_LoadOk: return "ok";
        case OBJ_e_LoadNoFile: return "the file could not be read";
        case OBJ_e_LoadBadMagic: return "not a game object record";
        case OBJ_e_LoadTruncated: return "a field runs past the end of the record";
        case OBJ_e_LoadBadCount: return "a count does not fit in the record";
        case OBJ_e_LoadBadModifier: return "the modifier list cannot be read to its end";
        case OBJ_e_LoadNoReader: return "a part whose reader is not installed";
        case OBJ_e_LoadNoMemory: return "no memory for the object";
    }
    return "unknown";
}

// Materials and lights are read by the graphic objects' one load callback,
// which reads any type: a material or light slot takes its own type only
// (or the empty object a file of no graphic type is read as), never a mesh.
static int32_t KindAt(uintptr_t address) {
    // Without the service the kind is unknown, which both checks below accept: they can refuse an
    // object only when its kind can be asked.
    return OBJ_g_Services.GRO_l_GetKind != nullptr
               ? OBJ_g_Services.GRO_l_GetKind(reinterpret_cast<GRO_tdst_Struct_*>(address))
               : GRO_C_UnknownKind;
}
static bool TakesMaterial(uintptr_t address) {
    const int32_t kind = KindAt(address);
    return kind == GRO_C_UnknownKind || kind == GRO_C_Empty || kind == GRO_C_MaterialMulti ||
           kind == GRO_C_MaterialMultiTexture;
}
static bool TakesLight(uintptr_t address) {
    const int32_t kind = KindAt(address);
    return kind == GRO_C_UnknownKind || kind == GRO_C_Empty || kind == GRO_C_Light;
}
// Paired with the two kind checks in the material and light fields below. Without a release
// service it does nothing.
static void GiveBackGraphicObject(uintptr_t address) {
    if (OBJ_g_Services.GRO_Release != nullptr) OBJ_g_Services.GRO_Release(reinterpret_cast<GRO_tdst_Struct_*>(address));
}

const LOA_tdst_Field_ OBJ_gst_FieldVisuMesh{"game object", "visual's mesh", "graphic object"};
// The material and the light carry a kind check and a way to give the object back, because their
// slots share a load callback with the mesh slot, which has no such check.
const LOA_tdst_Field_ OBJ_gst_FieldVisuMaterial{"game object", "visual's material", "material", &TakesMaterial,
                                                &GiveBackGraphicObject};
const LOA_tdst_Field_ OBJ_gst_FieldVisuTexture{"game object", "visual's texture", "texture"};
const LOA_tdst_Field_ OBJ_gst_FieldLight{"game object", "light", "light", &TakesLight, &GiveBackGraphicObject};
const LOA_tdst_Field_ OBJ_gst_FieldEvents{"game object", "event tracks", "track list"};
const LOA_tdst_Field_ OBJ_gst_FieldActionKit{"game object", "animation kit", "action kit"};
const LOA_tdst_Field_ OBJ_gst_FieldColInstance{"game object", "collision instance", "collision instance"};

// Queues one reference without loading anything. The destination is written later, through the
// stored address, so it must lie in storage that outlives the load call: a field of an allocated
// record or a static, not a local.
void OBJ_tdst_PendingRefs_::Add(uint32_t key, void* destination, LOA_tdpfnul_Callback load, uint8_t options,
                                 LOA_tdpfnv_PostCallback post, const LOA_tdst_Field_* field) {
    // Nulling comes before the early return, so a slot whose key is 0 or invalid, or whose loader
    // is not installed, reads as null instead of keeping an old pointer.
    StoreNull(destination);
    if (load == nullptr || key == 0 || key == BIG_C_InvalidKey) return;
    refs.push_back({key, destination, load, options, post, field});
}

void OBJ_tdst_PendingRefs_::StoreNull(void* destination) {
    // Writes a whole uintptr_t, so the destination must be a pointer-sized slot.
    if (destination != nullptr) *static_cast<uintptr_t*>(destination) = 0;
}

// Files in the order the keys were queued. Clearing the list afterwards keeps a second call from
// filing the same destinations twice.
void OBJ_tdst_PendingRefs_::File() {
    for (const Ref& r : refs) _LOA_MakeFieldRef(r.key, r.destination, r.load, r.options, r.post, r.field);
    refs.clear();
}

// Used for the mesh and material keys, so that a key no archive holds is dropped here instead of
// being filed with LOA_C_ReportMissing. Without a file manager no key counts as valid.
static bool KeyValidInArchives(uint32_t key) {
    if (key == BIG_C_InvalidKey) return false;
    BFManager* manager = BFManager::GetInstance();
    return manager != nullptr && manager->IsFileValid(key) != 0;
}

// A loaded object counts each mesh, material and light its keys give as the
// key resolves, and not when it is attached: an object may be attached
// before its own keys resolve (a light object first reached through another
// object's ambient key), or never (an object only a group holds, a stored
// bone visual), or lose its visual before its attach (a bone without a
// material), and each releases what it holds when it goes.
void OBJ_CountLoadedHold(uintptr_t address) {
    if (OBJ_g_Services.GRO_AddRef != nullptr) OBJ_g_Services.GRO_AddRef(reinterpret_cast<GRO_tdst_Struct_*>(address));
}

// Reads one visual, either the object's own or one of the animation block's canal visuals. On
// false, result says why, or is left as it was when the record ran out. The visual may then be
// partly filled and stays with the caller, who must free it or have it reachable from the object.
bool OBJ_GameObject_LoadVisu(OBJ_cl_Reader& r, GRO_tdst_Visu_* visual, uint32_t version, OBJ_tdst_PendingRefs_& refs,
                             OBJ_tden_LoadResult_* result) {
    const uint32_t groKey = r.U32();
    const uint32_t matKey = r.U32();
    uint32_t flags = r.U32();
    // Draw bits that a record is too old to define are cleared instead of being trusted from the
    // file. For example, version 12 passes the first three tests and loses 0x08000000 and 0x40000,
    // while version 8 loses all five.
    if (version < 9) flags &= ~0x100000u;
    if (version < 10) flags &= ~0x200u;
    if (version < 11) flags &= ~0x400u;
    if (version < 19) flags &= ~0x08000000u;
    if (version < 20) flags &= ~0x40000u;
    // These bytes exist only from versions 3 and 5 on. Reading one from an older record would
    // shift every field after it.
    const uint8_t first = version >= 3 ? r.U8() : 0;
    const uint8_t second = version >= 5 ? r.U8() : 0;
    const uint32_t w = r.U32();
    // Before version 4 the upper bits of w also carry switches: two of them adjust the draw mask
    // here, and others further down say which blocks are left out.
    if (version < 4) {
        if (w & 0x800) flags &= ~0x70000000u;
        if (w & 0x1000) flags ^= 0x02C1A800u;
    }
    const uint32_t colours = r.U32();
    // One test covers all the reads above, so nothing is stored in the visual before it passes.
    if (r.Failed()) return false;
    // The count is held against the bytes left before it sizes an allocation, which keeps colours
    // * 4 within 32 bits.
    if (!r.NeedCount(colours, 4)) {
        *result = OBJ_e_LoadBadCount;
        return false;
    }
    visual->ul_DrawMask = flags;
    visual->uc_FirstByte = static_cast<uint8_t>(first & ~0x20);
    visual->uc_SecondByte = second;
    // The low byte of w is a signed value with two special cases: 0xFF becomes 0, and values above
    // 10 are lowered by 16. So 0x05 stays 5, 0x0C (12) becomes -4 and is stored as 0xFC, and 0xFE
    // (-2) passes through unchanged.
    int32_t draw = static_cast<int8_t>(w & 0xFF);
    if ((w & 0xFF) == 0xFF) {
        draw = 0;
    } else if (draw > 10) {
        draw -= 16;
    }
    visual->uc_DrawByte = static_cast<uint8_t>(draw);
    if (colours != 0) {
        // The visual may already own content, which is released before its pointer is replaced.
        _MEM_Free(visual->p_Content);
        visual->p_Content = _MEM_p_Alloc(colours * 4u, "OBJ::VisuColors");
        uint32_t* stored = GRO_pul_VisuColors(visual);
        // The count follows the storage actually obtained, so it does not promise colours that are
        // not there.
        visual->ul_NbColors = stored != nullptr ? colours : 0;
        if (stored == nullptr) return OBJ_b_LoadNoMemory(result);
        for (uint32_t i = 0; i < colours; ++i) stored[i] = r.U32();
        // The colours are drawn from the visual's own vertex buffer.
        if (!r.Failed() && OBJ_g_Services.GRO_CreateVisuColors != nullptr &&
            !OBJ_g_Services.GRO_CreateVisuColors(visual, stored, colours))
            return OBJ_b_LoadNoMemory(result);
    }
    const bool modern = version >= 4;
    // From version 4 to 14 both old blocks are present. Before version 4 a set bit in w means the
    // block is absent: version 2 with w = 0x300 has neither. From version 15 on neither exists.
    if (version < 15 && (modern || (w & 0x100) == 0)) r.Skip(12, OBJ_C_TextOnly);
    if (version < 15 && (modern || (w & 0x200) == 0)) {
        r.U32();
        const uint32_t present = r.U32();
        // All ones in this word means that no element list follows.
        if (present != 0xFFFFFFFFu && !r.Failed()) {
            const uint32_t count = r.U32();
            if (r.Failed() || !r.NeedCount(count, 4)) {
                if (!r.Failed()) *result = OBJ_e_LoadBadCount;
                return false;
            }
            _MEM_Free(visual->puw_ElementCounts);
            // Two bytes per element plus two spare, so 3 elements take 8 bytes and an empty list
            // still asks for a non-zero size.
            visual->puw_ElementCounts = static_cast<uint16_t*>(OBJ_p_AllocZero(count * 2u + 2u, "OBJ::VisuElements"));
            if (visual->puw_ElementCounts == nullptr) {
                // The old array is already freed, so the old count must go with it.
                visual->uw_NbElements = 0;
                return OBJ_b_LoadNoMemory(result);
            }
            visual->uw_NbElements = static_cast<uint16_t>(count);
            for (uint32_t e = 0; e < count && !r.Failed(); ++e) {
                const uint32_t l = r.U32();
                visual->puw_ElementCounts[e] = static_cast<uint16_t>(l);
                // The per-element weights of old records are consumed and not kept.
                if (!r.NeedCount(l, 24)) {
                    if (!r.Failed()) *result = OBJ_e_LoadBadCount;
                    return false;
                }
                // The product is formed in 64 bits so that it cannot wrap.
                r.Skip(static_cast<uint64_t>(l) * 24u);
            }
        }
    }
    // An absent key is treated as the invalid key, which the queueing below turns into a null slot
    // and a stored key of 0.
    const uint32_t ambientKey = (modern || (w & 0x400) == 0) ? r.U32() : BIG_C_InvalidKey;
    const uint32_t fogZoneKey = (modern || (w & 0x2000) == 0) ? r.U32() : BIG_C_InvalidKey;
    // The filler here depends on the version: nothing before version 4, 2 bytes for versions 4 to
    // 6, then 16, with 12 more from version 13.
    if (version >= 4 && version <= 6) r.Skip(2);
    if (version >= 7) r.Skip(16, OBJ_C_TextOnly);
    if (version >= 13) r.Skip(12, OBJ_C_TextOnly);
    int16_t texture = -1;
    if (version >= 15) {
        const uint32_t textureKey = r.U32();
        // A key from a failed read must not reach the texture list, since that would add and count
        // a texture for a record about to be refused.
        if (!r.Failed() && textureKey != 0 && textureKey != BIG_C_InvalidKey &&
            OBJ_g_Services.TEX_w_List_AddTexture != nullptr) {
            texture = OBJ_g_Services.TEX_w_List_AddTexture(textureKey, false, false);
            // The visual's use of the texture is counted here, at once, because textures are held
            // by list index and do not go through the pending references.
            if (texture != -1 && OBJ_g_Services.TEX_List_AddRefTexture != nullptr)
                OBJ_g_Services.TEX_List_AddRefTexture(texture);
            if (texture != -1 && OBJ_g_Services.TEX_List_NoteNamedIn != nullptr)
                OBJ_g_Services.TEX_List_NoteNamedIn(texture, &OBJ_gst_FieldVisuTexture);
        }
    }
    // Nothing is read after the texture key, so this cannot return between counting a texture and
    // storing its index.
    if (r.Failed()) return false;
    visual->w_TextureIndex = texture;
    // The hold is counted by the post callback when the key resolves, so nothing has to be undone
    // here if the record is refused later.
    if (KeyValidInArchives(groKey)) {
        refs.Add(groKey, &visual->pst_Object, OBJ_g_Services.GEO_ul_Load_ObjectCallback, LOA_C_ReportMissing,
                 &OBJ_CountLoadedHold, &OBJ_gst_FieldVisuMesh);
    } else {
        visual->pst_Object = nullptr;
    }
    if (KeyValidInArchives(matKey)) {
        refs.Add(matKey, &visual->pst_Material, OBJ_g_Services.GEO_ul_Load_ObjectCallback,
                 LOA_C_ReportMissing, &OBJ_CountLoadedHold, &OBJ_gst_FieldVisuMaterial);
    } else {
        visual->pst_Material = nullptr;
    }
    // The post callback puts the ambient light into the world being loaded, as nothing else may
    // attach it. The key is also kept in the visual, with 0 standing for none.
    refs.Add(ambientKey, &visual->pst_Ambient, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing,
             &OBJ_AmbientPostCallback);
    visual->ul_AmbientKey = ambientKey != BIG_C_InvalidKey ? ambientKey : 0;
    refs.Add(fogZoneKey, &visual->pst_FogZone, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
    visual->ul_FogZoneKey = fogZoneKey != BIG_C_InvalidKey ? fogZoneKey : 0;
    return true;
}

// Status and control word of a record of version V.
void OBJ_ApplyStatusWord(OBJ_tdst_GameObject_* object, uint32_t fileWord, uint32_t version) {
    // Only the masked bits are carried over, and 0x30000 only from version 17 on; an older record
    // loses those two bits whatever it holds.
    uint32_t word = fileWord & (0x7B980080u | (version >= 17 ? 0x30000u : 0u));
    const COL_tdst_Base_* col = object->pst_Extended != nullptr ? object->pst_Extended->pst_Col : nullptr;
    // Whether a detection list exists is taken from the object as it stands, not from the file.
    if (col != nullptr && col->pst_DetectionList != nullptr) {
        word |= OBJ_C_StatusFlag_Detection;
    } else {
        word &= ~OBJ_C_StatusFlag_Detection;
    }
    // The initial states in the file become the forced states of the live object.
    if (fileWord & OBJ_C_ControlFlag_InitInvisible) word |= OBJ_C_ControlFlag_ForceInvisible;
    if (fileWord & OBJ_C_ControlFlag_InitInactive) word |= OBJ_C_ControlFlag_ForceInactive;
    word |= fileWord & OBJ_C_StatusFlag_FileBits;
    object->ul_StatusAndControlFlags = word;
    // An object that demands a detection list but has none gets the flag and the list together.
    if ((word & OBJ_C_StatusFlag_Detection) == 0 && (word & OBJ_C_ControlFlag_ForceDetectionList) != 0) {
        object->ul_StatusAndControlFlags |= OBJ_C_StatusFlag_Detection;
        OBJ_AllocDetectionList(object);
    }
}

// Reads the block even when the object has no animation record, because the fields after it can be
// reached only by reading through it. In that case the values go nowhere and the visuals are freed
// again.
bool OBJ_LoadAnimationBlock(OBJ_cl_Reader& r, OBJ_tdst_GameObject_* object, uint32_t version,
                            OBJ_tdst_PendingRefs_& refs, OBJ_tden_LoadResult_* result) {
    ANI_st_GameObjectAnim* anim = object->pst_Base->pst_GameObjectAnim;
    uint32_t words[4];
    // The file's order differs from the order in memory: the four words go to slots 9, 8, 1 and 2.
    // Slot 2 is all ones before version 14, which does not store it.
    words[0] = r.U32();  // word 9
    words[1] = r.U32();  // word 8
    words[2] = r.U32();  // word 1
    words[3] = version >= 14 ? r.U32() : 0xFFFFFFFFu;
    if (r.Failed()) return false;
    if (anim != nullptr) {
        anim->aul_Words[9] = words[0];
        anim->aul_Words[8] = words[1];
        anim->aul_Words[1] = words[2];
        anim->aul_Words[2] = version >= 14 ? words[3] : 0xFFFFFFFFu;
    }
    if (version >= 2) {
        const uint32_t m = r.U32();
        // Every canal visual takes at least its presence word.
        if (r.Failed() || !r.NeedCount(m, 4)) {
            if (!r.Failed()) *result = OBJ_e_LoadBadCount;
            return false;
        }
        GRO_tdst_Visu_** array = nullptr;
        if (m != 0) {
            array = static_cast<GRO_tdst_Visu_**>(
                OBJ_p_AllocZero(m * static_cast<uint32_t>(sizeof(void*)), "OBJ::CanalVisu"));
            if (array == nullptr) return OBJ_b_LoadNoMemory(result);
            // The array is given to the animation record before any visual is read, so that a
            // failure halfway leaves it reachable from the object.
            if (anim != nullptr) {
                anim->ul_NbCanalVisu = m;
                anim->dpst_CanalVisu = array;
            }
        }
        for (uint32_t i = 0; i < m; ++i) {
            const uint32_t present = r.U32();
            if (r.Failed()) return false;
            // An absent visual leaves its slot null and still uses up its index, so the later ones
            // keep their canal numbers.
            if (present == 0) continue;
            GRO_tdst_Visu_* visual = OBJ_pst_CreateVisu();
            if (visual == nullptr) {
                if (anim == nullptr) _MEM_Free(array);
                return OBJ_b_LoadNoMemory(result);
            }
            // Stored before it is read, for the same reason as the array: a visual that fails
            // halfway still has an owner.
            if (anim != nullptr) array[i] = visual;
            // A visual read only to be passed over files no reference into it.
            OBJ_tdst_PendingRefs_ passedOver;
            const bool ok = OBJ_GameObject_LoadVisu(r, visual, version, anim != nullptr ? refs : passedOver, result);
            if (anim == nullptr) OBJ_FreeVisuRecord(visual);
            if (!ok) return false;
        }
        if (anim == nullptr) _MEM_Free(array);
    }
    const uint32_t kitKey = r.U32();
    const uint32_t graphKey = version >= 14 ? r.U32() : BIG_C_InvalidKey;
    if (r.Failed()) return false;
    if (anim != nullptr) {
        refs.Add(kitKey, &anim->pst_ActionKit, &ACT_ul_ActionKitCallback, LOA_C_ReportMissing, nullptr,
                 &OBJ_gst_FieldActionKit);
        // The graph is queued only beside a usable kit key. Without one its key is read and
        // dropped, and p_AnimGraph is left untouched.
        const bool kitValid = kitKey != 0 && kitKey != BIG_C_InvalidKey;
        if (kitValid) {
            refs.Add(graphKey, &anim->p_AnimGraph, OBJ_g_Services.AG_ul_AnimGraphLoadingCallback,
                     LOA_C_ReportMissing, nullptr);
        }
    }
    return true;
}

// The object's identity decides the entry form: a reference to another object with a matrix id, or
// a matrix of its own. The flag must be the one the record was written with, since the two forms
// differ in size.
bool OBJ_LoadGizmoBlock(OBJ_cl_Reader& r, OBJ_tdst_GameObject_* object, OBJ_tdst_PendingRefs_& refs,
                       OBJ_tden_LoadResult_* result) {
    const uint32_t count = r.U32();
    if (r.Failed()) return false;
    const bool onBones = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) != 0;
    // Smallest size of one entry: three words on bones, else a 68-byte matrix. Text data has 64
    // more bytes after the matrix, the ones the OBJ_C_TextOnly skip below steps over. Two matrices
    // thus need 136 bytes in binary data and 264 otherwise.
    const uint32_t stored = onBones ? 12u : (LOA_IsBinaryData() ? 68u : 68u + 64u);
    if (!r.NeedCount(count, stored)) {
        *result = OBJ_e_LoadBadCount;
        return false;
    }
    OBJ_tdst_AddMatrix_* giz = object->pst_Base->pst_AddMatrix;
    if (giz == nullptr) {
        giz = OBJ_AllocZero<OBJ_tdst_AddMatrix_>("OBJ::Gizmo");
        object->pst_Base->pst_AddMatrix = giz;
        if (giz == nullptr) return OBJ_b_LoadNoMemory(result);
    }
    const uint32_t entrySize = onBones ? static_cast<uint32_t>(sizeof(OBJ_tdst_GizmoPtr_))
                                       : static_cast<uint32_t>(sizeof(MATH_tdst_Matrix_));
    _MEM_Free(giz->dst_Gizmo);
    giz->dst_Gizmo = count != 0 ? OBJ_p_AllocZero(count * entrySize, "OBJ::Gizmo") : nullptr;
    // The number is set from the allocation, so it is 0 when the list is empty or memory ran out,
    // and the loop below then does not run.
    giz->l_Number = giz->dst_Gizmo != nullptr ? count : 0;
    if (count != 0 && giz->dst_Gizmo == nullptr) return OBJ_b_LoadNoMemory(result);
    for (uint32_t i = 0; i < giz->l_Number; ++i) {
        if (onBones) {
            auto* entry = static_cast<OBJ_tdst_GizmoPtr_*>(giz->dst_Gizmo) + i;
            r.U32();  // the stored matrix pointer: the entry's first word stays 0
            const uint32_t key = r.U32();
            entry->l_MatrixId = r.U32();
            // The destination lies inside the array, so the array must not be moved or freed while
            // the reference is waiting.
            refs.Add(key, &entry->pst_GO, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
        } else {
            auto* entry = static_cast<MATH_tdst_Matrix_*>(giz->dst_Gizmo) + i;
            r.Matrix(entry);
            r.Skip(64, OBJ_C_TextOnly);
        }
    }
    return !r.Failed();
}

// Returns null for a refused record. With OBJ_e_LoadBadModifier it returns the object although the
// result is not ok, so callers must test the pointer and not just the result.
OBJ_tdst_GameObject_* OBJ_pst_GameObject_Load(const char* data, uint32_t length, uint32_t key,
                                             OBJ_tden_LoadResult_* resultOut, uint32_t* where) {
    OBJ_tden_LoadResult_ result = OBJ_e_LoadOk;
    OBJ_cl_Reader r(data, length);
    // Every return goes through here, so the statics, both optional outputs and the log agree. The
    // offset is taken at that moment and shows where reading stopped.
    auto finish = [&](OBJ_tdst_GameObject_* object, OBJ_tden_LoadResult_ res) {
        s_eLastResult = res;
        s_ulLastOffset = r.Offset();
        if (resultOut != nullptr) *resultOut = res;
        if (where != nullptr) *where = r.Offset();
        if (res != OBJ_e_LoadOk) {
            LOG_Msg(0, 2, "OBJ: game object %x: %s at byte %u\n", key, OBJ_LoadResultText(res), r.Offset());
        }
        return object;
    };
    if (data == nullptr || length < 4) return finish(nullptr, data == nullptr ? OBJ_e_LoadNoFile : OBJ_e_LoadBadMagic);
    if (data[0] != '.' || data[1] != 'g' || data[2] != 'a' || data[3] != 'o')
        return finish(nullptr, OBJ_e_LoadBadMagic);
    r.Skip(4);
    const uint32_t version = r.U32();
    r.U32();
    // The object made below owns the matrix block and hierarchy record it is
    // given; a file's "matrices not owned" bit would make deletion leave them
    // behind, so it is not taken from the file.
    const uint32_t identity = r.U32() & ~OBJ_C_IdentityFlag_DontOwnMatrices;
    // From version 2 on a sized block stands here and is stepped over. Older records have it near
    // the end of the body, where LoadBody skips it.
    if (version >= 2) {
        const uint32_t n = r.U32();
        r.Skip(n);
    }
    if (r.Failed()) return finish(nullptr, OBJ_e_LoadTruncated);

    OBJ_tdst_PendingRefs_ refs;
    // The identity decides which sub-records the object is made with, and LoadBody uses the same
    // flags to tell which blocks the record holds.
    OBJ_tdst_GameObject_* object = OBJ_GameObject_Create(identity);
    if (object == nullptr) return finish(nullptr, OBJ_e_LoadNoMemory);
    // Its keys count what they give as they resolve (OBJ_CountLoadedHold).
    object->uc_HoldsCounted = 1;
    OBJ_gpst_ObjectToLoadIn = object;
    // Its modifiers file their own references as they are read, into the
    // object: a refused record takes them back with it.
    const int32_t mark = LOA_i_RingMark();
    const bool ok = OBJ_GameObject_LoadBody(r, object, version, refs, &result);
    if (!ok && result != OBJ_e_LoadBadModifier) {
        // A reader that runs out of bytes returns false without naming a reason, so a result still
        // at ok is turned into truncated here.
        if (result == OBJ_e_LoadOk) result = OBJ_e_LoadTruncated;
        refs.refs.clear();
        // Must come before the delete: references the modifiers have filed point into the object
        // and would otherwise be written to freed memory.
        LOA_WithdrawRefsSince(mark);
        OBJ_gpst_ObjectToLoadIn = nullptr;
        OBJ_GameObject_Delete(object, 0);
        return finish(nullptr, result);
    }
    // Reached also with a broken modifier list; the references queued before it are then filed as
    // usual.
    refs.File();
    return finish(object, result);
}

// Gives the loader the object's address, or 0 if it was refused. Without a manager or an archive
// the data stays null, which the load reports as OBJ_e_LoadNoFile.
uintptr_t OBJ_ul_GameObjectCallback(uint32_t key) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    uint32_t length = 0;
    const char* data = archive != nullptr ? archive->ReadFileTmp(key, &length, 1, 0) : nullptr;
    return reinterpret_cast<uintptr_t>(OBJ_pst_GameObject_Load(data, length, key, nullptr, nullptr));
}

uintptr_t OBJ_ul_AmbientPostCallback(uintptr_t address) {
    auto* object = reinterpret_cast<OBJ_tdst_GameObject_*>(address);
    WOR_tdst_World_* world = WOR_gpst_WorldToLoadIn;
    // An object that already has a world is left alone, so a light named by several visuals is
    // attached once.
    if (object == nullptr || object->pst_World != nullptr || world == nullptr) return address;
    // The table of visible lights is made on first need, before the attach.
    if (world->st_VisibleLights.p_Table == nullptr) TAB_PFtable_Init(&world->st_VisibleLights, 100, 0.1f);
    // The light enters the world inactive, so both flags are changed before the attach.
    object->ul_StatusAndControlFlags &= ~OBJ_C_StatusFlag_Active;
    object->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_ForceInactive;
    WOR_World_AttachGameObject(world, object, 1);
    object->pst_World = world;
    return address;
}

// Fits the post callback type, which returns nothing.
void OBJ_AmbientPostCallback(uintptr_t address) { OBJ_ul_AmbientPostCallback(address); }
