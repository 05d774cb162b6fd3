// The flyweight manager factory: the set of every manager it made.
#include "sound/playback/snd_flyweight.h"

namespace Vusk {

FlyweightManagerFactory::~FlyweightManagerFactory() {
    while (!m_Managers.Empty()) Destroy(*m_Managers.begin());
}

void FlyweightManagerFactory::Destroy(FlyweightManagerBase* manager) {
    if (manager == nullptr) return;
    m_Managers.Erase(manager);
    Release(manager);
}

void FlyweightManagerFactory::Release(FlyweightManagerBase* manager) {
    void* block = dynamic_cast<void*>(manager);
    manager->~FlyweightManagerBase();
    VuskExt::Memory::Free(block, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

}  // namespace Vusk
