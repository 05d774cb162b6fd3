// The failing disk: the least of the kernel's FUSE protocol a folder of
// read-only files needs (look-ups, attributes, opens, listings), every read
// answered with EIO and every change refused. A process of its own serves
// /dev/fuse (a test may run in a child forked from a process with threads,
// which may start no thread of its own under ThreadSanitizer); it shares its
// counts with the test through atomics in a shared page, and ends with the
// mount, or with the test's process.
#include "foundation/testing/failing_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

namespace testkit {

// After the fork each process has its own copy of this record; just the counts page is common to
// both. The server leaves through _exit, so its copy's destructor does not run there.
struct FailingDisk::Served {
    int fd = -1;
    std::vector<File> files;
    pid_t server = -1;
    // In a page shared with the server.
    struct Counts {
        std::atomic<uint32_t> readsFailed{0};
        std::atomic<uint32_t> changesAsked{0};
    };
    Counts* counts = nullptr;
    ~Served() {
        if (fd >= 0) close(fd);
        if (counts != nullptr) munmap(counts, sizeof *counts);
    }
};

namespace {

// The protocol's minor version answered: 22 needs only the first fields of
// the answer to the first request, which every kernel since takes.
constexpr uint32_t kMinor = 22;
// File i of the list has node number i + 2, as the root is node 1.
constexpr uint64_t kFirstFile = FUSE_ROOT_ID + 1;

// The node must be the root or a listed file, because the index is not checked here. The owner's
// write bit in the mode does not permit changes; Serve refuses those itself.
fuse_attr AttrOf(const FailingDisk::Served& s, uint64_t node) {
    fuse_attr a{};
    a.ino = node;
    a.uid = getuid();
    a.gid = getgid();
    a.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
        a.mode = S_IFDIR | 0755;
        a.nlink = 2;
    } else {
        a.mode = S_IFREG | 0644;
        a.nlink = 1;
        a.size = s.files[node - kFirstFile].size;
        // Blocks are units of 512 bytes, rounded up: 1000 bytes give 2.
        a.blocks = (a.size + 511) / 512;
    }
    return a;
}

// The kernel takes one answer per write call, so header and body go out together through writev.
// The length must equal the bytes written, hence the body is left out of both on an error. Errors
// travel as negative errno values, and unique pairs the answer with its request.
void Reply(int fd, uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
    fuse_out_header out{};
    out.len = uint32_t(sizeof out + (error == 0 ? size : 0));
    out.error = -error;
    out.unique = unique;
    iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
    (void)writev(fd, parts, error == 0 && size != 0 ? 2 : 1);
}

void Serve(FailingDisk::Served* s) {
    // The kernel rejects a read whose buffer is below its minimum, so the size starts from that.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
        const ssize_t got = read(s->fd, buffer.data(), buffer.size());
        // ENOENT means the request was interrupted before it could be read; the next one is still
        // to come.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
        if (got < ssize_t(sizeof(fuse_in_header))) return;  // unmounted (ENODEV), or nothing more to serve
        fuse_in_header in;
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* arg = buffer.data() + sizeof in;
        const bool known =
            in.nodeid == FUSE_ROOT_ID || (in.nodeid >= kFirstFile && in.nodeid - kFirstFile < s->files.size());
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init;
                // Copies just the three leading fields, the ones used below; the rest of init
                // stays unset.
                std::memcpy(&init, arg, sizeof init.major + sizeof init.minor + sizeof init.max_readahead);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                // Answers the lower of the two versions: a kernel at minor 31 gets 22, one at 15
                // gets 15.
                out.minor = init.minor < kMinor ? init.minor : kMinor;
                out.max_readahead = init.max_readahead;
                out.max_write = 4096;
                Reply(s->fd, in.unique, 0, &out, FUSE_COMPAT_22_INIT_OUT_SIZE);
                break;
            }
            case FUSE_LOOKUP: {
                uint64_t node = 0;
                // Just the root has entries, so a look-up below any other node finds nothing. With
                // duplicate names the last file wins.
                for (size_t i = 0; i < s->files.size() && in.nodeid == FUSE_ROOT_ID; ++i)
                    if (s->files[i].name == arg) node = kFirstFile + i;
                if (node == 0) {
                    Reply(s->fd, in.unique, ENOENT);
                    break;
                }
                // The validity times stay zero, so the kernel does not keep the entry or its
                // attributes and asks again.
                fuse_entry_out out{};
                out.nodeid = node;
                out.generation = 1;
                out.attr = AttrOf(*s, node);
                Reply(s->fd, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                if (!known) {
                    Reply(s->fd, in.unique, ENOENT);
                    break;
                }
                fuse_attr_out out{};
                out.attr = AttrOf(*s, in.nodeid);
                Reply(s->fd, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_in open{};
                std::memcpy(&open, arg, sizeof open);
                // Read-only is the value zero, not a bit, so the access mode is masked and
                // compared. Opening to write or truncate already counts as a change asked for.
                if ((open.flags & O_ACCMODE) != O_RDONLY || (open.flags & O_TRUNC) != 0) {
                    s->counts->changesAsked.fetch_add(1);
                    Reply(s->fd, in.unique, EACCES);
                    break;
                }
                fuse_open_out out{};
                // No state is kept per open, so one constant handle serves every file.
                out.fh = 1;
                // Direct I/O bypasses the page cache, so a program's reads reach the server and
                // are counted, without read-ahead adding to them.
                out.open_flags = in.opcode == FUSE_OPEN ? FOPEN_DIRECT_IO : 0;
                Reply(s->fd, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ:
                s->counts->readsFailed.fetch_add(1);
                Reply(s->fd, in.unique, EIO);
                break;
            // The files can be opened by name although the listing does not show them.
            case FUSE_READDIR:  // an empty listing
                Reply(s->fd, in.unique, 0);
                break;
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.bsize = 4096;
                out.st.namelen = 255;
                Reply(s->fd, in.unique, 0, &out, sizeof out);
                break;
            }
            // These succeed, so closing a file reports no error and the read stays the failure a
            // test sees.
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_FSYNC:
            case FUSE_FSYNCDIR:
            case FUSE_ACCESS:
                Reply(s->fd, in.unique, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;  // no answer is due
            case FUSE_DESTROY:
                Reply(s->fd, in.unique, 0);
                return;
            case FUSE_SETATTR:
            case FUSE_SYMLINK:
            case FUSE_MKNOD:
            case FUSE_MKDIR:
            case FUSE_UNLINK:
            case FUSE_RMDIR:
            case FUSE_RENAME:
            case FUSE_LINK:
            case FUSE_WRITE:
            case FUSE_SETXATTR:
            case FUSE_REMOVEXATTR:
            case FUSE_CREATE:
            case FUSE_FALLOCATE:
            case FUSE_RENAME2:
                s->counts->changesAsked.fetch_add(1);
                Reply(s->fd, in.unique, EACCES);
                break;
            // Tells the kernel that the operation is not implemented here.
            default:
                Reply(s->fd, in.unique, ENOSYS);
                break;
        }
    }
}

}  // namespace

// Builds up in order: shared page, device, mount, server process. A step that fails stores its
// reason in m_why and stops; the descriptor and page obtained so far are released by Served.
FailingDisk::FailingDisk(const std::string& folder, std::vector<File> files)
    : m_folder(folder), m_served(std::make_shared<Served>()) {
    m_served->files = std::move(files);
    // Must be mapped shared and before the fork; with a private page the server's counts would
    // never reach the test.
    void* shared = mmap(nullptr, sizeof(Served::Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        m_why = std::string("no shared page: ") + std::strerror(errno);
        return;
    }
    m_served->counts = new (shared) Served::Counts;
    m_served->fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_served->fd < 0) {
        m_why = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
        return;
    }
    // The root mode is octal: 40000 is the directory type. The mount carries the descriptor's
    // number, which ties the folder to this connection.
    const std::string options = "fd=" + std::to_string(m_served->fd) + ",rootmode=40000,user_id=" +
                                std::to_string(getuid()) + ",group_id=" + std::to_string(getgid());
    // The mount returns without waiting for the first request to be answered; that request queues
    // until the server reads it, so forking afterwards is in time.
    if (mount("failing-disk", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_why = std::string("the folder cannot be mounted: ") + std::strerror(errno);
        return;
    }
    // Taken before the fork so the child can notice a parent that died before the death signal was
    // armed; the signal alone would miss that.
    const pid_t parent = getpid();
    m_served->server = fork();
    if (m_served->server == 0) {
        // Ends with the test's process, whatever becomes of the mount.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
        Serve(m_served.get());
        // Skips the exit handlers and destructors copied from the test's process.
        _exit(0);
    }
    // Without a server, any access to the folder would wait for an answer that never comes, so the
    // mount is taken away again.
    if (m_served->server < 0) {
        m_why = std::string("no process to serve the folder: ") + std::strerror(errno);
        (void)umount2(folder.c_str(), MNT_DETACH);
    }
}

// The detaching unmount works even while files are open. The connection may then live on, so the
// server is killed rather than left to notice, and waited for so that no zombie remains.
FailingDisk::~FailingDisk() {
    if (!Ok()) return;
    (void)umount2(m_folder.c_str(), MNT_DETACH);
    kill(m_served->server, SIGKILL);
    (void)waitpid(m_served->server, nullptr, 0);
}

// The server counts before it replies, so a read that has returned EIO is already included. Needs
// the shared page from the constructor.
uint32_t FailingDisk::ReadsFailed() const { return m_served->counts->readsFailed.load(); }
uint32_t FailingDisk::ChangesAsked() const { return m_served->counts->changesAsked.load(); }

}  // namespace testkit
