// The multilayer container: its loader, the curves, and the voice that
// holds one play slot per layer with the callback objects of its game
// parameters and activation flags.
#include "sound/playback/snd_multilayer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_project.h"
#include "sound/playback/snd_callback_client.h"

namespace {

// An element with this flag id gets no activation object, and IsActive then counts its flag as 1.
constexpr uint32_t kMlNoFlag = 0xFFFFFFFFu;
// Negative as a signed number, like the out-of-memory code below, which is what the status >= 0
// test in SND_fn_lPlayMultiLayer relies on.
constexpr int32_t kMlFailure = static_cast<int32_t>(0x80004005u);
constexpr int32_t kMlOutOfMemory = static_cast<int32_t>(0x8007000Eu);
// Bit 3 of the request's ulFlags, value 8. It decides whether the callback objects are registered
// with the server.
constexpr uint32_t kMlDynamicParam = 1u << 3;
constexpr uint32_t kMlDiskCount = 7;
// The lowest volume a layer can be given here: as a signed number -0x600000, or -96 at the 65536
// steps per unit that ML_ApplyEffectGraph uses.
constexpr SndReal kMlFloor = static_cast<SndReal>(0xFFA00000u);

void* MlAsPointer(uint32_t word) { return reinterpret_cast<void*>(uintptr_t{word}); }

// An array of count records of the given size at an offset of the data;
// null when it does not lie whole and aligned inside.
template <class T>
const T* MlArray(const _tdstBlockResourceMem& mem, uint32_t offset, uint32_t count) {
    // Null also stands for an empty array, so a caller that must tell empty from broken has to
    // look at the count as well.
    if (count == 0 || !SND_fn_bTableFitsResourceData(mem, offset, count, sizeof(T))) return nullptr;
    return reinterpret_cast<const T*>(mem.Data() + offset);
}

// Truncation towards zero, held to 32 bits.
int32_t MlTrunc(double x) {
    // NaN is the one value that differs from itself. It and the two bounds are handled first
    // because casting a double that does not fit an int32_t is undefined.
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

using ParameterObject = Vusk::MultiLayerParameterCallbackObject;
using FlagObject = Vusk::MultiLayerActivationFlagCallbackObject;

// One playing multilayer sound. It keeps only a reference to the resource and looks the data up
// again under the data lock in each call that needs it, so no pointer into the data outlives a
// lock. The layers' own voices belong to it and are stopped when it is destroyed.
class MultiLayerVoice {
public:
    MultiLayerVoice(void* objectType, void* gameObject, void* emitter, int32_t dynamic, _tduRefRes res,
                    int32_t& result);
    ~MultiLayerVoice();
    MultiLayerVoice(const MultiLayerVoice&) = delete;
    MultiLayerVoice& operator=(const MultiLayerVoice&) = delete;

    int32_t Play(const _SoundParam& param, int32_t a, int32_t b, const VUSKFXCHAININFO& fx);
    int32_t SetParam(const _SoundParam& param, const VUSKFXCHAININFO& fx);
    int32_t TestIsPlaying(const CWaveMarkerParams* params);
    int32_t GetWaveMarkerOccurenceList(const CWaveMarkerParams* params);
    int32_t IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass);
    void Pause();
    void Resume();
    float GetPosition();
    void Stop();
    int32_t SetDynamic(int32_t dynamic);

private:
    // Under the caller's data lock; null once the resource is gone.
    const _tdstBlockResourceMem* Resource() const;
    const SND_tdstMultiLayerElement* Elements(const _tdstBlockResourceMem& mem) const;
    // Whether the layer plays with its curves (false: silenced).
    bool IsActive(uint32_t index, const SND_tdstMultiLayerElement& element);
    // Returns 1 when each graph was applied or there are none, 0 at the first that fails; p may
    // then be partly changed.
    int32_t ComputeSoundParam(const _tdstBlockResourceMem& mem, const SND_tdstMultiLayerElement& element,
                              _SoundParam& p);
    // The layer's parameters: silenced, curved, or (when the curve fails and
    // fallBack) the request's own; false when the curve fails otherwise.
    bool LayerParam(uint32_t index, const _SoundParam& param, bool fallBack, _SoundParam& p);
    template <class X, class Slot>
    SndVorn::RefCountedPtr<X> MakeObject(Vusk::CallbackClient<X, Slot>& client, void* gameObject, void* emitter,
                                         uint32_t id, int32_t dynamic);

    _tduRefRes m_Resource;
    // Stays null when the constructor fails early, which is why the methods that can run on such a
    // voice test it first.
    void** m_pLayerVoices = nullptr;
    // How many slots Stop, Pause and the queries walk; Play and SetParam go by the resource's
    // element count instead.
    uint32_t m_ulLayers = 0;
    // Keyed by parameter id, so graphs and elements that use the same parameter share one object.
    Vusk::MultipleCallbackClient<ParameterObject, uint32_t, Vusk::McMapTag> m_ParameterClient;
    // Keyed by element index, not by flag id, so that IsActive can look a layer up directly.
    Vusk::MultipleCallbackClient<FlagObject, int32_t, Vusk::McArrayTag> m_ActivationClient;
};

// Room for as many parameters as the project defines, or 4 when there are no settings or the
// project's map is empty.
uint32_t MlParameterCapacity() {
    VuskProjectSettings* settings = TheProjectSettings();
    const uint32_t n = settings != nullptr ? settings->GetMultilayerParemeterMap().Size() : 0;
    return n != 0 ? n : 4;
}

const _tdstBlockResourceMem* MultiLayerVoice::Resource() const {
    const auto* mem = static_cast<const _tdstBlockResourceMem*>(
        Vusk::Private::ObjectIndexView{m_Resource.ulIndex}.GetObjectInternal());
    // The kind is tested as well as the pointer, because stMultiLayer may only be read from a
    // multilayer resource.
    return mem != nullptr && mem->ulKind == SND_RESOURCE_MULTILAYER ? mem : nullptr;
}

const SND_tdstMultiLayerElement* MultiLayerVoice::Elements(const _tdstBlockResourceMem& mem) const {
    return MlArray<SND_tdstMultiLayerElement>(mem, mem.stMultiLayer.ulElementOffset, mem.stMultiLayer.ulElementCount);
}

// The object steps: the key's object from the type's manager, shared and
// registered when dynamic, refreshed at once when nobody else holds it.
template <class X, class Slot>
SndVorn::RefCountedPtr<X> MultiLayerVoice::MakeObject(Vusk::CallbackClient<X, Slot>& client, void* gameObject,
                                                      void* emitter, uint32_t id, int32_t dynamic) {
    Vusk::CallbackServer* server = Vusk::TheCallbackServer();
    Vusk::FlyweightManager<X>* manager = client.GetFlyweightManager();
    if (server == nullptr || manager == nullptr) return {};
    // The lock comes before the object reference, so a failed attempt also drops its reference
    // under the lock.
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(server->GetLock());
    SndVorn::RefCountedPtr<X> object =
        manager->GetObject(Vusk::MakeTuple(gameObject, emitter, id), Vusk::GetFlyweightManagerMode(dynamic));
    if (!object) return {};
    object->SetTypeId(client.GetType());
    if (dynamic != 0) server->Register(object.GetPtr());
    // UpdateUnsafe rather than a locking call, since the server's lock is already held here.
    if (!object->IsSharedUnsafe()) object->UpdateUnsafe();
    return object;
}

// A constructor cannot return a status, so failure goes out through result. The object exists even
// then and must still be deleted; the destructor copes with a voice that got no slots.
MultiLayerVoice::MultiLayerVoice(void* objectType, void* gameObject, void* emitter, int32_t dynamic, _tduRefRes res,
                                 int32_t& result)
    : m_Resource(res), m_ParameterClient(objectType, MlParameterCapacity()), m_ActivationClient(objectType) {
    result = 0;
    // Ids and flags are copied out first, so the data lock is released before MakeObject takes the
    // callback server's lock.
    std::vector<uint32_t> ids;
    std::vector<std::pair<uint32_t, uint32_t>> flags;  // element index, flag id
    uint32_t count = 0, layers = 0;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = Resource();
        const SND_tdstMultiLayerElement* e = mem != nullptr ? Elements(*mem) : nullptr;
        // A resource with no elements is accepted here and turned away later by Play; a count
        // without a readable table is an error.
        if (mem == nullptr || (mem->stMultiLayer.ulElementCount != 0 && e == nullptr)) {
            result = kMlFailure;
            return;
        }
        count = mem->stMultiLayer.ulElementCount;
        layers = mem->stMultiLayer.ulLayerCount;
        for (uint32_t i = 0; i < count; ++i) {
            const auto* graphs = MlArray<SND_tdstEffectGraph>(*mem, e[i].ulGraphs, e[i].ulGraphs2);
            for (uint32_t g = 0; graphs != nullptr && g < e[i].ulGraphs2; ++g) ids.push_back(graphs[g].ulParameterId);
            if (e[i].ulFlagId != kMlNoFlag) flags.emplace_back(i, e[i].ulFlagId);
        }
    }
    // Leaves each id once, so 7, 3, 7 becomes 3, 7 and parameter 7 gets a single object.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const auto& [index, id] : flags) {
        SndVorn::RefCountedPtr<FlagObject> object = MakeObject(m_ActivationClient, gameObject, emitter, id, dynamic);
        // Fails when no object could be made, when it could not be stored, or when the game has
        // not set this flag. One such flag refuses the whole voice, since its layer could not be
        // judged on or off.
        if (!object || !m_ActivationClient.GetStorage().Set(static_cast<int32_t>(index), object) ||
            !object->IsSetMultiLayerActivationFlag()) {
            result = kMlFailure;
            return;
        }
    }
    for (const uint32_t id : ids) {
        SndVorn::RefCountedPtr<ParameterObject> object = MakeObject(m_ParameterClient, gameObject, emitter, id, dynamic);
        // The same three tests as for the flags: a curve without its parameter's value cannot be
        // evaluated.
        if (!object || !m_ParameterClient.GetStorage().Set(id, object) || !object->IsSetMultiLayerParameter()) {
            result = kMlFailure;
            return;
        }
    }
    // Play indexes the slots by element and Stop by layer, so the array covers the larger of the
    // two counts. With none at all, one slot is still allocated to avoid a request for zero bytes.
    const uint32_t slots = count > layers ? count : layers;
    m_pLayerVoices = static_cast<void**>(VuskExt::Memory::Alloc(static_cast<uint32_t>(sizeof(void*)) * (slots ? slots : 1), 4,
                                                                VuskExt::Memory::MEMORY_DEFAULT,
                                                                VuskExt::Memory::ALLOCATOR_DEFAULT));
    if (m_pLayerVoices == nullptr) {
        result = kMlOutOfMemory;
        return;
    }
    // Set only once the array exists. The slots are then marked invalid, so that a Stop before any
    // Play has nothing to stop.
    m_ulLayers = layers;
    for (uint32_t i = 0; i < slots; ++i) m_pLayerVoices[i] = SND_C_InvalidVoice;
}

