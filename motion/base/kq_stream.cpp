// Serial transports and data streams of the kit: bounded memory transport,
// byte-counting transport, and the chunked input and output streams.
#include "motion/base/kq_stream.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace Kiviq {

// Moves bytes between formatters and memory in chunks. The output stream gets a chunk from its
// transport with request, fills it through writeCopy and commits the used part with write. The
// input stream looks at data with peek, copies from that window and consumes what it used with
// read only when it needs more or closes. Both therefore run ahead of the transport's position
// until flush or close, and their size checks correct for that.
uniEnd uniEnd::forHost() {
    return uniEnd(std::endian::native == std::endian::little ? sameOrder : reversedOrder);
}

// Bytes 01 02 03 04 become 04 03 02 01. The two ranges must not overlap, since source bytes would
// be overwritten before they are copied.
void uniEnd::gamecubeAdapterToHost(char* destination, const char* source, int n) {
    for (int i = 0; i < n; ++i) destination[i] = source[n - 1 - i];
}

void uniEnd::gamecubeAdapterToTarget(char* destination, const char* source, int n) {
    for (int i = 0; i < n; ++i) destination[i] = source[n - 1 - i];
}

// The name is copied with its terminator, so the caller's text need not outlive the call. If the
// allocation fails, name stays null.
serialIPC::serialIPC(const char* nameText, int numberValue, bool directionValue)
    : direction(directionValue), number(numberValue) {
    if (nameText) {
        uint32_t length = static_cast<uint32_t>(std::strlen(nameText));
        name = kqNewArray<char>(length + 1);
        if (name) std::memcpy(name, nameText, length + 1);
    }
}

serialIPC::~serialIPC() {
    if (name) kqDeleteArray(name);
}

// A null buffer counts as 0 bytes, whatever size says.
consoleMemorySerialIPC::consoleMemorySerialIPC(char* buffer, unsigned long size,
                                               bool directionValue)
    : serialIPC(nullptr, 0, directionValue), cursor(buffer), bytesRemaining(buffer ? size : 0) {
    state |= connectedFlag;
}

// The cursor does not move until write, so repeated requests return the same place.
void* consoleMemorySerialIPC::request([[maybe_unused]] unsigned long n) {
    assert(n <= bytesRemaining && "a stream asked for more room than the buffer has");
    return cursor;
}

// n may be less than was requested; the unused rest is handed out again by the next request.
void consoleMemorySerialIPC::write(void* data, unsigned long n) {
    assert(data == cursor && n <= bytesRemaining && "commit of room not handed out");
    cursor += n;
    position += n;
    bytesRemaining -= n;
    release(data);
}

void consoleMemorySerialIPC::read(void*& data, unsigned long& n) {
    if (n > bytesRemaining) n = bytesRemaining;
    data = cursor;
    cursor += n;
    position += n;
    bytesRemaining -= n;
}

// The incoming n is ignored: the whole rest is shown, which may be more or less than asked for.
void consoleMemorySerialIPC::peek(void*& data, unsigned long& n) {
    data = cursor;
    n = bytesRemaining;
    if (bytesRemaining == 0) state |= noDataFlag;
}

consolePersistSizeFinderSerialIPC::consolePersistSizeFinderSerialIPC(bool directionValue)
    : serialIPC(nullptr, 0, directionValue) {}

consolePersistSizeFinderSerialIPC::~consolePersistSizeFinderSerialIPC() {
    close();
    if (scratch) kqDeleteArray(scratch);
}

// The scratch buffer only grows, and its contents are overwritten freely. After a failed
// allocation scratchSize is 0, so the next nonzero request tries again.
void* consolePersistSizeFinderSerialIPC::request(unsigned long n) {
    if (n > scratchSize) {
        if (scratch) kqDeleteArray(scratch);
        scratch = n <= UINT32_MAX ? kqNewArray<char>(static_cast<uint32_t>(n)) : nullptr;
        scratchSize = scratch ? n : 0;
    }
    return scratch;
}

void consolePersistSizeFinderSerialIPC::read(void*& data, unsigned long& n) {
    count += n;
    data = nullptr;
}

void consolePersistSizeFinderSerialIPC::peek(void*& data, unsigned long& n) {
    data = nullptr;
    n = 0;
}

// Nothing is flushed here, so an open chunk must be committed by flush or close beforehand.
dataStream::~dataStream() = default;

