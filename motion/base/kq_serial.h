// The checksummed, versioned serial buffer in which classifiers and motion
// sets travel. Reading checks size, checksum and version before any object
// of the root is created and gives back the root or null. One thread at a
// time; the warned list and the running revision are unguarded globals.
//
// Layout (little-endian):
//
//   0   serialSize  i32   whole form, these 8 bytes and the padding included
//   4   checksum    i32   kqChecksum of bytes 8 .. serialSize-1
//   8   versionID   u32   revision of the library that wrote it
//   12  metaData    pointer record (null, or the readable header)
//   ..  p           pointer record of the root, then its body
//   ..  zero bytes up to a multiple of 512
#pragma once

#include "motion/base/kq_archive.h"

namespace Kiviq {

// A weighted sum of the bytes (signed), wrapping in 32 bits; 2 for no bytes.
int kqChecksum(const char* data, unsigned int count);

// Rounds length up to a multiple of alignment (a power of two; 0 or less:
// no padding), zeroing the bytes in between but never at or past size.
// Returns the padded length.
int padBuffer(char* buffer, int size, int length, int alignment);

class bufferWithChecksumSerializer {
public:
    bufferWithChecksumSerializer();
    virtual ~bufferWithChecksumSerializer();
    bufferWithChecksumSerializer(const bufferWithChecksumSerializer&) = delete;
    bufferWithChecksumSerializer& operator=(const bufferWithChecksumSerializer&) = delete;

    // Releases the owned buffer; serial size -2, checksum -1, no serial name.
    void reset();

    // Writes the form of root into this object's own buffer (getBuffer);
    // returns the serial size, or -1. The bytes stay valid until the next
    // serialize that needs more room, reset or destruction.
    int serialize(persistent* root);
    // Reads a form from the caller's bytes (borrowed for the call only).
    // Returns the root, which the caller owns (kqDelete), or null when the
    // size, checksum, version or contents are wrong.
    persistent* unserialize(const char* buffer, int size, unsigned int minimumRevision);
    // The size a write of root produces, padding included (0 on failure).
    unsigned int calcSerialSize(persistent* root);
    // Writes the form into buffer. Returns the serial size, or -1 with
    // buffer untouched when the form does not fit (the size must exceed the
    // serial size) or root cannot be written.
    int serializeIntoBuffer(persistent* root, char* buffer, unsigned int size);

    // The framing, shared by the measuring, writing and reading passes.
    void persist(archive& ar, persistent*& root);
    virtual void persistData(archive& ar, persistent*& root);
    virtual void persistVersionData(archive& ar);
    virtual bool validateVersionCompatibility(const archive& ar);

    bool isIncompatible(unsigned int fileRevision) const;
    static bool hasWarned(const char* serialName);
    static void setHasWarned(const char* serialName, bool warned);

    const char* getBuffer() const { return buffer; }
    int getBufferSize() const { return bufferSize; }
    int getSerialSize() const { return serialSize; }
    int getChecksum() const { return checksum; }
    // Names the kind of object in messages; set before each read or write.
    void setSerialName(const char* name) { serialName = name; }
    const char* getSerialName() const { return serialName; }
    void setAlignment(int value) { alignment = value; }

protected:
    int bufferSize = 0;
    char* buffer = nullptr;
    char* allocation = nullptr;
    int checksum = -1;
    int serialSize = -2;
    const char* serialName = nullptr;
    unsigned int minimumRevision = 0;
    int alignment = 512;
    const char* libraryName = "Kiviq";

private:
    int writeInto(persistent* root, char* target, unsigned int size);
};

}  // namespace Kiviq
