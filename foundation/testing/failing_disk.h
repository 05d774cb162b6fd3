// Test support: a folder whose files open and tell their sizes but fail
// every read with an I/O error, as a failing disk does under them. It is a
// file system in user space (the kernel's FUSE) served by a process forked
// for it and mounted over the folder. Mounting needs the right to mount and
// /dev/fuse; the caller runs in a mount namespace of its own (a forked child
// that called unshare(CLONE_NEWNS) and made its mounts private), so that the
// mount goes with it. Linux only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

class FailingDisk {
public:
    struct File {
        std::string name;
        uint64_t size;
    };
    // Mounts over `folder`, holding `files` (regular files, read-only).
    // Ok() is false, and Why() says why, when it cannot.
    FailingDisk(const std::string& folder, std::vector<File> files);
    // Unmounts (lazily) and ends the serving process; it ends too with the
    // caller's process.
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    bool Ok() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    // Reads refused with the I/O error so far.
    uint32_t ReadsFailed() const;
    // Requests that would change the folder (an open for writing, a write,
    // a new name, a removal, a rename, new attributes), each refused.
    uint32_t ChangesAsked() const;

    struct Served;

private:
    std::string m_folder;
    std::string m_why;
    std::shared_ptr<Served> m_served;
};

}  // namespace testkit
