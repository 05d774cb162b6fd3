// The input bridge (ino_vorninput.h): pad records, listeners, queries,
// vibration and speaker. Lock: m_updateLock (recursive) around everything
// that changes pad state; the device manager's listeners run under it.
#include "engine/base/input/ino_vorninput.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/timemanager.h"
#include "foundation/input/gamepad_wii.h"
#include "foundation/input/interactive_device.h"
#include "foundation/thread/system_time.h"
#include "platform/wpad/wpad.h"

using Vorn::GamePadInterface;
using Vorn::InteractiveDevice;
using Vorn::InteractiveDeviceManager;

namespace {

// Holds the given mutex for the life of a scope, so every early return in the methods below still
// unlocks it. Guards nest: Update holds one while UpdateVibration takes another on the same mutex,
// which works only because the lock is recursive.
class UpdateGuard {
public:
    explicit UpdateGuard(OSMutex* lock) : m_lock(lock) { OSLockMutex(m_lock); }
    ~UpdateGuard() { OSUnlockMutex(m_lock); }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    OSMutex* m_lock;
};

// Null when there is no device manager. Callers test for that before each use, so the bridge can
// be set up, updated and torn down without one.
InteractiveDeviceManager* Manager() { return InteractiveDeviceManager::pRef; }

// Stands in for a pad's own weights in GetWeights, so callers can read four floats without testing
// for null.
const float s_zeroWeights[4] = {};

Vorn::GamePadWii::PlatformData* PlatformOf(InteractiveDevice* device) {
    return static_cast<Vorn::GamePadWii::PlatformData*>(device->GetPlatformSpecificData());
}

// Every relay ever made; reachable, so never reported as a leak.
VornInputRelay* s_relays = nullptr;

// Pushes the new relay on the head of s_relays and returns it, or returns null when malloc fails,
// leaving the list as it was. The caller may drop its pointer but must not free the relay, since
// the manager's listener entries still point at it.
VornInputRelay* NewRelay(VornInput* target) {
    void* storage = std::malloc(sizeof(VornInputRelay));
    if (storage == nullptr) return nullptr;
    auto* relay = new (storage) VornInputRelay{target, s_relays};
    s_relays = relay;
    return relay;
}

}  // namespace

// Each forwarder tests target at the time of the call. Once the bridge has cut the relay, an event
// arriving through an old listener entry ends here.
void VornInputRelay::Created(InteractiveDevice* device) {
    if (target != nullptr) target->GamePadCreated(device);
}
void VornInputRelay::Destroyed(InteractiveDevice* device) {
    if (target != nullptr) target->GamePadDestroyed(device);
}
void VornInputRelay::Connected(InteractiveDevice* device) {
    if (target != nullptr) target->GamePadConnected(device);
}
void VornInputRelay::Disconnected(InteractiveDevice* device) {
    if (target != nullptr) target->GamePadDisconnected(device);
}
void VornInputRelay::Warning(int32_t code, const char* text) {
    if (target != nullptr) target->WarningOccurred(code, text);
}
void VornInputRelay::Error(int32_t code, const char* text) {
    if (target != nullptr) target->ErrorOccurred(code, text);
}

// Only a busy answer is tried again; success or any other error ends the loop at once. With 1000
// tries about 1 ms apart, a remote that stays busy keeps the caller waiting for roughly a second,
// and WPAD_ERR_BUSY is then the result.
int32_t INO_i_ControlSpeakerWithRetry(int32_t channel, int32_t command) {
    int32_t result = WPAD_ERR_BUSY;
    for (int32_t tries = 0; tries < VornInput::kSpeakerTries; ++tries) {
        result = WPADControlSpeaker(channel, command);
        if (result != WPAD_ERR_BUSY) break;
        Vorn::System::YieldCPU();
    }
    return result;
}

// The mutex must be ready before any other method runs, because nearly all that change pad state
// begin by locking it.
VornInput::VornInput() { OSInitMutex(&m_updateLock); }

// Only cuts the relay. Pad records and hooks are freed by UnInit, which has to run before the
// bridge is destroyed.
VornInput::~VornInput() {
    if (m_relay != nullptr) m_relay->target = nullptr;
}

