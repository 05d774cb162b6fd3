// Track time control: re-initialisation, reading and setting track times,
// jumping to the end, frame counts and the label and time searches of goto
// events. Times are seconds; an event lasts its duration / 60. Main thread.
#include "engine/anim/eve.h"

// Converts between a time on a whole track and the pair stored in its params, the current event
// and the time inside it, by walking the events and subtracting their durations. Seeking,
// rewinding and goto-all jumps all rewrite that pair, and they differ in how they treat the
// Entered flag, which decides whether flashes and one-shot events act. EVE_e_StepForward is the
// move to the next event, and it also decides whether a track loops or stops. Most functions
// expect the params array to run parallel to the list's tracks.
static float EVE_f_Duration(const EVE_tdst_Event_* event) { return event->uw_NumFrames / 60.0f; }

void EVE_ReinitTrack(EVE_tdst_Data_* data, int32_t trackIndex) {
    if (data == nullptr || data->pst_Params == nullptr || data->pst_ListTracks == nullptr) return;
    if (trackIndex < 0 || trackIndex >= data->uw_NbParams || trackIndex >= data->pst_ListTracks->uw_NumTracks) return;
    EVE_tdst_Params_* params = &data->pst_Params[trackIndex];
    const EVE_tdst_Track_* track = &data->pst_ListTracks->pst_AllTracks[trackIndex];
    params->f_Time = 0.0f;
    params->uw_CurrentEvent = 0;
    // Only these three flags are cleared, so others such as LODSkipped survive. Without AutoRun
    // the track is left stopped at its start.
    uint16_t flags = params->uw_Flags & static_cast<uint16_t>(~(EVE_C_Params_Running | EVE_C_Params_Suspended |
                                                                 EVE_C_Params_Entered));
    if (track->uw_Flags & EVE_C_Track_AutoRun) flags |= EVE_C_Params_Running;
    params->uw_Flags = flags;
}

void EVE_ReinitData(EVE_tdst_Data_* data) {
    if (data == nullptr || data->pst_ListTracks == nullptr) return;
    // EVE_ReinitTrack checks each index against the params count, so a list with more tracks than
    // params is handled.
    for (int32_t i = 0; i < data->pst_ListTracks->uw_NumTracks; ++i) EVE_ReinitTrack(data, i);
}

uint16_t EVE_GetTrackNumFrames(const EVE_tdst_ListTracks_* list, int32_t trackIndex) {
    if (list == nullptr || list->pst_AllTracks == nullptr || trackIndex < 0 || trackIndex >= list->uw_NumTracks)
        return 0;
    const EVE_tdst_Track_& track = list->pst_AllTracks[trackIndex];
    if (track.pst_AllEvents == nullptr) return 0;
    // The sum is kept to 16 bits and wraps: 40000 and 30000 frames give 4464.
    uint16_t frames = 0;
    for (uint32_t e = 0; e < track.uw_NumEvents; ++e) frames = static_cast<uint16_t>(frames + track.pst_AllEvents[e].uw_NumFrames);
    return frames;
}

// Both outputs are zeroed first, so an early return leaves 0 in them. With events of 30 and 60
// frames, event 1 current and f_Time 0.25, current is 0.75 and total is 1.5.
void EVE_GetTracksTime(const EVE_tdst_Data_* data, int32_t trackIndex, float* current, float* total) {
    if (current != nullptr) *current = 0.0f;
    if (total != nullptr) *total = 0.0f;
    if (data == nullptr || data->pst_ListTracks == nullptr || data->pst_ListTracks->pst_AllTracks == nullptr) return;
    const EVE_tdst_ListTracks_* list = data->pst_ListTracks;
    if (trackIndex < 0 || trackIndex >= list->uw_NumTracks) return;
    const EVE_tdst_Track_& track = list->pst_AllTracks[trackIndex];
    if (track.pst_AllEvents == nullptr) return;
    float sum = 0.0f;
    for (uint32_t e = 0; e < track.uw_NumEvents; ++e) sum += EVE_f_Duration(&track.pst_AllEvents[e]);
    if (total != nullptr) *total = sum;
    if (current == nullptr || data->pst_Params == nullptr || trackIndex >= data->uw_NbParams) return;
    const EVE_tdst_Params_& params = data->pst_Params[trackIndex];
    float start = 0.0f;
    for (uint32_t e = 0; e < params.uw_CurrentEvent && e < track.uw_NumEvents; ++e)
        start += EVE_f_Duration(&track.pst_AllEvents[e]);
    *current = start + params.f_Time;
}

