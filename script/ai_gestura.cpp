// The motion-recognition glue (ai_gestura.h). Main thread for the script
// functions, the loader thread for the queued files; lock order load ->
// library -> queue, each an OS mutex (recursive for its owner).
#include "script/ai_gestura.h"

#include <atomic>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/smallfile.h"
#include "platform/os/os.h"

// "--nogestura" at start-up sets it: the glue then loads and classifies nothing.
int g_bDisableGestura = 0;

namespace {

// `acc` is made at the first action and kept until shutdown. `motion` is set only while a
// recording runs and `classifier` only while a classification runs, never both at once, because
// AI_GESTURA_PrepareAccelForNewAction clears the two before either is set. `classifier` is
// borrowed: it equals an entry of `s_slots`, which is where it gets deleted.
struct Controller {
    zvAcc acc;
    zvMotion motion;
    zvClassifier classifier;
};

struct PendingClassifier {
    char path[AI_GESTURA_C_PathSize];
    int32_t slot;
};

struct PendingFile {
    char path[AI_GESTURA_C_PathSize];
    uint8_t data[AI_GESTURA_C_PendingFileBytes];
    uint32_t size;
};

// How deep the calling thread holds the library lock (for the asserts).
thread_local int t_libraryDepth = 0;

OSMutex* LibraryLock();

// A lock taken for a scope.
class Hold {
public:
    explicit Hold(OSMutex* lock) : m_lock(lock) {
        OSLockMutex(m_lock);
        // The depth changes only while the mutex is held, up after locking and down before
        // unlocking. It is a count and not a flag, since the mutex may be taken again by its
        // owner.
        if (m_lock == LibraryLock()) ++t_libraryDepth;
    }
    ~Hold() {
        if (m_lock == LibraryLock()) --t_libraryDepth;
        OSUnlockMutex(m_lock);
    }
    // A copy would unlock the same mutex a second time.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    OSMutex* m_lock;
};

// The mutexes are set up once, before anything can take them: a function
// static is built under the language's own guard, so the first caller of
// either thread finds them ready.
struct Locks {
    Locks() {
        OSInitMutex(&load);
        OSInitMutex(&library);
        OSInitMutex(&queue);
    }
    OSMutex load;
    OSMutex library;
    OSMutex queue;
};
Locks& L() {
    static Locks locks;
    return locks;
}
OSMutex* LibraryLock() { return &L().library; }

// Under the library lock.
int32_t s_initialized = 0;
Controller s_controllers[AI_GESTURA_C_Controllers];
zvClassifier s_slots[AI_GESTURA_C_Slots];
// Static storage for every recording: 128 + 2048 + 4 bytes per entry, times 256, is 558080 bytes.
PendingFile s_pendingFiles[AI_GESTURA_C_PendingFiles];
// Both the number of stored recordings and the index of the next free entry. AI_GESTURA_ShutDown
// leaves it alone, so recordings outlast a reopening of the library; only AI_GESTURA_CloseModule
// sets it back to 0.
int32_t s_nextPendingFile = 0;

// Under the queue lock. Used as a stack: the most recent entry loads first.
std::vector<PendingClassifier> s_pending;
// 1 from the moment an entry leaves `s_pending` until its load has ended, whether or not the load
// succeeded.
int32_t s_inFlight = 0;

// The loader thread: created by the first initialisation, kept across
// shutdowns, stopped by AI_GESTURA_CloseModule. Main thread only.
std::atomic<int32_t> s_run{0};
bool s_threadRunning = false;
OSThread s_thread;
constexpr uint32_t kThreadStackBytes = 64 * 1024;
constexpr int32_t kThreadPriority = 16;
alignas(32) uint8_t zv_threadStack[kThreadStackBytes];

bool Disabled() { return g_bDisableGestura != 0; }

// With NDEBUG the asserts vanish and nothing calls this, hence the attribute.
[[maybe_unused]] bool OwnsLibraryLock() { return t_libraryDepth > 0; }

// A path the game logic gives must name a file in the disc folder: no
// climbing out through "..", no empty name.
bool PathStaysOnDisc(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        // Only a whole component of exactly two dots is refused: "data/../x" fails at its second
        // component, while "a..b" and "..." pass because they are longer than two characters.
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = end;
    }
    return true;
}

}  // namespace

