// Wave markers: the loaders' conversion by kind, the voices' collection of
// the markers their position passed, posted to the public interface's
// subjects.
// Collections run under the tool lock their callers hold; lists are read
// under the data lock taken here.
#include "sound/playback/snd_wave_marker_ext.h"

#include "sound/base/snd_real.h"
#include "sound/base/snd_timer.h"
#include "sound/playback/snd_manager_voice.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme.h"
#include "sound/playback/snd_theme_voice.h"

namespace {

constexpr float kWaveMarkerEndSeconds = 28672.0f;

// The all-ones pointer means "no key", so a null key stays distinct from it. A voice given this
// key posts nothing.
void* NoWaveMarkerKey() { return reinterpret_cast<void*>(~uintptr_t{0}); }

// A looping resource's loop start in 16.16 seconds: a sample's loop section
// (or all of it), 0 for any other kind.
int32_t WaveMarkerLoopStart(const _tdstBlockResourceMem& mem) {
    // A zero rate would divide by zero below, and a sample without loop samples has no loop
    // section; both answer 0, so a wrap then counts from the very beginning.
    if (mem.ulKind != SND_RESOURCE_SAMPLE || mem.stSample.ulSampleRate == 0 || mem.stSample.ulLoopSamples == 0)
        return 0;
    // For example, 48000 first samples at 32000 per second give 1.5 s, which is 0x18000 in 16.16.
    const float seconds =
        static_cast<float>(mem.stSample.ulFirstSamples) / static_cast<float>(mem.stSample.ulSampleRate);
    return SND_fn_rConvertFloatTimeToRealTime(seconds);
}

}  // namespace

// --- the extension ----------------------------------------------------------------------

bool WaveMarkerExt::LoadWaveMarkerList(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem) {
    // The kind decides which pair of words holds the marker count and offset, so it must be read
    // before either.
    const uint32_t kind = SND_ulReadDiskWord(*disk, SND_DISK_KIND);
    if (kind == SND_RESOURCE_SAMPLE)
        return SND_fn_bLoadWaveMarkerList(SND_ulReadDiskWord(*disk, SND_DISK_MARKER_COUNT),
                                          SND_ulReadDiskWord(*disk, SND_DISK_MARKER_OFFSET), mem);
    if (kind == SND_RESOURCE_MULTITRACK)
        return SND_fn_bLoadWaveMarkerList(SND_ulReadDiskWord(*disk, SND_DISK_MTT_MARKER_COUNT),
                                          SND_ulReadDiskWord(*disk, SND_DISK_MTT_MARKER_OFFSET), mem);
    // Any other kind has no list to convert here; that counts as success and leaves the resource
    // as it is.
    return true;
}

_tdstWaveMarkerList WaveMarkerExt::RetrieveWaveMarkerListFromResource(void* voice) {
    // The handle must have been made from a ManagerVoice pointer: a cast from void* adjusts
    // nothing, so a pointer to another base would be misread.
    return static_cast<ManagerVoice*>(voice)->RetrieveWaveMarkerListFromResource();
}

int32_t WaveMarkerExt::GetWaveMarkerOccurenceList(void* voice, float position, const CWaveMarkerParams& params,
                                                  const _tdstWaveMarkerList* list) {
    // The tool lock comes first and the data lock, where the collection needs it, second. Keep
    // that order.
    VuskToolAutoLock lock;
    return static_cast<ManagerVoice*>(voice)->GetWaveMarkerOccurenceList(position, params, list);
}

int32_t WaveMarkerExt::GetWaveMarkerOccurenceListTransition(void* voice, const CWaveMarkerParams& params) {
    VuskToolAutoLock lock;
    // Only a theme voice has a part it is leaving; any other voice answers 0 and collects nothing.
    auto* theme = dynamic_cast<ManagerThemeVoice*>(static_cast<ManagerVoice*>(voice));
    return theme != nullptr ? theme->GetWaveMarkerOccurenceListTransition(params) : 0;
}

// --- the voice's face ---------------------------------------------------------------------

_tdstWaveMarkerList WaveMarkerVoice::RetrieveWaveMarkerListFromResource() const {
    // Without a resource the list is empty, which the collection takes as nothing to report.
    const _tdstBlockResourceMem* mem = m_WaveMarkerResource.GetNativePtr();
    return mem != nullptr ? SND_fn_stGetWaveMarkerList(*mem) : _tdstWaveMarkerList{};
}

