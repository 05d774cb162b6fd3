// The engine's start, stop and frame as the public interface runs them. The
// start and the stop hold the public-interface lock from the moment the
// front scheduler exists; the frame posts one update command.
#include "sound/api/snd_api.h"

#include "sound/api/snd_client_buffer.h"
#include "sound/api/snd_commands.h"
#include "sound/api/snd_engine_state.h"
#include "sound/api/snd_notifications.h"
#include "sound/api/snd_requests.h"
#include "sound/api/snd_object_volume.h"
#include "sound/api/snd_static_pools.h"
#include "sound/base/snd_datadir.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_error.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_object_handles.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_repository.h"
#include "sound/base/snd_timer.h"
#include "sound/base/sndvorn.h"
#include "sound/playback/snd_callback_server.h"
#include "sound/playback/snd_flyweight.h"

void* const K_Object_Unlocalized = reinterpret_cast<void*>(intptr_t{-1});

namespace {

bool g_bPlayLayerStarted = false;
bool g_bEngineStarted = false;

// The callback classes and the command base take their small ids before any
// sound call, in this order, so that the ids do not depend on which call
// comes first.
const bool g_bClassIdsGiven = [] {
    (void)Vusk::CallbackServer::KindId<Vusk::MicroCallbackObject>();
    (void)Vusk::CallbackServer::KindId<Vusk::RolloffCallbackObject>();
    (void)Vusk::CallbackServer::KindId<Vusk::CPosSpeedCallbackObject>();
    (void)Vusk::CallbackServer::KindId<Vusk::PitchPanVolCallbackObject>();
    (void)Vusk::CallbackServer::KindId<Vusk::OccObstCallbackObject>();
    (void)Vusk::CallbackServer::KindId<Vusk::MicroLinkCallbackObject>();
    (void)Vusk::Private::VuskCommand::ClassId();
    return true;
}();

// In the reverse order of the set's members: queued buffers, client buffers,
// multitrack channels, object handles, volume lines, game objects, object
// types, sound requests. The object handles live in a singleton of their own.
void DestroyRepositorySet() {
    Vusk::VuskRepository* set = CDynamicSingleton<Vusk::VuskRepository>::Peek();
    if (set != nullptr) {
        set->m_QueuedBuffers.Cleanup();
        set->m_ClientBuffers.Cleanup();
        set->m_MTTChannels.Cleanup();
    }
    Vusk::SND_vDestroyObjectHandleRepository();
    if (set != nullptr) {
        set->m_VolumeLines.Cleanup();
        set->m_GameObjects.Cleanup();
        set->m_ObjectTypes.Cleanup();
        set->m_SoundRequests.Cleanup();
    }
    CDynamicSingleton<Vusk::VuskRepository>::DestroyInstance();
}

}  // namespace

namespace Vusk::Private {

int32_t UpdateCommand::Execute() {
    if (SND_fn_bIsProjectInitialisedImpl()) SND_fn_vSynchroSoundImpl();
    return 0;
}

namespace {

void Step(int32_t step) {
    if (g_pfnSynchroStepObserver != nullptr) g_pfnSynchroStepObserver(step);
}

template <class Subjects>
void NotificationPass() {
    if (Subjects* subjects = Subjects::Instance()) subjects->NotificationPass();
}

}  // namespace

void SND_fn_vSynchroSoundImpl() {
    Step(1);
    SND_fn_vSynchroTimer();
    Step(2);
    VuskDualScheduler* scheduler = DualScheduler();
    if (CallbackServer* server = TheCallbackServer()) {
        if (scheduler != nullptr && scheduler->GetExecutionMode() == SND_EXECUTION_SYNCHRONOUS) {
            server->ForceUpdateCallbackObjects();
        } else {
            server->NotifyCallbackObjects();
        }
    }
    Step(3);
    UpdateSoundMicrosInfo();
    Step(4);
    UdpateObjectAndTypeVolumes();
    // Resources started by requests executed since the last frame.
    Step(5);
    NotificationPass<ResourcePlaySubjectMap>();
    Step(6);
    Asso::SynchroAsso();
    Step(7);
    UpdateMTTChannelInfo();
    Step(8);
    UpdateClientBuffersInfo();
    Step(9);
    SND_fn_vSynchroSnd();
    // Markers reached while the voices ran reach the game in this frame.
    Step(10);
    WaveMarkerNotificationPass();
    // Resources started during the associations' and voices' update.
    Step(11);
    NotificationPass<ResourcePlaySubjectMap>();
    Step(12);
    NotificationPass<DeadRequestSubjects>();
}

}  // namespace Vusk::Private

