// Playing interpolation keys: the key's value, interpolated towards the next
// key by the time spent in its event, written into the matrix of the object
// or bone the current track drives; linear and cubic positions, scales,
// slerped rotations, the flash reference, mirroring by gizmo and the
// two-bone leg link. Reads the run context (eve.h). Main thread.
#include <cstring>

#include "engine/anim/eve_key.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/modifiers/mdf_morph.h"
#include "engine/physics/col.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"

// ---------------------------------------------------------------------------
// Mirroring by the current track's gizmo
// ---------------------------------------------------------------------------

static int32_t EVE_i_CurrentGizmo() {
    // Widening through int16_t turns a stored 0xFFFF into -1, the value the mirroring functions
    // test for. With no current track the result is -1 too, so both cases mirror alike.
    return EVE_gpst_CurrentTrack != nullptr ? static_cast<int16_t>(EVE_gpst_CurrentTrack->GetGizmo()) : -1;
}

// Works in place from a copy, because two of the cases exchange components. Which components swap
// or change sign depends on the current track's gizmo, so that track must be set first. In each of
// the four cases, mirroring twice gives back the input. For gizmo 0, (x, y, z, w) becomes (y, x,
// -w, -z), and the same step again restores (x, y, z, w).
void ApplyMirroringToQuaternion(MATH_tdst_Quaternion_* q) {
    const MATH_tdst_Quaternion_ in = *q;
    const int32_t g = EVE_i_CurrentGizmo();
    if (g == -1) {
        *q = {in.x, -in.y, -in.z, in.w};
    } else if (g == 0) {
        *q = {in.y, in.x, -in.w, -in.z};
    } else if (g == 1) {
        *q = {-in.w, in.z, in.y, -in.x};
    } else {
        *q = {-in.x, -in.y, in.z, in.w};
    }
}

// Reads the input into a local first, so out and in may be the same vector, as the callers here
// pass it. Gizmos -1 and 0 flip x, while 1 and above flip z: (1, 2, 3) becomes (-1, 2, 3) for
// gizmo 0 and (1, 2, -3) for gizmo 1.
void ApplyMirroringToVector(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in) {
    const MATH_tdst_Vector_ v = *in;
    const int32_t g = EVE_i_CurrentGizmo();
    if (g == 1 || g >= 2) {
        *out = {v.x, v.y, -v.z};
    } else {
        *out = {-v.x, v.y, v.z};
    }
}

// ---------------------------------------------------------------------------
// Target and references
// ---------------------------------------------------------------------------

static ANI_st_GameObjectAnim* EVE_pst_AnimOf(OBJ_tdst_GameObject_* object) {
    // Gives null unless the object carries the animation flag and has a base, so callers need only
    // one null test before using the result.
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_GameObjectAnim;
}

// The hierarchy record under the same kind of guard: null for a null object, a missing hierarchy
// flag or a missing base. Callers still have to test pst_Father themselves.
static OBJ_tdst_Hierarchy_* EVE_pst_Hierarchy(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 ||
        object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_Hierarchy;
}

