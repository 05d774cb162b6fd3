// The modifier base, the kinds' registry, creation, an object's list and
// its record in the object file, duplication, lookup, reinit and pause.
// Main thread only.
#include "engine/world/object/mdf.h"

#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"

// Type ids that name a kind of this program.
static constexpr int32_t s_aiKnownTypes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  13, 14, 15, 18, 19,
                                             22, 23, 24, 26, 27, 36, 37, 38, 39, 40, 41, 42, 43, 44,
                                             45, 47, 49, 52, 53, 56, 58, 59, 63, 64, 65, 66};
// Indexed directly by type id, so it has 67 slots and id 66 is still valid. A null slot means the
// kind is not registered, which is the state of every slot at start.
static MDF_tdpfn_Create s_apfnCreate[MDF_C_MaxType + 1] = {};

// A new modifier starts active, with no OnActivate call, since its flags are 0. The type stays 0
// while the base is built; MDF_pst_Modifier_Create writes the real id once the kind's constructor
// has returned.
MDF_Modifier::MDF_Modifier(OBJ_tdst_GameObject_* owner)
    : i_Type(0), ul_Flags(0), ul_TargetMask(MDF_C_DefaultTargetMask), pst_Next(nullptr), pst_Prev(nullptr),
      pst_GO(owner), pst_Group(nullptr) {}

// The hooks run while ul_Flags still holds the old value, and the final store overwrites whatever
// a hook writes there. Going from 0 to 0x02000000 calls OnDeactivate once; passing 0x02000000
// again calls nothing.
void MDF_Modifier::ChangeFlags(uint32_t flags) {
    const bool wasInactive = (ul_Flags & MDF_C_Modifier_Inactive) != 0;
    const bool inactive = (flags & MDF_C_Modifier_Inactive) != 0;
    if (inactive && !wasInactive) OnDeactivate();
    if (!inactive && wasInactive) OnActivate();
    ul_Flags = flags;
}

// The ids have gaps (10 to 12, for example), so a range test would not do.
bool MDF_b_IsKnownType(int32_t type) {
    for (int32_t known : s_aiKnownTypes) {
        if (known == type) return true;
    }
    return false;
}

bool MDF_b_IsKindRegistered(int32_t type) {
    return type >= 0 && type <= MDF_C_MaxType && s_apfnCreate[type] != nullptr;
}

void MDF_RegisterModifierKind(int32_t type, MDF_tdpfn_Create create) {
    // This test also bounds the index below: the listed ids all lie between 1 and 66. Registering
    // an id again replaces its constructor.
    if (!MDF_b_IsKnownType(type)) {
        LOG_Msg(0, 2, "MDF: no modifier kind has the type id %d\n", type);
        return;
    }
    s_apfnCreate[type] = create;
}

void MDF_Modifier_Init() {}

MDF_Modifier* MDF_pst_Modifier_Create(OBJ_tdst_GameObject_* object, int32_t type, void* data) {
    // The range is tested before the table is indexed, because the list loader passes type ids
    // straight from the file.
    if (type < 0 || type > MDF_C_MaxType || s_apfnCreate[type] == nullptr) return nullptr;
    MDF_Modifier* modifier = s_apfnCreate[type](object, data);
    if (modifier != nullptr) modifier->i_Type = type;
    return modifier;
}

// This does not unlink: a modifier in an object's list must first go through
// MDF_Modifier_DelInGameObject, or its neighbours keep pointing at freed memory.
void MDF_Modifier_Destroy(MDF_Modifier* modifier) { delete modifier; }