// Finds the event that contains the time, taking off each duration passed. With events of 30 and
// 60 frames, 0.75 lands on event 1 at 0.25. A time exactly on a boundary belongs to the next
// event.
void EVE_SetTrackTime(EVE_tdst_Track_* track, EVE_tdst_Params_* params, float time) {
    if (track == nullptr || params == nullptr || track->pst_AllEvents == nullptr) return;
    params->uw_CurrentEvent = 0;
    for (uint32_t e = 0; e < track->uw_NumEvents; ++e) {
        const float d = EVE_f_Duration(&track->pst_AllEvents[e]);
        // Marks the landing event as entered, so that seeking into it does not set off its flash
        // or one-shot action. EVE_SetAllTimesTo does the opposite.
        params->uw_Flags |= EVE_C_Params_Entered;
        if (time < d) {
            params->f_Time = time;
            return;
        }
        params->f_Time = 0.0f;
        ++params->uw_CurrentEvent;
        time -= d;
    }
    // A time past the end has counted one event too many, so the index is brought back to the last
    // one.
    if (params->uw_CurrentEvent == track->uw_NumEvents) params->uw_CurrentEvent = track->uw_NumEvents - 1;
}

void EVE_SetTracksTime(EVE_tdst_Data_* data, float time) {
    if (data == nullptr || data->pst_ListTracks == nullptr || data->pst_Params == nullptr) return;
    for (uint32_t t = 0; t < data->pst_ListTracks->uw_NumTracks && t < data->uw_NbParams; ++t)
        EVE_SetTrackTime(&data->pst_ListTracks->pst_AllTracks[t], &data->pst_Params[t], time);
}

void EVE_GoToEndOfTrack(EVE_tdst_Track_* track, EVE_tdst_Params_* params) {
    if (track == nullptr || params == nullptr || track->pst_AllEvents == nullptr || track->uw_NumEvents == 0) return;
    params->uw_CurrentEvent = track->uw_NumEvents - 1;
    // At its full duration the last event still plays its key on the next run, and a forward step
    // then goes on to the loop or stop decision. Flags are not touched.
    params->f_Time = EVE_f_Duration(EVE_GetEventPointer(track, params, params->uw_CurrentEvent));
}

void EVE_SetEndOfTracks(EVE_tdst_Data_* data) {
    if (data == nullptr || data->pst_ListTracks == nullptr || data->pst_Params == nullptr) return;
    for (uint32_t t = 0; t < data->pst_ListTracks->uw_NumTracks && t < data->uw_NbParams; ++t)
        EVE_GoToEndOfTrack(&data->pst_ListTracks->pst_AllTracks[t], &data->pst_Params[t]);
}

int32_t EVE_i_SearchLabel(const EVE_tdst_Track_* track, uint16_t label, float* startTime) {
    if (track == nullptr || track->pst_AllEvents == nullptr) return -1;
    float start = 0.0f;
    for (uint32_t e = 0; e < track->uw_NumEvents; ++e) {
        const EVE_tdst_Event_& event = track->pst_AllEvents[e];
        // Matching label bits are not enough, because goto events keep their target in the same
        // bits. Both 0x0600 bits must be clear as well.
        if ((event.w_Flags & EVE_C_EventFlag_LabelMask) == label && (event.w_Flags & 0x0600) == 0) {
            // Written only on a match, so a failed search leaves the caller's value alone.
            if (startTime != nullptr) *startTime = start;
            return static_cast<int32_t>(e);
        }
        start += EVE_f_Duration(&event);
    }
    return -1;
}