// Finds the target from the run context's current track and object. The output is cleared first,
// so both flags are false unless set below. It may be partly filled when the result is false, so
// callers must test the result before they use it.
bool EVE_b_GetKeyTarget(EVE_tdst_KeyTarget_* out) {
    *out = {};
    EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    OBJ_tdst_GameObject_* current = EVE_gpst_CurrentGAO;
    if (track == nullptr || current == nullptr) return false;
    ANI_st_GameObjectAnim* anim = EVE_pst_AnimOf(current);
    OBJ_tdst_GameObject_* target = current;
    // A magic-box track, or an object without animation data, drives the current object itself.
    // Otherwise the track's gizmo number is an index into the skeleton's object group.
    if (!track->IsMagicBoxGizmo() && anim != nullptr) {
        uint32_t bone = track->GetGizmo();
        const ANI_tdst_SkeletonInfo_* info = anim->pst_SkeletonInfo;
        // In mirrored play the bone is exchanged for its counterpart in the mirror table. The
        // index is checked against the bone count before the table is read, and the exchanged
        // index is checked again below against the size of the group.
        if (EVE_gb_PlayMirrored && info != nullptr && info->puc_MirrorBone != nullptr && bone < info->ul_NbBones) {
            bone = info->puc_MirrorBone[bone];
        }
        const TAB_tdst_PFtable_* group = anim->pst_Skeleton;
        if (group == nullptr || group->p_Table == nullptr || bone >= group->ul_NbElems) return false;
        target = static_cast<OBJ_tdst_GameObject_*>(group->p_Table[bone].p_Pointer);
        // The group may contain holes, so this test has to come before the first read through
        // target.
        if (TAB_b_IsAHole(target)) return false;
        const bool running = EVE_gpi_EVERunning != nullptr && *EVE_gpi_EVERunning != 0;
        // A null running pointer counts as not running. In that state a bone with the top status
        // bit set is refused and the key does nothing.
        if (!running && (target->ul_StatusAndControlFlags & 0x80000000u)) return false;
        out->b_Bone = true;
    }
    out->pst_Target = target;
    OBJ_tdst_Hierarchy_* hie = EVE_pst_Hierarchy(target);
    // A target with a father is written through its local matrix, one without through its global
    // matrix. b_FatherIsCurrent is set only in the local case, because only then do the write
    // functions have to bring the key through the bone reference.
    if (EVE_gb_UseHierarchy && hie != nullptr && hie->pst_Father != nullptr) {
        out->pst_Matrix = &hie->st_LocalMatrix;
        out->b_FatherIsCurrent = hie->pst_Father == current;
    } else {
        out->pst_Matrix = target->pst_GlobalMatrix;
    }
    return out->pst_Matrix != nullptr;
}

// Needs a current object and a current reference matrix, and tests neither. The callers here
// ensure both: they check the reference matrix, and b_FatherIsCurrent is only set when a current
// object exists.
void EVE_ComputeBoneReference(MATH_tdst_Matrix_* out) {
    OBJ_tdst_GameObject_* current = EVE_gpst_CurrentGAO;
    OBJ_tdst_Hierarchy_* hie = EVE_pst_Hierarchy(current);
    // Takes the local matrix when the current object has a father and the global one otherwise,
    // regardless of EVE_gb_UseHierarchy.
    const MATH_tdst_Matrix_* m =
        (hie != nullptr && hie->pst_Father != nullptr) ? &hie->st_LocalMatrix : current->pst_GlobalMatrix;
    MATH_tdst_Matrix_ inverse;
    MATH_InvertMatrixForScaledAnim(&inverse, m);
    MATH_MulMatrixMatrixForScaledAnim(out, EVE_gpst_CurrentRefMatrix, &inverse);
}

// Multiplies r in place, so the caller's matrix holds the final rotation afterwards. The magic box
// and bones under the current object use different references; any other target receives r as it
// came.
void EVE_WriteKeyRotation(const EVE_tdst_KeyTarget_& target, MATH_tdst_Matrix_* r, bool magicBox, bool relative) {
    if (magicBox) {
        if (EVE_gpst_CurrentRefMatrix != nullptr && relative) MATH_Mul33MatrixMatrix(r, r, EVE_gpst_CurrentRefMatrix, 1);
    } else if (target.b_FatherIsCurrent && EVE_gpst_CurrentRefMatrix != nullptr) {
        MATH_tdst_Matrix_ reference;
        EVE_ComputeBoneReference(&reference);
        MATH_Mul33MatrixMatrix(r, r, &reference, 1);
    }
    MATH_Copy33Matrix(target.pst_Matrix, r);
    // The rotation bit is added with OR so that type bits already set on the matrix for its other
    // parts are kept.
    target.pst_Matrix->lType |= MATH_Ci_Rotation;
}