uint32_t MDF_ul_Modifier_Load(MDF_Modifier** slot, char* cursor, int chain, void* object, uint32_t available,
                              MDF_tden_LoadResult_* result) {
    auto* owner = static_cast<OBJ_tdst_GameObject_*>(object);
    OBJ_cl_Reader r(cursor, available);
    MDF_Modifier* lastKept = nullptr;
    MDF_Modifier** at = slot;
    *result = MDF_e_LoadOk;
    *slot = nullptr;
    while (true) {
        // Failures inside this record return this offset, so the caller's count covers just the
        // records before it.
        const uint32_t start = r.Offset();
        const int32_t type = static_cast<int32_t>(r.U32());
        const uint32_t fileFlags = r.U32();
        if (r.Failed()) {
            *result = MDF_e_LoadTruncated;
            return start;
        }
        MDF_Modifier* modifier = MDF_pst_Modifier_Create(owner, type, nullptr);
        if (modifier == nullptr) {
            LOG_Msg(0, 2, "MDF: modifier type %d has no kind here; the rest of the list is skipped\n", type);
            *result = MDF_e_LoadUnknownType;
            return start;
        }
        // Only bits 0x60000000 are taken from the file. File flags 0x62000000 add 0x60000000: the
        // inactive bit is dropped here and derived after the record is read.
        modifier->ChangeFlags(modifier->ul_Flags | (fileFlags & MDF_C_Modifier_FromFile));
        // The mask word is present only when its flag is set; otherwise the default 31 stays.
        if (fileFlags & MDF_C_Modifier_HasTargetMask) modifier->ul_TargetMask = r.U32();
        // The references its record files store into it: a modifier not
        // kept takes them back.
        const int32_t mark = LOA_i_RingMark();
        const uint32_t used = r.Failed() ? 0 : modifier->Load(r.Cursor(), r.Remaining());
        // If the mask word was missing, used is 0 and the result is truncated. A kind that returns
        // more than what remains leaves used nonzero, which gives a bad record instead.
        if (r.Failed() || !r.Advance(used)) {
            LOA_WithdrawRefsSince(mark);
            MDF_Modifier_Destroy(modifier);
            *result = r.Failed() && used == 0 ? MDF_e_LoadTruncated : MDF_e_LoadBadRecord;
            return start;
        }
        uint32_t flags = modifier->ul_Flags;
        // The starting state follows the init-inactive bit. It is applied after Load, so an
        // OnDeactivate call finds the record already read.
        if (flags & MDF_C_Modifier_InitInactive) {
            flags |= MDF_C_Modifier_Inactive;
        } else {
            flags &= ~MDF_C_Modifier_Inactive;
        }
        modifier->ChangeFlags(flags);
        const uint32_t next = r.PeekU32(MDF_C_EndOfList);
        // Without a mask a modifier is kept. With one, bit 8 decides: 0x18 is kept, 7 is dropped.
        // Even a dropped record had to be loaded, since only its kind knows its length.
        if ((modifier->ul_Flags & MDF_C_Modifier_HasTargetMask) == 0 ||
            (modifier->ul_TargetMask & MDF_C_ThisProgramTarget) != 0) {
            modifier->pst_Prev = lastKept;
            if (lastKept != nullptr) lastKept->pst_Next = modifier;
            *at = modifier;
            // Only a kept modifier moves the link position, so dropped ones leave no gap in either
            // direction of the chain.
            at = &modifier->pst_Next;
            lastKept = modifier;
        } else {
            LOA_WithdrawRefsSince(mark);
            MDF_Modifier_Destroy(modifier);
        }
        // With chain zero, a single record is read.
        if (!chain || next == MDF_C_EndOfList) break;
        if (r.Remaining() < 4) {
            *result = MDF_e_LoadTruncated;
            return r.Offset();
        }
    }
    return r.Offset();
}

// Appends at the tail, so list order is the order of adding. The modifier must not be in another
// list, because its links are overwritten. Without an extended part nothing is added and the
// caller still owns the modifier.
void MDF_Modifier_AddToGameObject(OBJ_tdst_GameObject_* object, MDF_Modifier* modifier) {
    if (object == nullptr || modifier == nullptr || object->pst_Extended == nullptr) return;
    modifier->pst_GO = object;
    modifier->pst_Next = nullptr;
    MDF_Modifier** at = &object->pst_Extended->pst_Modifiers;
    MDF_Modifier* prev = nullptr;
    while (*at != nullptr) {
        prev = *at;
        at = &(*at)->pst_Next;
    }
    modifier->pst_Prev = prev;
    *at = modifier;
}

