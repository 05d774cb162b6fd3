// The checksummed serial buffer: measuring, writing and reading passes over
// the binary archive, the checksum, padding and the version check.
#include "motion/base/kq_serial.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "motion/base/kq_binary.h"

namespace Kiviq {

namespace {

using consoleExceptionUtil::ignoref;

// Turns a root object into one checksummed byte form and back. persist is the shared framing
// routine: calcSerialSize runs it over a byte counter, writeInto over memory and unserialize over
// the caller's bytes, so the passes agree on field order. A write measures, writes, pads, computes
// the checksum and then rewrites the first 8 bytes. A read sets buffer and bufferSize before
// persist, whose size and checksum tests depend on them. The warned list is shared by all
// serializers, so version differences are reported once per serial name.
consoleList<string>* warnedList = nullptr;

// Nulling the pointer lets a later setHasWarned build a new list.
struct cleanupWarnedList : cleanupObject {
    void cleanup() override {
        kqDelete(warnedList);
        warnedList = nullptr;
    }
};
cleanupWarnedList class_warnedList;

// Works from the highest byte down, independent of host byte order: 00 02 00 00 gives 512. The
// unsigned char cast keeps a byte such as 0x80 from sign-extending over the bytes already shifted
// in.
int32_t readLittleInt32(const char* bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<int32_t>(value);
}

}  // namespace

// Each step adds a byte times i + 1 and its successor times i + 2; the last byte's successor is
// the first. Bytes 1, 2 give 2 + (1*1 + 2*2) + (2*2 + 3*1) = 14.
int kqChecksum(const char* data, unsigned int count) {
    if (count == 0) return 2;
    uint32_t sum = 2;
    for (uint32_t i = 0; i < count; ++i) {
        // Through signed char, 0xFF adds as -1 whether or not plain char is signed on the
        // platform.
        uint32_t here = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[i])));
        uint32_t after = static_cast<uint32_t>(
            static_cast<int32_t>(static_cast<signed char>(data[(i + 1) % count])));
        sum += (i + 1) * here + (i + 2) * after;
    }
    // A sum that wrapped to 0 or 1 becomes 2 or 3, so neither 0 nor 1 is returned.
    if (sum < 2) sum += 2;
    return static_cast<int>(sum);
}

// Length 1000 at alignment 512 gives (1000 + 511) / 512 * 512 = 1024. The result may exceed size,
// so a caller that writes must compare the two. It is -1 when the padded length does not fit an
// int.
int padBuffer(char* buffer, int size, int length, int alignment) {
    if (alignment <= 0 || length < 0) return length;
    long long padded = (static_cast<long long>(length) + alignment - 1) / alignment * alignment;
    if (padded > INT_MAX) return -1;
    for (long long i = length; i < padded && i < size; ++i) buffer[i] = 0;
    return static_cast<int>(padded);
}

bufferWithChecksumSerializer::bufferWithChecksumSerializer() = default;

bufferWithChecksumSerializer::~bufferWithChecksumSerializer() {
    // Only allocation is owned; buffer may point inside it, so it is not freed itself.
    if (allocation) kqDeleteArray(allocation);
    allocation = nullptr;
    buffer = nullptr;
}

void bufferWithChecksumSerializer::reset() {
    if (allocation) kqDeleteArray(allocation);
    allocation = nullptr;
    buffer = nullptr;
    serialSize = -2;
    checksum = -1;
    bufferSize = 0;
    serialName = nullptr;
}

// When measuring or writing, serialSize and checksum go out with whatever the members hold, just
// to take up their 8 bytes; writeInto stores the final values afterwards.
void bufferWithChecksumSerializer::persist(archive& ar, persistent*& root) {
    const char* name = serialName ? serialName : "buffer";
    ar.persist("serialSize", serialSize);
    if (ar.isReading() && !ar.failed()) {
        // Both size tests must precede the checksum, which reads serialSize - 8 bytes: a larger
        // size would run past the buffer, and one below 8 would become a huge unsigned count.
        if (serialSize > bufferSize) {
            ignoref("Error loading %s. Buffer size mismatch. Buffer size=%d, but expected size=%d.\n",
                    name, bufferSize, serialSize);
            ar.setFailed("serial size above the buffer size");
            return;
        }
        if (serialSize < 8) {
            ignoref("Error loading %s. Buffer header reported expected data size = %d bytes.\n", name,
                    serialSize);
            ar.setFailed("serial size below 8");
            return;
        }
    }
    ar.persist("checksum", checksum);
    if (ar.isReading() && !ar.failed()) {
        if (kqChecksum(buffer + 8, static_cast<unsigned>(serialSize - 8)) != checksum) {
            ignoref("Data load error. Buffer data is corrupted (invalid checksum).\n");
            ar.setFailed("invalid checksum");
            return;
        }
    }
    persistVersionData(ar);
    if (ar.isReading()) {
        if (ar.failed()) return;
        // The validation runs first so that a differing revision is reported even when
        // minimumRevision is 0. Loading then goes on whatever it returns.
        if (!validateVersionCompatibility(ar) && minimumRevision != 0) {
            ignoref("Unserialize failed due to version incompatability.\n");
            root = nullptr;
            ar.setFailed("revision below the minimum");
            return;
        }
    }
    persistData(ar, root);
}

