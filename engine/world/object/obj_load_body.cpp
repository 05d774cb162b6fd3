// The body of a game object record: flags, matrices, volume, visual,
// hierarchy, animation, gizmos, the extended block and the collision keys.
// See obj_load.cpp for the contract.
#include "engine/base/bigfile/big.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_load_local.h"
#include "engine/world/object/obj_local.h"

// A loaded object counts itself a user of its group as the key resolves, as
// it counts its graphic objects (OBJ_CountLoadedHold): an object only a
// group holds is never attached, and detaches from its group when it goes.
static void CountGroupUser(uintptr_t address) { ++reinterpret_cast<OBJ_tdst_Group_*>(address)->l_NbUsers; }

// Reads the fixed part first, then the optional blocks in the order of the record. Each is present
// according to an identity flag, an AI flag, the link word, the modifier word or a wind flag. The
// blocks carry no tags, so a wrong test or a changed order misreads everything after it.
static bool LoadExtended(OBJ_cl_Reader& r, OBJ_tdst_GameObject_* object, uint32_t version, OBJ_tdst_PendingRefs_& refs,
                         OBJ_tden_LoadResult_* result) {
    OBJ_tdst_Extended_* ext = object->pst_Extended;
    const uint32_t id = object->ul_IdentityFlags;
    const uint32_t groupKey = r.U32();
    const uint32_t modifiers = r.U32();
    const float a = r.F32();
    r.F32();
    const uint32_t link = r.U32();
    r.Skip(16, OBJ_C_TextOnly);
    const uint16_t capacities = r.U16();
    r.Skip(2, OBJ_C_TextOnly);
    const uint8_t priority = r.U8();
    const uint8_t blank = r.U8();
    uint16_t extraFlags = r.U16();
    // Version 14 brought this word. For older records it is 0, which also rules out the
    // personality and system blocks below.
    const int32_t aiFlags = version >= 14 ? static_cast<int32_t>(r.U32()) : 0;
    // The extended record is not touched until the whole fixed part has been read.
    if (r.Failed()) return false;
    // Bit 0x8 is not taken from any file, and bits 0x2 and 0x1 only from versions 6 and 8 on. For
    // version 7 a stored 0x000B becomes 0x0002.
    extraFlags &= static_cast<uint16_t>(~0x8);
    if (version < 6) extraFlags &= static_cast<uint16_t>(~0x2);
    if (version < 8) extraFlags &= static_cast<uint16_t>(~0x1);
    ext->f_A = a;
    // The file's second float is read above and dropped; the field starts at zero.
    ext->f_B = 0.0f;
    // The same value serves as the initial and the current capacities.
    ext->uw_ExtraFlags_Init = capacities;
    ext->uw_Capacities = capacities;
    ext->uc_AiPrio = priority;
    ext->uc_Blank = blank;
    ext->uw_ExtraFlags = extraFlags;
    ext->i_AIDataFlags = aiFlags;
    // The group key is in every extended block, so it is read with the fixed part and merely
    // ignored without the identity flag. The AI, link and light keys below exist only when their
    // flag is set.
    if ((id & OBJ_C_IdentityFlag_Group) && groupKey != 0) {
        refs.Add(groupKey, &ext->pst_Group, &GRP_ul_LoadGrpCallback, LOA_C_ReportMissing, &CountGroupUser);
    }
    if (id & OBJ_C_IdentityFlag_AI) {
        const uint32_t instanceKey = r.U32();
        refs.Add(instanceKey, &ext->pst_Ai, OBJ_g_Services.AI_ul_CallbackLoadInstance, 0x11, nullptr);
    }
    if (aiFlags & OBJ_C_AIData_Personalities) {
        const uint32_t count = r.U32();
        if (r.Failed()) return false;
        if (!r.NeedCount(count, 4)) {
            *result = OBJ_e_LoadBadCount;
            return false;
        }
        auto* record = OBJ_AllocZero<OBJ_tdst_Personalities_>("OBJ::Personalities");
        if (record == nullptr) return OBJ_b_LoadNoMemory(result);
        // Attached before the keys are queued, because their destinations lie inside this record.
        ext->pst_Personalities = record;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t key = r.U32();
            // All keys are read but the record has three slots: a count of 5 fills three, gives
            // mask 0x7 and a count of 3, and passes over two keys. A slot is counted even if its
            // key is 0 and its pointer stays null.
            if (i < 3) {
                refs.Add(key, &record->apst_Personality[i],
                         OBJ_g_Services.AI_ul_PersonalityLoadingCallback, LOA_C_ReportMissing,
                         OBJ_g_Services.AI_PersonalityPostLoadingCallback);
                record->ul_Mask |= 1u << i;
                ++record->ul_Count;
            }
        }
    }
    if (version >= 14 && (aiFlags & OBJ_C_AIData_SystemContext)) {
        const uint32_t systemKey = r.U32();
        // The reference needs a destination that outlives this call. The address written there is
        // not used here, as the key is queued just to have the system loaded.
        static uintptr_t s_scratch = 0;
        const bool loaded = OBJ_g_Services.AI_b_SystemLoaded != nullptr && OBJ_g_Services.AI_b_SystemLoaded();
        if (!loaded && systemKey != BIG_C_InvalidKey) {
            refs.Add(systemKey, &s_scratch, OBJ_g_Services.AI_ul_SystemLoadingCallback, LOA_C_ReportMissing, nullptr);
        }
    }
    if (id & OBJ_C_IdentityFlag_Events) {
        const uint32_t key = r.U32();
        // The event record is made only for a usable key, so an object without tracks does not get
        // an empty one.
        if (!r.Failed() && key != 0 && key != BIG_C_InvalidKey) {
            if (ext->pst_Events == nullptr) ext->pst_Events = OBJ_AllocZero<EVE_tdst_Data_>("OBJ::Events");
            if (ext->pst_Events == nullptr) return OBJ_b_LoadNoMemory(result);
            refs.Add(key, &ext->pst_Events->pst_ListTracks,
                     OBJ_g_Services.EVE_ul_CallbackLoadListTracks, LOA_C_ReportMissing, nullptr, &OBJ_gst_FieldEvents);
            ext->pst_Events->pst_Params = nullptr;
        }
    }
    if (id & OBJ_C_IdentityFlag_SoundRolloff) {
        // The length of this part is known only to its reader. Without it the fields behind cannot
        // be found, so the record is refused.
        if (OBJ_g_Services.LoadSoundRolloff == nullptr) {
            *result = OBJ_e_LoadNoReader;
            return false;
        }
        const uint32_t used = OBJ_g_Services.LoadSoundRolloff(&ext->pst_SoundRolloff, r.Cursor(), r.Remaining());
        // The reader reports how many bytes it used, and the shared position moves on by that
        // amount. A length that does not fit ends the load.
        if (!r.Advance(used)) return false;
    }
    if (id & OBJ_C_IdentityFlag_Links) {
        const uint32_t key = r.U32();
        refs.Add(key, &ext->pst_Links_Way, OBJ_g_Services.WAY_ul_AllLinkListsCallback, LOA_C_ReportMissing, nullptr);
    }
    if (id & OBJ_C_IdentityFlag_Lights) {
        const uint32_t key = r.U32();
        refs.Add(key, &ext->pst_Light, OBJ_g_Services.GEO_ul_Load_ObjectCallback, LOA_C_ReportMissing,
                 &OBJ_CountLoadedHold, &OBJ_gst_FieldLight);
    }
    // Bit 0x1 of the link word says the four keys are present, and bit 0x2 gives the mode: a link
    // word of 3 yields mode 1, and 1 yields mode 0.
    if (version >= 12 && (link & 0x1)) {
        uint32_t keys[4];
        for (uint32_t& k : keys) k = r.U32();
        if (r.Failed()) return false;
        auto* linked = OBJ_AllocZero<OBJ_tdst_LinkedObjects_>("OBJ::Linked");
        if (linked == nullptr) return OBJ_b_LoadNoMemory(result);
        ext->pst_Links = linked;
        linked->ul_Mode = (link & 0x2) >> 1;
        for (int i = 0; i < 4; ++i) {
            refs.Add(keys[i], &linked->apst_Objects[i], &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
        }
    }
    if (id & OBJ_C_IdentityFlag_DesignStruct) {
        r.U32();
        // Read into a local and copied over as a whole, so a record that ends inside it leaves the
        // object's own structure unchanged.
        OBJ_tdst_DesignStruct_ design{};
        for (uint32_t& w : design.aul_First) w = r.U32();
        for (float& f : design.af_Floats) f = r.F32();
        for (MATH_tdst_Vector_& v : design.ast_Vectors) r.Vector(&v);
        for (uint32_t& w : design.aul_Last) w = r.U32();
        if (r.Failed()) return false;
        design.aul_Last[8] = design.aul_Last[9];  // word 19 takes word 20
        if (ext->pst_Design == nullptr) ext->pst_Design = OBJ_AllocZero<OBJ_tdst_DesignStruct_>("OBJ::Design");
        if (ext->pst_Design == nullptr) return OBJ_b_LoadNoMemory(result);
        *ext->pst_Design = design;
    }
    if (modifiers != 0) {
        MDF_tden_LoadResult_ mdfResult = MDF_e_LoadOk;
        // The modifier word only tells that a list follows. Its reader works on the raw bytes and
        // reports how many it used.
        const uint32_t used = MDF_ul_Modifier_Load(&ext->pst_Modifiers, r.Cursor(), 1, object,
                                                   r.Remaining(), &mdfResult);
        if (mdfResult != MDF_e_LoadOk) {
            // Moves the position up to where the list broke, so that the logged offset points
            // there. The rest of the record is not read, so the wind, the order word and the
            // collision keys are missing from an object kept this way.
            r.Advance(used);
            *result = OBJ_e_LoadBadModifier;
            return false;
        }
        r.Advance(used);
        // One more word closes a list that was read to its end.
        r.U32();
    }
    // These flags come from the record too: LoadBody must have stored c_MiscFlags before this
    // function runs.
    if (object->c_MiscFlags & OBJ_C_MiscFlag_StaticWind) {
        if (OBJ_g_Services.CCurrentStaticWind_Create == nullptr || OBJ_g_Services.CCurrentStaticWind_Load == nullptr) {
            *result = OBJ_e_LoadNoReader;
            return false;
        }
        // The wind's reader fills the wind it is handed; without one it has
        // nowhere to read to, and its bytes cannot be stepped over unread.
        ext->pst_Wind = OBJ_g_Services.CCurrentStaticWind_Create();
        if (ext->pst_Wind == nullptr) return OBJ_b_LoadNoMemory(result);
        const uint32_t used = OBJ_g_Services.CCurrentStaticWind_Load(ext->pst_Wind, r.Cursor(), r.Remaining());
        if (!r.Advance(used)) return false;
    } else if ((object->c_MiscFlags & OBJ_C_MiscFlag_DynamicWind) &&
               OBJ_g_Services.CCurrentDynamicWind_Create != nullptr) {
        // A dynamic wind takes no bytes from the record, so a missing service leaves the reading
        // position right and is no reason to refuse.
        ext->pst_Wind = OBJ_g_Services.CCurrentDynamicWind_Create();
    }
    ext->ul_OrderWord = r.U32();
    return !r.Failed();
}