MultiLayerVoice::~MultiLayerVoice() {
    // Must come before the array is freed, as the layer voices are found through it.
    Stop();
    if (m_pLayerVoices != nullptr)
        VuskExt::Memory::Free(m_pLayerVoices, 4, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
    m_pLayerVoices = nullptr;
}

bool MultiLayerVoice::IsActive(uint32_t index, const SND_tdstMultiLayerElement& element) {
    // An element without a flag object counts as 1. Inversion turns the answer round: flag 0 with
    // inversion plays, flag 0 without it is silenced, and an element that has no flag but has
    // inversion set is silenced too.
    int32_t f = 1;
    if (index < m_ActivationClient.GetStorage().Count()) {
        if (FlagObject* object = m_ActivationClient.GetStorage().At(index).GetPtr()) {
            const int32_t* flag = object->GetActivationFlag();
            f = flag != nullptr ? *flag : 0;
        }
    }
    return element.ulInversion != 0 ? f == 0 : f != 0;
}

int32_t MultiLayerVoice::ComputeSoundParam(const _tdstBlockResourceMem& mem, const SND_tdstMultiLayerElement& element,
                                           _SoundParam& p) {
    // No graphs means nothing to change, which is success. It is tested first because MlArray
    // would return null for the empty table and look like a failure.
    if (element.ulGraphs2 == 0) return 1;
    const auto* graphs = MlArray<SND_tdstEffectGraph>(mem, element.ulGraphs, element.ulGraphs2);
    if (graphs == nullptr) return 0;
    // The graphs work on the same p one after another: volumes add up, pitches multiply, and a
    // later pan replaces an earlier one.
    for (uint32_t g = 0; g < element.ulGraphs2; ++g) {
        SndVorn::RefCountedPtr<ParameterObject>* held = m_ParameterClient.GetStorage().Get(graphs[g].ulParameterId);
        // Null when the parameter has no object or the object has no value; either ends the
        // calculation.
        const float* value = held != nullptr && *held ? (*held)->GetParameterValue() : nullptr;
        if (value == nullptr) return 0;
        const auto* points = graphs[g].ulPointCount2 != 0
                                 ? MlArray<SND_tdstCoordinate>(mem, graphs[g].ulPoints, graphs[g].ulPointCount2)
                                 : nullptr;
        if (!ML_ApplyEffectGraph(graphs[g], points, *value, p)) return 0;
    }
    return 1;
}

bool MultiLayerVoice::LayerParam(uint32_t index, const _SoundParam& param, bool fallBack, _SoundParam& p) {
    p = param;
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = Resource();
    const SND_tdstMultiLayerElement* e = mem != nullptr ? Elements(*mem) : nullptr;
    // The resource has gone. p already holds the request's own values, so SetParam, with fallBack
    // true, can go on with them, while Play, with false, gives up.
    if (e == nullptr) return fallBack;
    if (!IsActive(index, e[index])) {
        // A silenced layer is still started, at the lowest volume, so that a later SetParam can
        // raise it once its flag changes.
        p.rVolume = kMlFloor;
        return true;
    }
    if (ComputeSoundParam(*mem, e[index], p) != 0) return true;
    // An earlier graph may have changed p before a later one failed, so the request's values are
    // put back whole.
    p = param;
    return fallBack;
}

// Needs a voice whose constructor succeeded, as the slots are used untested. Returns 0 at the
// first layer that fails and leaves those already started running; SND_fn_lPlayMultiLayer then
// deletes the voice, which stops them.
int32_t MultiLayerVoice::Play(const _SoundParam& param, int32_t a, int32_t b, const VUSKFXCHAININFO& fx) {
    uint32_t count = 0;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = Resource();
        if (mem == nullptr || mem->stMultiLayer.ulLayerCount == 0) return 0;
        count = mem->stMultiLayer.ulElementCount;
    }
    for (uint32_t i = 0; i < count; ++i) {
        _SoundParam p;
        if (!LayerParam(i, param, false, p)) return 0;
        // The layer's reference is copied under the lock and played after it is released, so
        // starting a sound does not hold up the resource data.
        _tduRefRes layer{0};
        {
            VuskDataAutoLock lock;
            const _tdstBlockResourceMem* mem = Resource();
            const SND_tdstMultiLayerElement* e = mem != nullptr ? Elements(*mem) : nullptr;
            if (e == nullptr) return 0;
            layer = _tduRefRes{e[i].ulResource};
        }
        m_pLayerVoices[i] = SND_fn_lPlaySnd(layer, -1, &p, a, b, fx);
        if (m_pLayerVoices[i] == SND_C_InvalidVoice) return 0;
    }
    return 1;
}