void bufferWithChecksumSerializer::persistData(archive& ar, persistent*& root) {
    ar.persistOwnedPointer("p", root);
}

void bufferWithChecksumSerializer::persistVersionData(archive& ar) { ar.persistVersion(); }

// With a minimum of 100, revision 99 is incompatible and 100 is not.
bool bufferWithChecksumSerializer::isIncompatible(unsigned int fileRevision) const {
    if (minimumRevision == 0) return true;
    return fileRevision < minimumRevision;
}

// The running revision passes before the minimum is considered. For other revisions the message is
// only a notice, given for compatible ones too; objects without a serial name share the empty
// name.
bool bufferWithChecksumSerializer::validateVersionCompatibility(const archive& ar) {
    unsigned int fileRevision = ar.versionID();
    unsigned int running = version::runtimeVersion;
    if (fileRevision == running) return true;
    bool compatible = !isIncompatible(fileRevision);
    const char* name = serialName ? serialName : "";
    if (!hasWarned(name)) {
        if (serialName) {
            ignoref("%s runtime library version is: r%u but the %s object being loaded is version: "
                    "r%u.\n",
                    libraryName, running, serialName, fileRevision);
        } else {
            ignoref("%s runtime library version is: r%u but the object being loaded is version: "
                    "r%u.\n",
                    libraryName, running, fileRevision);
        }
        ignoref("This warning won't be repeated.\n");
        setHasWarned(name, true);
    }
    return compatible;
}

bool bufferWithChecksumSerializer::hasWarned(const char* name) {
    if (!warnedList) return false;
    for (const string& warned : *warnedList) {
        if (warned == name) return true;
    }
    return false;
}

void bufferWithChecksumSerializer::setHasWarned(const char* name, bool warned) {
    class_warnedList.ref();
    if (!warned) {
        if (!warnedList) return;
        // The position advances only when nothing was erased, because erase already yields the
        // next one.
        for (auto at = warnedList->begin(); at != warnedList->end();) {
            at = *at == name ? warnedList->erase(at) : at + 1;
        }
        return;
    }
    if (hasWarned(name)) return;
    if (!warnedList) warnedList = kqNew<consoleList<string>>();
    if (warnedList) warnedList->emplace_back(name);
}

unsigned int bufferWithChecksumSerializer::calcSerialSize(persistent* root) {
    auto* counter = kqNew<consolePersistSizeFinderSerialIPC>(true);
    aptr<serialIPC> transport(counter);
    // The handle is tested, not counter: aptr destroys the object if it cannot allocate its own
    // count.
    if (!transport) return 0;
    bool failed = false;
    {
        consoleBinaryArchive ar(transport, true);
        persist(ar, root);
        ar.close();
        failed = ar.failed();
    }
    unsigned long count = counter->getCount();
    if (failed || count > INT_MAX) return 0;
    // A size of 0 keeps padBuffer from writing to the null buffer.
    int padded = alignment > 0 ? padBuffer(nullptr, 0, static_cast<int>(count), alignment)
                               : static_cast<int>(count);
    return padded < 0 ? 0 : static_cast<unsigned int>(padded);
}