// ---------------------------------------------------------------------------
// Set-up and teardown
// ---------------------------------------------------------------------------

void VornInput::Init() {
    UpdateGuard guard(&m_updateLock);
    // Clear drops the pointers and frees no record, so records from an earlier run must already
    // have gone through UnInit. It comes before the listeners are installed, so a record added by
    // GamePadCreated from then on is kept.
    m_pads.Clear();
    SetupInteractiveDeviceManager();
    m_registered.Clear();
    InitialiseControllersMapping();
}

void VornInput::SetupInteractiveDeviceManager() {
    InteractiveDeviceManager* manager = Manager();
    if (manager == nullptr) return;
    using F = InteractiveDeviceManager::DeviceFunctor;
    using M = InteractiveDeviceManager::MessageFunctor;
    // A repeated set-up leaves the earlier entries in the manager's lists. Cutting the old relay
    // first means those entries reach nobody, and each event arrives at this bridge once, through
    // the new relay.
    if (m_relay != nullptr) m_relay->target = nullptr;
    m_relay = NewRelay(this);
    // Without a relay no listener is registered. The bridge stays usable, but m_pads remains empty
    // and the queries give their empty-slot answers.
    if (m_relay == nullptr) {
        OSReport("VornInput: no memory for the device listeners; no pad will be seen\n");
        return;
    }
    manager->SetConnectionFunctor(F(m_relay, &VornInputRelay::Connected), true);
    manager->SetDisconnectionFunctor(F(m_relay, &VornInputRelay::Disconnected));
    manager->SetCreationFunctor(F(m_relay, &VornInputRelay::Created), true);
    manager->SetDestructionFunctor(F(m_relay, &VornInputRelay::Destroyed));
    manager->SetWarningFunctor(M(m_relay, &VornInputRelay::Warning));
    manager->SetErrorFunctor(M(m_relay, &VornInputRelay::Error));
}

// Builds the table that ConvertTeskButtonToVornButton searches. Engine identifiers 0 to 15 and 55
// are covered, and their order differs from the gamepad's own: 4 and 5 are the left and right
// first shoulder buttons, while 12 to 15 run up, right, down, left.
void VornInput::InitialiseControllersMapping() {
    struct Pair {
        int32_t engine;
        GamePadInterface::Button pad;
    };
    static constexpr Pair kMap[] = {
        {0, GamePadInterface::kButton1},          {1, GamePadInterface::kButton2},
        {2, GamePadInterface::kButton3},          {3, GamePadInterface::kButton4},
        {4, GamePadInterface::kShoulderLeft1},    {5, GamePadInterface::kShoulderRight1},
        {6, GamePadInterface::kShoulderLeft2},    {7, GamePadInterface::kShoulderRight2},
        {8, GamePadInterface::kSelect},           {9, GamePadInterface::kStart},
        {10, GamePadInterface::kRightStickButton}, {11, GamePadInterface::kLeftStickButton},
        {12, GamePadInterface::kPadUp},           {13, GamePadInterface::kPadRight},
        {14, GamePadInterface::kPadDown},         {15, GamePadInterface::kPadLeft},
        {55, GamePadInterface::kButtonHome},
    };
    // Emptied first so that a second Init starts from a clean table instead of inserting the same
    // keys again.
    m_buttonMap.Clear();
    for (const Pair& pair : kMap) m_buttonMap.Insert(pair.engine, pair.pad);
}

void VornInput::UnInit() {
    UpdateGuard guard(&m_updateLock);
    InteractiveDeviceManager* manager = Manager();
    for (TeskGamePad* record : m_pads) {
        if (record == nullptr) continue;
        if (record->hook != nullptr) {
            const uint8_t port = record->hook->GetID();
            if (manager != nullptr && port < manager->GetDeviceCount()) {
                // Puts the physical device back on top of its port before the hook is deleted;
                // otherwise the manager would go on using a freed hook. The port is checked
                // against the device count because a pad without a valid number has no entry to
                // restore.
                manager->SetTopHook(manager->GetPhysicalDevice(port));
            }
            delete record->hook;
        }
        delete record;
    }
    m_pads.Clear();
    // Runs after the records are gone but still under the lock, so the other thread cannot enter
    // Update between the two steps and find the bridge half dismantled.
    CleanupInteractiveDeviceManager();
    m_registered.Clear();
}

