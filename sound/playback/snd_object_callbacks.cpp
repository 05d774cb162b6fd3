// The switch, multilayer and multitrack layers' share of a type's callback
// table. Runs where commands execute; the callback server locks itself.
#include "sound/playback/snd_object_callbacks.h"

#include "sound/playback/snd_callback_server.h"

namespace {
// Hands the game's callbacks for one sound type to the callback server. Each setter fetches the
// server, gives false when there is none, wraps its table slots in the callback struct of its
// layer and stores that under the type pointer. Null slots are passed on unchanged.
Vusk::CallbackServer* Server() { return Vusk::TheCallbackServer(); }
}  // namespace

bool ML_SetCallbacks(void* type, const SND_tdstAllRetSoundObject& callbacks) {
    Vusk::CallbackServer* server = Server();
    if (server == nullptr) return false;
    // Both registrations run before their results are joined, so a failed parameter slot does not
    // keep the flag slot from being tried. False can therefore mean that one of the two is
    // installed.
    const bool parameter = server->SetCallbacks<Vusk::MultiLayerParameterCallbackObject>(
        type, Vusk::ML_ParameterCallback{callbacks.pfnMultiLayerParameter});
    const bool flag = server->SetCallbacks<Vusk::MultiLayerActivationFlagCallbackObject>(
        type, Vusk::ML_ActivationFlagCallback{callbacks.pfnMultiLayerActivationFlag});
    return parameter && flag;
}

bool SW_SetCallbacks(void* type, const SND_tdstAllRetSoundObject& callbacks) {
    Vusk::CallbackServer* server = Server();
    return server != nullptr &&
           server->SetCallbacks<Vusk::SwitchCallbackObject>(type, Vusk::SwitchCallbackStruct{callbacks.pfnSwitch});
}

bool MTT_SetCallbacks(void* type, const SND_tdstAllRetSoundObject& callbacks) {
    Vusk::CallbackServer* server = Server();
    return server != nullptr &&
           server->SetCallbacks<Vusk::MTT3DCallbackObject>(
               type, Vusk::MTT_Callbacks{callbacks.pfnMultitrackPosition, callbacks.pfnMultitrackOccObst,
                                         callbacks.pfnMultitrackRolloff});
}
