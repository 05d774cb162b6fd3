// Event-track records: an object's data record, run states, reference-counted
// track lists, event addressing and deep copies. Main thread.
#include <cstring>

#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"

// Creates, shares, copies and frees the records that tie an object to its event tracks. A data
// record owns its run states outright but holds its track list by reference, so the list's memory
// goes with the last reference. Each track owns two separate blocks, its events and their key
// data, and events may hold addresses into key data; a deep copy therefore builds all blocks first
// and then moves those addresses over. When memory runs out, a partly built record is freed
// instead of being attached.
void* EVE_p_AllocMem2First(uint32_t size, const char* tag) {
    void* p = _MEM_p_Alloc2(size, tag);
    if (p == nullptr) p = _MEM_p_Alloc(size, tag);
    return p;
}

static void* EVE_p_AllocZero(uint32_t size, const char* tag) {
    void* p = _MEM_p_Alloc(size, tag);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

void EVE_AllocateMainStruct(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return;
    auto* data = static_cast<EVE_tdst_Data_*>(EVE_p_AllocZero(sizeof(EVE_tdst_Data_), "EVE::Data"));
    if (data == nullptr) return;
    auto* list = static_cast<EVE_tdst_ListTracks_*>(EVE_p_AllocZero(sizeof(EVE_tdst_ListTracks_), "EVE::List"));
    if (list == nullptr) {
        _MEM_Free(data);
        return;
    }
    list->l_NbRef = 1;
    data->pst_ListTracks = list;
    object->pst_Extended->pst_Events = data;
}

void EVE_FreeMainStruct(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return;
    EVE_tdst_Data_* data = object->pst_Extended->pst_Events;
    if (data == nullptr) return;
    _MEM_Free(data->pst_Params);
    EVE_DeleteListTracks(data->pst_ListTracks);
    _MEM_Free(data);
    object->pst_Extended->pst_Events = nullptr;
}

// Reference counts are left alone, so a caller that replaces a list settles the old one's
// reference itself. The run-state block is reused when it is big enough: with room for 5, a list
// of 3 tracks keeps the block and uw_NbParams stays 5, while a list of 8 grows it to 8.
bool EVE_InitData(EVE_tdst_Data_* data, EVE_tdst_ListTracks_* list) {
    if (data == nullptr) return false;
    const uint16_t count = list != nullptr ? list->uw_NumTracks : 0;
    EVE_tdst_Params_* params = data->pst_Params;
    uint16_t capacity = data->uw_NbParams;
    if (params != nullptr && capacity != 0) {
        if (capacity < count) {
            void* grown = _MEM_p_Realloc(params, count * sizeof(EVE_tdst_Params_));
            if (grown == nullptr) return false;
            params = static_cast<EVE_tdst_Params_*>(grown);
            capacity = count;
        }
    } else {
        params = nullptr;
        if (count != 0) {
            params = static_cast<EVE_tdst_Params_*>(_MEM_p_Alloc(count * sizeof(EVE_tdst_Params_), "EVE::Params"));
            if (params == nullptr) return false;
        }
        // The old pointer goes after the new block is in hand, so a failed allocation returns with
        // data still intact.
        _MEM_Free(data->pst_Params);
        capacity = count;
    }
    if (count != 0) std::memset(params, 0, count * sizeof(EVE_tdst_Params_));
    data->pst_Params = params;
    data->uw_NbParams = capacity;
    data->pst_ListTracks = list;
    return true;
}

// Key data is released together with the events, and the cleared pointers make a second call do
// nothing. uw_NumEvents keeps its value, so a null pst_AllEvents is what marks the track as empty.
void EVE_FreeTrack(EVE_tdst_Track_* track) {
    if (track == nullptr || track->pst_AllEvents == nullptr) return;
    _MEM_Free(track->pc_KeyData);
    _MEM_Free(track->pst_AllEvents);
    track->pc_KeyData = nullptr;
    track->ul_KeyDataSize = 0;
    track->pst_AllEvents = nullptr;
}

void EVE_DeleteListTracks(EVE_tdst_ListTracks_* list) {
    if (list == nullptr) return;
    // A count of 2 drops to 1 and the list stays; 1 drops to 0 and it is freed; a list that starts
    // at 0 is uncounted and is freed at once.
    if (list->l_NbRef != 0) {
        --list->l_NbRef;
        if (list->l_NbRef != 0) return;
    }
    for (uint32_t i = 0; i < list->uw_NumTracks; ++i) EVE_FreeTrack(&list->pst_AllTracks[i]);
    _MEM_Free(list->pst_AllTracks);
    // The manager is told while the list still exists; once freed, the same address could be
    // handed to another allocation.
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(list));
    _MEM_Free(list);
}