// Returns 1 while at least one layer accepts the parameters. 0, which also results when the
// resource has gone, makes MlSetParam delete the voice.
int32_t MultiLayerVoice::SetParam(const _SoundParam& param, const VUSKFXCHAININFO& fx) {
    int32_t r = 0;
    uint32_t count = 0;
    {
        VuskDataAutoLock lock;
        const _tdstBlockResourceMem* mem = Resource();
        count = mem != nullptr ? mem->stMultiLayer.ulElementCount : 0;
    }
    for (uint32_t i = 0; i < count && m_pLayerVoices != nullptr; ++i) {
        if (m_pLayerVoices[i] == SND_C_InvalidVoice) continue;
        _SoundParam p;
        (void)LayerParam(i, param, true, p);
        // A layer that refuses is taken as ended and its slot emptied, so it is skipped next time.
        // If one of three refuses, the result is still 1.
        if (SND_fn_bSetParamSnd(m_pLayerVoices[i], &p, fx) != 0) r = 1;
        else m_pLayerVoices[i] = SND_C_InvalidVoice;
    }
    return r;
}

void MultiLayerVoice::Stop() {
    for (uint32_t i = 0; m_pLayerVoices != nullptr && i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] != SND_C_InvalidVoice) SND_fn_vStopSnd(m_pLayerVoices[i]);
        // Emptying the slot makes a second Stop harmless, such as the one the destructor runs.
        m_pLayerVoices[i] = SND_C_InvalidVoice;
    }
}

