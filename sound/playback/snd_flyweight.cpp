// The flyweight manager factory: the set of every manager it made.
#include "sound/playback/snd_flyweight.h"

namespace Vusk {

FlyweightManagerFactory::~FlyweightManagerFactory() {
    while (!m_Managers.Empty()) Destroy(*m_Managers.begin());
}

void FlyweightManagerFactory::Destroy(FlyweightManagerBase* manager) {
    if (manager == nullptr) return;
    m_Managers.Erase(manager);
    VuskExt::Memory::Delete(manager);
}

}  // namespace Vusk
