// The default game-data callbacks and their registration in the callback
// server.
#include "sound/api/snd_callback_registration.h"

#include "sound/base/snd_project.h"
#include "sound/playback/snd_callback_server.h"

namespace Vusk::Private {

namespace {

// Completes an object type's callback table with neutral defaults and registers it with the
// callback server. SetRetSoundObjectType fills a copy and passes it to four layers, of which
// OBJ_SetCallbacks splits its share into separate kinds. The roll-off and listener callbacks have
// their own entry points and skip the completion, so null slots there are passed on as they are.
void RetObjectSoundSndVectorFloatDefault(void*, void*, SND_tdstVectorFloat& out) { out = {0.0f, 0.0f, 0.0f}; }

// Pitch 1.0 and pan 64 are the unchanged and centre values that SND_tdstClientBufferParam also
// uses.
void RetObjectSoundExtraCoefDefault(void*, void*, uint32_t, float& pitch, float& pan, float& volume) {
    pitch = 1.0f;
    pan = 64.0f;
    volume = 1.0f;
}

int32_t RetObjectSoundSwitchDefault(void*, void*, uint32_t) { return -1; }

// The project settings are looked up at each call, not at registration, so the answer follows the
// project current at that time. Without settings, or for an unknown id, it is 0.
float RetObjectSoundMultiLayerParameterDefault(void*, void*, uint32_t parameterId) {
    VuskProjectSettings* settings = TheProjectSettings();
    const _tdstMultilayerParameter* parameter =
        settings != nullptr ? settings->GetMultilayerParameter(parameterId) : nullptr;
    return parameter != nullptr ? parameter->fDefault : 0.0f;
}

int32_t RetObjectSoundMultiLayerActivationFlagDefault(void*, void*, uint32_t) { return 1; }

// Returns 0 and leaves the caller's record untouched, whereas the multitrack default below
// overwrites its record and returns 1.
int32_t RetObjectSoundOccObstDefault(void*, void*, SND_tdstOccObstParam&) { return 0; }

int32_t RetSoundMultitrack3DOccObstDefault(void*, void*, SND_tdstMultitrack3DOccObstParam& out) {
    out = SND_tdstMultitrack3DOccObstParam();
    return 1;
}

int32_t RetObjectSoundMicroLinkDefault(void*, void*, void*) { return 1; }

// Both arguments must deduce the same F, so a fallback with another signature does not compile.
template <class F>
void FillNull(F& slot, F fallback) {
    if (slot == nullptr) slot = fallback;
}

CallbackServer* Server() { return TheCallbackServer(); }

}  // namespace

// Filled by position, so the order must match the struct's slots. Position and speed share one
// function, and a swap of those two would go unnoticed by the compiler.
const SND_tdstAllRetSoundObject g_astTypeObjectSoundInfosDefault = {
    &RetObjectSoundSndVectorFloatDefault,
    &RetObjectSoundSndVectorFloatDefault,
    &RetObjectSoundExtraCoefDefault,
    &RetObjectSoundSwitchDefault,
    &RetObjectSoundMultiLayerParameterDefault,
    &RetObjectSoundMultiLayerActivationFlagDefault,
    &RetObjectSoundOccObstDefault,
    nullptr,
    &RetSoundMultitrack3DOccObstDefault,
    nullptr,
    &RetObjectSoundMicroLinkDefault,
};

void UpdateTypeObjectSoundInfos(SND_tdstAllRetSoundObject* out, const SND_tdstAllRetSoundObject* in) {
    *out = *in;
    // The whole table was copied first, so slots 7 and 9 keep what the caller gave, null included.
    // With only pfnPosition set, pfnSpeed becomes the zero-vector default.
    const SND_tdstAllRetSoundObject& d = g_astTypeObjectSoundInfosDefault;
    FillNull(out->pfnPosition, d.pfnPosition);
    FillNull(out->pfnSpeed, d.pfnSpeed);
    FillNull(out->pfnExtraCoef, d.pfnExtraCoef);
    FillNull(out->pfnSwitch, d.pfnSwitch);
    FillNull(out->pfnMultiLayerParameter, d.pfnMultiLayerParameter);
    FillNull(out->pfnMultiLayerActivationFlag, d.pfnMultiLayerActivationFlag);
    FillNull(out->pfnOccObst, d.pfnOccObst);
    FillNull(out->pfnMultitrackOccObst, d.pfnMultitrackOccObst);
    FillNull(out->pfnMicroLink, d.pfnMicroLink);
}

// A null slot is handed on as the default, not as a wish to keep an earlier callback. The caller's
// own table stays unchanged.
void SetRetSoundObjectType(void* objectType, const SND_tdstAllRetSoundObject& callbacks) {
    SND_tdstAllRetSoundObject completed;
    UpdateTypeObjectSoundInfos(&completed, &callbacks);
    OBJ_SetCallbacks(objectType, completed);
    (void)ML_SetCallbacks(objectType, completed);
    (void)SW_SetCallbacks(objectType, completed);
    (void)MTT_SetCallbacks(objectType, completed);
}

// Does no completion itself: null slots in a table passed here directly reach the server as null.
// Position and speed form one registration, so neither can be replaced alone.
void OBJ_SetCallbacks(void* objectType, const SND_tdstAllRetSoundObject& callbacks) {
    CallbackServer* server = Server();
    if (server == nullptr) return;
    (void)server->SetCallbacks<CPosSpeedCallbackObject>(objectType,
                                                        PosSpeedCallbackStruct{callbacks.pfnPosition, callbacks.pfnSpeed});
    (void)server->SetCallbacks<PitchPanVolCallbackObject>(objectType, PPVCallbackStruct{callbacks.pfnExtraCoef});
    (void)server->SetCallbacks<OccObstCallbackObject>(objectType, OccObstCallbackStruct{callbacks.pfnOccObst});
    (void)server->SetCallbacks<MicroLinkCallbackObject>(objectType, MicroLinkCallbackStruct{callbacks.pfnMicroLink});
}

void SetRetRollOffSoundObjectType(void* objectType, SND_tdfnRetRolloffSoundObject callback) {
    if (CallbackServer* server = Server()) {
        (void)server->SetCallbacks<RolloffCallbackObject>(objectType, RolloffCallbackStruct{callback});
    }
}

// A null pointer changes nothing here, unlike a null roll-off callback, which is still registered.
void SetRetSoundMicros(const SND_tdstAllRetSoundMicro* callbacks) {
    CallbackServer* server = Server();
    if (server == nullptr || callbacks == nullptr) return;
    const SND_tdstAllRetSoundMicro copy = *callbacks;
    (void)server->SetCallbacks<MicroCallbackObject>(nullptr, copy);
}

}  // namespace Vusk::Private