// Unlinks without freeing; the caller then owns the modifier. Membership is not checked: a
// modifier that is not the head is removed through its own links.
void MDF_Modifier_DelInGameObject(OBJ_tdst_GameObject_* object, MDF_Modifier* modifier) {
    if (object == nullptr || modifier == nullptr || object->pst_Extended == nullptr) return;
    MDF_Modifier*& head = object->pst_Extended->pst_Modifiers;
    if (head == modifier) {
        head = modifier->pst_Next;
        if (head != nullptr) head->pst_Prev = nullptr;
    } else {
        if (modifier->pst_Prev != nullptr) modifier->pst_Prev->pst_Next = modifier->pst_Next;
        if (modifier->pst_Next != nullptr) modifier->pst_Next->pst_Prev = modifier->pst_Prev;
    }
    modifier->pst_Next = nullptr;
    modifier->pst_Prev = nullptr;
}

static bool IsCharacterFx(int32_t type) {
    return type == MDF_C_Modifier_CharacterFX || type == MDF_C_Modifier_CharacterFxRef;
}

// Replaces the object's list with copies of source. Source must not be the object's own list,
// which is destroyed before copying starts. For a shape change, character effects already on the
// object win over those of the source: an object with types 47 and 5 and a source with 63 and 6
// end as 47 and 6.
static void DuplicateList(OBJ_tdst_GameObject_* object, MDF_Modifier* source, bool forChangeShape) {
    if (object == nullptr) return;
    if (object->pst_Extended == nullptr) {
        if (source == nullptr) return;
        if (!OBJ_GameObject_CreateExtendedIfNot(object)) {
            LOG_Msg(0, 2, "OBJ: no memory for the extended part that would hold the copied modifiers: none copied\n");
            return;
        }
    }
    bool sourceHasFx = false;
    for (MDF_Modifier* m = source; m != nullptr; m = m->pst_Next) sourceHasFx |= IsCharacterFx(m->i_Type);
    bool keptFx = false;
    MDF_Modifier* m = object->pst_Extended->pst_Modifiers;
    while (m != nullptr) {
        // Read first, because unlinking clears pst_Next and destroying frees the modifier.
        MDF_Modifier* next = m->pst_Next;
        if (forChangeShape && sourceHasFx && IsCharacterFx(m->i_Type)) {
            keptFx = true;
        } else {
            MDF_Modifier_DelInGameObject(object, m);
            MDF_Modifier_Destroy(m);
        }
        m = next;
    }
    for (MDF_Modifier* s = source; s != nullptr; s = s->pst_Next) {
        // Source effects are skipped only if the object kept its own; otherwise they are copied
        // like other kinds.
        if (forChangeShape && keptFx && IsCharacterFx(s->i_Type)) continue;
        MDF_Modifier* copy = MDF_pst_Modifier_Create(object, s->i_Type, s);
        if (copy == nullptr) continue;
        // Going through ChangeFlags lets the copy of an inactive modifier run its OnDeactivate.
        copy->ChangeFlags(s->ul_Flags);
        MDF_Modifier_AddToGameObject(object, copy);
    }
}

void MDF_Modifier_DuplicateList(OBJ_tdst_GameObject_* object, MDF_Modifier* source) {
    DuplicateList(object, source, false);
}

void MDF_Modifier_DuplicateListForChangeShape(OBJ_tdst_GameObject_* object, MDF_Modifier* source) {
    DuplicateList(object, source, true);
}