// v is passed by value, so the transforms below leave the caller's vector alone. The choice of
// reference follows the same branches as EVE_WriteKeyRotation, and the two must stay in step or a
// key's position and rotation would end up in different spaces.
void EVE_WriteKeyPosition(const EVE_tdst_KeyTarget_& target, MATH_tdst_Vector_ v, bool magicBox, bool relative) {
    if (magicBox) {
        // Stored before the reference transform, so the animix receives the key's own translation
        // and not the one moved by the reference matrix.
        if (EVE_gpst_CurrentAnimixMagicBoxTranslation != nullptr) *EVE_gpst_CurrentAnimixMagicBoxTranslation = v;
        if (EVE_gpst_CurrentRefMatrix != nullptr && relative) MATH_TransformVertex(&v, EVE_gpst_CurrentRefMatrix, &v);
    } else if (target.b_FatherIsCurrent && EVE_gpst_CurrentRefMatrix != nullptr) {
        MATH_tdst_Matrix_ reference;
        EVE_ComputeBoneReference(&reference);
        MATH_TransformVertex(&v, &reference, &v);
    }
    MATH_SetTranslation(target.pst_Matrix, &v);
}

// A cut teleports the object: its collision instance's old matrix goes with
// it, so the collision does not sweep the path in between.
void EVE_MoveOldMatrixAcrossCut(const EVE_tdst_KeyTarget_& target) {
    OBJ_tdst_GameObject_* object = target.pst_Target;
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_ZDM) == 0) return;
    COL_tdst_Instance_* instance = COL_pst_GetInstance(object);
    if (instance == nullptr || instance->pst_OldMatrix == nullptr) return;
    // Reads the position just written, so this must run after EVE_WriteKeyPosition. It works on a
    // copy, since the transform to world space must not alter the target's own matrix.
    MATH_tdst_Vector_ at = target.pst_Matrix->T;
    if (OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object); father != nullptr && father->pst_GlobalMatrix != nullptr)
        MATH_TransformVertex(&at, father->pst_GlobalMatrix, &at);
    MATH_SetTranslation(instance->pst_OldMatrix, &at);
}