bool AI_GESTURA_IsValidAccelID(int controller) { return controller >= 0 && controller < AI_GESTURA_C_Controllers; }

bool AI_GESTURA_IsValidClassifierID(int slot) { return slot >= 0 && slot < AI_GESTURA_C_Slots; }

void* allocateForGestura(unsigned long size) { return _MEM_p_Alloc(static_cast<uint32_t>(size), nullptr); }

void freeForGestura(void* block) { _MEM_Free(block); }

// The pointer holds good only as long as the caller keeps the library lock: once it is released,
// the loader may replace and delete the slot's classifier. An index outside the table gives null,
// just as an empty slot does.
zvClassifier AI_GESTURA_GetClassifier(int slot) {
    assert(OwnsLibraryLock() && "the slots are read under the library lock");
    return AI_GESTURA_IsValidClassifierID(slot) ? s_slots[slot] : nullptr;
}

// ---------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------

void AI_GESTURA_InitializeIfNeeded() {
    Hold load(&L().load);
    Hold library(&L().library);
    // Makes repeated calls harmless, which StartMove and StartRecognition rely on by calling this
    // every time.
    if (s_initialized != 0) return;
    zvOpenMemoryCallback(&allocateForGestura, &freeForGestura);
    for (Controller& c : s_controllers) c = {};
    for (zvClassifier& slot : s_slots) slot = nullptr;
    // Must come before the thread is created: its loop tests this flag first and would end at once
    // on the 0 that AI_GESTURA_CloseModule leaves behind.
    s_run.store(1);
    // The thread survives a shutdown, so a reopening must not create a second one on the same
    // OSThread and stack.
    if (!s_threadRunning) {
        // OSCreateThread wants the high end of the stack, which grows downwards, so the address
        // passed is one past the array.
        if (OSCreateThread(&s_thread, &AI_GESTURA_Thread, nullptr, zv_threadStack + kThreadStackBytes,
                           kThreadStackBytes, kThreadPriority, OS_THREAD_ATTR_DETACH)) {
            // A new thread starts suspended. Once resumed it stops at the load lock, still held
            // here, and so cannot see the glue half opened.
            OSResumeThread(&s_thread);
            s_threadRunning = true;
        } else {
            OSReport("AI_GESTURA: the classifier loader thread could not start\n");
        }
    }
    s_initialized = 1;
}

void AI_GESTURA_ShutDown() {
    Hold load(&L().load);
    Hold library(&L().library);
    if (s_initialized == 0) return;
    for (Controller& c : s_controllers) {
        if (c.motion != nullptr) {
            // The library requires the recording to end before its motion goes.
            zvEndRecording(c.acc);
            zvDeleteMotion(c.motion);
        }
        // The result of an unfinished classification is dropped; the call is made only to end the
        // use of the classifier, which is deleted further down.
        if (c.classifier != nullptr) static_cast<void>(zvEndClassify(c.acc));
        if (c.acc != nullptr) zvDeleteAcc(c.acc);
        c = {};
    }
    // The slots go after the controllers, since by then no classification uses a classifier any
    // more, and before the library itself closes.
    for (zvClassifier& slot : s_slots) {
        if (slot != nullptr) zvDeleteClassifier(slot);
        slot = nullptr;
    }
    zvClose();
    s_initialized = 0;
}

void AI_GESTURA_CloseModule() {
    AI_GESTURA_ShutDown();
    if (s_threadRunning) {
        s_run.store(0);
        // No lock may be held here. The thread needs the load lock to finish its pass, so waiting
        // for it under that lock would never end. The thread sees the cleared flag after its
        // current load and sleep.
        static_cast<void>(OSJoinThread(&s_thread, nullptr));
        s_threadRunning = false;
    }
    Hold queue(&L().queue);
    s_pending.clear();
    s_inFlight = 0;
    s_nextPendingFile = 0;
}

bool AI_GESTURA_b_ThreadRunning() { return s_threadRunning; }

bool AI_GESTURA_b_SlotLoaded(int slot) {
    Hold library(&L().library);
    return AI_GESTURA_GetClassifier(slot) != nullptr;
}

int AI_GESTURA_i_PendingFileCount() {
    Hold library(&L().library);
    return s_nextPendingFile;
}

// ---------------------------------------------------------------------------
// The loader
// ---------------------------------------------------------------------------