void MultiLayerVoice::Pause() {
    for (uint32_t i = 0; m_pLayerVoices != nullptr && i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] != SND_C_InvalidVoice) SND_fn_vPauseSnd(m_pLayerVoices[i]);
    }
}

void MultiLayerVoice::Resume() {
    for (uint32_t i = 0; m_pLayerVoices != nullptr && i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] != SND_C_InvalidVoice) SND_fn_vResumeSnd(m_pLayerVoices[i]);
    }
}

// Stops at the first layer still playing and empties the slots of the ended ones before it. With
// ended, playing, ended, slot 0 is emptied, the answer is 1, and slot 2 is not asked in this call.
int32_t MultiLayerVoice::TestIsPlaying(const CWaveMarkerParams* params) {
    if (m_pLayerVoices == nullptr) return 0;
    for (uint32_t i = 0; i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] == SND_C_InvalidVoice) continue;
        if (SND_fn_bTestIsPlayingSnd(m_pLayerVoices[i], params) != 0) return 1;
        m_pLayerVoices[i] = SND_C_InvalidVoice;
    }
    return 0;
}

// Only a single layer gives a real position. With several, -5 says that some layer is past 0 and
// -1 that none is: layers at 0.0 and 2.5 give -5.0, not 2.5.
float MultiLayerVoice::GetPosition() {
    if (m_pLayerVoices == nullptr) return -1.0f;
    if (m_ulLayers == 1)
        return m_pLayerVoices[0] != SND_C_InvalidVoice ? SND_fn_fGetPosSnd(m_pLayerVoices[0]) : -1.0f;
    for (uint32_t i = 0; i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] != SND_C_InvalidVoice && SND_fn_fGetPosSnd(m_pLayerVoices[i]) > 0.0f) return -5.0f;
    }
    return -1.0f;
}