// Null arguments fall back to the run context. The answer is true when this track, or one before
// it in the list that drives the same object, starts with an interpolation key flagged as flash.
// Track order therefore matters: a flash key in a later track has no effect on this one.
bool EVE_b_Track_UseFlash(EVE_tdst_Track_* track, OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* owner,
                          EVE_tdst_ListTracks_* list) {
    if (track == nullptr) track = EVE_gpst_CurrentTrack;
    if (object == nullptr) object = EVE_gpst_CurrentGAO;
    if (owner == nullptr) owner = EVE_gpst_OwnerGAO;
    if (list == nullptr) list = EVE_gpst_CurrentListTracks;
    if (list == nullptr || track == nullptr) return false;
    for (uint32_t i = 0; i < list->uw_NumTracks; ++i) {
        const EVE_tdst_Track_* t = &list->pst_AllTracks[i];
        // A track that names no object belongs to the owner, so it counts only when the object
        // asked about is the owner.
        const bool names = t->pst_GO == object || (t->pst_GO == nullptr && object == owner);
        if (names && t->pst_AllEvents != nullptr && t->uw_NumEvents != 0) {
            // Only the first event is looked at; a flash flag on a later event does not count.
            const EVE_tdst_Event_& first = t->pst_AllEvents[0];
            if (EVE_b_Event_IsOfType(&first, EVE_C_EventFlag_InterpolationKey) &&
                (first.w_Flags & EVE_C_EventFlag_Flash))
                return true;
        }
        // The stop comes after the test, so the track itself is included in the search. A track
        // that is not in the list causes the whole list to be searched.
        if (t == track) break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Rotations
// ---------------------------------------------------------------------------

static void EVE_MirrorAndStore(MATH_tdst_Quaternion_* q, bool shared) {
    // Undoes the sharing first, then mirrors. For gizmo -1 the two steps cancel: (x, y, z, w)
    // becomes (x, -y, -z, w) and then (x, y, z, w) again. Despite its name it only changes q; the
    // callers write the animix rotation.
    if (shared) {
        q->y = -q->y;
        q->z = -q->z;
    }
    if (EVE_gb_PlayMirrored) ApplyMirroringToQuaternion(q);
}

// Gives one end of a key without blending: its own rotation, or its stored next value when useNext
// is set. When the key has no rotation, or the wanted value is absent, out is left untouched, so
// callers should fill it beforehand.
void EVE_Event_InterpolationKey_CopyMatrix(MATH_tdst_Matrix_* out, EVE_tdst_Event_* key, int useNext) {
    const uint16_t type = EVE_w_Event_InterpolationKey_GetType(key);
    const bool shared = (key->w_Flags & EVE_C_EventFlag_SharedData) != 0;
    if (type & EVE_C_Key_Matrix) {
        const void* source = useNext ? static_cast<const void*>(EVE_pst_Event_InterpolationKey_GetNextValue(key, type))
                                     : static_cast<const void*>(EVE_pst_Event_InterpolationKey_GetRotation(key, type));
        if (source == nullptr) return;
        std::memcpy(out, source, sizeof(*out));
        // A matrix key is copied byte for byte unless it is shared or mirrored. Only then does it
        // go through a quaternion, where the sign changes are made.
        if (shared || EVE_gb_PlayMirrored) {
            MATH_tdst_Quaternion_ q;
            MATH_ConvertMatrixToQuaternion(&q, out);
            EVE_MirrorAndStore(&q, shared);
            MATH_ConvertQuaternionToMatrix(out, &q);
            if (shared && EVE_gpst_CurrentAnimixMagicBoxRotation != nullptr) *EVE_gpst_CurrentAnimixMagicBoxRotation = q;
        }
        return;
    }
    if ((type & EVE_C_Key_Quaternion) == 0) return;
    MATH_tdst_Quaternion_ q;
    if (useNext) {
        const char* next = EVE_pst_Event_InterpolationKey_GetNextValue(key, type);
        if (next == nullptr) return;
        // The next value is read as a full quaternion, whatever compression the key's own value
        // has, and memcpy avoids any demand on its alignment.
        std::memcpy(&q, next, sizeof(q));
    } else {
        EVE_Event_InterpolationKey_GetQuaternion(&q, key);
    }
    EVE_MirrorAndStore(&q, shared);
    out->lType = 0;
    MATH_ConvertQuaternionToMatrix(out, &q);
    if (EVE_gpst_CurrentAnimixMagicBoxRotation != nullptr) *EVE_gpst_CurrentAnimixMagicBoxRotation = q;
}

// The rotation of a key towards the next at time u, both keys read once
// (nextRead is null when there is no next key).
static void EVE_InterpolatedMatrix(MATH_tdst_Matrix_* out, EVE_tdst_Event_* key, const EVE_tdst_KeyRead_& keyRead,
                                   EVE_tdst_Event_* next, const EVE_tdst_KeyRead_* nextRead, float u) {
    const uint16_t type = keyRead.uw_Type;
    // EVE_C_Key_Invalid has every bit set and would pass the mask test, so it is compared on its
    // own. On this return out is unchanged.
    if (type == EVE_C_Key_Invalid || (type & EVE_C_Key_RotationMask) == 0) return;
    // Frames count at 60 per second: a key of 30 frames lasts 0.5.
    const float d = key->uw_NumFrames / 60.0f;
    const uint16_t nextType = nextRead != nullptr ? nextRead->uw_Type : EVE_C_Key_Invalid;
    // With no duration, no rotation to go towards, or a cut, the key's own rotation is held. This
    // also keeps a zero d away from the division further down.
    if (d == 0.0f || nextType == EVE_C_Key_Invalid || (nextType & EVE_C_Key_RotationMask) == 0 ||
        (key->w_Flags & EVE_C_EventFlag_Cut)) {
        EVE_Event_InterpolationKey_CopyMatrix(out, key, 0);
        return;
    }
    // At or past the end the target rotation is taken whole. It comes from the key itself when it
    // carries a next value, otherwise from the next key.
    if (u >= d) {
        if (type & EVE_C_Key_NextValue) {
            EVE_Event_InterpolationKey_CopyMatrix(out, key, 1);
        } else {
            EVE_Event_InterpolationKey_CopyMatrix(out, next, 0);
        }
        return;
    }
    const EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    MATH_tdst_Quaternion_ q0;
    MATH_tdst_Quaternion_ q1;
    EVE_KeyRead_GetQuaternion(&q0, key, track, keyRead);
    // Only the sharing is undone before the blend. Mirroring waits for the blended result, so it
    // is applied once and not to each end.
    if (key->w_Flags & EVE_C_EventFlag_SharedData) {
        q0.y = -q0.y;
        q0.z = -q0.z;
    }
    if (type & EVE_C_Key_NextValue) {
        // The value lies in this key's payload and has the key's rotation form, so the key's own
        // type tells whether it is a matrix or a quaternion.
        const char* value = EVE_pst_Event_InterpolationKey_GetNextValue(key, type);
        if (value == nullptr) return;
        if (type & EVE_C_Key_Matrix) {
            MATH_tdst_Matrix_ m;
            std::memcpy(&m, value, sizeof(m));
            MATH_ConvertMatrixToQuaternion(&q1, &m);
        } else {
            std::memcpy(&q1, value, sizeof(q1));
        }
    } else {
        EVE_KeyRead_GetQuaternion(&q1, next, track, *nextRead);
        // The next key is corrected by its own shared flag, which may differ from this key's.
        if (next->w_Flags & EVE_C_EventFlag_SharedData) {
            q1.y = -q1.y;
            q1.z = -q1.z;
        }
    }
    MATH_tdst_Quaternion_ q;
    // The blend factor is the share of the duration spent: with 15 frames d is 0.25, and u = 0.1
    // gives 0.4.
    MATH_QuaternionBlend(&q, &q0, &q1, u / d, 1);
    if (EVE_gb_PlayMirrored) ApplyMirroringToQuaternion(&q);
    MATH_ConvertQuaternionToMatrix(out, &q);
    if (EVE_gpst_CurrentAnimixMagicBoxRotation != nullptr) *EVE_gpst_CurrentAnimixMagicBoxRotation = q;
}

// Reads both keys against the current track and passes them on. With a null next key, the key's
// own rotation is copied without blending.
void EVE_Event_ComputeInterpoledMatrix(OBJ_tdst_GameObject_*, MATH_tdst_Matrix_* out, EVE_tdst_Event_* key,
                                       EVE_tdst_Event_* next, float u) {
    const EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    const EVE_tdst_KeyRead_ nextRead = next != nullptr ? EVE_st_ReadKey(next, track) : EVE_tdst_KeyRead_{};
    EVE_InterpolatedMatrix(out, key, EVE_st_ReadKey(key, track), next, next != nullptr ? &nextRead : nullptr, u);
}

// ---------------------------------------------------------------------------
// A key
// ---------------------------------------------------------------------------

// The position or the scale of a key read once, as the getters by type give
// them.
static MATH_tdst_Vector_* EVE_pst_PosOf(const EVE_tdst_KeyRead_& read) {
    // The invalid type has all bits set, so the mask test alone would accept it. The position or
    // cubic points start the payload, so the payload pointer is returned as it is; it may be null.
    if (read.uw_Type == EVE_C_Key_Invalid || (read.uw_Type & EVE_C_Key_PositionMask) == 0) return nullptr;
    return reinterpret_cast<MATH_tdst_Vector_*>(read.pc_Payload);
}
static MATH_tdst_Vector_* EVE_pst_ScaleOf(const EVE_tdst_KeyRead_& read) {
    // A scale is given only when the key has no position bits, since the position would then
    // occupy the start of the payload.
    if (read.uw_Type == EVE_C_Key_Invalid || (read.uw_Type & EVE_C_Key_Scale) == 0 ||
        (read.uw_Type & EVE_C_Key_PositionMask))
        return nullptr;
    return reinterpret_cast<MATH_tdst_Vector_*>(read.pc_Payload);
}

// ---------------------------------------------------------------------------
// Playing a key
// ---------------------------------------------------------------------------

static bool EVE_b_KeyVector(const MATH_tdst_Vector_* source, const EVE_tdst_Event_* event, MATH_tdst_Vector_* out) {
    // Works on a copy, so the key's data is never changed, and leaves out alone when it returns
    // false. A shared key has x negated before mirroring: for gizmo -1 or 0, x = 2 becomes -2 and
    // then 2 again.
    if (source == nullptr) return false;
    *out = *source;
    if (event->w_Flags & EVE_C_EventFlag_SharedData) out->x = -out->x;
    if (EVE_gb_PlayMirrored) ApplyMirroringToVector(out, out);
    return true;
}

// Adjusts a chain of three: the target, its initial father f, and the initial father g of f.
// Without the full chain nothing happens. The globals are solved first, then turned back into
// local matrices.
static void EVE_LegLink(OBJ_tdst_GameObject_* target) {
    OBJ_tdst_Hierarchy_* hie = EVE_pst_Hierarchy(target);
    OBJ_tdst_GameObject_* f = hie != nullptr ? hie->pst_FatherInit : nullptr;
    OBJ_tdst_Hierarchy_* fHie = EVE_pst_Hierarchy(f);
    OBJ_tdst_GameObject_* g = fHie != nullptr ? fHie->pst_FatherInit : nullptr;
    if (g == nullptr) return;
    MATH_tdst_Matrix_ gGlobal, fGlobal, tGlobal;
    // The three globals are computed afresh from the locals, because this play has just written
    // the target's local matrix.
    OBJ_ComputeGlobalWithLocal(g, &gGlobal, true);
    OBJ_ComputeGlobalWithLocal(f, &fGlobal, true);
    OBJ_ComputeGlobalWithLocal(target, &tGlobal, true);
    const MATH_tdst_Matrix_* fInit = OBJ_pst_GetInitialAbsoluteMatrix(f);
    const MATH_tdst_Matrix_* tInit = OBJ_pst_GetInitialAbsoluteMatrix(target);
    // The two segment lengths are the norms of the initial translations of f and of the target; a
    // missing initial matrix counts as length 0.
    const float fLength = fInit != nullptr ? MATH_f_NormVector(&fInit->T) : 0.0f;
    const float tLength = tInit != nullptr ? MATH_f_NormVector(&tInit->T) : 0.0f;
    GAO_ModifierLegLink_Compute(&gGlobal, &fGlobal, &tGlobal, fLength, tLength);
    MATH_tdst_Matrix_ inverse;
    OBJ_tdst_Hierarchy_* gHie = EVE_pst_Hierarchy(g);
    if (gHie != nullptr && gHie->pst_Father != nullptr && gHie->pst_Father->pst_GlobalMatrix != nullptr) {
        MATH_InvertMatrix(&inverse, gHie->pst_Father->pst_GlobalMatrix);
        // Local is global times the inverse of the father's global, the pattern repeated for f and
        // the target. Without a father that has a global matrix, g keeps its local matrix as it
        // was.
        MATH_MulMatrixMatrix(&gHie->st_LocalMatrix, &gGlobal, &inverse);
        MATH_Orthonormalize(&gHie->st_LocalMatrix);
    }
    // f is made relative to the gGlobal just solved, not to the matrix stored in g, which this
    // function does not update.
    MATH_InvertMatrix(&inverse, &gGlobal);
    MATH_MulMatrixMatrix(&fHie->st_LocalMatrix, &fGlobal, &inverse);
    MATH_Orthonormalize(&fHie->st_LocalMatrix);
    // The target goes back under its current father, which may differ from f: for a bone key
    // EVE_Event_InterpolationKey_Play has set it to the current object.
    if (hie->pst_Father != nullptr && hie->pst_Father->pst_GlobalMatrix != nullptr) {
        MATH_InvertMatrix(&inverse, hie->pst_Father->pst_GlobalMatrix);
        MATH_MulMatrixMatrix(&hie->st_LocalMatrix, &tGlobal, &inverse);
        MATH_Orthonormalize(&hie->st_LocalMatrix);
    }
}

// Returns the key it was given on every path. The early returns come before any matrix is written,
// so a refused key leaves the target as it was. After them the order is father switch, position,
// scale, rotation and leg link.
EVE_tdst_Event_* EVE_Event_InterpolationKey_Play(EVE_tdst_Event_* key) {
    EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    EVE_tdst_Params_* params = EVE_gpst_CurrentParam;
    if (track == nullptr || params == nullptr) return key;
    // Each key is read once: its type and payload serve every read below.
    const EVE_tdst_KeyRead_ keyRead = EVE_st_ReadKey(key, track);
    const uint16_t type = keyRead.uw_Type;
    if (type == EVE_C_Key_Invalid) return key;
    EVE_tdst_KeyTarget_ target;
    if (!EVE_b_GetKeyTarget(&target)) return key;
    MATH_tdst_Matrix_* m = target.pst_Matrix;

    // The next key.
    const uint16_t last = track->uw_NumEvents - 1;
    int32_t nextIndex = params->uw_CurrentEvent + 1;
    // The last event leads back to event 0 in a looping track and to itself otherwise. With four
    // events, event 3 is followed by 0 or by 3, and in the second case the key normally blends
    // towards its own value and so holds it.
    if (params->uw_CurrentEvent >= last) nextIndex = (track->uw_Flags & EVE_C_Track_Loop) ? 0 : params->uw_CurrentEvent;
    EVE_tdst_Event_* next = EVE_GetEventPointer(track, params, nextIndex);
    uint16_t nextType = 0;
    EVE_tdst_KeyRead_ nextRead{};
    bool nextReadDone = false;
    // An empty next event leaves nextType at 0, so position and scale stay at the key's own
    // values. A next event of any other kind than an interpolation key stops this key from
    // playing.
    if (!EVE_b_Event_IsOfType(next, EVE_C_EventFlag_Empty)) {
        if (!EVE_b_Event_IsOfType(next, EVE_C_EventFlag_InterpolationKey)) return key;
        nextRead = EVE_st_ReadKey(next, track);
        nextReadDone = true;
        nextType = nextRead.uw_Type;
        if (nextType == EVE_C_Key_Invalid) return key;
    }

    const float t = params->f_Time;
    // The time curve only reshapes the time spent; the result is still measured against the
    // duration d below.
    const float u = (type & EVE_C_Key_Time) ? EVE_f_Event_InterpolationKey_InterpolateTime(key, t) : t;
    const float d = key->uw_NumFrames / 60.0f;
    const bool cut = (key->w_Flags & EVE_C_EventFlag_Cut) != 0;

    // Father switch of a bone in a hierarchy.
    OBJ_tdst_Hierarchy_* hie = EVE_pst_Hierarchy(target.pst_Target);
    // Keys with the bone bit hang the bone under the current object, others under its initial
    // father. The local matrix is recomputed at the switch, before the writes below, so that the
    // parts this key does not carry remain right under the new father.
    if (target.b_Bone && hie != nullptr && hie->pst_Father != nullptr) {
        OBJ_tdst_GameObject_* father = (type & EVE_C_Key_Bone) ? EVE_gpst_CurrentGAO : hie->pst_FatherInit;
        if (father != nullptr && father != hie->pst_Father) {
            hie->pst_Father = father;
            OBJ_ComputeLocalWhenHie(target.pst_Target);
        }
    }

    if (type & EVE_C_Key_PositionMask) {
        MATH_tdst_Vector_ p0, p1, result;
        if (EVE_b_KeyVector(EVE_pst_PosOf(keyRead), key, &p0)) {
            result = p0;
            // The key's own position stands unless the next key has a position as well, the
            // duration is not zero and this is not a cut.
            if ((nextType & EVE_C_Key_PositionMask) && d != 0.0f && !cut) {
                bool haveP1;
                // A next value stored in this key is read with this key's shared flag; a value
                // from the next key is read with that key's flag.
                if (type & EVE_C_Key_NextValue) {
                    haveP1 = EVE_b_KeyVector(reinterpret_cast<const MATH_tdst_Vector_*>(
                                                 EVE_pst_Event_InterpolationKey_GetNextValue(key, type)),
                                             key, &p1);
                } else {
                    haveP1 = EVE_b_KeyVector(EVE_pst_PosOf(nextRead), next, &p1);
                }
                if (haveP1) {
                    if (u >= d) {
                        result = p1;
                    } else {
                        const float s = u / d;
                        const float r = 1.0f - s;
                        // The cubic form applies only when the plain position bit is absent. c[1]
                        // and c[2] are the control points of a Bezier curve from p0 to p1. At s =
                        // 0.5 the weights are 0.125, 0.375, 0.375 and 0.125, which add up to 1.
                        if ((type & EVE_C_Key_PositionMask) == EVE_C_Key_Cubic) {
                            const MATH_tdst_Vector_* c = EVE_pst_PosOf(keyRead);
                            const float a = r * r * r, b = 3.0f * s * r * r, e = 3.0f * s * s * r, f = s * s * s;
                            result = {p0.x * a + c[1].x * b + c[2].x * e + p1.x * f,
                                      p0.y * a + c[1].y * b + c[2].y * e + p1.y * f,
                                      p0.z * a + c[1].z * b + c[2].z * e + p1.z * f};
                        } else {
                            result = {p0.x * r + p1.x * s, p0.y * r + p1.y * s, p0.z * r + p1.z * s};
                        }
                    }
                }
            }
            const bool magicBox = track->IsMagicBoxGizmo();
            // The flash reference applies to the magic box alone, and the track list is searched
            // only when a reference matrix exists.
            EVE_WriteKeyPosition(target, result, magicBox,
                                 magicBox && EVE_gpst_CurrentRefMatrix != nullptr &&
                                     EVE_b_Track_UseFlash(track, nullptr, nullptr, nullptr));
            // Must follow the write, since the new place is read back from the target's matrix.
            if (magicBox && cut) EVE_MoveOldMatrixAcrossCut(target);
        }
    }

    if ((type & EVE_C_Key_Scale) && (type & EVE_C_Key_PositionMask) == 0) {
        MATH_tdst_Vector_ s0, s1;
        const MATH_tdst_Vector_* own = EVE_pst_ScaleOf(keyRead);
        if (own != nullptr) {
            s0 = *own;
            if (EVE_gb_PlayMirrored) ApplyMirroringToVector(&s0, &s0);
            MATH_tdst_Vector_ result = s0;
            // The same conditions as for positions: without a scale to go towards, a duration, or
            // when cut, the key's own scale is written.
            if ((nextType & EVE_C_Key_Scale) && d != 0.0f && !cut) {
                const MATH_tdst_Vector_* other =
                    (type & EVE_C_Key_NextValue)
                        ? reinterpret_cast<const MATH_tdst_Vector_*>(EVE_pst_Event_InterpolationKey_GetNextValue(key, type))
                        : EVE_pst_ScaleOf(nextRead);
                if (other != nullptr) {
                    s1 = *other;
                    if (EVE_gb_PlayMirrored) ApplyMirroringToVector(&s1, &s1);
                    if (u >= d) {
                        result = s1;
                    } else {
                        const float s = u / d;
                        // Linear between the two scales: with d = 0.5 and u = 0.125, s is 0.25,
                        // and a component going from 1 to 3 gives 1.5.
                        result = {s0.x + (s1.x - s0.x) * s, s0.y + (s1.y - s0.y) * s, s0.z + (s1.z - s0.z) * s};
                    }
                }
            }
            MATH_SetScale(m, &result);
        }
    }

    if (type & EVE_C_Key_RotationMask) {
        MATH_tdst_Matrix_ r;
        // EVE_InterpolatedMatrix can return without writing its output, and the rotation written
        // to the target is then the identity.
        MATH_SetIdentityMatrix(&r);
        // An empty next event is read here only, as the rotation reads it.
        if (!nextReadDone) nextRead = EVE_st_ReadKey(next, track);
        EVE_InterpolatedMatrix(&r, key, keyRead, next, &nextRead, u);
        const bool magicBox = track->IsMagicBoxGizmo();
        EVE_WriteKeyRotation(target, &r, magicBox,
                             magicBox && EVE_gpst_CurrentRefMatrix != nullptr &&
                                 EVE_b_Track_UseFlash(track, nullptr, nullptr, nullptr));
    }

    // Comes last because the leg link starts from the position and rotation this key has just
    // given the bone.
    if (target.b_Bone && (type & EVE_C_Key_Bone) && (type & EVE_C_Key_PositionMask)) EVE_LegLink(target.pst_Target);
    return key;
}
