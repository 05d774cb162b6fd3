// Bytes between a formatter and memory: the byte-order converter, the serial
// transports (a caller's memory buffer, a byte counter) and the input and
// output data streams over them. Ownership: a stream holds its transport
// through the shared handle aptr; a memory transport never owns the
// caller's buffer. One thread per archive; nothing is locked.
#pragma once

#include <climits>
#include <cstdint>

#include "motion/base/kq_heap.h"

namespace Kiviq {

// Byte order of the serial form against the host's. The form is
// little-endian; on a little-endian host nothing is reversed.
class uniEnd {
public:
    enum hostArchitecture : int {
        sameOrder = 0,      // host order is the stream's
        reversedOrder = 1,  // host order is the reverse of the stream's
    };
    explicit uniEnd(hostArchitecture architecture) : architecture(architecture) {}
    // The converter for this host.
    static uniEnd forHost();

    bool reverses() const { return architecture == reversedOrder; }
    // destination byte i = source byte n-1-i; nothing for n <= 0. The first
    // is used on values read, the second on values to write.
    static void gamecubeAdapterToHost(char* destination, const char* source, int n);
    static void gamecubeAdapterToTarget(char* destination, const char* source, int n);

    hostArchitecture architecture;
};

// A serial transport: hands out room to write and shows data to read.
class serialIPC {
public:
    enum stateFlag : unsigned {
        stopFlag = 1,       // both streams stop
        connectedFlag = 2,  // ready for use
        noDataFlag = 4,     // a look found nothing left to read
    };

    serialIPC(const char* name, int number, bool direction);
    virtual ~serialIPC();
    serialIPC(const serialIPC&) = delete;
    serialIPC& operator=(const serialIPC&) = delete;

    virtual void connect() = 0;
    // Room for up to n bytes at the current position (n never above room()).
    virtual void* request(unsigned long n) = 0;
    virtual void release(void* data) = 0;
    // Commits n bytes written at data (data from request).
    virtual void write(void* data, unsigned long n) = 0;
    // Consumes up to n bytes; data and n say where they are and how many.
    virtual void read(void*& data, unsigned long& n) = 0;
    // Shows the unconsumed bytes without consuming them.
    virtual void peek(void*& data, unsigned long& n) = 0;
    virtual int retryConnect() const { return 0; }
    virtual int retryDisconnect() const { return 0; }
    virtual int disconnect() { return 1; }
    // Bytes that may still be written from the current position, counting
    // room already handed out; ULONG_MAX when unbounded.
    virtual unsigned long room() const = 0;
    // Bytes not yet consumed by read; ULONG_MAX when unknown.
    virtual unsigned long remaining() const = 0;

    unsigned getState() const { return state; }
    const char* getName() const { return name; }

protected:
    bool direction;
    int number;
    char* name = nullptr;  // own copy on the kit heap
    unsigned state = 0;
};

// A transport over the caller's buffer, used once, front to back. Bounded:
// it never hands out room or shows data past the buffer's end.
class consoleMemorySerialIPC : public serialIPC {
public:
    consoleMemorySerialIPC(char* buffer, unsigned long size, bool direction);

    void connect() override {}
    void* request(unsigned long n) override;
    void release(void*) override {}
    void write(void* data, unsigned long n) override;
    void read(void*& data, unsigned long& n) override;
    void peek(void*& data, unsigned long& n) override;
    unsigned long room() const override { return bytesRemaining; }
    unsigned long remaining() const override { return bytesRemaining; }

    // Bytes consumed or produced so far.
    unsigned long getPos() const { return position; }

private:
    char* cursor;
    unsigned long bytesRemaining;
    unsigned long position = 0;
};

// Counts the bytes written through it and stores none (measuring pass).
class consolePersistSizeFinderSerialIPC : public serialIPC {
public:
    explicit consolePersistSizeFinderSerialIPC(bool direction);
    ~consolePersistSizeFinderSerialIPC() override;

    void connect() override { state |= connectedFlag; }
    void* request(unsigned long n) override;
    void release(void*) override {}
    void write(void*, unsigned long n) override { count += n; }
    void read(void*& data, unsigned long& n) override;
    void peek(void*& data, unsigned long& n) override;
    void close() {}
    unsigned long room() const override { return ULONG_MAX; }
    unsigned long remaining() const override { return 0; }

    unsigned long getCount() const { return count; }

private:
    unsigned long count = 0;
    char* scratch = nullptr;  // one reused buffer for the stream to fill
    unsigned long scratchSize = 0;
};

// A shared handle: copies share one count; the last one released destroys
// the object through the kit heap.
template <class T>
class aptr {
public:
    aptr() = default;
    // Takes ownership of object (made on the kit heap).
    explicit aptr(T* object) : object(object) {
        if (object) {
            count = kqNew<int>(1);
            if (!count) {
                kqDelete(object);
                this->object = nullptr;
            }
        }
    }
    aptr(const aptr& other) : object(other.object), count(other.count) {
        if (count) ++*count;
    }
    aptr& operator=(const aptr& other) {
        if (this != &other) {
            drop();
            object = other.object;
            count = other.count;
            if (count) ++*count;
        }
        return *this;
    }
    ~aptr() { drop(); }

    T* get() const { return object; }
    T* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    int useCount() const { return count ? *count : 0; }

private:
    void drop() {
        if (count && --*count == 0) {
            kqDelete(object);
            kqDelete(count);
        }
        object = nullptr;
        count = nullptr;
    }

    T* object = nullptr;
    int* count = nullptr;
};

// Base of the two streams: holds the transport, and a sticky failure once a
// read ran out of data or a write did not fit.
class dataStream {
public:
    dataStream() = default;
    virtual ~dataStream();
    dataStream(const dataStream&) = delete;
    dataStream& operator=(const dataStream&) = delete;

    virtual void flush() = 0;
    virtual void close() = 0;

    void setIPC(const aptr<serialIPC>& transport) { ipc = transport; }
    serialIPC* getIPC() const { return ipc.get(); }
    bool failed() const { return streamFailed; }

protected:
    aptr<serialIPC> ipc;
    bool streamFailed = false;
};

class inputDataStream : public dataStream {
public:
    // Copies the next n bytes into destination. Past the end of the data (or
    // on the transport's stop) the rest of destination is zeroed, the stream
    // fails and stays failed; false then.
    bool readCopy(char* destination, unsigned long n);
    // Bytes that reads can still deliver.
    unsigned long available() const;

    void flush() override {}
    void close() override { commit(); }

private:
    void getData(unsigned long n);
    void commit();

    static constexpr unsigned long kWindowSize = 10240;

    unsigned long windowSize = 0;
    char* cursor = nullptr;
    unsigned long bytesLeft = 0;
    bool readAhead = true;
};

class outputDataStream : public dataStream {
public:
    // Appends n bytes. A write that the transport has no room for fails
    // before any of its bytes is written (and the stream stays failed).
    bool writeCopy(const char* source, unsigned long n);

    void flush() override { _flush(); }
    void close() override { flush(); }

private:
    void _flush();
    bool newChunk();

    static constexpr unsigned long kChunkSize = 10240;

    char* chunkStart = nullptr;
    unsigned long chunkUsedSize = 0;  // size of the chunk handed out
    char* cursor = nullptr;
    unsigned long roomLeft = 0;
    unsigned long chunkSize = kChunkSize;
};

}  // namespace Kiviq
