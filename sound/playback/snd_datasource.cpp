// Data sources: the manager set and the release of a source's memory.
#include "sound/playback/snd_datasource.h"

#include <functional>

namespace Vusk {

void CDataSource::DeleteRefCounted() {
    // The managers read the source's key: they hear of it while it is whole.
    DetachFromManagers();
    VuskExt::Memory::Delete(this);
}

bool CDataSource::Update() {
    if (!IsDirty()) return false;
    UpdateSelf();
    UnsetDirty();
    return true;
}

bool CDataSource::RegisterManager(IDataSourceManager* manager) {
    uint32_t at = 0;
    while (at < m_ManagerCount && std::less<IDataSourceManager*>()(m_Managers[at], manager)) ++at;
    if (at < m_ManagerCount && m_Managers[at] == manager) return true;
    if (m_ManagerCount == kMaxManagers) return false;
    for (uint32_t i = m_ManagerCount; i > at; --i) m_Managers[i] = m_Managers[i - 1];
    m_Managers[at] = manager;
    ++m_ManagerCount;
    return true;
}

void CDataSource::DetachFromManagers() {
    for (uint32_t i = 0; i < m_ManagerCount; ++i) m_Managers[i]->Detach(this);
    m_ManagerCount = 0;
}

}  // namespace Vusk
