// The audio objects that track every sound the audio manager plays or holds
// back (a fixed pool of 256, named by global ids that are never reused
// while the program runs), and the stream server that shares 16 streams,
// at most 4 of them for disc-streamed sounds. Main thread only; no lock.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;

enum eAudioObject_Status : int32_t {
    AUDIO_Status_Free = 0,
    AUDIO_Status_Playing = 1,
    AUDIO_Status_Paused = 2,
    AUDIO_Status_Stopping = 4,
    AUDIO_Status_Pending = 5,  // waits in the pending ring
    AUDIO_Status_Cancelled = 6,
};

enum eEventSource : int32_t {
    AUDIO_Source_Memory = 0,
    AUDIO_Source_Stream = 1,
    AUDIO_Source_Unknown = 2,
};

constexpr int32_t K_SoundRequestId_None = -1;
constexpr int32_t AUDIO_Cl_ObjectPoolSize = 256;
constexpr int32_t AUDIO_Cl_StreamPoolSize = 16;
constexpr int32_t AUDIO_Cl_MaxDiscStreams = 4;

class CAudioObject {
public:
    CAudioObject() { Reset(); }
    void Reset();
    void SimpleFill(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object, int32_t request,
                    eEventSource source, int32_t streamIndex, int32_t poolIndex, int32_t globalId,
                    eAudioObject_Status status);

    eAudioObject_Status GetStatus() const { return m_eStatus; }
    int32_t GetType() const { return m_iKind; }
    uint32_t GetSoundEditorId() const { return m_ulEventId; }
    const OBJ_tdst_GameObject_* GetGameObject() const { return m_pGameObject; }
    int32_t GetAudioType() const { return m_eAudioType; }
    int32_t GetSoundRequestId() const { return m_iRequestId; }
    eEventSource GetSource() const { return m_eSource; }
    int32_t GetStreamIndex() const { return m_iStreamIndex; }
    int32_t GetPoolIndex() const { return m_iPoolIndex; }
    int32_t GetGlobalId() const { return m_iGlobalId; }
    bool IsStopRequested() const { return m_bStopRequested != 0; }
    bool IsSharingStream() const { return m_bSharingStream != 0; }

    void SetStatus(eAudioObject_Status status) { m_eStatus = status; }
    void SetSource(eEventSource source) { m_eSource = source; }
    void ForceGlobalId(int32_t globalId) { m_iGlobalId = globalId; }
    void SetSharingStreamStatus(bool sharing) { m_bSharingStream = sharing ? 1 : 0; }

private:
    friend class CAudioObjectManager;
    eAudioObject_Status m_eStatus;
    uint32_t m_ulEventId;
    const OBJ_tdst_GameObject_* m_pGameObject;
    int32_t m_eAudioType;
    int32_t m_iRequestId;
    eEventSource m_eSource;
    int32_t m_iStreamIndex;
    int32_t m_iPoolIndex;
    int32_t m_iGlobalId;
    int32_t m_iKind;
    int32_t m_bStopRequested;
    int32_t m_bSharingStream;
};

class CStream;

class CAudioObjectManager {
public:
    static CAudioObjectManager* ms_Instance;

    static void CreateInstance();
    static void DeleteInstance();

    static void ResetPool();
    static int32_t FindFreeObjectIndex();
    // Null when the pool is full. A game object given gets its audio flag,
    // by which its deletion stops its sounds.
    static CAudioObject* AddActiveObject(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                                         int32_t request, eEventSource source, CStream* stream);
    static CAudioObject* AddPendingObject(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                                          eEventSource source, int32_t streamIndex);
    static void ActivatePendingObject(CAudioObject* object, CStream* stream, int32_t request);
    static void RemoveSimpleObject(CAudioObject* object);
    // Frees the objects whose sound has ended, except pending and paused ones.
    static void Update();
    // The group changes skip free and pending objects.
    static void SetStatusAll(eAudioObject_Status status);
    static void SetStatusOfAllInGameObject(const OBJ_tdst_GameObject_* object, eAudioObject_Status status);
    static void SetStatusOfAllInType(int32_t masterType, eAudioObject_Status status);
    // Null for -1, which free objects carry.
    static CAudioObject* FindObjectWithGlobalId(int32_t globalId);
    // The first object after `after` (-1: from the start) with the status
    // whose audio type belongs to the master type.
    static CAudioObject* FindObjectOfMasterType(int32_t masterType, eAudioObject_Status status, int32_t after);

    static CAudioObject* GetObject(int32_t index) { return &ms_AudioObjectPool[index]; }
    static int32_t GetObjectCount() { return ms_iObjectCount; }
    static int32_t GetObjectCountOfType(int32_t audioType);

private:
    static CAudioObject ms_AudioObjectPool[AUDIO_Cl_ObjectPoolSize];
    static int32_t ms_iObjectCount;
    static int32_t ms_iObjectCountByType[32];
    static int32_t ms_iNewObjectId;
};

class CStream {
public:
    CStream() : m_iPoolIndex(ms_iNumStreams++) { Clear(); }
    void Clear();
    // 1 when linked; a null object gives 0 and changes nothing.
    int32_t LinkAudioObject(CAudioObject* object, eEventSource source);
    int32_t GetPoolIndex() const { return m_iPoolIndex; }
    CAudioObject* GetAudioObject() const { return m_pAudioObject; }
    eEventSource GetSource() const { return m_eSource; }
    int32_t GetState() const { return m_iState; }

    static constexpr int32_t kFree = 0, kLinked = 1, kReleasing = 2;

private:
    friend class CStreamServer;
    static int32_t ms_iNumStreams;
    CAudioObject* m_pAudioObject;
    int32_t m_iPoolIndex;
    eEventSource m_eSource;
    int32_t m_iState;
};

class CStreamServer {
public:
    static CStreamServer* ms_Instance;

    static void CreateInstance();
    static void DeleteInstance();
    static void ResetPool();
    // No check of the index.
    static CStream* GetStream(int32_t index) { return &ms_StreamPool[index]; }
    // The stream of the first paused sound of the master type, whose object
    // is then marked as sharing it; null when none.
    static CStream* GetPausedStream(int32_t masterType);
    // A free stream, or null (after starting, perhaps, the release of a
    // fading or lower-priority one: the caller retries from the ring).
    static CStream* RequestStream(int32_t audioType, eEventSource source);
    static int32_t FindFreeStream(eEventSource source);
    static int32_t FindAndReleaseFadingOutStream(eEventSource source);
    static int32_t FindAndReleaseLowerPriorityStream(int32_t audioType, eEventSource source);
    static void ForceReleaseOfStream(int32_t index);
    static void LinkStreamToAudioObject(int32_t index, CAudioObject* object, eEventSource source);
    static void UnlinkStreamFromAudioObject(int32_t index);
    static void Update(float) {}
    static int32_t GetLinkedCount(eEventSource source) { return ms_iStreamCountByType[source]; }

private:
    static CStream ms_StreamPool[AUDIO_Cl_StreamPoolSize];
    static int32_t ms_iStreamCountByType[2];
};
