// The public calls that start and end the use of a sound project, and those
// that set the data directories and the language. Each holds the
// public-interface lock while the scheduler asks for it; the directory calls
// first let every pending command finish, so that no command resolves a file
// name while the directories change.
#pragma once

#include <cstdint>

#include "sound/commands/snd_atomic_command.h"
#include "sound/commands/snd_command.h"

namespace Vusk::Private {

class InitDataLoadCommand final : public VuskCommand {
public:
    explicit InitDataLoadCommand(uint32_t projectId) : m_ulProjectId(projectId) {}
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    int32_t Execute() override;
    VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
    // Not pooled: the sound memory.
    static void* Allocate();
    static void Free(VuskCommand* command);
    static uint32_t ClassId() { return Suid<InitDataLoadCommand, GlobalScope>::Value(); }

private:
    uint32_t m_ulProjectId;
};

}  // namespace Vusk::Private

namespace Vusk {

class DesinitDataLoadSoundCommand final : public Private::VuskCommand {
public:
    bool vRttiIsA(uint32_t id) const override { return id == ClassId(); }
    int32_t Execute() override;
    Private::VuskCommandFreeFunction GetFreeFunctionPtr() const override { return &Free; }
    // Not pooled: the sound memory.
    static void* Allocate();
    static void Free(Private::VuskCommand* command);
    static uint32_t ClassId() { return Suid<DesinitDataLoadSoundCommand, GlobalScope>::Value(); }
};

}  // namespace Vusk

// False when the project settings refuse the project (not loaded, wrong
// version, localised without a language, unknown loading mode, already
// started).
bool SND_fn_bInitDataLoadSnd(SNDObjectHandle project);
// Always true.
bool SND_fn_bDesInitDataLoadSnd();

void SND_fn_vSetMasterDirectory(const char* path);
void SND_fn_vAddPartialDirectory(const char* path);
void SND_fn_vSetCurrentLanguage(const char* language);