// The multilayer resource itself is checked first, then each layer's voice is asked, so objects
// used further down are found too.
int32_t MultiLayerVoice::IsAtomicObjectReferenced(uint32_t id, uint32_t objectClass) {
    if (objectClass == SND_C_ObjectClassResource && SND_fn_bIsResourceOfId(m_Resource, id)) return 1;
    for (uint32_t i = 0; m_pLayerVoices != nullptr && i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] != SND_C_InvalidVoice &&
            SND_IsAtomicObjectReferencedByVoice(m_pLayerVoices[i], id, objectClass) != 0)
            return 1;
    }
    return 0;
}

// Returns 1 when no layer answers 0, also when there are no layers. The first 0 ends the loop, so
// the layers after it are not asked.
int32_t MultiLayerVoice::GetWaveMarkerOccurenceList(const CWaveMarkerParams* params) {
    for (uint32_t i = 0; m_pLayerVoices != nullptr && i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] != SND_C_InvalidVoice &&
            SND_fn_vGetWaveMarkerOccurenceListSnd(m_pLayerVoices[i], params) == 0)
            return 0;
    }
    return 1;
}

// The callback clients change over before the layers. A layer that answers 0 ends the loop, and
// MlSetDynamicVoice then deletes the voice.
int32_t MultiLayerVoice::SetDynamic(int32_t dynamic) {
    m_ActivationClient.SetDynamic(dynamic);
    m_ParameterClient.SetDynamic(dynamic);
    if (m_pLayerVoices == nullptr) return 1;
    for (uint32_t i = 0; i < m_ulLayers; ++i) {
        if (m_pLayerVoices[i] != SND_C_InvalidVoice && SNDPLAY_SetDynamicVoice(m_pLayerVoices[i], dynamic) == 0)
            return 0;
    }
    return 1;
}