void VornInput::CleanupInteractiveDeviceManager() {
    // Cutting the target is what really silences the old entries. The pointer can then be dropped,
    // because the relay stays on s_relays.
    if (m_relay != nullptr) m_relay->target = nullptr;
    m_relay = nullptr;
    InteractiveDeviceManager* manager = Manager();
    if (manager == nullptr) return;
    // The manager's lists only grow: empty entries are what "unregister" means.
    manager->SetConnectionFunctor(InteractiveDeviceManager::DeviceFunctor(), false);
    manager->SetDisconnectionFunctor(InteractiveDeviceManager::DeviceFunctor());
    manager->SetCreationFunctor(InteractiveDeviceManager::DeviceFunctor(), false);
    manager->SetDestructionFunctor(InteractiveDeviceManager::DeviceFunctor());
    manager->SetWarningFunctor(InteractiveDeviceManager::MessageFunctor());
    manager->SetErrorFunctor(InteractiveDeviceManager::MessageFunctor());
}

// Stops both vibrations on every pad and zeroes their count-downs. Records, hooks, listeners and
// registered objects all stay, so this is no substitute for UnInit followed by Init.
void VornInput::ReInit() {
    UpdateGuard guard(&m_updateLock);
    for (TeskGamePad* record : m_pads) {
        if (record == nullptr) continue;
        record->highRemaining = 0;
        record->lowRemaining = 0;
        record->highStrength = 0;
        record->lowStrength = 0;
        if (record->hook != nullptr) {
            record->hook->SetHighVibration(0);
            record->hook->SetLowVibration(0);
        }
    }
}

void VornInput::ResetRegisteredGAO() {
    UpdateGuard guard(&m_updateLock);
    m_registered.Clear();
}

void VornInput::RegisterInputAI(OBJ_tdst_GameObject_* object) {
    // Under the lock: the listeners that read the list may run on the
    // disc-error thread's update.
    UpdateGuard guard(&m_updateLock);
    bool known = false;
    for (OBJ_tdst_GameObject_* registered : m_registered) known |= registered == object;
    // An object is listed once however often it registers, so it gets each message once. The
    // announcements below are requested even for an object that was already known.
    if (!known) m_registered.PushBack(object);
    for (TeskGamePad* record : m_pads) {
        if (record == nullptr || record->device == nullptr) continue;
        if (record->device->IsAKindOf("ClassicGamePadWii")) continue;
        // Makes each pad announce its capabilities again, so an object that registers late can
        // learn of pads already present. GamePadCapabilitiesChange answers such an announcement by
        // messaging every registered object, not just the new one.
        record->device->CallCapabilitiesChangeFunctor();
    }
}

// ---------------------------------------------------------------------------
// Per frame
// ---------------------------------------------------------------------------

void VornInput::Update() {
    UpdateGuard guard(&m_updateLock);
    const CTimeManager* clock = CTimeManager::GetInstance();
    // GetRealDT is in seconds: 0.0167 becomes 16.7 ms, and the casts below cut that to 16. Without
    // a clock the frame counts as 0 ms, so the manager still updates while vibrations do not run
    // down.
    const float ms = clock != nullptr ? clock->GetRealDT() * 1000.0f : 0.0f;
    // The test for a positive value matters because converting a negative float to an unsigned
    // integer is undefined in C++. Pad listeners run inside this call, so records can come and go
    // before the vibration step.
    if (InteractiveDeviceManager* manager = Manager()) manager->Update(ms > 0.0f ? static_cast<uint32_t>(ms) : 0u);
    UpdateVibration(static_cast<int>(ms));
}

