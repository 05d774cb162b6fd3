// The console's disc calls, as this program uses them, over a folder of the
// host that stands for the disc root. Reads run on one host drive thread, in
// priority order, and their callbacks run there under the global interrupt
// lock (OSDisableInterrupts). A read that finds the drive idle, with no
// fault mode and on the real clock, is done on the caller's thread instead
// and calls back (under the same lock) before DVDReadAsyncPrio returns. The second half of this header is the host's
// own control of the drive: the disc folder and a deterministic fault mode
// for tests (scripted drive status, failing reads, bandwidth, a paused drive).
#pragma once

#include <cstdint>

#include "platform/os/os.h"

// ---------------------------------------------------------------------------
// Drive and command states, as DVDGetDriveStatus and
// DVDGetCommandBlockStatus report them.
// ---------------------------------------------------------------------------

constexpr int32_t DVD_STATE_FATAL_ERROR = -1;
constexpr int32_t DVD_STATE_END = 0;  // idle, or the command finished
constexpr int32_t DVD_STATE_BUSY = 1;
constexpr int32_t DVD_STATE_WAITING = 2;  // queued behind other commands
constexpr int32_t DVD_STATE_COVER_CLOSED = 3;
constexpr int32_t DVD_STATE_NO_DISK = 4;
constexpr int32_t DVD_STATE_COVER_OPEN = 5;
constexpr int32_t DVD_STATE_WRONG_DISK = 6;
constexpr int32_t DVD_STATE_MOTOR_STOPPED = 7;
constexpr int32_t DVD_STATE_PAUSING = 8;
constexpr int32_t DVD_STATE_IGNORED = 9;
constexpr int32_t DVD_STATE_CANCELED = 10;
constexpr int32_t DVD_STATE_RETRY = 11;  // the drive could not read the disc

// Results passed to read callbacks (a successful read passes its byte count).
constexpr int32_t DVD_RESULT_GOOD = 0;
constexpr int32_t DVD_RESULT_FATAL_ERROR = -1;
constexpr int32_t DVD_RESULT_IGNORED = -2;
constexpr int32_t DVD_RESULT_CANCELED = -3;

// Read priorities: 0 is served first, 3 last; first come, first served within
// one priority. The program reads at 2.
constexpr int32_t DVD_PRIO_HIGHEST = 0;
constexpr int32_t DVD_PRIO_LOWEST = 3;

// Reads: the destination is aligned to 32 bytes, the length a multiple of 32
// and the offset a multiple of 4. A read may run past the file's end up to
// the length rounded up to 32; those bytes read as zero.
constexpr uint32_t DVD_BUFFER_ALIGN = 32;
constexpr uint32_t DVD_LENGTH_ALIGN = 32;
constexpr uint32_t DVD_OFFSET_ALIGN = 4;

struct DVDCommandBlock;
struct DVDFileInfo;

using DVDCallback = void (*)(int32_t result, DVDFileInfo* fileInfo);
using DVDCBCallback = void (*)(int32_t result, DVDCommandBlock* block);

// One command of the drive. The caller owns the memory; only this layer
// writes the fields, and the state is read through DVDGetCommandBlockStatus.
struct DVDCommandBlock {
    DVDCommandBlock* next;  // the drive's queue
    int32_t state;
    int32_t priority;
    uint32_t offset;
    uint32_t length;
    void* addr;
    uint32_t transferredSize;
    DVDCBCallback cancelCallback;
    void* userData;  // free for the caller
    // Host bookkeeping of the command in flight.
    bool queued;
    bool cancelRequested;
    bool injectedFailure;
    void* syncWaiter;
};

// An open disc file: its command block comes first, so a block of a file
// read is also the file's record.
struct DVDFileInfo {
    DVDCommandBlock cb;
    uint32_t startAddr;  // the file's place on the disc; 0 on the host
    uint32_t length;     // bytes
    DVDCallback callback;
    int32_t entrynum;
    bool isOpen;
    int32_t hostFd;
};

inline uint32_t DVDGetLength(const DVDFileInfo* fileInfo) { return fileInfo->length; }

// ---------------------------------------------------------------------------
// The console calls. Paths are relative to the disc root ("a/b.bin"); a
// leading '/' also names the root, repeated '/' count as one, and names
// compare without regard to the case of 'A'-'Z'. A path with a ".."
// component, a drive (':') or a '\' is refused (-1, FALSE), never resolved
// outside the root.
// ---------------------------------------------------------------------------