void* AI_GESTURA_Thread(void*) {
    while (s_run.load() != 0) {
        {
            // Held from the check of `s_initialized` to the end of the load, so a shutdown cannot
            // slip in between. The functions called below take it again, which works because the
            // mutex is recursive.
            Hold load(&L().load);
            bool open;
            {
                Hold library(&L().library);
                open = s_initialized != 0;
            }
            PendingClassifier entry{};
            bool taken = false;
            // Entries wait while the library is closed; they load once it opens.
            if (open) {
                Hold queue(&L().queue);
                if (!s_pending.empty()) {
                    // Loading runs in the reverse of the queuing order. If A and then B wait for
                    // the same slot, B is loaded first and A then replaces it.
                    entry = s_pending.back();
                    s_pending.pop_back();
                    // Set under the same hold as the pop. Otherwise the main thread could find the
                    // queue empty and no load in flight while the entry was still to be loaded.
                    s_inFlight = 1;
                    taken = true;
                }
            }
            if (taken) {
                AI_GESTURA_UnserializeClassifierWithID(entry.slot, entry.path);
                Hold queue(&L().queue);
                s_inFlight = 0;
            }
        }
        // Sleeps after the load lock is released, which gives a waiting initialisation or shutdown
        // its chance to take it.
        OSSleepMilliseconds(AI_GESTURA_C_PollMs);
    }
    return nullptr;
}

namespace {

void (*s_buildHook)() = nullptr;

// Reads and builds a classifier without the library lock, so that the
// frame's calls never wait for a load: the load lock keeps the library open
// meanwhile, and only one build runs at a time. Not yet known to the library.
zvClassifier BuildClassifier(const char* path) {
    Hold load(&L().load);
    {
        // Held just long enough to read the flag; the load lock keeps the answer true for the rest
        // of the function.
        Hold library(&L().library);
        if (s_initialized == 0) return nullptr;
    }
    GC_file* file = GC_fOpen(path, "rb");
    if (file == nullptr) {
        OSReport("AI_GESTURA: cannot open classifier file \"%s\"\n", path);
        return nullptr;
    }
    zvClassifier classifier = nullptr;
    const uint32_t length = file->ul_Length;
    // The builder takes the length as an int, so anything above INT_MAX is turned away before the
    // casts. An empty file is skipped too.
    if (length > 0 && length <= static_cast<uint32_t>(INT_MAX)) {
        auto* buffer = static_cast<char*>(_MEM_p_Alloc(length, nullptr));
        if (buffer != nullptr) {
            const int32_t read = GC_fRead(file, buffer, length);
            if (read == static_cast<int32_t>(length)) {
                // Runs after the read and before the build, with the load lock held, so a hook
                // that blocks also holds up initialisation and shutdown.
                if (s_buildHook != nullptr) s_buildHook();
                classifier = zvBuildClassifier(buffer, static_cast<int>(length));
            } else {
                OSReport("AI_GESTURA: classifier file \"%s\" read short (%d of %u bytes)\n", path,
                         static_cast<int>(read), static_cast<unsigned>(length));
            }
            _MEM_Free(buffer);
        }
    }
    static_cast<void>(GC_fClose(file));
    // An empty file returns null without a report, while a short read gets this line as well as
    // its own.
    if (classifier == nullptr && length > 0) {
        OSReport("AI_GESTURA: \"%s\" holds no classifier\n", path);
    }
    return classifier;
}

}  // namespace

void AI_GESTURA_SetBuildHook(void (*hook)()) { s_buildHook = hook; }

// The result goes into no slot and the glue keeps no reference to it, so AI_GESTURA_ShutDown does
// not delete it; that is left to the caller. The load lock spans both steps, so the library cannot
// close between building and declaring.
zvClassifier AI_GESTURA_UnserializeClassifier(const char* path) {
    Hold load(&L().load);
    zvClassifier classifier = BuildClassifier(path);
    Hold library(&L().library);
    zvDeclareClassifier(classifier);
    return classifier;
}