int bufferWithChecksumSerializer::serialize(persistent* root) {
    unsigned int measured = calcSerialSize(root);
    if (measured == 0) return -1;
    // Aligning the start uses up to 31 of the extra bytes; the one left keeps room above the
    // serial size, as writeInto requires.
    unsigned long need = static_cast<unsigned long>(measured) + 32;
    if (need > INT_MAX) return -1;
    // A large enough allocation is reused. After a read bufferSize is 0, so the allocation is
    // replaced.
    if (allocation && static_cast<unsigned long>(bufferSize) < need) {
        kqDeleteArray(allocation);
        allocation = nullptr;
        buffer = nullptr;
    }
    if (!allocation) {
        allocation = kqNewArray<char>(static_cast<uint32_t>(need));
        if (!allocation) {
            ignoref("Out of kit memory for a serial buffer of %lu bytes", need);
            return -1;
        }
        bufferSize = static_cast<int>(need);
    }
    uintptr_t start = (reinterpret_cast<uintptr_t>(allocation) + 31) & ~static_cast<uintptr_t>(31);
    buffer = reinterpret_cast<char*>(start);
    unsigned int room = static_cast<unsigned int>(bufferSize - (buffer - allocation));
    return writeInto(root, buffer, room);
}

int bufferWithChecksumSerializer::serializeIntoBuffer(persistent* root, char* target,
                                                      unsigned int size) {
    if (!target) {
        ignoref("NULL buffer");
        return -1;
    }
    unsigned int measured = calcSerialSize(root);
    if (measured == 0) return -1;
    // An exact fit is refused too: a form of 1024 bytes needs a size of at least 1025.
    if (measured >= size) {
        ignoref("Internal error: serialSize >= bufSize (%d vs %d)", static_cast<int>(measured),
                static_cast<int>(size));
        return -1;
    }
    return writeInto(root, target, size);
}

int bufferWithChecksumSerializer::writeInto(persistent* root, char* target, unsigned int size) {
    auto* memory = kqNew<consoleMemorySerialIPC>(target, size, true);
    aptr<serialIPC> transport(memory);
    if (!transport) return -1;
    bool failed = false;
    {
        consoleMemoryArchive<consoleBinaryArchive> ar(transport, true);
        persist(ar, root);
        ar.close();
        failed = ar.failed();
    }
    // transport still holds memory here. The position counts committed bytes only, so it is read
    // after the archive is closed.
    unsigned long written = memory->getPos();
    if (failed || written > INT_MAX) return -1;
    serialSize = padBuffer(target, static_cast<int>(size), static_cast<int>(written), alignment);
    if (serialSize < 0) {
        ignoref("Internal error: serialSize < 0   (serialSize=%d)", serialSize);
        return -1;
    }
    if (static_cast<unsigned int>(serialSize) >= size) {
        ignoref("Internal error: serialSize >= bufSize (%d vs %d)", serialSize, static_cast<int>(size));
        return -1;
    }
    checksum = kqChecksum(target + 8, static_cast<unsigned>(serialSize - 8));
    // Size and checksum are known only now, so a second archive bounded to 8 bytes overwrites the
    // placeholders. The checksum starts at byte 8 and stays valid.
    aptr<serialIPC> head(kqNew<consoleMemorySerialIPC>(target, 8, true));
    consoleMemoryArchive<consoleBinaryArchive> ar(head, true);
    ar.persist("serialSize", serialSize);
    ar.persist("checksum", checksum);
    ar.close();
    return ar.failed() ? -1 : serialSize;
}

persistent* bufferWithChecksumSerializer::unserialize(const char* data, int size,
                                                      unsigned int minimumRevisionValue) {
    if (!data || size < 8) return nullptr;
    persistent* root = nullptr;
    buffer = const_cast<char*>(data);
    minimumRevision = minimumRevisionValue;
    bufferSize = size;
    // Only the bytes that the checksum covers are read: a form shorter than
    // its buffer ends at its stored size.
    int32_t stored = readLittleInt32(data);
    // A stored size of 512 in a 4096-byte buffer shows 512 bytes. A size out of range shows the
    // whole buffer, and persist then rejects it.
    unsigned long visible = stored >= 8 && stored <= size ? static_cast<unsigned long>(stored)
                                                          : static_cast<unsigned long>(size);
    bool failed = true;
    {
        aptr<serialIPC> transport(kqNew<consoleMemorySerialIPC>(buffer, visible, false));
        consoleMemoryArchive<consoleBinaryArchive> ar(transport, false);
        persist(ar, root);
        ar.close();
        failed = ar.failed();
    }
    // Reading can fail after the root was created; the partial object is destroyed here and not
    // handed out.
    if (failed && root) {
        kqDelete(root);
        root = nullptr;
    }
    // The bytes were borrowed, so no pointer to them is kept. The serial name must be set again
    // before the next call.
    buffer = nullptr;
    bufferSize = 0;
    serialName = nullptr;
    return root;
}

}  // namespace Kiviq