// The counterpart of the New in SND_fn_lPlayMultiLayer; the destructor it runs stops the layers.
void MlFree(MultiLayerVoice* voice) { VuskExt::Memory::Delete(voice); }

// --- the kind's row ------------------------------------------------------------------------
MultiLayerVoice* MlAsVoice(void* h) { return static_cast<MultiLayerVoice*>(h); }

// A result of 0 means the voice is finished and frees it, so after a 0 the caller must not use the
// handle again. Any other result is passed on as 1.
int32_t MlUntilTheEnd(void* h, int32_t result) {
    if (result == 0) MlFree(MlAsVoice(h));
    return result != 0 ? 1 : 0;
}
int32_t MlSetParam(void* h, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    // A null param counts as a result of 0 and so ends the voice.
    return MlUntilTheEnd(h, param != nullptr ? MlAsVoice(h)->SetParam(*param, fx) : 0);
}
int32_t MlTestIsPlaying(void* h, const CWaveMarkerParams* params) {
    return MlUntilTheEnd(h, MlAsVoice(h)->TestIsPlaying(params));
}
int32_t MlSetDynamicVoice(void* h, int32_t dynamic) { return MlUntilTheEnd(h, MlAsVoice(h)->SetDynamic(dynamic)); }
void MlStop(void* h) {
    // Null is let through because SND_fn_lPlayMultiLayer also comes here when the voice could not
    // be allocated.
    if (h != nullptr) MlFree(MlAsVoice(h));
}
void MlPause(void* h) { MlAsVoice(h)->Pause(); }
void MlResume(void* h) { MlAsVoice(h)->Resume(); }
float MlGetPos(void* h) { return MlAsVoice(h)->GetPosition(); }
int32_t MlGetWaveMarkerOccurenceList(void* h, const CWaveMarkerParams* params) {
    return MlAsVoice(h)->GetWaveMarkerOccurenceList(params);
}
int32_t MlIsAtomicObjectReferenced(void* h, uint32_t id, uint32_t objectClass) {
    return MlAsVoice(h)->IsAtomicObjectReferenced(id, objectClass);
}

// Turns count words at an offset of the data to this machine's order.
void MlSwapWords(_tdstBlockResourceMem* mem, uint32_t offset, uint32_t words) {
    auto* w = reinterpret_cast<uint32_t*>(mem->Data() + offset);
    // Reads the word as big-endian bytes and writes it back as a number: 00 00 00 05 becomes 5. On
    // a little-endian machine a second pass would undo this, so each word may be turned only once.
    for (uint32_t i = 0; i < words; ++i) w[i] = SND_ulReadBe32(reinterpret_cast<const uint8_t*>(&w[i]));
}

}  // namespace

// Expects the points in rising order of fX. With points from 0 to 10, a value of 12 becomes 10 and
// -3 becomes 0. Fewer than two points leave the value alone.
void ML_ClampInMultiLayerParameterRange(const SND_tdstEffectGraph& graph, const SND_tdstCoordinate* points,
                                        float& value) {
    if (graph.ulPointCount2 < 2 || points == nullptr) return;
    if (value < points[0].fX) value = points[0].fX;
    else if (value > points[graph.ulPointCount2 - 1].fX) value = points[graph.ulPointCount2 - 1].fX;
}

float ML_Interpolate(const SND_tdstCoordinate& p0, const SND_tdstCoordinate& p1, float x) {
    const float dy = p1.fY - p0.fY;
    // A nearly flat segment needs no slope. The same test on dx keeps the division below from a
    // divisor near zero.
    if (std::fabs(dy) < 0.001f) return p0.fY;
    const float dx = p1.fX - p0.fX;
    if (std::fabs(dx) < 0.001f) return p0.fY;
    const float m = dy / dx;
    // The line through both points: for (0, -20) and (10, 0) the slope is 2, and x = 5 gives -20 +
    // 10 = -10.
    return (p0.fY - m * p0.fX) + m * x;
}