EVE_tdst_Event_* EVE_GetEventPointer(EVE_tdst_Track_* track, const EVE_tdst_Params_* params, int32_t index) {
    if (params != nullptr && (track->uw_Flags & EVE_C_Track_Ring) && params->uw_RingCount != 0) {
        // A ring's index is shifted and wrapped: with offset 6 and count 8, index 3 gives slot 1.
        // The plain index below is not range-checked, so callers keep it inside uw_NumEvents.
        return &track->pst_AllEvents[(index + params->uw_RingOffset) % params->uw_RingCount];
    }
    return &track->pst_AllEvents[index];
}

void EVE_Duplicate(OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* copy, int) {
    if (source == nullptr || copy == nullptr || source->pst_Extended == nullptr || copy->pst_Extended == nullptr)
        return;
    // A record the copy already has (made with its identity) gives way.
    EVE_FreeMainStruct(copy);
    // When memory runs out this stores null, and the copy is left without events, since its former
    // record is already gone.
    copy->pst_Extended->pst_Events = EVE_pst_DuplicateData(source->pst_Extended->pst_Events);
}

// Where a data word points into one of the source list's key-data blocks,
// the same place in the copy's block; other words are values and stay.
static uintptr_t EVE_RebaseDataWord(uintptr_t word, const EVE_tdst_ListTracks_* from,
                                    const EVE_tdst_ListTracks_* to) {
    for (uint32_t t = 0; t < from->uw_NumTracks; ++t) {
        const EVE_tdst_Track_& track = from->pst_AllTracks[t];
        const auto begin = reinterpret_cast<uintptr_t>(track.pc_KeyData);
        if (track.pc_KeyData != nullptr && word >= begin && word < begin + track.ul_KeyDataSize) {
            // The offset inside the block is kept: a word 0x1010 in a block at 0x1000 becomes
            // 0x5010 when the copy's block is at 0x5000.
            return reinterpret_cast<uintptr_t>(to->pst_AllTracks[t].pc_KeyData) + (word - begin);
        }
    }
    return word;
}

// Whether an event's data word is an address (not a compact or
// shared-rotation value).
static bool EVE_b_DataIsAddress(const EVE_tdst_Track_& track, const EVE_tdst_Event_& event) {
    if (event.p_Data == 0) return false;
    if (EVE_b_Event_IsOfType(&event, EVE_C_EventFlag_InterpolationKey)) {
        if (track.uw_KeyFormat & EVE_C_KeyFormat_SharedRotation) return false;
        // The low bit marks a compact key word held in place, so such a word is not an address.
        if (event.p_Data & 1) return false;
    }
    return EVE_uw_Event_GetType(&event) != EVE_C_EventFlag_Empty;
}

