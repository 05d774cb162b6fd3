// The binary serial form: a bare sequence of values in persist order, with a
// tag only on pointers to persistent objects. The binary archive assembles a
// binary formatter, a data stream and a transport. One thread per archive.
//
// Pointer records (all numbers little-endian):
//
//   reference   | 00 | type index u32 | object id u32 (FFFFFFFF: null) |
//   new object  | 01 | stream type index u32 | [name: u16 n, n bytes] | body...
//
// The name follows only the first time a stream type index is used. Object
// ids are not stored: both sides number objects 0, 1, 2, ... in the order
// their new-object records begin.
#pragma once

#include "motion/base/kq_archive.h"
#include "motion/base/kq_format.h"
#include "motion/base/kq_stream.h"

namespace Kiviq {

class consoleBinaryGenerator : public blockGenerator {
public:
    // dynamic: writes the new-object record's head (tag, stream type index,
    // the name at its first use). Otherwise writes nothing.
    bool beginBlock(int typeIndex, int nameIndex, int& count, bool dynamic) override;
    void pointerReference(int typeIndex, int nameIndex, int& id) override;
};

// Reads pointer records, creating each new object through the type registry
// by its name. Outside data is checked: an unknown or unexpected type,
// a record past the end, or objects nested too deeply fail the read.
class consoleBinaryParser : public blockParser {
public:
    bool beginBlock(int typeIndex, int nameIndex, int& count, bool dynamic) override;
    void pointerReference(int typeIndex, int nameIndex, int& id) override;

private:
    // The name of stream type index, reading it when the index is new.
    const char* streamTypeName(int32_t index);
    void readNewObject(int& id);
};

class consoleBinaryArchive : public archive {
public:
    // writing true: a generator and an output stream over transport; false:
    // a parser and an input stream. The archive shares the transport.
    consoleBinaryArchive(aptr<serialIPC> transport, bool writing);
    // Closes (the written bytes reach the transport), then frees everything
    // it made; the transport lives on while other handles hold it.
    ~consoleBinaryArchive() override;

private:
    void init(aptr<serialIPC>& transport, bool writing);
};

// The binary archive as the serial buffer uses it over a memory transport.
template <class Base>
class consoleMemoryArchive : public Base {
public:
    using Base::Base;
};

}  // namespace Kiviq