bool ML_ApplyEffectGraph(const SND_tdstEffectGraph& graph, const SND_tdstCoordinate* points, float v,
                         _SoundParam& p) {
    const uint32_t n = graph.ulPointCount2;
    if (points == nullptr || n == 0) return false;
    ML_ClampInMultiLayerParameterRange(graph, points, v);
    uint32_t k = 0;
    const SND_tdstCoordinate* previous = nullptr;
    // Finds the first point at or beyond v and remembers the one before it. Running out of points
    // fails; after the clamp that happens only to a single point lying below v.
    while (v > points[k].fX) {
        previous = &points[k];
        if (++k == n) return false;
    }
    float e = 0.0f;
    // An exact hit or a flat segment takes the point's fY as it is. A value before the first point
    // has nothing to interpolate from and fails, so a graph of one point works only when v equals
    // its fX.
    if (v == points[k].fX || (previous != nullptr && previous->fY == points[k].fY)) e = points[k].fY;
    else if (previous == nullptr) return false;
    else e = ML_Interpolate(*previous, points[k], v);
    switch (graph.ulType) {
        case 0: {
            // Added in 64 bits so the sum cannot overflow before it is limited. At 65536 steps per
            // unit, a volume of -90 units with a curve value of -10 would give -100 and is held at
            // -96.
            const int64_t sum = int64_t{p.rVolume} + MlTrunc(65536.0 * static_cast<double>(e));
            p.rVolume = sum < -0x600000 ? kMlFloor : static_cast<SndReal>(sum > INT32_MAX ? INT32_MAX : sum);
            return true;
        }
        case 1: p.rPitch = SND_fn_rMulRealRealSnd(p.rPitch, MlTrunc(65536.0 * static_cast<double>(e))); return true;
        case 2:
            // Truncated, then cut to the low 8 bits: 64.9 gives 64, and 300 wraps to 44. The flag
            // set next marks that the pan no longer comes from a position.
            p.ucPan = static_cast<uint8_t>(static_cast<uint32_t>(MlTrunc(static_cast<double>(e))) & 0xFFu);
            p.ulFlags |= SND_C_SoundParamNoPosition;
            return true;
        default: return false;
    }
}