void AI_GESTURA_UnserializeClassifierWithID(int slot, const char* path) {
    // The script function queues any slot number unchecked; one outside 0 to 63 is dropped here
    // without a report.
    if (Disabled() || !AI_GESTURA_IsValidClassifierID(slot)) return;
    // Built outside the library lock and swapped in under it.
    Hold load(&L().load);
    zvClassifier classifier = BuildClassifier(path);
    Hold library(&L().library);
    if (s_initialized == 0) {
        // The load lock keeps the library open while a classifier is built.
        zvDeleteBuiltClassifier(classifier);
        return;
    }
    zvDeclareClassifier(classifier);
    if (zvClassifier old = s_slots[slot]) {
        // Every classification with the old classifier ends before it goes.
        for (Controller& c : s_controllers) {
            if (c.classifier != old) continue;
            static_cast<void>(zvEndClassify(c.acc));
            // A move under way with the old classifier is thereby abandoned: its
            // EndRecognitionAndEvaluate finds null and returns 0.0.
            c.classifier = nullptr;
        }
        zvDeleteClassifier(old);
        s_slots[slot] = nullptr;
    }
    // Switched on before the slot offers the classifier, because EndRecognitionAndEvaluate later
    // asks for the accuracy.
    if (classifier != nullptr) zvSetCalcMotionAccuracy(classifier, true);
    // A failed load stores null here, and the old classifier is already gone, so the slot ends up
    // empty.
    s_slots[slot] = classifier;
}

// ---------------------------------------------------------------------------
// Script functions
// ---------------------------------------------------------------------------

void AI_EvalFunc_GESTURA_Initialize_C() {
    if (Disabled()) return;
    // Held across both calls so that the loader cannot start a load between closing and opening.
    // Queued entries are kept and load after the reopening.
    Hold load(&L().load);
    AI_GESTURA_ShutDown();
    AI_GESTURA_InitializeIfNeeded();
}

void AI_EvalFunc_GESTURA_UnserializeClassifier_C(int slot, char* path) {
    if (Disabled()) return;
    // The terminator needs a place too: 127 characters fit the 128 bytes, 128 do not. A null path
    // is refused here as well.
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(AI_GESTURA_C_PathSize)) {
        OSReport("AI_GESTURA: classifier path for slot %d refused: longer than %d characters\n", slot,
                 AI_GESTURA_C_PathSize - 1);
        return;
    }
    if (!PathStaysOnDisc(path)) {
        OSReport("AI_GESTURA: classifier path \"%s\" refused: outside the disc folder\n", path);
        return;
    }
    PendingClassifier entry{};
    std::memcpy(entry.path, path, std::strlen(path) + 1);
    entry.slot = slot;
    // Only the queue lock is needed, so queuing works before the library is open and does not wait
    // for a load.
    Hold queue(&L().queue);
    s_pending.push_back(entry);
}

int AI_EvalFunc_GESTURA_IsClassifierLoaderFinished_C() {
    if (Disabled()) return 0;
    Hold queue(&L().queue);
    // Both parts are read under one hold, to match the loader's pop. A load that failed also
    // counts as finished, so 1 does not mean that the slot is filled.
    return s_pending.empty() && s_inFlight == 0 ? 1 : 0;
}

// Brings a controller to rest whatever it was doing: an unfinished recording is deleted unsaved
// and an unfinished classification loses its result. On return `acc` has been set up and `motion`
// and `classifier` are null.
void AI_GESTURA_PrepareAccelForNewAction(int controller) {
    assert(OwnsLibraryLock() && "controllers change under the library lock");
    if (!AI_GESTURA_IsValidAccelID(controller)) return;
    Controller& c = s_controllers[controller];
    if (c.acc == nullptr) c.acc = zvNewAcc(0);
    if (c.motion != nullptr) {
        zvEndRecording(c.acc);
        zvDeleteMotion(c.motion);
        c.motion = nullptr;
    }
    if (c.classifier != nullptr) {
        static_cast<void>(zvEndClassify(c.acc));
        c.classifier = nullptr;
    }
}

void AI_EvalFunc_GESTURA_StartRecognition_C(int controller, int slot) {
    if (Disabled()) return;
    // Called before the library lock is taken, because it takes the load lock first; the other way
    // round would break the lock order.
    AI_GESTURA_InitializeIfNeeded();
    if (!AI_GESTURA_IsValidAccelID(controller)) return;
    Hold library(&L().library);
    // Runs even when the slot turns out to be empty: the earlier action ends all the same, and the
    // controller stays idle.
    AI_GESTURA_PrepareAccelForNewAction(controller);
    Controller& c = s_controllers[controller];
    if (zvClassifier classifier = AI_GESTURA_GetClassifier(slot)) {
        c.classifier = classifier;
        zvBeginClassify(c.acc, classifier);
    }
}