// Counts the two motors down separately. With 40 ms left and 16 ms frames the count goes 24, 8,
// then -8, which is set to 0 and stops the motor on the third call. A count already at 0 is
// skipped, so the hook gets the stop once, not every frame.
void VornInput::UpdateVibration(int ms) {
    UpdateGuard guard(&m_updateLock);
    for (TeskGamePad* record : m_pads) {
        if (record == nullptr) continue;
        if (record->highRemaining > 0) {
            record->highRemaining -= ms;
            if (record->highRemaining <= 0) {
                record->highRemaining = 0;
                record->highStrength = 0;
                if (record->hook != nullptr) record->hook->SetHighVibration(0);
            }
        }
        if (record->lowRemaining > 0) {
            record->lowRemaining -= ms;
            if (record->lowRemaining <= 0) {
                record->lowRemaining = 0;
                record->lowStrength = 0;
                if (record->hook != nullptr) record->hook->SetLowVibration(0);
            }
        }
    }
}

// Drives the high motor, which is either at full strength, 65535, or off. A duration of 0 stops it
// at once, and a new call replaces whatever time was left. An unknown or empty pad is ignored.
void VornInput::SetPifVibration(unsigned long pad, unsigned long duration) {
    UpdateGuard guard(&m_updateLock);
    TeskGamePad* record = Record(pad);
    if (record == nullptr) return;
    record->highRemaining = static_cast<int32_t>(duration);
    record->highStrength = duration != 0 ? 65535 : 0;
    if (record->hook != nullptr) {
        record->hook->SetHighVibrationDuration(record->highStrength, static_cast<uint32_t>(duration));
    }
}