// Starts the drive; again does nothing.
void DVDInit();
// Whether the drive library shows its own fatal error screen; the program
// turns it off and shows its own. The host only keeps the setting.
void DVDSetAutoFatalMessaging(BOOL enable);
BOOL DVDHostAutoFatalMessaging();
// Entry number of a file or folder of the disc, -1 when there is none.
int32_t DVDConvertPathToEntrynum(const char* path);
BOOL DVDOpen(const char* path, DVDFileInfo* fileInfo);
BOOL DVDFastOpen(int32_t entrynum, DVDFileInfo* fileInfo);
// Refused (FALSE) while a read of the file is queued or in flight.
BOOL DVDClose(DVDFileInfo* fileInfo);
// Queues a read; FALSE when it cannot start (file not open, a command of the
// block still in flight, misaligned, or past the file's rounded-up end).
BOOL DVDReadAsyncPrio(DVDFileInfo* fileInfo, void* addr, int32_t length, int32_t offset,
                      DVDCallback callback, int32_t prio);
// Reads and waits: the byte count, or a negative DVD_RESULT_ value. Not to be
// called from a disc callback.
int32_t DVDReadPrio(DVDFileInfo* fileInfo, void* addr, int32_t length, int32_t offset,
                    int32_t prio);
// Cancels the block's queued or running command. Exactly one callback ends a
// command: a cancelled one calls back `callback` (result 0) from the thread
// doing the read and not its read callback. FALSE, with no callback, when the block
// has nothing in flight.
BOOL DVDCancelAsync(DVDCommandBlock* block, DVDCBCallback callback);
int32_t DVDGetCommandBlockStatus(const DVDCommandBlock* block);
// END when idle, BUSY while a command runs, or the scripted status.
int32_t DVDGetDriveStatus();
// False without a disc, with the cover open or a wrong disc.
BOOL DVDIsDiskIdentified();

// ---------------------------------------------------------------------------
// Host control of the drive.
// ---------------------------------------------------------------------------

// Mounts the host folder as the disc (null: no disc). The folder's tree is
// listed once here; entry numbers follow the sorted names. Symbolic links and
// files of 4 GiB or more are left out (the disc cannot hold them). A folder
// whose tree holds more than DVD_HOST_MAX_NAMES names (links and left-out
// files counted) is no disc: it is refused once the count passes the bound.
// A refused folder is said in one line, or, when `why` is given, put there
// for the caller to say.
constexpr uint32_t DVD_HOST_MAX_NAMES = 16384;
bool DVDHostSetRoot(const char* hostFolder, const char** why = nullptr);
// Stops the drive thread (queued commands are dropped without callback) and
// forgets the disc; DVDInit starts again.
void DVDHostShutdown();

// Fault mode. Every setting holds until changed or DVDHostResetFaults.
//
// Drive status: a scripted status other than END and BUSY is what
// DVDGetDriveStatus reports. While it is NO_DISK, COVER_OPEN or WRONG_DISK,
// reads wait at the drive (their block shows that status) until it clears;
// while it is RETRY or FATAL_ERROR, reads fail (result -1, block state -1).
void DVDHostSetDriveStatus(int32_t status);
// A sequence from now: each step's status holds for its duration in ticks
// (on the clock of OSGetTime, real or virtual); a duration of 0 holds the
// step until the next call. After the last step the drive is healthy.
struct DVDHostStatusStep {
    int32_t status;
    OSTime duration;
};
void DVDHostScriptDriveStatus(const DVDHostStatusStep* steps, int32_t count);
// The n-th read accepted from now on (1 is the next one) fails, and so do the
// following reads of the same file range until k failures were given
// (n = 0: off). Reads of other ranges meanwhile are not affected.
void DVDHostFailRead(uint32_t n, uint32_t k);
// Transfer rate in bytes per second (0: instant). A throttled read ends when
// the clock of OSGetTime (real or virtual) has passed its transfer time.
constexpr uint32_t DVD_HOST_CONSOLE_RATE = 3'000'000;
void DVDHostSetThrottle(uint32_t bytesPerSecond);
// A paused drive takes the next command and holds it BUSY until resumed.
void DVDHostPauseDrive(bool paused);
// The program is ending: a read waiting for a disc that is out fails now
// (result -1), and so does every later one while the disc is out, as no
// one will put the disc back for a program that is ending. Until
// DVDHostResetFaults.
void DVDHostEndHolds();
void DVDHostResetFaults();

// Observation for tests.
uint32_t DVDHostGetReadCount();  // reads accepted since the last reset
uint32_t DVDHostGetStatusQueryCount();  // DVDGetDriveStatus calls so far
bool DVDHostIsHoldingCommand();  // a command is taken and not yet finished
int32_t DVDHostGetQueuedCount();  // commands waiting behind it
