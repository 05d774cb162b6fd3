// The event tracks' start: fills the game object's calls to them and
// empties those entries again at the close (only the entries it filled).
#include "engine/anim/eve.h"
#include "engine/world/object/obj.h"

void EVE_InitModule() {
    OBJ_tdst_Services_& s = OBJ_g_Services;
    s.EVE_DeleteListTracks = &EVE_DeleteListTracks;
    s.EVE_ResolveRefs = &EVE_ResolveRefs;
    s.EVE_ResolveListTrackRef = &EVE_ResolveListTrackRef;
    s.EVE_Duplicate = &EVE_Duplicate;
    s.EVE_FreeMainStruct = &EVE_FreeMainStruct;
    s.EVE_AllocateMainStruct = &EVE_AllocateMainStruct;
    s.EVE_ul_CallbackLoadListTracks = &EVE_ul_CallbackLoadListTracks;
}

void EVE_CloseModule() {
    OBJ_tdst_Services_& s = OBJ_g_Services;
    if (s.EVE_DeleteListTracks == &EVE_DeleteListTracks) s.EVE_DeleteListTracks = nullptr;
    if (s.EVE_ResolveRefs == &EVE_ResolveRefs) s.EVE_ResolveRefs = nullptr;
    if (s.EVE_ResolveListTrackRef == &EVE_ResolveListTrackRef) s.EVE_ResolveListTrackRef = nullptr;
    if (s.EVE_Duplicate == &EVE_Duplicate) s.EVE_Duplicate = nullptr;
    if (s.EVE_FreeMainStruct == &EVE_FreeMainStruct) s.EVE_FreeMainStruct = nullptr;
    if (s.EVE_AllocateMainStruct == &EVE_AllocateMainStruct) s.EVE_AllocateMainStruct = nullptr;
    if (s.EVE_ul_CallbackLoadListTracks == &EVE_ul_CallbackLoadListTracks) s.EVE_ul_CallbackLoadListTracks = nullptr;
}