int32_t SND_fn_eInitSound(const _SND_tdstInitStruct* init) {
    using namespace Vusk::Private;
    (void)g_bClassIdsGiven;
    VuskExt::Memory::Init();
    SndVorn::StartEngine();
    VuskExt::Error::SND_fn_vInitErrorSnd();
    const VuskApiAutoLock scope;
    VuskDualScheduler* scheduler = DualScheduler();
    // The asynchronous mode without its command thread could run nothing:
    // the start then fails, its earlier steps kept until the stop.
    bool schedulerStarted = true;
    if (scheduler != nullptr && init != nullptr) {
        scheduler->SetExecutionMode(static_cast<SND_ExecutionMode>(init->eExecutionMode));
        schedulerStarted = scheduler->Start() != 0;
    }
    InitSndDataImpl();
    (void)InitObjectType();
    Asso::InitAsso();
    SND_fn_vInitRandomSnd();
    StaticPoolCollector::Instance().CreateAllStaticPools();
    (void)ObjectManager::Instance();
    // A missing record starts no play layer.
    const int32_t result = init != nullptr && schedulerStarted ? SND_fn_eInitSnd(init) : 0;
    g_bPlayLayerStarted = result == 1;
    if (result == 1) {
        InitMicro();
        SND_fn_vInitTimer();
        SND_fn_vSetHLPStackingViolationWarning(init->bStackingViolationWarning != 0);
        SND_fn_vSetUseASyncLoadingThread(init->bUseASyncLoadingThread != 0);
        InitEngineSettings();
        g_bEngineStarted = true;
    }
    return result;
}

void SND_fn_vDesInitSound() {
    using namespace Vusk::Private;
    {
        const VuskApiAutoLock scope;
        if (VuskDualScheduler* scheduler = DualScheduler()) scheduler->ShutDown();
        DesInitMicro();
        DesInitSoundObjectTypes();
        DesInitVolumeLines();
        (void)SND_fn_bDesInitDataLoadSndImpl();
        DestroyNotificationSubjects();
        SND_PackageManager::DestroyInstance();
        if (g_bPlayLayerStarted) {
            // The output thread takes this lock for each refill, and the play
            // layer's end waits for that thread: held here, both would wait
            // for ever.
            if (scope.Locked()) SND_fn_vQuitCriticalSectionThreadSnd_();
            SND_fn_vDesInitSnd();
            if (scope.Locked()) SND_fn_vEnterCriticalSectionThreadSnd_();
        }
        g_bPlayLayerStarted = false;
        SND_fn_vDesinitTimer();
        DesInitSndDataImpl();
        ObjectManager::ReleaseInstance();
        CDynamicSingleton<VuskDualScheduler>::DestroyInstance();
        ClientBufferVoiceList::DestroyInstance();
        CDynamicSingleton<Vusk::MicroManager>::DestroyInstance();
        CDynamicSingleton<Vusk::CallbackServer>::DestroyInstance();
        CDynamicSingleton<Vusk::FlyweightManagerFactory>::DestroyInstance();
        DestroyRepositorySet();
        StaticPoolCollector::Instance().DestroyAllStaticPools();
    }
    VuskExt::Error::SND_fn_vDesInitErrorSnd();
    SndVorn::ShutDownEngine();
    VuskExt::Memory::Uninit();
    g_bEngineStarted = false;
}

void SND_fn_vSynchroSound() { (void)Vusk::Private::SendPublicCommand<Vusk::Private::UpdateCommand>(); }

bool SND_fn_bIsPlayLayerStarted() { return g_bPlayLayerStarted; }
bool SND_fn_bIsSoundEngineStarted() { return g_bEngineStarted; }