EVE_tdst_Data_* EVE_pst_DuplicateData(const EVE_tdst_Data_* data) {
    if (data == nullptr) return nullptr;
    auto* copy = static_cast<EVE_tdst_Data_*>(EVE_p_AllocZero(sizeof(EVE_tdst_Data_), "EVE::Data"));
    if (copy == nullptr) return nullptr;
    const EVE_tdst_ListTracks_* list = data->pst_ListTracks;
    if (list == nullptr) return copy;
    if (data->pst_Params != nullptr && list->uw_NumTracks != 0) {
        const uint32_t bytes = list->uw_NumTracks * sizeof(EVE_tdst_Params_);
        copy->pst_Params = static_cast<EVE_tdst_Params_*>(EVE_p_AllocZero(bytes, "EVE::Params"));
        if (copy->pst_Params == nullptr) {
            _MEM_Free(copy);
            return nullptr;
        }
        // States are copied as they stand, so the copy's tracks continue from the same event and
        // time. The smaller count bounds the read: with room for 6 states and 4 tracks, 4 are
        // copied; tracks beyond the stored states keep the zeroes of the allocation.
        std::memcpy(copy->pst_Params, data->pst_Params,
                    (data->uw_NbParams < list->uw_NumTracks ? data->uw_NbParams : list->uw_NumTracks) *
                        sizeof(EVE_tdst_Params_));
        copy->uw_NbParams = list->uw_NumTracks;
    }
    auto* newList = static_cast<EVE_tdst_ListTracks_*>(EVE_p_AllocZero(sizeof(EVE_tdst_ListTracks_), "EVE::List"));
    bool ok = newList != nullptr;
    if (ok) {
        *newList = *list;
        // The structure copy above brought the source's array pointer along; clearing it keeps the
        // failure path from freeing the source's tracks.
        newList->pst_AllTracks = nullptr;
        if (list->uw_NumTracks != 0) {
            const uint32_t bytes = list->uw_NumTracks * sizeof(EVE_tdst_Track_);
            newList->pst_AllTracks = static_cast<EVE_tdst_Track_*>(EVE_p_AllocMem2First(bytes, "EVE::Tracks"));
            ok = newList->pst_AllTracks != nullptr;
            if (ok) {
                std::memcpy(newList->pst_AllTracks, list->pst_AllTracks, bytes);
                for (uint32_t t = 0; t < list->uw_NumTracks; ++t) {
                    // Both pointers are cleared in all tracks before any block is allocated, so
                    // that a failure halfway frees the copy's blocks and not the source's.
                    newList->pst_AllTracks[t].pst_AllEvents = nullptr;
                    newList->pst_AllTracks[t].pc_KeyData = nullptr;
                }
            } else {
                newList->uw_NumTracks = 0;
            }
        }
    }
    // Blocks first, so that words pointing into another track's block can be
    // rebased once every block exists.
    for (uint32_t t = 0; ok && t < list->uw_NumTracks; ++t) {
        const EVE_tdst_Track_& from = list->pst_AllTracks[t];
        EVE_tdst_Track_& to = newList->pst_AllTracks[t];
        if (from.pst_AllEvents == nullptr) {
            to.ul_KeyDataSize = 0;
            continue;
        }
        const uint32_t eventBytes = from.uw_NumEvents * sizeof(EVE_tdst_Event_);
        to.pst_AllEvents = static_cast<EVE_tdst_Event_*>(EVE_p_AllocMem2First(eventBytes, "EVE::Events"));
        if (to.pst_AllEvents == nullptr) {
            ok = false;
            break;
        }
        std::memcpy(to.pst_AllEvents, from.pst_AllEvents, eventBytes);
        if (from.pc_KeyData != nullptr && from.ul_KeyDataSize != 0) {
            to.pc_KeyData = static_cast<char*>(EVE_p_AllocMem2First(from.ul_KeyDataSize, "EVE::KeyData"));
            if (to.pc_KeyData == nullptr) {
                ok = false;
                break;
            }
            std::memcpy(to.pc_KeyData, from.pc_KeyData, from.ul_KeyDataSize);
        } else {
            to.pc_KeyData = nullptr;
        }
    }
    for (uint32_t t = 0; ok && t < list->uw_NumTracks; ++t) {
        const EVE_tdst_Track_& from = list->pst_AllTracks[t];
        EVE_tdst_Track_& to = newList->pst_AllTracks[t];
        for (uint32_t e = 0; from.pst_AllEvents != nullptr && e < from.uw_NumEvents; ++e) {
            if (EVE_b_DataIsAddress(from, from.pst_AllEvents[e])) {
                to.pst_AllEvents[e].p_Data = EVE_RebaseDataWord(from.pst_AllEvents[e].p_Data, list, newList);
            }
        }
    }
    // Nothing has been attached yet, so the pieces are freed one by one and the caller gets null,
    // not a partial copy.
    if (!ok) {
        if (newList != nullptr) {
            newList->l_NbRef = 0;
            for (uint32_t t = 0; t < newList->uw_NumTracks && newList->pst_AllTracks != nullptr; ++t) {
                EVE_tdst_Track_& to = newList->pst_AllTracks[t];
                _MEM_Free(to.pc_KeyData);
                _MEM_Free(to.pst_AllEvents);
            }
            _MEM_Free(newList->pst_AllTracks);
            _MEM_Free(newList);
        }
        _MEM_Free(copy->pst_Params);
        _MEM_Free(copy);
        return nullptr;
    }
    copy->pst_ListTracks = newList;
    return copy;
}
