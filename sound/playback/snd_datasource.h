// Data sources: reference-counted caches of game values that know whether
// they are stale and which managers list them, so that a dying source leaves
// no manager with a dangling pointer. The count is atomic (a holder may drop
// its reference on any thread); the manager set and the dirty mask are
// guarded by the callback server's lock. Sources live in the sound memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "sound/base/snd_memory.h"

namespace Vusk {

class CDataSource;

// Whatever must hear of a data source's destruction.
class IDataSourceManager {
public:
    virtual void Detach(const CDataSource* source) = 0;
    virtual ~IDataSourceManager() = default;
};

class CDataSource {
public:
    static constexpr uint32_t kMaxManagers = 4;

    CDataSource() = default;
    // A copy is a new source: no count, no managers.
    CDataSource(const CDataSource&) : CDataSource() {}
    CDataSource& operator=(const CDataSource&) = delete;
    virtual ~CDataSource() { DetachFromManagers(); }

    // Tells the managers while the object is whole, destroys it and gives
    // its memory back. What the last counted pointer calls.
    virtual void DeleteRefCounted();
    virtual void SetDirty() = 0;
    virtual void UnsetDirty() = 0;
    virtual bool IsDirty() const = 0;
    // Reads the game's values into the cache.
    virtual void UpdateSelf() = 0;

    void Notify() { SetDirty(); }
    // False (nothing done) when clean; else UpdateSelf, then clean.
    bool Update();
    // Each manager once, kept in ascending address order. False when the
    // set is full.
    bool RegisterManager(IDataSourceManager* manager);

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Destroys the source when the last reference goes.
    void Release() {
        if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) DeleteRefCounted();
    }
    int32_t RefCount() const { return m_RefCount.load(std::memory_order_relaxed); }
    uint32_t ManagerCount() const { return m_ManagerCount; }

protected:
    // Calls Detach(this) on every manager, lowest address first, and
    // empties the set.
    void DetachFromManagers();

private:
    std::atomic<int32_t> m_RefCount{0};
    uint32_t m_ManagerCount = 0;
    IDataSourceManager* m_Managers[kMaxManagers] = {};
};

// A data source with an N-bit dirty mask (N from 1 to 5), all bits set when
// made and by SetDirty. Base is CDataSource or a class derived from it.
template <uint32_t N, class Base = CDataSource>
class DataSourceHelper : public Base {
    static_assert(N >= 1 && N <= 5, "dirty masks have 1 to 5 bits");

public:
    static constexpr uint8_t kFullMask = static_cast<uint8_t>((1u << N) - 1);

    DataSourceHelper() = default;
    // The key parts of a callback object.
    DataSourceHelper(void* first, void* second) : Base(first, second) {}
    DataSourceHelper(const DataSourceHelper& other) : Base(other), m_Dirty(other.m_Dirty) {}

    void SetDirty() override { m_Dirty |= kFullMask; }
    void UnsetDirty() override { m_Dirty = 0; }
    bool IsDirty() const override { return m_Dirty != 0; }
    uint8_t DirtyBits() const { return m_Dirty; }

protected:
    // True when the bit was set; clears the given bits then.
    bool TakeDirty(uint8_t test, uint8_t clear) {
        if ((m_Dirty & test) == 0) return false;
        m_Dirty = static_cast<uint8_t>(m_Dirty & ~clear);
        return true;
    }
    bool IsBitDirty(uint8_t bit) const { return (m_Dirty & bit) != 0; }
    void ClearBits(uint8_t bits) { m_Dirty = static_cast<uint8_t>(m_Dirty & ~bits); }

private:
    uint8_t m_Dirty = kFullMask;
};

}  // namespace Vusk

namespace SndVorn {

// A counted pointer to a data source: holding a non-null pointer is holding
// one reference, and dropping the last one destroys the source.
template <class X>
class RefCountedPtr {
public:
    RefCountedPtr() = default;
    explicit RefCountedPtr(X* object) : m_p(object) {
        if (m_p != nullptr) m_p->AddRef();
    }
    RefCountedPtr(const RefCountedPtr& other) : RefCountedPtr(other.m_p) {}
    RefCountedPtr(RefCountedPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~RefCountedPtr() { Reset(); }

    RefCountedPtr& operator=(const RefCountedPtr& other) {
        if (other.m_p != m_p) {
            X* old = m_p;
            m_p = other.m_p;
            if (m_p != nullptr) m_p->AddRef();
            if (old != nullptr) old->Release();
        }
        return *this;
    }
    RefCountedPtr& operator=(RefCountedPtr&& other) noexcept {
        if (&other != this) {
            // Also right when both held one object: two references become one.
            X* old = m_p;
            m_p = std::exchange(other.m_p, nullptr);
            if (old != nullptr) old->Release();
        }
        return *this;
    }

    void Reset() {
        if (m_p != nullptr) std::exchange(m_p, nullptr)->Release();
    }
    X* GetPtr() const { return m_p; }
    X* operator->() const { return m_p; }
    bool operator!() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    X* m_p = nullptr;
};

}  // namespace SndVorn
