// Themes and their parts.
#include "sound/playback/snd_theme.h"

#include "sound/base/snd_atomic.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme_transition.h"

namespace {

// Expands a theme resource into a flat list of parts and tracks which part plays and when it
// starts within the theme. The constructor resolves the resource and builds the list once, so
// later calls only index it; the loop of an endless theme and the transition type are still read
// from the resource under the data lock. The channel asks for the next part, then reports each
// finished one through EffectiveTransition, which moves the part counter and the start position.
// That position doubles as a status: -1.0 means unknown and -2.0 means ended.
const _tdstBlockResourceMem* Resource(const Vusk::Private::ObjectInfoHandle& handle) {
    const auto* mem = static_cast<const _tdstBlockResourceMem*>(handle.GetObjectInternal());
    return mem != nullptr && mem->ulKind == SND_RESOURCE_THEME ? mem : nullptr;
}

}  // namespace

// The data lock is held across Build, which reads the resource and takes no lock itself.
CTheme::CTheme(_tduRefRes theme) {
    VuskDataAutoLock lock;
    m_hTheme = Vusk::Private::ObjectInfoHandle(theme.ulIndex);
    Build();
}

CTheme::~CTheme() {
    for (uint32_t i = 0; i < m_Parts.Size(); ++i) VuskExt::Memory::Delete(m_Parts[i]);
    m_Parts.Clear();
    if (m_pOutro != nullptr) VuskExt::Memory::Delete(m_pOutro);
    // The handle is emptied here, under the data lock, because members are destroyed after the
    // body, when this lock is already released.
    VuskDataAutoLock lock;
    m_hTheme = Vusk::Private::ObjectInfoHandle();
}

// An allocation that fails appends nothing; the channel ends the theme where
// its list runs out.
bool CTheme::Append(uint32_t reference) {
    CThemePart* part = VuskExt::Memory::New<CThemePart>(_tduRefRes{reference});
    if (part == nullptr) return false;
    // The list owns a part only once it is in it, so a part that could not be added is deleted
    // here or it would leak.
    if (!m_Parts.PushBack(part)) {
        VuskExt::Memory::Delete(part);
        return false;
    }
    return true;
}

// Walks the records once per pass. Later passes skip the records before the loop start: records A,
// B, C with loop start 1 and 3 passes give A B C B C B C. A pass count of 0 expands as one pass,
// and GetNextPart does the looping.
void CTheme::Build() {
    const _tdstBlockResourceMem* mem = Resource(m_hTheme);
    if (mem == nullptr) return;
    const SND_tdstThemeMem& t = mem->stTheme;
    const uint32_t count = t.ulElementOffset != SND_C_NoOffset ? t.ulElementCount : 0;
    const uint32_t passes = t.ulPassCount > 1 ? t.ulPassCount : 1;
    // The pass count and repeat counts are words of the resource: a damaged
    // one would expand into billions of parts. The list stops at a bound
    // no piece of music comes near, and so does the walk that builds it.
    uint64_t steps = 0;
    const auto full = [&] { return m_Parts.Size() >= kMaxParts || steps >= kMaxBuildSteps; };
    // Stays false when no walked record is the loop start, for example an index past the records;
    // later passes then repeat the whole list instead of skipping all of it.
    bool reached = false;
    for (uint32_t pass = 0; pass < passes && !full(); ++pass, ++steps) {
        const bool skipBeforeLoop = pass > 0 && reached;
        for (uint32_t r = 0; r < count && !full();) {
            ++steps;
            const uint32_t* record = mem->GetThemePart(r);
            if (skipBeforeLoop && r < t.ulLoopStart) {
                ++r;
                continue;
            }
            const bool repeated = record[1] != 0, groupEnd = record[2] != 0;
            const int32_t times = static_cast<int32_t>(record[3]);
            if (!repeated || groupEnd) {
                reached = reached || r == t.ulLoopStart;
                if (Vusk::Private::ObjectIndexView{record[0]}.GetObjectInternal() != nullptr) {
                    for (int32_t k = 0; k < (repeated ? times : 1) && !full(); ++k, ++steps) (void)Append(record[0]);
                }
                ++r;
                continue;
            }
            // A group runs to the next record that closes it (or the last
            // record); a repeat count below 1 plays it once, so the walk
            // never loses its place.
            uint32_t last = r;
            while (last + 1 < count && mem->GetThemePart(last)[2] == 0) ++last, ++steps;
            reached = reached || (t.ulLoopStart >= r && t.ulLoopStart <= last);
            if (Vusk::Private::ObjectIndexView{record[0]}.GetObjectInternal() != nullptr) {
                // The count comes from the first record of the group: A and B with a count of 2
                // add A, B, A, B.
                for (int32_t k = 0; k < (times > 0 ? times : 1) && !full(); ++k) {
                    for (uint32_t g = r; g <= last && !full(); ++g, ++steps) (void)Append(mem->GetThemePart(g)[0]);
                }
            }
            r = last + 1;
        }
    }
    if (t.hExtra) m_pOutro = VuskExt::Memory::New<CThemePart>(_tduRefRes{t.hExtra.GetInternalIndex()});
}

