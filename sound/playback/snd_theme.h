// Themes and their parts: a theme resource's records expanded, when the
// theme starts to play, into the flat list of parts it plays (passes,
// repeated records and groups, the loop back), with the bookkeeping of the
// part that plays and the start time of that part within the theme. The
// theme channels own and drive the themes; every call runs under the tool
// lock, resource reads under the data lock.
#pragma once

#include <cstdint>

#include "sound/base/snd_objects.h"
#include "sound/base/sndvorn.h"
#include "sound/playback/snd_sound_manager.h"

// What the wave-marker collections are told: the key of the subject that
// receives the occurrences (-1: none), the request, a third word.
class CWaveMarkerParams {
public:
    void* pKey = reinterpret_cast<void*>(~uintptr_t{0});
    void* pRequest = nullptr;
    void* pThird = nullptr;
};

class CThemePart {
public:
    explicit CThemePart(_tduRefRes reference) : m_stRef(reference) {}
    _tduRefRes GetRefRes() const { return m_stRef; }

private:
    _tduRefRes m_stRef;
};

class CTheme {
public:
    static constexpr uint32_t kNoStartingPart = 0xFFF;
    // The most parts a theme's list expands to, and the most records its
    // build walks (passes and repeats are words of the resource).
    static constexpr uint32_t kMaxParts = 16384;
    static constexpr uint64_t kMaxBuildSteps = 1u << 20;

    // Takes a reference on the theme resource for the theme's life and
    // builds its part list; a part whose resource is not loaded is left out.
    explicit CTheme(_tduRefRes theme);
    ~CTheme();
    CTheme(const CTheme&) = delete;
    CTheme& operator=(const CTheme&) = delete;

    // Null for a theme without parts.
    CThemePart* GetFirstPart() const { return m_Parts.Size() != 0 ? m_Parts[0] : nullptr; }
    uint32_t GetNbPart() const { return m_Parts.Size(); }
    CThemePart* GetPart(uint32_t i) const { return i < m_Parts.Size() ? m_Parts[i] : nullptr; }
    CThemePart* GetOuttroPart() const { return m_pOutro; }
    _tduRefRes GetThemeRefRes() const { return _tduRefRes{m_hTheme.GetInternalIndex()}; }
    uint32_t GetNbPlayedPart() const { return m_ulPlayedParts; }
    // n at or beyond the part count stores 0.
    void SetNbPlayedPart(uint32_t n) { m_ulPlayedParts = n < GetNbPart() ? n : 0; }
    uint32_t GetStartingPartIdx() const { return m_ulStartingPart; }
    void SetStartingPartIdx(uint32_t index) { m_ulStartingPart = index; }
    float GetPos() const { return m_fCumulPos; }
    void SetCumulPos(float seconds) { m_fCumulPos = seconds; }
    void SetPlaying(bool playing) { m_bPlaying = playing; }
    bool IsMarkedPlaying() const { return m_bPlaying; }
    // False once stopped or ended.
    bool IsPlaying() const { return m_fCumulPos != -2.0f; }
    void Stop();
    void SetPartOuttroToPlayed() { m_bOutroPlayed = true; }
    bool IsOuttroPlayed() const { return m_bOutroPlayed; }
    int32_t GetTransitionType() const;

    // The part after `part`; past the last, the loop start's part for a
    // theme that loops for ever, else null.
    CThemePart* GetNextPart(const CThemePart* part) const;
    // The part at list position n (0 when n is past the end) and the sum of
    // the lengths of the parts before it (-1.0 when one is unknown).
    CThemePart* GetPartFromIdx(uint32_t n, float& start) const;
    // The finished part handed over to the next one.
    void EffectiveTransition(void* transition, const CThemePart* finished, const CWaveMarkerParams& markers);
    bool IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) const;
    int32_t GetWaveMarkerOccurenceList(void* transition, const CWaveMarkerParams& markers) const;

private:
    void Build();
    bool Append(uint32_t reference);
    int32_t IndexOf(const CThemePart* part) const;

    Vusk::Private::ObjectInfoHandle m_hTheme;
    CThemePart* m_pOutro = nullptr;
    SndVorn::SacVector<CThemePart*> m_Parts;
    float m_fCumulPos = 0.0f;
    bool m_bOutroPlayed = false;
    bool m_bPlaying = false;
    uint32_t m_ulPlayedParts = 0;
    uint32_t m_ulStartingPart = kNoStartingPart;
};