void AI_EvalFunc_GESTURA_UpdateAccel_C(int controller, MATH_tdst_Vector_* sample) {
    if (Disabled() || !AI_GESTURA_IsValidAccelID(controller) || sample == nullptr) return;
    const zvAccState state{sample->x, sample->y, sample->z};
    Hold library(&L().library);
    Controller& c = s_controllers[controller];
    // Samples that arrive before the controller's first StartMove or StartRecognition are dropped.
    if (c.acc == nullptr) return;
    zvUpdate(c.acc, &state);
}

float AI_EvalFunc_GESTURA_EndRecognitionAndEvaluate_C(int controller, float parameter) {
    if (Disabled() || !AI_GESTURA_IsValidAccelID(controller)) return 0.0f;
    Hold library(&L().library);
    Controller& c = s_controllers[controller];
    if (c.classifier == nullptr) return 0.0f;
    const short cls = zvEndClassify(c.acc);
    // The answer for a recognised class other than 0, kept when neither branch below applies.
    float result = -1.0f;
    if (cls == 0) {
        result = zvGetMotionAccuracy(c.acc, 0, parameter);
    } else if (cls == zvUndeterminedClass) {
        result = 0.0f;
    }
    // Makes a second call without a new start return 0.0 instead of ending the classification
    // twice.
    c.classifier = nullptr;
    return result;
}

void AI_EvalFunc_GESTURA_StartMove_C(int controller) {
    if (Disabled()) return;
    AI_GESTURA_InitializeIfNeeded();
    if (!AI_GESTURA_IsValidAccelID(controller)) return;
    Hold library(&L().library);
    AI_GESTURA_PrepareAccelForNewAction(controller);
    Controller& c = s_controllers[controller];
    c.motion = zvBeginRecording(c.acc);
}

void AI_EvalFunc_GESTURA_EndMoveAndSave_C(int controller, char* file, char* set) {
    if (Disabled() || !AI_GESTURA_IsValidAccelID(controller)) return;
    Hold library(&L().library);
    Controller& c = s_controllers[controller];
    if (c.motion == nullptr) return;
    zvEndRecording(c.acc);
    AI_GESTURA_SerializeAndDeleteMotion(controller, file, set);
}

// Needs a recording that has already ended. The motion is handed to a temporary set and deleted
// with it, whether or not the set could be stored, so `motion` must be cleared afterwards or the
// next action would delete it again.
void AI_GESTURA_SerializeAndDeleteMotion(int controller, char* file, char* set) {
    assert(OwnsLibraryLock() && "the recording road runs under the library lock");
    Controller& c = s_controllers[controller];
    zvMotionSet motionSet = zvNewSet(set != nullptr ? set : "");
    zvAddToSet(motionSet, c.motion);
    AI_GESTURA_SerializeMotionSet(file, motionSet);
    zvDeleteSetAndMotions(motionSet);
    c.motion = nullptr;
}

void AI_GESTURA_SerializeMotionSet(char* file, zvMotionSet set) {
    // Entries are never reused, so once all 256 are filled further recordings are dropped without
    // a report.
    if (s_nextPendingFile >= AI_GESTURA_C_PendingFiles) return;
    char* data = nullptr;
    int size = 0;
    zvSerial serial = zvSerializeSet(set, &data, &size);
    if (serial == nullptr) return;
    // A set of 2048 bytes still fits, one of 2049 does not. The sign is tested before the cast,
    // which would turn a negative size into a huge one.
    if (size >= 0 && static_cast<uint32_t>(size) <= AI_GESTURA_C_PendingFileBytes) {
        PendingFile& entry = s_pendingFiles[s_nextPendingFile];
        // "07" gives host:gestura\WR07.raw. The fixed parts take 19 characters, so a name of more
        // than 108 is cut at the end, losing part or all of ".raw".
        std::snprintf(entry.path, sizeof(entry.path), "host:gestura\\WR%s.raw", file != nullptr ? file : "");
        std::memcpy(entry.data, data, static_cast<size_t>(size));
        entry.size = static_cast<uint32_t>(size);
        ++s_nextPendingFile;
    }
    // An oversized set is not stored, and its serial object is freed all the same.
    zvDeleteSerial(serial);
}
