// The sound engine as the sound benchmarks start it, once for the run: the
// program's memory, a manual clock, a synchronous mixer without the output
// thread and the public interface in the synchronous mode; then, for each
// benchmark, a play event of a long silence loaded. Main thread.
#pragma once

#include <cstdint>

#include "platform/ax/ax.h"
#include "platform/os/os.h"
#include "sound/api/snd_api.h"
#include "sound/base/tests/snd_memory_start.h"
#include "sound/dsp/snd_output.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace soundbench {

inline bool StartEngineOnce() {
    static const bool started = [] {
        OSInit();
        sndtest::StartSoundMemory();
        OSSetClockMode(OSClockMode::Manual, 0);
        SND_g_OutputHostConfig.bStartThread = false;
        AXHostSetConfig({.clock = AXHostClock::Synchronous});
        const _SND_tdstInitStruct init{0, 0, 1};
        return SND_fn_eInitSound(&init) == 1;
    }();
    return started;
}

// False when the engine does not start or the objects do not load.
inline bool StartWithSilenceEvent(uint32_t silenceId, uint32_t eventId, float seconds) {
    if (!StartEngineOnce()) return false;
    auto* manager = Vusk::Private::ObjManager();
    const SndPackageWriter::Bytes silence = SndPackageWriter::SilenceImage(silenceId, seconds);
    SndPackageWriter::Event play;
    play.id = eventId;
    play.resource = silenceId;
    const SndPackageWriter::Bytes event = SndPackageWriter::EventImage(play);
    return manager->LoadObject(silenceId, silence.data(), static_cast<uint32_t>(silence.size())) &&
           manager->LoadObject(eventId, event.data(), static_cast<uint32_t>(event.size()));
}

}  // namespace soundbench
