// Opening and closing files of the asynchronous device, and the open-file
// cache: one entry per distinct formatted name, shared by every open of that
// name (one low-level handle, one owner list of clusters), found by the fast
// hash in a tree kept balanced after every change. Device lock held.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "foundation/io/asynch_file.h"
#include "foundation/io/io_local.h"
#include "foundation/text/hash.h"

namespace Vorn {

namespace {

using Entry = AsynchDevice::FileEntry;

// Depth of the subtree at *link (-1 when empty); the first unbalanced node in
// post-order (left subtree, right subtree, node) is left in `found`.
int32_t Scan(Entry** link, Entry**& found) {
    Entry* n = *link;
    if (n == nullptr || found != nullptr) return -1;
    const int32_t left = Scan(&n->left, found);
    const int32_t right = Scan(&n->right, found);
    if (found == nullptr && std::abs(left - right) > 1) found = link;
    return 1 + (left > right ? left : right);
}

int32_t Depth(const Entry* n) {
    if (n == nullptr) return -1;
    const int32_t left = Depth(n->left);
    const int32_t right = Depth(n->right);
    return 1 + (left > right ? left : right);
}

// Depth of a valid subtree whose hashes lie in (low, high), or -2.
int32_t Check(const Entry* n, int64_t low, int64_t high) {
    if (n == nullptr) return -1;
    if (n->hash <= low || n->hash >= high) return -2;
    const int32_t left = Check(n->left, low, n->hash);
    const int32_t right = Check(n->right, n->hash, high);
    if (left == -2 || right == -2 || std::abs(left - right) > 1) return -2;
    return 1 + (left > right ? left : right);
}

uint32_t CountTree(const Entry* n) {
    return n == nullptr ? 0 : 1 + CountTree(n->left) + CountTree(n->right);
}

void RotateRight(Entry** link) {
    Entry* n = *link;
    Entry* l = n->left;
    n->left = l->right;
    l->right = n;
    *link = l;
}

void RotateLeft(Entry** link) {
    Entry* n = *link;
    Entry* r = n->right;
    n->right = r->left;
    r->left = n;
    *link = r;
}

}  // namespace

// A node whose heavy child leans the other way gets the double rotation in
// one pass: turning the child alone would leave the child unbalanced, and the
// next pass would turn it straight back.
void AsynchDevice::RebalanceEntries() {
    for (;;) {
        Entry** found = nullptr;
        Scan(&m_entryRoot, found);
        if (found == nullptr) return;
        Entry* n = *found;
        if (Depth(n->left) > Depth(n->right)) {
            if (Depth(n->left->right) > Depth(n->left->left)) RotateLeft(&n->left);
            RotateRight(found);
        } else {
            if (Depth(n->right->left) > Depth(n->right->right)) RotateRight(&n->right);
            RotateLeft(found);
        }
    }
}

// Takes the entry out of the tree or the overflow list.
AsynchDevice::FileEntry* AsynchDevice::RemoveEntry(FileEntry* entry) {
    Entry** link = &m_entryRoot;
    while (*link != nullptr && *link != entry) {
        link = entry->hash < (*link)->hash ? &(*link)->left : &(*link)->right;
    }
    if (*link == entry) {
        if (entry->left == nullptr) {
            *link = entry->right;
        } else if (entry->right == nullptr) {
            *link = entry->left;
        } else {
            Entry** rightmost = &entry->left;
            while ((*rightmost)->right != nullptr) rightmost = &(*rightmost)->right;
            Entry* replacement = *rightmost;
            *rightmost = replacement->left;
            replacement->left = entry->left;
            replacement->right = entry->right;
            *link = replacement;
        }
        entry->left = entry->right = nullptr;
        RebalanceEntries();
        return entry;
    }
    Entry* previous = nullptr;
    for (Entry* e = m_overflowFirst; e != nullptr; previous = e, e = e->overflowNext) {
        if (e != entry) continue;
        (previous != nullptr ? previous->overflowNext : m_overflowFirst) = e->overflowNext;
        if (m_overflowLast == e) m_overflowLast = previous;
        e->overflowNext = nullptr;
        return e;
    }
    return nullptr;
}

bool AsynchDevice::LLCachedOpen(const char* name, uint32_t driveLength, uint64_t& start,
                                uint64_t& size, void*& handle) {
    const auto length = static_cast<uint32_t>(std::strlen(name));
    const uint32_t hash = Hash::Fast(reinterpret_cast<const unsigned char*>(name), length);
    Entry* found = nullptr;
    bool collision = false;
    for (Entry* n = m_entryRoot; n != nullptr;) {
        if (hash < n->hash) {
            n = n->left;
        } else if (hash > n->hash) {
            n = n->right;
        } else {
            if (CompareFileName(n->name, name, 0) == 0) {
                found = n;
            } else {
                collision = true;
            }
            break;
        }
    }
    if (found == nullptr) {
        for (Entry* e = m_overflowFirst; e != nullptr; e = e->overflowNext) {
            if (e->hash == hash && CompareFileName(e->name, name, 0) == 0) {
                found = e;
                break;
            }
        }
    }
    if (found != nullptr) {
        ++found->references;
        start = found->start;
        size = found->size;
        handle = found;
        return true;
    }

    void* lowLevel = nullptr;
    if (!LLOpen(name, driveLength, start, size, lowLevel)) return false;
    auto* entry = io_New<Entry>(*m_allocator);
    if (entry == nullptr) {
        LLClose(lowLevel);
        NotifyError(nullptr, IoError::OutOfMemory);
        return false;
    }
    std::strncpy(entry->name, name, Entry::kNameBytes - 1);
    entry->start = start;
    entry->size = size;
    entry->handle = lowLevel;
    entry->references = 1;
    entry->hash = hash;
    if (collision) {
        (m_overflowLast != nullptr ? m_overflowLast->overflowNext : m_overflowFirst) = entry;
        m_overflowLast = entry;
    } else {
        Entry** link = &m_entryRoot;
        while (*link != nullptr) link = hash < (*link)->hash ? &(*link)->left : &(*link)->right;
        *link = entry;
        RebalanceEntries();
    }
    handle = entry;
    return true;
}

void AsynchDevice::LLCachedClose(AsynchFile* file) {
    auto* entry = static_cast<Entry*>(file->GetHandle());
    assert(entry->references > 0 && "a file entry closed more often than opened");
    if (--entry->references != 0) return;
    LLClose(entry->handle);
    RemoveEntry(entry);
    // Its clusters go back to the device, emptied; one that a result chain
    // still references keeps its memory until the chain is freed.
    while (AsynchCluster* c = entry->clusters.first) InvalidateCluster(c, &m_ownClusters);
    io_Delete(entry, *m_allocator);
}

File* AsynchDevice::Open(const char* name, uint32_t driveLength, int32_t modes) {
    if (static_cast<uint32_t>(modes) >= 256) {
        NotifyError(nullptr, IoError::Unsupported);
        return nullptr;
    }
    return Open(name, driveLength);
}

AsynchFile* AsynchDevice::Open(const char* name, uint32_t driveLength) {
    AutoLock<BlockingLock> guard(m_deviceLock);
    uint64_t start = 0;
    uint64_t size = 0;
    void* handle = nullptr;
    const bool opened = m_cacheOpenFiles ? LLCachedOpen(name, driveLength, start, size, handle)
                                         : LLOpen(name, driveLength, start, size, handle);
    if (!opened) return nullptr;
    auto* file = io_New<AsynchFile>(*m_allocator, *this, handle, start, size);
    if (file == nullptr) {
        // The handle would otherwise stay open for ever.
        if (m_cacheOpenFiles) {
            auto* entry = static_cast<Entry*>(handle);
            if (--entry->references == 0) {
                LLClose(entry->handle);
                RemoveEntry(entry);
                io_Delete(entry, *m_allocator);
            }
        } else {
            LLClose(handle);
        }
        NotifyError(nullptr, IoError::OutOfMemory);
        return nullptr;
    }
    file->SetFilenameHash(name);
    io_ListInsertBefore<&AsynchFile::m_openNext, &AsynchFile::m_openPrev>(
        m_firstFile, m_lastFile, file, static_cast<AsynchFile*>(nullptr));
    return file;
}

void AsynchDevice::Close(File* base) {
    if (base == nullptr) return;
    auto* file = static_cast<AsynchFile*>(base);
    CancelAll(file, true, true);
    {
        AutoLock<BlockingLock> guard(m_deviceLock);
        io_ListRemove<&AsynchFile::m_openNext, &AsynchFile::m_openPrev>(m_firstFile, m_lastFile,
                                                                         file);
        if (m_cacheOpenFiles) {
            LLCachedClose(file);
        } else {
            LLClose(file->GetHandle());
        }
    }
    io_Delete(file, *m_allocator);
}

bool AsynchDevice::CheckEntryTree(int32_t& depth) {
    AutoLock<BlockingLock> guard(m_deviceLock);
    depth = Check(m_entryRoot, -1, int64_t{0xFFFFFFFF} + 1);
    return depth != -2;
}

uint32_t AsynchDevice::CountOpenFileEntries() {
    AutoLock<BlockingLock> guard(m_deviceLock);
    uint32_t count = CountTree(m_entryRoot);
    for (Entry* e = m_overflowFirst; e != nullptr; e = e->overflowNext) ++count;
    return count;
}

}  // namespace Vorn
