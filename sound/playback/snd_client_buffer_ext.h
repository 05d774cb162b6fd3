// The sound manager's client buffers: sounds whose path the game feeds
// itself, each joined to the main adder and found by a key. The list owns
// the paths. Every operation but GetBuffer takes the tool lock.
#pragma once

#include <cstdint>

class CPath;
struct _SoundParam;
struct VUSKFXCHAININFO;

struct _BUFFER {
    CPath* pPath;           // owned
    int32_t lAdderChildId;  // the main adder's id for the path's output
    int32_t lKey;
    _BUFFER* pNext;
    _BUFFER* pPrev;
    void* pList;  // the list holding the record
};

class ClientBufferExt {
public:
    ClientBufferExt() = default;
    ~ClientBufferExt();
    ClientBufferExt(const ClientBufferExt&) = delete;
    ClientBufferExt& operator=(const ClientBufferExt&) = delete;

    // Joins the path's output to the main adder under the key, at the tail
    // of the list; false (the path stays the caller's) without an adder,
    // when the adder refuses it or when memory fails.
    bool AddBuffer(int32_t key, CPath* path);
    // The first buffer from the head with the key, or null.
    _BUFFER* GetBuffer(int32_t key) const;
    // Disconnects, destroys and unlinks the buffer; nothing for an unknown
    // key.
    void DeleteBuffer(int32_t key);
    void DisConnectBufferPath(_BUFFER* buffer) const;
    // The path's parameters, effects and occlusion, in that order.
    void SetParamBuffer(int32_t key, _SoundParam* param, const VUSKFXCHAININFO& fx) const;
    // Seconds; -1.0 for an unknown key.
    float GetPosBuffer(int32_t key) const;
    uint32_t GetNbBuffers() const { return m_ulCount; }

private:
    _BUFFER* m_pHead = nullptr;
    _BUFFER* m_pTail = nullptr;
    uint32_t m_ulCount = 0;
};

// The playback layer's list; null when the sound memory has no room.
ClientBufferExt* SND_fn_pGetClientBufferExt();
// The list when it exists; null before the first use and after the play
// layer's end.
ClientBufferExt* SND_fn_pPeekClientBufferExt();
// Deletes every buffer while the main adder still lives.
void SND_fn_vDestroyClientBufferExt();