bool inputDataStream::readCopy(char* destination, unsigned long n) {
    while (!streamFailed) {
        if (n <= bytesLeft) {
            if (n) std::memcpy(destination, cursor, n);
            cursor += n;
            bytesLeft -= n;
            return true;
        }
        // With 3 bytes left and 8 wanted, 3 are copied here and the loop goes on for the other 5.
        if (bytesLeft) {
            std::memcpy(destination, cursor, bytesLeft);
            destination += bytesLeft;
            n -= bytesLeft;
        }
        cursor = nullptr;
        bytesLeft = 0;
        serialIPC* transport = ipc.get();
        if (!transport || (transport->getState() & serialIPC::stopFlag)) break;
        getData(n);
        // An empty window means the data has ended; without this exit the loop would not finish.
        if (bytesLeft == 0) break;
    }
    streamFailed = true;
    if (n) std::memset(destination, 0, n);
    return false;
}

unsigned long inputDataStream::available() const {
    serialIPC* transport = ipc.get();
    if (streamFailed || !transport) return 0;
    // The transport still counts bytes taken from the window but not committed. With 100 remaining
    // and 30 of them taken, 70 are available.
    unsigned long consumed = windowSize - bytesLeft;
    unsigned long unconsumed = transport->remaining();
    return unconsumed >= consumed ? unconsumed - consumed : 0;
}

void inputDataStream::getData(unsigned long n) {
    // Consuming the used bytes first makes peek start right after them.
    commit();
    void* data = nullptr;
    unsigned long shown = readAhead && n < kWindowSize ? kWindowSize : n;
    ipc->peek(data, shown);
    cursor = static_cast<char*>(data);
    windowSize = cursor ? shown : 0;
    bytesLeft = windowSize;
}

// Consumes only what was copied out of the window. The unread rest is dropped from the window but
// not from the transport, so the next peek shows it again.
void inputDataStream::commit() {
    serialIPC* transport = ipc.get();
    if (!transport || windowSize == 0 || bytesLeft >= windowSize) return;
    unsigned long consumed = windowSize - bytesLeft;
    void* data = nullptr;
    transport->read(data, consumed);
    transport->release(data);
    windowSize = 0;
    cursor = nullptr;
    bytesLeft = 0;
}

bool outputDataStream::writeCopy(const char* source, unsigned long n) {
    if (streamFailed) return false;
    if (n <= roomLeft) {
        if (n) std::memcpy(cursor, source, n);
        cursor += n;
        roomLeft -= n;
        return true;
    }
    serialIPC* transport = ipc.get();
    unsigned long used = chunkUsedSize - roomLeft;
    // room still includes the open chunk, so its used part is subtracted. With room 100 and 60
    // used, a write of 50 fails here, before any byte is copied.
    unsigned long room = transport ? transport->room() : 0;
    if (room < used || n > room - used) {
        streamFailed = true;
        return false;
    }
    _flush();
    // Whole chunks go straight to the transport: 25000 bytes make two chunks of 10240, and the
    // last 4520 start a new chunk below.
    while (n >= chunkSize) {
        if (transport->getState() & serialIPC::stopFlag) {
            streamFailed = true;
            return false;
        }
        char* chunk = static_cast<char*>(transport->request(chunkSize));
        if (!chunk) {
            streamFailed = true;
            return false;
        }
        std::memcpy(chunk, source, chunkSize);
        transport->write(chunk, chunkSize);
        source += chunkSize;
        n -= chunkSize;
    }
    if (n == 0) return true;
    if (!newChunk() || n > roomLeft) {
        streamFailed = true;
        return false;
    }
    std::memcpy(cursor, source, n);
    cursor += n;
    roomLeft -= n;
    return true;
}

// Replaces the chunk fields without committing them, so _flush must run first.
bool outputDataStream::newChunk() {
    serialIPC* transport = ipc.get();
    unsigned long room = transport->room();
    unsigned long size = room < chunkSize ? room : chunkSize;
    chunkStart = size ? static_cast<char*>(transport->request(size)) : nullptr;
    chunkUsedSize = chunkStart ? size : 0;
    cursor = chunkStart;
    roomLeft = chunkUsedSize;
    return chunkStart != nullptr;
}

void outputDataStream::_flush() {
    serialIPC* transport = ipc.get();
    // Only the filled part is committed: a 10240-byte chunk with 100 left commits 10140. Clearing
    // the fields afterwards makes a second flush do nothing.
    if (chunkStart && transport) transport->write(chunkStart, chunkUsedSize - roomLeft);
    chunkStart = nullptr;
    chunkUsedSize = 0;
    cursor = nullptr;
    roomLeft = 0;
}

}  // namespace Kiviq
