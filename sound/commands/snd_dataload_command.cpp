// The project's data-load commands and the directory calls.
#include "sound/commands/snd_dataload_command.h"

#include <new>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_memory.h"

namespace Vusk::Private {
namespace {

// Turns project start and end into commands, while the directory and language setters apply their
// change on the calling thread. Both commands take their storage from the sound memory, and their
// Execute calls the matching Impl function. Ending a project also has a preparation step, which
// the caller runs before the command is sent.
void* AllocateUnpooledCommand(uint32_t size) {
    return VuskExt::Memory::Alloc(size, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

void FreeUnpooledCommand(VuskCommand* command) {
    // The alignment of 0, the memory type and the allocator repeat those given to Alloc, so the
    // two calls must change together.
    VuskExt::Memory::Free(command, 0, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

}  // namespace

int32_t InitDataLoadCommand::Execute() { return SND_fn_lInitDataLoadSndImpl(m_ulProjectId); }
void* InitDataLoadCommand::Allocate() { return AllocateUnpooledCommand(sizeof(InitDataLoadCommand)); }
void InitDataLoadCommand::Free(VuskCommand* command) { FreeUnpooledCommand(command); }

}  // namespace Vusk::Private

namespace Vusk {

int32_t DesinitDataLoadSoundCommand::Execute() { return Private::SND_fn_bDesInitDataLoadSndImpl(); }
void* DesinitDataLoadSoundCommand::Allocate() {
    return Private::AllocateUnpooledCommand(sizeof(DesinitDataLoadSoundCommand));
}
void DesinitDataLoadSoundCommand::Free(Private::VuskCommand* command) { Private::FreeUnpooledCommand(command); }

}  // namespace Vusk

namespace {

// The directory calls change what commands read: pending ones finish first.
template <class F>
void AfterPendingCommands(F change) {
    const VuskApiAutoLock scope;
    // Without a scheduler there is nothing to wait for, and the change is applied at once.
    if (Vusk::Private::VuskDualScheduler* scheduler = Vusk::Private::DualScheduler()) scheduler->Synchronize();
    change();
}

}  // namespace

bool SND_fn_bInitDataLoadSnd(SNDObjectHandle project) {
    return Vusk::Private::SendPublicCommand<Vusk::Private::InitDataLoadCommand>(GetAtomicIdFromPublicObjectHandle(project));
}

bool SND_fn_bDesInitDataLoadSnd() {
    {
        // The inner block ends this lock's scope before the command is sent, so the send does not
        // start inside it.
        const VuskApiAutoLock scope;
        Vusk::Private::SND_fn_vPrepareDesInitDataLoadSnd();
    }
    return Vusk::Private::SendPublicCommand<Vusk::DesinitDataLoadSoundCommand>();
}

void SND_fn_vSetMasterDirectory(const char* path) {
    // Capturing by reference is enough, as the lambda runs before the helper returns.
    AfterPendingCommands([&] { SND_fn_vSetMasterDirectoryImpl(path); });
}
void SND_fn_vAddPartialDirectory(const char* path) {
    AfterPendingCommands([&] { SND_fn_vAddPartialDirectoryImpl(path); });
}
void SND_fn_vSetCurrentLanguage(const char* language) {
    AfterPendingCommands([&] { SND_fn_vSetCurrentLanguageImpl(language); });
}