// With nth nonzero, n is a zero-based count among modifiers of the type. With nth zero, n is the
// beam index for type 23 and is ignored for other types.
MDF_Modifier* MDF_pst_GetByType(OBJ_tdst_GameObject_* object, int32_t type, int nth, int32_t n) {
    if (object == nullptr || object->pst_Extended == nullptr) return nullptr;
    static constexpr int32_t firstTypes[] = {2, 3, 4, 6, 8, 9, 18, 24, 26, 27, 36, 45, 64, 65, 66};
    int32_t seen = 0;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        if (m->i_Type != type) continue;
        if (nth) {
            if (seen++ == n) return m;
            continue;
        }
        if (type == MDF_C_Modifier_BeamGen) {
            if (m->GetBeamIndex() == n) return m;
            continue;
        }
        for (int32_t t : firstTypes) {
            if (t == type) return m;
        }
        // Types outside firstTypes are found only by count, so null here does not mean absent:
        // type 5 needs nth set. MDF_b_IsUsingModifier answers plain presence.
        return nullptr;
    }
    return nullptr;
}

bool MDF_b_IsUsingModifier(OBJ_tdst_GameObject_* object, int32_t type) {
    if (type == 0 || object == nullptr || object->pst_Extended == nullptr) return false;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        if (m->i_Type == type) return true;
    }
    return false;
}

// The modifier's own group takes precedence over the group of its object.
OBJ_tdst_Group_* MDF_Modifier_GetCurGroup(MDF_Modifier* modifier) {
    if (modifier->pst_Group != nullptr) return modifier->pst_Group;
    if (modifier->pst_GO != nullptr && modifier->pst_GO->pst_Extended != nullptr)
        return modifier->pst_GO->pst_Extended->pst_Group;
    return nullptr;
}

void MDF_Reinit(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        // Returns to the loaded state before calling Reinit. Flags 0x52000000 end as 0x42000000:
        // unpaused and still inactive, with no hook called. Flags 0x02000000 end as 0, and
        // OnActivate runs.
        uint32_t flags = m->ul_Flags & ~MDF_C_Modifier_Inactive;
        if (flags & MDF_C_Modifier_InitInactive) flags |= MDF_C_Modifier_Inactive;
        m->ChangeFlags(flags);
        m->ChangeFlags(m->ul_Flags & ~MDF_C_Modifier_Paused);
        m->Reinit();
    }
}

void MDF_GetUsedTextures(MDF_Modifier* list, char* buffer) {
    for (MDF_Modifier* m = list; m != nullptr; m = m->pst_Next) m->GetUsedTextures(buffer);
}

// Only the paused bit changes, so no activation hook runs and the inactive state survives a pause.
static void SetPause(OBJ_tdst_GameObject_* object, bool paused) {
    if (object == nullptr || object->pst_Extended == nullptr) return;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        m->ChangeFlags(paused ? (m->ul_Flags | MDF_C_Modifier_Paused) : (m->ul_Flags & ~MDF_C_Modifier_Paused));
    }
}

// Reaches the object and the direct entries of its skeleton table; a bone's own skeleton is not
// followed.
static void PauseWithBones(OBJ_tdst_GameObject_* object, bool bones, bool paused) {
    SetPause(object, paused);
    if (!bones || object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 ||
        object->pst_Base == nullptr || object->pst_Base->pst_GameObjectAnim == nullptr) {
        return;
    }
    TAB_tdst_PFtable_* skeleton = object->pst_Base->pst_GameObjectAnim->pst_Skeleton;
    if (skeleton == nullptr || skeleton->p_Table == nullptr) return;
    // p_NextElem is the exclusive end of the used entries, and holes among them carry no object,
    // so they are skipped.
    for (TAB_tdst_PFelem_* e = skeleton->p_Table; e < skeleton->p_NextElem; ++e) {
        if (!TAB_b_IsAHole(e->p_Pointer)) SetPause(static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer), paused);
    }
}

void MDF_Pause(OBJ_tdst_GameObject_* object, bool bones) { PauseWithBones(object, bones, true); }
void MDF_UnPause(OBJ_tdst_GameObject_* object, bool bones) { PauseWithBones(object, bones, false); }