void CTheme::Stop() {
    m_bPlaying = false;
    m_fCumulPos = -2.0f;
}

int32_t CTheme::GetTransitionType() const {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = Resource(m_hTheme);
    return mem != nullptr ? mem->stTheme.lTransitionType : 0;
}

// Compares addresses, not resources: a repeated record has a part object for each repeat, so its
// place in the list stays unambiguous. The outro is not in the list and gives -1.
int32_t CTheme::IndexOf(const CThemePart* part) const {
    for (uint32_t i = 0; i < m_Parts.Size(); ++i) {
        if (m_Parts[i] == part) return static_cast<int32_t>(i);
    }
    return -1;
}

// With 4 parts, an endless theme and loop start 1, the part after index 3 is index 1. The outro
// has no successor here.
CThemePart* CTheme::GetNextPart(const CThemePart* part) const {
    const int32_t at = IndexOf(part);
    if (at < 0) return nullptr;
    if (static_cast<uint32_t>(at) + 1 < m_Parts.Size()) return m_Parts[static_cast<uint32_t>(at) + 1];
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = Resource(m_hTheme);
    if (mem == nullptr || mem->stTheme.ulPassCount != 0) return nullptr;
    return GetPart(mem->stTheme.ulLoopStart);
}

// With lengths 4.0 and 6.0 ahead of it, part 2 gets a start of 10.0; part 0 starts at 0.0.
CThemePart* CTheme::GetPartFromIdx(uint32_t n, float& start) const {
    if (n >= GetNbPart()) n = 0;
    start = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float length = SND_fn_fGetLengthSnd(m_Parts[i]->GetRefRes());
        if (length == -1.0f) {
            start = -1.0f;
            return m_Parts[i];
        }
        start += length;
    }
    return GetPart(n);
}

void CTheme::EffectiveTransition(void* transition, const CThemePart* finished, const CWaveMarkerParams& markers) {
    (void)SND_fn_bGetWaveMarkerOccurenceListTransitionSnd(transition, markers);
    // The counter wraps at the end of the list, so it stays a valid index; the looping case below
    // overrides it.
    if (++m_ulPlayedParts >= GetNbPart()) m_ulPlayedParts = 0;
    uint32_t passes = 1, loopStart = 0;
    bool outro = false;
    {
        VuskDataAutoLock lock;
        if (const _tdstBlockResourceMem* mem = Resource(m_hTheme)) {
            passes = mem->stTheme.ulPassCount;
            loopStart = mem->stTheme.ulLoopStart;
            outro = static_cast<bool>(mem->stTheme.hExtra);
        }
    }
    const float length = finished != nullptr ? SND_fn_fGetLengthSnd(finished->GetRefRes()) : -1.0f;
    const bool last = GetNbPart() != 0 && finished == m_Parts[GetNbPart() - 1];
    if (last) {
        // An endless theme jumps back to its loop start, so the position is rebuilt from the parts
        // before it. Lengths 4.0, 6.0 and 5.0 with loop start 1 give position 4.0 and part 1.
        if (passes == 0 && loopStart != 0) {
            m_ulPlayedParts = loopStart < GetNbPart() ? loopStart : 0;
            m_fCumulPos = 0.0f;
            for (uint32_t i = 0; i < loopStart && i < GetNbPart(); ++i) {
                const float l = SND_fn_fGetLengthSnd(m_Parts[i]->GetRefRes());
                m_fCumulPos = l == -1.0f ? -1.0f : m_fCumulPos + l;
            }
        } else if (passes == 0) {
            m_fCumulPos = 0.0f;
        } else if (outro) {
            // The outro follows the last part, so the theme goes on and its position keeps
            // growing.
            m_fCumulPos = length == -1.0f ? -1.0f : m_fCumulPos + length;
        } else {
            m_fCumulPos = -2.0f;
        }
    } else if (finished != nullptr && finished == m_pOutro) {
        m_fCumulPos = -2.0f;
    } else {
        m_fCumulPos = length == -1.0f ? -1.0f : m_fCumulPos + length;
    }
}

// Answers for the theme resource alone; the channel checks the parts.
bool CTheme::IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) const {
    return objectClass == SND_C_ObjectClassResource && m_hTheme && m_hTheme.GetObjectId() == id;
}

int32_t CTheme::GetWaveMarkerOccurenceList(void* transition, const CWaveMarkerParams& markers) const {
    if (IsPlaying() && transition != reinterpret_cast<void*>(~uintptr_t{0}))
        (void)SND_fn_vGetWaveMarkerOccurenceListSnd(transition, markers);
    return 1;
}