// Fills an object that was just created with the record's identity. On false the caller deletes
// the object and drops the queued references, unless the result is OBJ_e_LoadBadModifier, so
// nothing is undone here.
bool OBJ_GameObject_LoadBody(OBJ_cl_Reader& r, OBJ_tdst_GameObject_* object, uint32_t version,
                             OBJ_tdst_PendingRefs_& refs, OBJ_tden_LoadResult_* result) {
    const uint32_t id = object->ul_IdentityFlags;
    const uint32_t statusWord = r.U32();
    const uint8_t misc = r.U8();
    uint8_t visi = r.U8();
    r.Skip(2, OBJ_C_TextOnly);
    const uint8_t lod = r.U8();
    const uint8_t byteB = r.U8();
    const uint8_t byteC = r.U8();
    const uint8_t process = r.U8();
    MATH_tdst_Matrix_ global;
    r.Matrix(&global);
    if (version >= 16) r.Skip(68, OBJ_C_TextOnly);
    r.Skip(4, OBJ_C_TextOnly);
    MATH_tdst_Vector_ boxMin{};
    MATH_tdst_Vector_ boxMax{};
    r.Vector(&boxMin);
    r.Vector(&boxMax);
    MATH_tdst_Vector_ obMin{};
    MATH_tdst_Vector_ obMax{};
    if (id & OBJ_C_IdentityFlag_OBBox) {
        r.Vector(&obMin);
        r.Vector(&obMax);
    }
    // The fixed part is complete before the first field of the object is written.
    if (r.Failed()) return false;

    OBJ_ApplyStatusWord(object, statusWord, version);
    // Only the upper four bits come from the file. LoadExtended tests the wind flags here, so this
    // must stay ahead of it.
    object->c_MiscFlags = misc & 0xF0;
    // Before version 17 the byte is not used. In versions 17 to 20 a low half of 10 or more moves
    // up by 2, wrapping within its four bits: 0x3A becomes 0x3C and 0x2E becomes 0x20.
    if (version < 17) {
        visi = 0;
    } else if (version <= 20 && (visi & 0x0F) >= 10) {
        visi = static_cast<uint8_t>((visi & 0xF0) | (((visi & 0x0F) + 2) & 0x0F));
    }
    object->uc_VisiByte = visi;
    object->uc_LOD = lod;
    object->uc_FileByteB = byteB == 255 ? 0 : byteB;
    object->uc_FileByteC = byteC;
    // Bits 2 and 3 are kept and copied down to bits 0 and 1, so 0x04 becomes 0x05 and 0x08 becomes
    // 0x0A. The file's own low bits are dropped.
    object->uc_ProcessBits = static_cast<uint8_t>((process & 0x0C) | ((process & 0x0C) >> 2));
    // The matrix is in the record even if the object has no place for it. Where it has, the
    // initial matrix starts out equal to the current one.
    if (object->pst_GlobalMatrix != nullptr) {
        object->pst_GlobalMatrix[0] = global;
        if (MATH_tdst_Matrix_* init = OBJ_pst_GetInitialAbsoluteMatrix(object)) *init = global;
    }
    if (float* bv = object->pst_BV) {
        const float box[6] = {boxMin.x, boxMin.y, boxMin.z, boxMax.x, boxMax.y, boxMax.z};
        // Floats 0 to 5 and 6 to 11 receive the same box, minimum first. The oriented box, if the
        // identity has one, follows at 12 to 17.
        for (int i = 0; i < 6; ++i) bv[i] = bv[6 + i] = box[i];
        if (id & OBJ_C_IdentityFlag_OBBox) {
            const float ob[6] = {obMin.x, obMin.y, obMin.z, obMax.x, obMax.y, obMax.z};
            for (int i = 0; i < 6; ++i) bv[12 + i] = ob[i];
        }
    }

    OBJ_tdst_Base_* base = object->pst_Base;
    const bool hasBase = (id & OBJ_C_IdentityFlag_BaseObject) && base != nullptr;
    if (hasBase && (id & OBJ_C_IdentityFlag_Visu)) {
        if (base->pst_Visu == nullptr) base->pst_Visu = OBJ_pst_CreateVisu();
        if (base->pst_Visu == nullptr) return OBJ_b_LoadNoMemory(result);
        if (!OBJ_GameObject_LoadVisu(r, base->pst_Visu, version, refs, result)) return false;
    }
    if (hasBase && (id & OBJ_C_IdentityFlag_Hierarchy)) {
        const uint32_t fatherKey = r.U32();
        MATH_tdst_Matrix_ local;
        r.Matrix(&local);
        if (r.Failed()) return false;
        if (base->pst_Hierarchy == nullptr) base->pst_Hierarchy = OBJ_pst_CreateHierarchy();
        OBJ_tdst_Hierarchy_* hie = base->pst_Hierarchy;
        if (hie == nullptr) return OBJ_b_LoadNoMemory(result);
        // The same key is queued twice, once for the initial father and once for the current one,
        // so both are set when it resolves.
        refs.Add(fatherKey, &hie->pst_FatherInit, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
        refs.Add(fatherKey, &hie->pst_Father, &OBJ_ul_GameObjectCallback, LOA_C_ReportMissing, nullptr);
        hie->st_LocalMatrix = local;
    }
    if (hasBase && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims)) {
        if (!OBJ_LoadAnimationBlock(r, object, version, refs, result)) return false;
    }
    if (hasBase && (id & OBJ_C_IdentityFlag_AdditionalMatrix)) {
        if (!OBJ_LoadGizmoBlock(r, object, refs, result)) return false;
    }
    if ((id & OBJ_C_IdentityFlag_ExtendedObject) && object->pst_Extended != nullptr) {
        if (!LoadExtended(r, object, version, refs, result)) return false;
    }
    // Either flag is enough, and one key serves both. The collision base is made even if the key
    // turns out to be 0.
    if (id & (OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE)) {
        const uint32_t key = r.U32();
        COL_tdst_Base_* col = OBJ_pst_GetOrCreateColBase(object);
        if (col == nullptr) return OBJ_b_LoadNoMemory(result);
        refs.Add(key, &col->pst_Instance, OBJ_g_Services.COL_ul_CallBackLoadInstance, LOA_C_ReportMissing, nullptr,
                 &OBJ_gst_FieldColInstance);
    }
    if (id & OBJ_C_IdentityFlag_ColMap) {
        const uint32_t key = r.U32();
        COL_tdst_Base_* col = OBJ_pst_GetOrCreateColBase(object);
        if (col == nullptr) return OBJ_b_LoadNoMemory(result);
        refs.Add(key, &col->pst_ColMap, OBJ_g_Services.COL_ul_CallBackLoadColMap, 0x11, nullptr);
        // Set only for a usable key from a read that succeeded, and after OBJ_ApplyStatusWord,
        // which replaces the whole word.
        if (!r.Failed() && key != 0 && key != BIG_C_InvalidKey)
            object->ul_StatusAndControlFlags |= OBJ_C_ControlFlag_SnPRegistered;
    }
    // The sized block that newer records hold ahead of the body.
    if (version < 2) {
        const uint32_t n = r.U32();
        r.Skip(n);
    }
    r.Skip(20, OBJ_C_TextOnly);
    if (version >= 1) r.Skip(16, OBJ_C_TextOnly);
    // Also catches failed reads of the collision keys above, which are queued without a test of
    // their own; the caller then drops them.
    return !r.Failed();
}
