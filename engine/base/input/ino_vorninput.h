// The input bridge: the engine's one view of the foundation gamepads. It
// listens to the device manager, puts an acceleration hook in front of every
// remote pad, keeps one record per pad number with the engine's vibration,
// maps the engine's button identifiers, answers the INO queries, tells the
// registered script objects of pad (dis)connections and switches the remote
// speakers. Created by INO_InitModule, reached through g_pVornInput.
// Threads: the main thread; the disc-error thread calls Update and the
// vibration commands too. Every call that changes pad state (Update, the
// vibration and speaker commands, Init/UnInit/ReInit) takes m_updateLock, a
// recursive lock, so the two threads never update the pads at once.
// Listeners run inside the manager's Update, under that lock.
#pragma once

#include <cstdint>

#include "engine/base/input/ino.h"
#include "engine/base/input/ino_accelhook.h"
#include "engine/base/input/ino_virtualinput.h"
#include "foundation/container/sac_rbtree.h"
#include "foundation/container/sac_vector.h"
#include "foundation/input/gamepad.h"
#include "platform/os/os.h"

class VornInput;
namespace Vorn {
class GamePadWii;
}

// What the device manager holds for a bridge. The manager's listener lists
// only grow, so an entry outlives its bridge: the bridge's listeners go
// through a relay that the bridge cuts (target null) when it leaves, and the
// relay itself is never freed (kept on a list, malloc'd, a few bytes per
// bridge ever made), so a manager that outlives a bridge calls nothing freed.
struct VornInputRelay {
    VornInput* target;
    VornInputRelay* next;
    void Created(Vorn::InteractiveDevice* device);
    void Destroyed(Vorn::InteractiveDevice* device);
    void Connected(Vorn::InteractiveDevice* device);
    void Disconnected(Vorn::InteractiveDevice* device);
    void Warning(int32_t code, const char* text);
    void Error(int32_t code, const char* text);
};

class VornInput {
public:
    struct TeskGamePad {
        Vorn::WIIAccelerationHook* hook;
        Vorn::InteractiveDevice* device;
        bool connected;
        int32_t highRemaining;  // ms
        int32_t lowRemaining;   // ms
        uint16_t highStrength;
        uint16_t lowStrength;
    };
    enum eDeviceType : int32_t { kDeviceGamePad = 1 };

    // ConvertTeskButtonToVornButton's answer for a device kind it does not map.
    static constexpr int32_t kNoButton = 255;
    // Button value from which a hook button reads as down.
    static constexpr uint8_t kButtonDownThreshold = 64;
    // Speaker commands answering busy are tried this often, 1 ms apart.
    static constexpr int32_t kSpeakerTries = 1000;

    VornInput();
    ~VornInput();
    VornInput(const VornInput&) = delete;
    VornInput& operator=(const VornInput&) = delete;

    void Init();
    void SetupInteractiveDeviceManager();
    void UnInit();
    void CleanupInteractiveDeviceManager();
    void ReInit();
    void ResetRegisteredGAO();
    void RegisterInputAI(OBJ_tdst_GameObject_* object);
    void InitialiseControllersMapping();

    // The frame's real duration (ms) to the device manager, then the
    // vibration count-down.
    void Update();
    void UpdateVibration(int ms);

    void SetPifVibration(unsigned long pad, unsigned long duration);
    void SetPafVibration(unsigned long pad, unsigned long duration, unsigned long strength);

    // kNoButton for a kind other than kDeviceGamePad.
    Vorn::GamePadInterface::Button ConvertTeskButtonToVornButton(eDeviceType type, INO_tden_ButtonId_ id) const;
    bool IsButtonPressed(unsigned long pad, INO_tden_ButtonId_ id) const;
    bool IsButtonJustPressed(unsigned long pad, INO_tden_ButtonId_ id) const;
    bool IsButtonJustReleased(unsigned long pad, INO_tden_ButtonId_ id) const;
    // The zero vector while locked, for an empty slot, or an unknown id.
    MATH_tdst_Vector_ GetPadVector(unsigned long pad, INO_tden_VectorId_ id) const;
    // The remote's acceleration in every clean sample it read this frame,
    // oldest first, at most max (the newest); the newest stays the pad's state. When
    // frames come late the remote has buffered the samples of the missed
    // time, and a move is only whole with all of them. 0 while locked, for an
    // empty slot, or a pad that is not a remote.
    uint32_t GetPadAccelerations(unsigned long pad, MATH_tdst_Vector_* out, uint32_t max) const;
    // The frames of the remotes' clock this frame's read held in which the
    // remote was away (its statuses without a sample; a read holds those or
    // the remote's own, never both). 0 while locked; -1 for a pad no remote
    // has come to yet, which reads nothing at all.
    int32_t GetPadFramesAway(unsigned long pad) const;
    // Four floats: the pad's, or zeros (a static array) while locked or empty.
    const float* GetWeights(unsigned long pad) const;
    bool IsWeight(unsigned long pad) const;
    bool IsPadConnected(unsigned long pad) const;
    bool IsPadBatteryLow(unsigned long pad) const;
    void LockInput() { ++m_lockCounter; }
    void UnlockInput() {
        if (m_lockCounter != 0) --m_lockCounter;
    }
    void SetPadPointerState(bool on);
    static const char* GetButtonString(Vorn::GamePadInterface::Button button);

    // Device manager listeners.
    void GamePadCreated(Vorn::InteractiveDevice* device);
    void GamePadDestroyed(Vorn::InteractiveDevice* device);
    void GamePadConnected(Vorn::InteractiveDevice* device);
    void GamePadDisconnected(Vorn::InteractiveDevice* device);
    void GamePadCapabilitiesChange(Vorn::GamePadInterface* pad, uint8_t id);
    void WarningOccurred(int32_t code, const char* text);
    void ErrorOccurred(int32_t code, const char* text);
    void SendAIMsg(Vorn::InteractiveDevice* device, int message);

    void ResetSpeakerVolume();

    // The lock the pad updates take; INO takes it around the vibration flag.
    OSMutex* GetUpdateLock() const { return &m_updateLock; }

    // For tests and the benchmark.
    uint32_t GetPadCount() const { return m_pads.Size(); }
    const TeskGamePad* GetPad(unsigned long pad) const { return Record(pad); }
    uint32_t GetRegisteredCount() const { return m_registered.Size(); }

private:
    TeskGamePad* Record(unsigned long pad) const;
    TeskGamePad* RecordOf(const Vorn::InteractiveDevice* device) const;
    // The hook of a pad that answers queries now: null while locked or empty.
    Vorn::WIIAccelerationHook* Answering(unsigned long pad) const;
    // The remote's gamepad of a pad, answering or not; null for an empty
    // slot or a pad that is not a remote.
    Vorn::GamePadWii* RemoteOf(unsigned long pad) const;
    static float ControllerClass(const TeskGamePad& record);

    Vorn::SacVector<TeskGamePad*> m_pads;
    Vorn::SacVector<OBJ_tdst_GameObject_*> m_registered;
    Vorn::SacMap<int32_t, int32_t> m_buttonMap;
    uint32_t m_lockCounter = 0;
    VirtualInput m_virtualInput;
    mutable OSMutex m_updateLock;
    VornInputRelay* m_relay = nullptr;
};

// Tries a speaker command until the remote stops answering busy or the tries
// run out, 1 ms apart; the last answer.
int32_t INO_i_ControlSpeakerWithRetry(int32_t channel, int32_t command);
