// The sound engine's public interface: the types callers see and the three
// calls that frame the engine's life. Every public call runs in the calling
// frame of the command transport (PushPublicCommand): the public-interface
// lock while the scheduler asks for it, the command on the caller's stack in
// the synchronous mode. The engine adapter starts the engine from the main
// thread.
#pragma once

#include <cstdint>

#include "sound/base/snd_real.h"
#include "sound/base/snd_string.h"
#include "sound/commands/snd_command.h"
#include "sound/playback/snd_micro.h"
#include "sound/playback/snd_object_callbacks.h"
#include "sound/playback/snd_asso.h"
#include "sound/playback/snd_play_layer.h"

// The sound object of a sound without a place in the world: no position,
// speed, listener-link or roll-off data is built for it.
extern void* const K_Object_Unlocalized;

// Which volume a read of a possibly fading volume gives.
enum _SND_tdeVolumeValueType : int32_t {
    SND_VOLUME_CURRENT = 0,  // the point a running fade has reached
    SND_VOLUME_FINAL = 1,    // the fade's target
};

// The output modes the engine asks the renderer about.
enum _SND_tdeAudioMode : int32_t {
    SND_AUDIO_MODE_0 = 0,
    SND_AUDIO_MODE_1 = 1,
    SND_AUDIO_MODE_3 = 3,
};

// What the game sets on a client buffer: a pitch factor (1.0 unchanged), a
// volume in dB and a pan (64 centre).
struct SND_tdstClientBufferParam {
    float fPitch;
    float fVolume;
    uint8_t ucPan;
};

// 1 on success: the play layer's result, unchanged. The execution mode must
// be 0 or 1.
int32_t SND_fn_eInitSound(const _SND_tdstInitStruct* init);
// Undoes a start, also a failed one; every singleton of the engine is gone
// after it.
void SND_fn_vDesInitSound();
// Posts the frame's update; once per frame, between a start and a stop.
void SND_fn_vSynchroSound();

// Whether the last start reached its play layer, and completed.
bool SND_fn_bIsPlayLayerStarted();
bool SND_fn_bIsSoundEngineStarted();

namespace Vusk::Private {

// The command side of the frame: timers, the game's data, the listener, the
// volumes, the associations, the multitrack channels and client buffers, the
// play layer, then the notifications, in that order.
void SND_fn_vSynchroSoundImpl();

}  // namespace Vusk::Private