// Works in two passes: the first only reads and checks, the second turns the words in place and
// fills the record. A false return therefore leaves the resource as it was.
bool SND_fn_bLoadMultiLayerResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char*,
                                    uint8_t*) {
    const uint32_t offset = SND_ulReadDiskWord(*disk, SND_DISK_TABLE_OFFSET);
    const uint32_t count = SND_ulReadDiskWord(*disk, kMlDiskCount);
    // Everything the player will read must lie whole and aligned in the
    // data; nothing is changed before that is known.
    const auto* elements = reinterpret_cast<const uint8_t*>(MlArray<SND_tdstMultiLayerElement>(*mem, offset, count));
    if (count != 0 && elements == nullptr) return false;
    // The tables are turned in place one after the other, so no two may
    // share a byte: a word turned twice, or read again after another
    // table's turn, is no longer the word checked here.
    std::vector<std::pair<size_t, size_t>> tables;
    if (count != 0) tables.emplace_back(offset, size_t{count} * sizeof(SND_tdstMultiLayerElement));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = elements + size_t{i} * sizeof(SND_tdstMultiLayerElement);
        // The data is still in disk order here, so fields are read by byte offset rather than
        // through the structs.
        const uint32_t graphCount = SND_ulReadBe32(e + 4), graphOffset = SND_ulReadBe32(e + 8);
        const auto* graphs = reinterpret_cast<const uint8_t*>(MlArray<SND_tdstEffectGraph>(*mem, graphOffset, graphCount));
        if (graphCount != 0 && graphs == nullptr) return false;
        // Empty tables are left out: they cover no bytes, and their offset need not mean anything.
        if (graphCount != 0) tables.emplace_back(graphOffset, size_t{graphCount} * sizeof(SND_tdstEffectGraph));
        for (uint32_t g = 0; g < graphCount; ++g) {
            const uint8_t* graph = graphs + size_t{g} * sizeof(SND_tdstEffectGraph);
            const uint32_t points = SND_ulReadBe32(graph + 8), pointOffset = SND_ulReadBe32(graph + 12);
            if (points != 0 && MlArray<SND_tdstCoordinate>(*mem, pointOffset, points) == nullptr) return false;
            if (points != 0) tables.emplace_back(pointOffset, size_t{points} * sizeof(SND_tdstCoordinate));
        }
    }
    std::sort(tables.begin(), tables.end());
    // Sorted by start, the tables are all apart if each begins at or after its predecessor's end.
    // A table at 0 with 40 bytes followed by one at 32 is refused; one at 40 passes.
    for (size_t t = 1; t < tables.size(); ++t) {
        if (tables[t].first < tables[t - 1].first + tables[t - 1].second) return false;
    }
    // The checks are over. From here the record and its data are written, and there is no further
    // way to fail.
    SND_fn_vLoadCommonResourceWords(*disk, mem);
    SND_tdstMultiLayerMem& m = mem->stMultiLayer;
    m.ulElementOffset = count != 0 ? offset : SND_C_NoOffset;
    m.ulElementCount = count;
    m.ulElementStride = sizeof(SND_tdstMultiLayerElement);
    // One layer per element, so both counts that the voice compares for its slots are equal after
    // this load.
    m.ulLayerCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = offset + i * static_cast<uint32_t>(sizeof(SND_tdstMultiLayerElement));
        // Must come before the struct is read below, since its fields are not yet numbers of this
        // machine.
        MlSwapWords(mem, at, 5);
        auto* e = reinterpret_cast<SND_tdstMultiLayerElement*>(mem->Data() + at);
        // The id from the disk gives way to the reference index, which Play later wraps in a
        // _tduRefRes.
        e->ulResource = Vusk::Private::SND_GetResourceReference(e->ulResource).m_ulIndex;
        // The player reads ulGraphs and ulGraphs2, not the disk fields, so they have to be filled
        // in here; the same holds for the points of each graph below.
        e->ulGraphs = e->ulGraphOffset;
        e->ulGraphs2 = e->ulGraphCount;
        for (uint32_t g = 0; g < e->ulGraphCount; ++g) {
            const uint32_t graphAt = e->ulGraphOffset + g * static_cast<uint32_t>(sizeof(SND_tdstEffectGraph));
            MlSwapWords(mem, graphAt, 4);
            auto* graph = reinterpret_cast<SND_tdstEffectGraph*>(mem->Data() + graphAt);
            graph->ulPoints = graph->ulPointOffset;
            graph->ulPointCount2 = graph->ulPointCount;
            // Two words per point, fX and fY, so 3 points turn 6 words. The floats are turned as
            // plain words.
            MlSwapWords(mem, graph->ulPointOffset, 2 * graph->ulPointCount);
        }
    }
    return true;
}

void* SND_fn_lPlayMultiLayer(int32_t, _tduRefRes resource, _SoundParam* param, int32_t a, int32_t b,
                             const VUSKFXCHAININFO& fx) {
    if (param == nullptr) return SND_C_InvalidVoice;
    const int32_t dynamic = (param->ulFlags & kMlDynamicParam) != 0 ? 1 : 0;
    // Starts as a failure, so that only a constructor that ran to its end can report success.
    int32_t status = kMlFailure;
    MultiLayerVoice* voice = VuskExt::Memory::New<MultiLayerVoice>(
        MlAsPointer(param->aulIds[SND_C_SoundParamObjectTypeWord]), MlAsPointer(param->aulIds[0]),
        MlAsPointer(param->aulIds[2]), dynamic, resource, status);
    // The order matters: Play uses the slot array, which exists only when the status is good.
    if (voice != nullptr && status >= 0 && voice->Play(*param, a, b, fx) != 0) return voice;
    // Also covers a Play that failed halfway, since deleting the voice stops the layers already
    // started.
    MlStop(voice);
    return SND_C_InvalidVoice;
}

// Filled by position, so the order must match the fields of SND_tdstPlayKind. The handle these
// functions receive is the MultiLayerVoice that SND_fn_lPlayMultiLayer returned.
const SND_tdstPlayKind SND_C_MultiLayerKind{&SND_fn_bLoadMultiLayerResource,
                                            &SND_fn_lPlayMultiLayer,
                                            &MlPause,
                                            &MlResume,
                                            &MlSetParam,
                                            &MlStop,
                                            &MlGetPos,
                                            &MlTestIsPlaying,
                                            &MlGetWaveMarkerOccurenceList,
                                            &MlSetDynamicVoice,
                                            &MlIsAtomicObjectReferenced};