void WaveMarkerVoice::RetrieveWaveMarkerList(float position, void* objectType, const CWaveMarkerParams& params) {
    // Tested before locking, so a voice without markers costs no data lock.
    if (m_ulWaveMarkerCount == 0) return;
    // Held until the collection returns, because the list still refers to the resource's markers.
    // The wrap branch takes this lock again, so it has to nest on one thread.
    VuskDataAutoLock lock;
    // The null list makes the call return at its first test: nothing is posted and the progress
    // stays where it was.
    if (objectType == NoWaveMarkerKey()) {
        (void)GetWaveMarkerOccurenceList(position, params, nullptr);
        return;
    }
    const _tdstWaveMarkerList list = RetrieveWaveMarkerListFromResource();
    (void)GetWaveMarkerOccurenceList(position, params, &list);
}

// Each call reports from the stored progress up to the new position, then stores that position.
// With progress at 1.0 s and position 1.5 s, a marker at 1.0 is reported and one at 1.5 is left to
// the next call.
int32_t WaveMarkerVoice::GetWaveMarkerOccurenceList(float position, const CWaveMarkerParams& params,
                                                    const _tdstWaveMarkerList* list) {
    if (m_ulWaveMarkerCount == 0 || list == nullptr || list->ulCount == 0) return 1;
    // -1 rewinds the progress without reporting; -2 below means the voice has finished, so
    // everything up to the end is due.
    if (position == -1.0f) {
        m_lWaveMarkerProgress = 0;
        return 1;
    }
    const bool finished = position == -2.0f;
    const int32_t previous = m_lWaveMarkerProgress;
    const int32_t current = finished ? SND_C_WaveMarkerEnd : SND_fn_rConvertFloatTimeToRealTime(position);
    // Stored before anything is posted, so an interval that fails is not tried again on the next
    // call.
    m_lWaveMarkerProgress = current;
    if (current >= previous) {
        return RetrieveWaveMarkersInsideTimeInterval(*list, previous, current,
                                                     finished ? INTERVAL_CLOSED_TOO : INTERVAL_RIGHT_OPEN, params);
    }
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = m_WaveMarkerResource.GetNativePtr();
    // The position went back. Without a loop this is no wrap, so nothing is reported, though the
    // progress already stands at the new position.
    if (mem == nullptr || mem->IsLoopingResource() == 0) return 0;
    // A wrap is two intervals. With the loop starting at 2.0 s, progress 9.5 and position 2.3,
    // this reports from 9.5 to the end, and the last call from 2.0 to 2.3.
    if (RetrieveWaveMarkersInsideTimeInterval(*list, previous, SND_C_WaveMarkerEnd, INTERVAL_CLOSED_TOO, params) == 0)
        return 0;
    const int32_t loopStart = WaveMarkerLoopStart(*mem);
    // At or before the loop start the second interval would be empty or reversed, so it is
    // skipped.
    if (current <= loopStart) return 1;
    return RetrieveWaveMarkersInsideTimeInterval(*list, loopStart, current, INTERVAL_RIGHT_OPEN, params);
}

int32_t WaveMarkerVoice::RetrieveWaveMarkersInsideTimeInterval(const _tdstWaveMarkerList& list, int32_t start,
                                                               int32_t end, tdeIntervalState state,
                                                               const CWaveMarkerParams& params) const {
    if (params.pKey == NoWaveMarkerKey()) return 0;
    const float from = static_cast<float>(start) / 65536.0f;
    const float to = static_cast<float>(end) / 65536.0f;
    bool valid = false;
    const CInterval interval(from, to, state, valid);
    if (!valid) return 0;
    // Without a public interface nobody listens: the markers are passed, not
    // failed.
    void (*const post)(void*, const SND_tdstWaveMarkerOccurence&) = SND_g_pfnPostWaveMarker;
    bool inside = false;
    for (uint32_t i = 0; i < list.ulCount; ++i) {
        const float time = list.pMarkers[i].fTime;
        if (!interval.IsInside(time)) {
            // The list is in time order: past the interval nothing more is in.
            if (inside) break;
            continue;
        }
        inside = true;
        if (post == nullptr) continue;
        // Both distances are measured from the interval's end. For an interval from 1.0 to 1.5, a
        // marker at 1.2 and the next at 3.0, the marker lies 0.3 s back and the next 1.5 s ahead;
        // -1 says there is no next.
        const float toNext = i + 1 < list.ulCount ? list.pMarkers[i + 1].fTime - to : -1.0f;
        post(params.pKey, SND_tdstWaveMarkerOccurence(params.pRequest, params.pThird, list.Name(i), time, to - time,
                                                      toNext, i));
    }
    // An interval with no marker in it also succeeds; 0 is kept for a missing key or an interval
    // refused as invalid.
    return 1;
}