// Drives the low motor at the caller's strength, independently of the high one. The strength is
// stored in 16 bits, so it has to lie within 0 to 65535.
void VornInput::SetPafVibration(unsigned long pad, unsigned long duration, unsigned long strength) {
    UpdateGuard guard(&m_updateLock);
    TeskGamePad* record = Record(pad);
    if (record == nullptr) return;
    record->lowRemaining = static_cast<int32_t>(duration);
    record->lowStrength = static_cast<uint16_t>(strength);
    if (record->hook != nullptr) {
        record->hook->SetLowVibrationDuration(record->lowStrength, static_cast<uint32_t>(duration));
    }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

VornInput::TeskGamePad* VornInput::Record(unsigned long pad) const {
    if (pad >= m_pads.Size()) return nullptr;
    return m_pads[static_cast<uint32_t>(pad)];
}

// Finds a record by device pointer, not by pad number. Devices that GamePadCreated turned away
// have no record, so the connection listeners ignore them.
VornInput::TeskGamePad* VornInput::RecordOf(const InteractiveDevice* device) const {
    for (TeskGamePad* record : m_pads) {
        if (record != nullptr && record->device == device) return record;
    }
    return nullptr;
}

// The one place where LockInput takes effect. Buttons, vectors and weights go through it and read
// as neutral while the counter is not 0. IsPadConnected and IsPadBatteryLow use Record instead, so
// they still answer during a lock.
Vorn::WIIAccelerationHook* VornInput::Answering(unsigned long pad) const {
    if (m_lockCounter != 0) return nullptr;
    const TeskGamePad* record = Record(pad);
    return record != nullptr ? record->hook : nullptr;
}

GamePadInterface::Button VornInput::ConvertTeskButtonToVornButton(eDeviceType type, INO_tden_ButtonId_ id) const {
    if (type != kDeviceGamePad) return static_cast<GamePadInterface::Button>(kNoButton);
    // Identifiers in this range already equal the gamepad's button values and pass through
    // unchanged, without a table entry.
    if (id >= INO_C_ExtraFirst && id <= INO_C_SlashLast) return static_cast<GamePadInterface::Button>(id);
    auto it = const_cast<Vorn::SacMap<int32_t, int32_t>&>(m_buttonMap).Find(id);
    // An identifier missing from the table answers kButton1, not kNoButton; kNoButton is only the
    // answer for another device kind. The casts are needed because the map is const inside this
    // method, and nothing is written to it here.
    if (it == const_cast<Vorn::SacMap<int32_t, int32_t>&>(m_buttonMap).end()) return GamePadInterface::kButton1;
    return static_cast<GamePadInterface::Button>((*it).second);
}

bool VornInput::IsButtonPressed(unsigned long pad, INO_tden_ButtonId_ id) const {
    const GamePadInterface::Button button = ConvertTeskButtonToVornButton(kDeviceGamePad, id);
    Vorn::WIIAccelerationHook* hook = Answering(pad);
    return hook != nullptr && button != kNoButton && hook->GetButtonDown(button);
}

bool VornInput::IsButtonJustPressed(unsigned long pad, INO_tden_ButtonId_ id) const {
    const GamePadInterface::Button button = ConvertTeskButtonToVornButton(kDeviceGamePad, id);
    Vorn::WIIAccelerationHook* hook = Answering(pad);
    return hook != nullptr && button != kNoButton && hook->ButtonPressed(button);
}

bool VornInput::IsButtonJustReleased(unsigned long pad, INO_tden_ButtonId_ id) const {
    const GamePadInterface::Button button = ConvertTeskButtonToVornButton(kDeviceGamePad, id);
    Vorn::WIIAccelerationHook* hook = Answering(pad);
    return hook != nullptr && button != kNoButton && hook->ButtonReleased(button);
}

MATH_tdst_Vector_ VornInput::GetPadVector(unsigned long pad, INO_tden_VectorId_ id) const {
    MATH_tdst_Vector_ v{0.0f, 0.0f, 0.0f};
    Vorn::WIIAccelerationHook* hook = Answering(pad);
    if (hook == nullptr) return v;
    auto from3 = [](const Vorn::Vector3<float>& a) { return MATH_tdst_Vector_{a.x, a.y, a.z}; };
    // Gravity and jerk are read only if the hook's type test succeeds. Otherwise those four
    // identifiers return the zero vector set at the start.
    const bool accelHook = hook->IsAKindOf(Vorn::WIIAccelerationHook::kTypeName);
    switch (id) {
        case INO_C_VecStick0:
        case INO_C_VecStick1: {
            const Vorn::Vector2<float>& s = hook->GetStick(id == INO_C_VecStick0 ? GamePadInterface::kStick0
                                                                                  : GamePadInterface::kStick1);
            v = {s.x, s.y, 0.0f};
            break;
        }
        case INO_C_VecAccel: v = from3(hook->GetAcceleration(GamePadInterface::kMainUnit)); break;
        case INO_C_VecAccelExt: v = from3(hook->GetAcceleration(GamePadInterface::kExtension)); break;
        case INO_C_VecPointer01: {
            const Vorn::Vector2<float>& p = hook->GetPosition();
            // Maps the pointer from -1..1 to 0..1: -1 gives 0, 0 gives 0.5 and 0.5 gives 0.75. The
            // z component carries the distance.
            v = {(p.x + 1.0f) * 0.5f, (p.y + 1.0f) * 0.5f, hook->GetDistance()};
            break;
        }
        case INO_C_VecGravity:
            if (accelHook) v = from3(hook->GetPadGravity(GamePadInterface::kMainUnit));
            break;
        case INO_C_VecGravityExt:
            if (accelHook) v = from3(hook->GetPadGravity(GamePadInterface::kExtension));
            break;
        case INO_C_VecJerk:
            if (accelHook) v = from3(hook->GetPadJerk(GamePadInterface::kMainUnit));
            break;
        case INO_C_VecJerkExt:
            if (accelHook) v = from3(hook->GetPadJerk(GamePadInterface::kExtension));
            break;
        case INO_C_VecPointerRaw: {
            const Vorn::Vector2<float>& p = hook->GetPosition();
            // The same pointer position unscaled, but here z is the average weight and not the
            // distance.
            v = {p.x, p.y, hook->GetAverageWeightValue()};
            break;
        }
        default: break;
    }
    return v;
}

// The type test is what makes the downcast valid. The input lock is not consulted, so callers that
// must stay silent while locked also call Answering.
Vorn::GamePadWii* VornInput::RemoteOf(unsigned long pad) const {
    const TeskGamePad* record = Record(pad);
    if (record == nullptr || record->device == nullptr || !record->device->IsAKindOf(Vorn::GamePadWii::kTypeName))
        return nullptr;
    return static_cast<Vorn::GamePadWii*>(record->device);
}

uint32_t VornInput::GetPadAccelerations(unsigned long pad, MATH_tdst_Vector_* out, uint32_t max) const {
    Vorn::WIIAccelerationHook* hook = Answering(pad);
    Vorn::GamePadWii* remote = RemoteOf(pad);
    if (hook == nullptr || out == nullptr || max == 0 || remote == nullptr) return 0;
    const auto* data = static_cast<const Vorn::GamePadWii::PlatformData*>(remote->GetPlatformSpecificData());
    const uint8_t count = remote->GetActiveSampleCount();
    // Remembered because the loop moves the active sample. It is put back before returning, so
    // later queries this frame read the same sample as before.
    const uint8_t active = remote->GetActiveSampleIndex();
    uint32_t written = 0;
    // The samples are newest first: the newest max of them, oldest first.
    const uint32_t first = count < max ? count : max;
    // Index 0 is the newest sample, so counting down gives oldest first. With 5 samples and a max
    // of 3 it visits 2, 1, 0 and drops the two oldest. Samples with an error are skipped without
    // being replaced, so fewer than max may be written.
    for (uint32_t i = first; i-- > 0;) {
        if (data->samples[i].error != 0) continue;  // the pad keeps nothing of it either
        (void)remote->SetActiveSample(static_cast<uint8_t>(i));
        const Vorn::Vector3<float>& a = hook->GetAcceleration(GamePadInterface::kMainUnit);
        out[written++] = MATH_tdst_Vector_{a.x, a.y, a.z};
    }
    (void)remote->SetActiveSample(active);
    return written;
}

int32_t VornInput::GetPadFramesAway(unsigned long pad) const {
    Vorn::GamePadWii* remote = RemoteOf(pad);
    // Tested before the lock, so a pad without a remote answers -1 even while input is locked.
    if (remote == nullptr) return -1;
    if (Answering(pad) == nullptr) return 0;
    const auto* data = static_cast<const Vorn::GamePadWii::PlatformData*>(remote->GetPlatformSpecificData());
    int32_t away = 0;
    // Each comparison adds 0 or 1, so the sum is the number of samples marked as having no
    // controller. Other errors are not counted.
    for (uint8_t i = 0; i < remote->GetActiveSampleCount(); ++i) away += data->samples[i].error == WPAD_ERR_NO_CONTROLLER;
    return away;
}

// The caller does not own the result and must not free it: it is either the hook's array or the
// shared zeros.
const float* VornInput::GetWeights(unsigned long pad) const {
    Vorn::WIIAccelerationHook* hook = Answering(pad);
    return hook != nullptr ? hook->GetWeightValues() : s_zeroWeights;
}

bool VornInput::IsWeight(unsigned long pad) const {
    Vorn::WIIAccelerationHook* hook = Answering(pad);
    return hook != nullptr && hook->IsAverageWeightValid();
}

bool VornInput::IsPadConnected(unsigned long pad) const {
    const TeskGamePad* record = Record(pad);
    return record != nullptr && record->hook != nullptr && record->hook->IsConnected();
}

bool VornInput::IsPadBatteryLow(unsigned long pad) const {
    const TeskGamePad* record = Record(pad);
    if (record == nullptr || record->hook == nullptr || !record->hook->IsConnected()) return false;
    return record->hook->IsBatteryLow();
}

// Acts on every channel, whether or not a remote is there. Switching on also enables aiming mode,
// while switching off only disables the pointer itself.
void VornInput::SetPadPointerState(bool on) {
    for (int32_t channel = 0; channel < WPAD_MAX_CONTROLLERS; ++channel) {
        if (on) {
            KPADEnableDPD(channel);
            KPADEnableAimingMode(channel);
        } else {
            KPADDisableDPD(channel);
        }
    }
}

// The table is indexed by button value, so its order must follow the Button enumeration. Values 9
// and 10 have no name and give "UnknownButton", as does anything outside 0 to 21; the result is
// never null.
const char* VornInput::GetButtonString(GamePadInterface::Button button) {
    static constexpr const char* kNames[22] = {
        "Button1",       "Button2",        "Button3",        "Button4",        "PadDown",
        "PadLeft",       "PadUp",          "PadRight",       "Select",         nullptr,
        nullptr,         "Start",          "ShoulderLeft1",  "ShoulderLeft2",  "ShoulderRight1",
        "ShoulderRight2", "LeftStickButton", "RightStickButton", "ButtonAccept", "ButtonDecline",
        "ButtonForward", "ButtonBack",
    };
    if (button < 0 || button >= 22 || kNames[button] == nullptr) return "UnknownButton";
    return kNames[button];
}

// ---------------------------------------------------------------------------
// Listeners
// ---------------------------------------------------------------------------

void VornInput::GamePadCreated(InteractiveDevice* device) {
    if (device == nullptr || !device->IsAKindOf("GamePad")) return;
    if (std::strcmp(device->GetObjectTypeName(), "GamePadGC") == 0) return;
    auto* pad = static_cast<Vorn::GamePad*>(device);
    const uint8_t number = pad->GetHardwarePortNumber();
    // A slot that already has a hook for this port is left alone, so a second creation event for
    // the same pad does not stack another hook or lose the vibration state.
    if (number < m_pads.Size()) {
        const TeskGamePad* existing = m_pads[number];
        if (existing != nullptr && existing->hook != nullptr && existing->hook->GetHardwarePortNumber() == number) {
            return;
        }
    }
    auto* record = new TeskGamePad{};
    record->hook = new Vorn::WIIAccelerationHook(pad);
    record->device = device;
    Vorn::WIIAccelerationHook* hook = record->hook;
    hook->SetCapabilitiesChangeFunctor(GamePadInterface::PadFunctor(this, &VornInput::GamePadCapabilitiesChange));
    hook->SetButtonDownThreshold(kButtonDownThreshold);
    // From here the manager reaches the pad through the hook. UnInit has to undo this before it
    // deletes the hook.
    if (InteractiveDeviceManager* manager = Manager()) manager->SetTopHook(hook);
    hook->EnableAnalogButtons(true);
    // A pad without a port number cannot be used as an index, so it takes the next free place at
    // the end. A numbered pad goes to its own slot: number 2 in an empty list first adds three
    // null entries, then fills the last.
    if (number == InteractiveDevice::kNoID) {
        m_pads.PushBack(record);
        return;
    }
    while (m_pads.Size() < static_cast<uint32_t>(number) + 1) m_pads.PushBack(nullptr);
    m_pads[number] = record;
}

void VornInput::GamePadDestroyed(InteractiveDevice* device) {
    if (device == nullptr || !device->IsAKindOf("GamePad")) return;
    InteractiveDeviceManager* manager = Manager();
    if (manager == nullptr || device->GetID() >= manager->GetDeviceCount()) return;
    // The record is found through the hook on top of the device's port, not through the device
    // pointer, so this relies on the hook set in GamePadCreated still being on top.
    InteractiveDevice* top = manager->GetTopHook(device->GetID());
    for (uint32_t i = 0; i < m_pads.Size(); ++i) {
        TeskGamePad* record = m_pads[i];
        if (record == nullptr || static_cast<InteractiveDevice*>(record->hook) != top) continue;
        delete record->hook;
        delete record;
        m_pads.Erase(i);
        return;
    }
}

void VornInput::GamePadConnected(InteractiveDevice* device) {
    TeskGamePad* record = RecordOf(device);
    if (record == nullptr) return;
    // Set before the message goes out, because ControllerClass reads it: a pad with no known
    // capabilities is reported as 6 when connected and 0 when not.
    record->connected = true;
    SendAIMsg(device, INO_C_MsgConnected);
    if (const Vorn::GamePadWii::PlatformData* platform = PlatformOf(device)) {
        const int32_t channel = platform->channel;
        if (!WPADIsSpeakerEnabled(channel)) {
            // Play is sent only once the speaker has accepted being switched on. A speaker that is
            // already enabled is left as it is.
            if (INO_i_ControlSpeakerWithRetry(channel, WPAD_SPEAKER_ON) == WPAD_ERR_NONE) {
                static_cast<void>(INO_i_ControlSpeakerWithRetry(channel, WPAD_SPEAKER_PLAY));
            }
        }
    }
    if (record->hook != nullptr) record->hook->PadJustConnected();
}

void VornInput::GamePadDisconnected(InteractiveDevice* device) {
    TeskGamePad* record = RecordOf(device);
    if (record == nullptr) return;
    // Sent while connected is still true, so the class in the message describes the pad as it was.
    // The test also keeps a repeated disconnection, or one for a pad that never connected, from
    // sending a message.
    if (record->connected) SendAIMsg(device, INO_C_MsgDisconnected);
    if (const Vorn::GamePadWii::PlatformData* platform = PlatformOf(device)) {
        if (WPADIsSpeakerEnabled(platform->channel)) {
            static_cast<void>(INO_i_ControlSpeakerWithRetry(platform->channel, WPAD_SPEAKER_OFF));
        }
    }
    record->connected = false;
}

void VornInput::GamePadCapabilitiesChange(GamePadInterface*, uint8_t id) {
    for (uint32_t i = 0; i < m_pads.Size(); ++i) {
        TeskGamePad* record = m_pads[i];
        if (record == nullptr || record->device == nullptr || record->device->GetID() != id) continue;
        const Vorn::GamePadWii::PlatformData* platform = PlatformOf(record->device);
        // A pad with an empty connection mask sends nothing, so capability changes of an absent
        // remote do not reach the script objects.
        if (platform != nullptr && platform->connectionMask != 0) SendAIMsg(record->device, INO_C_MsgCapabilities);
    }
}

// Nothing in this program raises warnings or errors through the manager.
void VornInput::WarningOccurred(int32_t, const char*) {}
void VornInput::ErrorOccurred(int32_t, const char*) {}

// The first match wins, so the order matters. A remote with a motion-sensing extension has
// accelerometers in both units and must give 4; testing the main unit first would make it 3. A pad
// matching none of the three gives 6 if connected, otherwise 0.
float VornInput::ControllerClass(const TeskGamePad& record) {
    if (record.hook == nullptr) return record.connected ? 6.0f : 0.0f;
    const GamePadInterface::Capabilities& caps = record.hook->GetCapabilities();
    if (caps.accelerometers[GamePadInterface::kExtension] != 0) return 4.0f;
    if (caps.extra[0] != 0) return 5.0f;
    if (caps.accelerometers[GamePadInterface::kMainUnit] != 0) return 3.0f;
    if (record.connected) return 6.0f;
    return 0.0f;
}

// Looks up the device's slot and sends every registered object the same message, with the
// controller class and the slot index as pad number. Nothing is sent if no object is registered,
// the device has no record or no post function is set.
void VornInput::SendAIMsg(InteractiveDevice* device, int message) {
    if (m_registered.Empty() || device == nullptr || !device->IsAKindOf("GamePad")) return;
    for (uint32_t i = 0; i < m_pads.Size(); ++i) {
        const TeskGamePad* record = m_pads[i];
        if (record == nullptr || record->device != device) continue;
        INO_tdst_PadMessage msg{ControllerClass(*record), -1.0f, static_cast<int32_t>(i), 1, message};
        if (INO_gpfn_PostPadMessage == nullptr) return;
        for (OBJ_tdst_GameObject_* object : m_registered) INO_gpfn_PostPadMessage(object, &msg);
        return;
    }
}

// ---------------------------------------------------------------------------
// Speaker
// ---------------------------------------------------------------------------

void VornInput::ResetSpeakerVolume() {
    UpdateGuard guard(&m_updateLock);
    for (TeskGamePad* record : m_pads) {
        if (record == nullptr || record->device == nullptr) continue;
        if (const Vorn::GamePadWii::PlatformData* platform = PlatformOf(record->device)) {
            if (WPADIsSpeakerEnabled(platform->channel)) {
                static_cast<void>(WPADControlSpeaker(platform->channel, WPAD_SPEAKER_OFF));
            }
        }
    }
    WPADSetSpeakerVolume(WPADGetSpeakerVolume());
    for (TeskGamePad* record : m_pads) {
        if (record == nullptr || record->device == nullptr) continue;
        if (const Vorn::GamePadWii::PlatformData* platform = PlatformOf(record->device)) {
            // Tried for every pad with platform data, including those whose speaker was off
            // before. Unlike on connection, each command is sent once, so a busy remote is not
            // waited for and gets no play command.
            if (WPADControlSpeaker(platform->channel, WPAD_SPEAKER_ON) == WPAD_ERR_NONE) {
                static_cast<void>(WPADControlSpeaker(platform->channel, WPAD_SPEAKER_PLAY));
            }
        }
    }
}