// Takes a track time in *time and replaces it with the time inside the event returned. The pointer
// must not be null. A track without events returns -1 and leaves the value alone.
int32_t EVE_i_SearchTime(const EVE_tdst_Track_* track, float* time) {
    if (track == nullptr || track->pst_AllEvents == nullptr || track->uw_NumEvents == 0) return -1;
    float t = *time;
    const int32_t last = track->uw_NumEvents - 1;
    for (int32_t e = 0; e <= last; ++e) {
        const float d = EVE_f_Duration(&track->pst_AllEvents[e]);
        if (t <= d) {
            // Less than one frame of 1/60 s before an event's end counts as the start of the next.
            // With 30-frame events, 0.49 gives event 1 at 0, while 0.45 stays in event 0. A
            // label's start time, equal to the end of the event before it, therefore lands on a
            // later start and not on that end.
            if (d - t < 0.016666668f) {
                if (e == last) {
                    *time = d;
                    return last;
                }
                *time = 0.0f;
                return e + 1;
            }
            *time = t;
            return e;
        }
        t -= d;
    }
    *time = EVE_f_Duration(&track->pst_AllEvents[last]);
    // A time beyond the track is held at the end of the last event.
    return last;
}

// Works on the current list and data globals, so it is meant for use during a run. Tracks without
// events are left as they are.
void EVE_SetAllTimesTo(float time) {
    EVE_tdst_ListTracks_* list = EVE_gpst_CurrentListTracks;
    EVE_tdst_Data_* data = EVE_gpst_CurrentData;
    if (list == nullptr || data == nullptr || data->pst_Params == nullptr) return;
    for (uint32_t t = 0; t < list->uw_NumTracks && t < data->uw_NbParams; ++t) {
        float local = time;
        const int32_t j = EVE_i_SearchTime(&list->pst_AllTracks[t], &local);
        if (j == -1) continue;
        EVE_tdst_Params_& params = data->pst_Params[t];
        // The landing event counts as new, so its flash and one-shot action can happen again after
        // a goto-all.
        params.uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Entered);
        params.uw_CurrentEvent = static_cast<uint16_t>(j);
        params.f_Time = local;
    }
}

EVE_tden_Step_ EVE_e_StepForward(const EVE_tdst_Track_* track, EVE_tdst_Params_* params, float duration) {
    // Clearing the Entered flag lets the next event flash and act.
    if (params->uw_CurrentEvent + 1 < track->uw_NumEvents) {
        ++params->uw_CurrentEvent;
        params->f_Time = 0.0f;
        params->uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Entered);
        return EVE_e_StepNext;
    }
    // Hold wins over Loop. A track with neither stops once its last event has been entered.
    const bool done = (track->uw_Flags & EVE_C_Track_Hold) ||
                      (!(track->uw_Flags & EVE_C_Track_Loop) && (params->uw_Flags & EVE_C_Params_Entered));
    if (done) {
        // Without the Running flag, list runs pass over the track until something sets it again.
        // The time stays at the event's end.
        params->uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Running);
        params->f_Time = duration;
        return EVE_e_StepStop;
    }
    if (track->uw_Flags & EVE_C_Track_Loop) {
        params->uw_CurrentEvent = 0;
        params->f_Time = 0.0f;
        params->uw_Flags &= static_cast<uint16_t>(~EVE_C_Params_Entered);
    }
    // Reached after a wrap to event 0, or with the position unchanged when a track without Loop
    // has not entered its last event. EVE_RunOneTrack then either reports the end or goes round
    // again.
    return EVE_e_StepEnd;
}
