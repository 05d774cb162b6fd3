// The device manager: alias resolution, device search by drive and modes,
// and loading of devices and aliases. Its lock guards both lists; device
// Open and Close run outside it.
#include <cstring>
#include <strings.h>

#include "foundation/io/device.h"
#include "foundation/io/io_local.h"

namespace Vorn {

// Finds the device for a path in two steps: loaded aliases are replaced first, then the device
// list is searched for a drive that fits the result and supports the requested modes. Open,
// GetSupportedFileMode and FindDevice take this path, and loading a device or alias runs it too,
// to detect conflicts. Both lists link the caller's own objects through their m_next and m_prev,
// so an object has to outlive its time in the list.
DeviceManager* DeviceManager::pRef = nullptr;

namespace {

uint32_t CountBits(uint32_t v) { return static_cast<uint32_t>(__builtin_popcount(v)); }

// Copies at most size - 1 characters and terminates.
void CopyBounded(char* out, uint32_t size, const char* text) {
    // With size 0 there is no room for the terminator, and size - 1 would wrap to 0xFFFFFFFF.
    if (size == 0) return;
    const size_t n = strnlen(text, size - 1);
    std::memmove(out, text, n);
    out[n] = '\0';
}

}  // namespace

// The caller holds m_lock and has checked that the node is not linked yet. In an empty list last
// is null, so the node becomes first as well.
template <class Node>
void DeviceManager::LinkLast(Node& node, Node*& first, Node*& last) {
    node.m_next = nullptr;
    node.m_prev = last;
    (last != nullptr ? last->m_next : first) = &node;
    last = &node;
    node.m_linked = true;
}

// Only for a node that is in this list: with both links null, a node outside it would set first
// and last to null and drop the whole list. Callers therefore test m_linked under the lock.
template <class Node>
void DeviceManager::Unlink(Node& node, Node*& first, Node*& last) {
    (node.m_prev != nullptr ? node.m_prev->m_next : first) = node.m_next;
    (node.m_next != nullptr ? node.m_next->m_prev : last) = node.m_prev;
    node.m_next = node.m_prev = nullptr;
    node.m_linked = false;
}

void DeviceManager::Constructor() { m_changeCounter.store(0); }

void DeviceManager::Destructor() {}

// Keeps the counter within 31 bits: 0x7FFFFFFF is followed by 0. A failed exchange reloads value,
// so no concurrent bump is lost.
void DeviceManager::BumpChangeCounter() {
    uint32_t value = m_changeCounter.load(std::memory_order_relaxed);
    while (!m_changeCounter.compare_exchange_weak(value, (value + 1) & 0x7FFFFFFFu)) {
    }
}

// Compares only the alias name's length, ignoring case, so a name matches as a prefix. The alias
// loaded first wins: with "ab" loaded before "abc", the path "abcd" finds "ab". The caller holds
// m_lock.
DeviceAliasInterface* DeviceManager::FindAliasLocked(const char* path) const {
    for (DeviceAliasInterface* a = m_firstAlias; a != nullptr; a = a->m_next) {
        if (a->m_name == nullptr) continue;
        const size_t n = std::strlen(a->m_name);
        if (strncasecmp(a->m_name, path, n) == 0) return a;
    }
    return nullptr;
}

// Each level replaces one alias; more levels than loaded aliases means the
// chain came back to an alias already used.
bool DeviceManager::ResolveDepth(const char* path, char* out, uint32_t outSize, uint32_t depth) {
    // Held for the lookup alone, because the recursion below takes the lock again at each level.
    m_lock.Lock();
    DeviceAliasInterface* alias = FindAliasLocked(path);
    const uint32_t aliasCount = m_aliasCount;
    const char* target = alias != nullptr ? alias->m_target : nullptr;
    const size_t nameLength = alias != nullptr ? std::strlen(alias->m_name) : 0;
    m_lock.Unlock();

    if (alias == nullptr) {
        CopyBounded(out, outSize, path);
        return true;
    }
    // With two aliases, depths 0 and 1 may each replace one; a match at depth 2 has to be a
    // repeat.
    if (depth >= aliasCount) {
        CopyBounded(out, outSize, "");
        return false;
    }
    char resolved[kPathBytes];
    if (!ResolveDepth(target != nullptr ? target : "", resolved, kPathBytes, depth + 1)) {
        CopyBounded(out, outSize, "");
        return false;
    }
    // The rest of the path is added after the target is resolved, so it is not searched for
    // aliases itself. If "save:" stands for "hd:/game/", "save:slot1" gives "hd:/game/" with used
    // = 9, then "slot1" behind it. What does not fit is cut off, and the result is still true.
    CopyBounded(out, outSize, resolved);
    const size_t used = std::strlen(out);
    if (outSize > 0 && used < outSize - 1) {
        CopyBounded(out + used, static_cast<uint32_t>(outSize - used), path + nameLength);
    }
    return true;
}

// A null path counts as an empty one. The result of ResolveDepth is dropped, so an alias loop
// shows only as an empty out.
void DeviceManager::ResolvePath(const char* path, char* out, uint32_t outSize) {
    ResolveDepth(path != nullptr ? path : "", out, outSize, 0);
}

// Picks the matching device with the fewest modes beyond the request; on a tie the one loaded
// first stays. For a request of 0x4, a device with 0x6 (2 bits) beats one with 0x7 (3 bits).
// driveLength is written only when a device is chosen.
DeviceInterface* DeviceManager::SearchForDevice(const char* name, uint32_t& driveLength,
                                                int32_t modes) {
    const uint32_t requested = static_cast<uint32_t>(modes);
    const uint32_t r = CountBits(requested);
    AutoLock<BlockingLock> guard(m_lock);
    DeviceInterface* best = nullptr;
    uint32_t bestBits = 32;
    for (DeviceInterface* d = m_firstDevice; d != nullptr; d = d->m_next) {
        uint32_t index = 0;
        if (!d->MatchDrive(name, index)) continue;
        // Every requested bit must be present; a request of 0 accepts any modes.
        if ((d->m_supportedModes & requested) != requested) {
            m_modeMismatch.store(true, std::memory_order_relaxed);
            continue;
        }
        const uint32_t bits = CountBits(d->m_supportedModes);
        if (bits < bestBits) {
            best = d;
            bestBits = bits;
            driveLength = static_cast<uint32_t>(std::strlen(d->GetDriveName(index)));
            // A device that covers the request has at least r bits, so none later in the list can
            // be closer.
            if (bits == r) break;
        }
    }
    return best;
}

File* DeviceManager::Open(const char* path, int32_t modes) {
    m_modeMismatch.store(false, std::memory_order_relaxed);
    char name[kPathBytes];
    ResolvePath(path, name, kPathBytes);
    uint32_t driveLength = 0;
    DeviceInterface* device = SearchForDevice(name, driveLength, modes);
    if (device != nullptr) {
        device->FormatFileName(name);
        return device->Open(name, driveLength, modes);
    }
    // The search sets the flag when a drive matched but its modes did not, which separates
    // Unsupported from DeviceNotFound.
    IoReportError(m_modeMismatch.load(std::memory_order_relaxed) ? IoError::Unsupported
                                                                 : IoError::DeviceNotFound);
    m_modeMismatch.store(false, std::memory_order_relaxed);
    return nullptr;
}

void DeviceManager::Close(File* file) {
    if (file == nullptr || file->GetDevice() == nullptr) return;
    file->GetDevice()->Close(file);
}

// On entry modes selects the device; on return it holds the device's answer, or 0 when none was
// found.
bool DeviceManager::GetSupportedFileMode(const char* path, int32_t& modes) {
    char name[kPathBytes];
    ResolvePath(path, name, kPathBytes);
    uint32_t driveLength = 0;
    DeviceInterface* device = SearchForDevice(name, driveLength, modes);
    if (device == nullptr) {
        IoReportError(IoError::DeviceNotFound);
        modes = 0;
        return false;
    }
    device->FormatFileName(name);
    return device->GetSupportedFileMode(name, driveLength, modes);
}

// Leaves the resolved path in out even when no device is found, and reports no error itself.
DeviceInterface* DeviceManager::FindDevice(const char* path, char* out, uint32_t outSize,
                                           uint32_t& driveLength, int32_t modes) {
    ResolvePath(path, out, outSize);
    return SearchForDevice(out, driveLength, modes);
}

bool DeviceManager::LoadDevice(DeviceInterface& device) {
    const auto modes = static_cast<int32_t>(device.m_supportedModes);
    for (uint32_t i = 0; i < device.GetDriveNameCount(); ++i) {
        char name[kPathBytes];
        ResolvePath(device.GetDriveName(i), name, kPathBytes);
        uint32_t driveLength = 0;
        DeviceInterface* other = SearchForDevice(name, driveLength, modes);
        // Devices may share a drive name if their modes differ, such as 0x4 and 0x6; only an equal
        // mask conflicts. Loading the same device again is allowed and does not link it twice.
        if (other != nullptr && other != &device &&
            other->m_supportedModes == device.m_supportedModes) {
            IoReportError(IoError::Conflict);
            return false;
        }
    }
    {
        AutoLock<BlockingLock> guard(m_lock);
        if (!device.m_linked) LinkLast(device, m_firstDevice, m_lastDevice);
    }
    device.SetErrorHook(&DeviceManager::ErrorNotifyCb, this);
    BumpChangeCounter();
    return true;
}

void DeviceManager::UnloadDevice(DeviceInterface& device) {
    {
        AutoLock<BlockingLock> guard(m_lock);
        if (device.m_linked) Unlink(device, m_firstDevice, m_lastDevice);
    }
    BumpChangeCounter();
}

bool DeviceManager::LoadAlias(DeviceAliasInterface& alias) {
    if (alias.m_name == nullptr || alias.m_linked) {
        IoReportError(IoError::BadParameter);
        return false;
    }
    char name[kPathBytes];
    ResolvePath(alias.m_name, name, kPathBytes);
    uint32_t driveLength = 0;
    // Modes 0 makes any device on that drive a conflict: aliases are replaced before the search,
    // so the new one would hide the drive.
    if (SearchForDevice(name, driveLength, 0) != nullptr) {
        IoReportError(IoError::Conflict);
        return false;
    }
    {
        AutoLock<BlockingLock> guard(m_lock);
        LinkLast(alias, m_firstAlias, m_lastAlias);
        // Counted under the same lock as the link, since ResolveDepth takes the count as its depth
        // limit.
        ++m_aliasCount;
    }
    // With the new alias in place its own name must still resolve: a loop
    // through it would never end, so it is taken out again and refused.
    if (!ResolveDepth(alias.m_name, name, kPathBytes, 0)) {
        UnloadAlias(alias);
        IoReportError(IoError::Conflict);
        return false;
    }
    BumpChangeCounter();
    return true;
}

void DeviceManager::UnloadAlias(DeviceAliasInterface& alias) {
    {
        AutoLock<BlockingLock> guard(m_lock);
        // An alias that is not loaded leaves the count alone, but the change counter still moves.
        if (alias.m_linked) {
            Unlink(alias, m_firstAlias, m_lastAlias);
            --m_aliasCount;
        }
    }
    BumpChangeCounter();
}

uint32_t DeviceManager::GetAliasCount() {
    AutoLock<BlockingLock> guard(m_lock);
    return m_aliasCount;
}

void DeviceManager::ErrorNotifyCb(void*, DeviceInterface*, File*, uint32_t) {}

}  // namespace Vorn
