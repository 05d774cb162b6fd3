// The use of a sound project: the body of the data-load commands (the
// settings built from the loaded project, the multitrack channel entries),
// the project-state queries, the reload on a language change, and the event
// binder that turns an event record's object ids into references.
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"

namespace Vusk::Private {

// 0 success, 1 failure (the settings refused the project).
int32_t SND_fn_lInitDataLoadSndImpl(uint32_t projectId);
// What the end of a project does before its command is sent.
void SND_fn_vPrepareDesInitDataLoadSnd();
// Ends the project's data; 0.
int32_t SND_fn_bDesInitDataLoadSndImpl();
bool SND_fn_bIsProjectInitialisedImpl();
bool SND_fn_bIsProjectLocalisedImpl();

}  // namespace Vusk::Private

// The loading-mode word as stored: -1 before any project, then 2 or 3, also
// after the project has ended.
int32_t SND_GetProjectLoadingModeInternal();
void SND_fn_vReloadDataForLanguageChange();

// An array word of a bound event (kinds 11 and 12) holds the array's byte
// offset in the event's variable data, or this when it has none: on this
// host a 32-bit word cannot hold an address.
constexpr uint32_t SND_C_EventNoArray = 0xFFFFFFFFu;
// Binds an event: its stored ids become references (one each, entries
// created empty for unknown ids). False, with the bound flag 0, for an
// unknown kind or an array outside the variable data.
bool SND_fn_bInitBinEvent(SND_tdstBlockEvent* event, void* variableData, uint32_t variableSize);
