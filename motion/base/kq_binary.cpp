// Pointer records and blocks of the binary serial form, and the binary
// archive over a transport.
#include "motion/base/kq_binary.h"

#include <cstring>

namespace Kiviq {

// Returns true even after a failure: once the archive has failed, writeBytes drops whatever the
// body would add.
bool consoleBinaryGenerator::beginBlock(int typeIndex, int, int&, bool dynamic) {
    if (!dynamic) return true;
    const char* name = typeDictionaryMap ? typeDictionaryMap->getName(typeIndex) : nullptr;
    if (!name) {
        if (ar) ar->setFailed("a dynamic block of a type the dictionary lacks");
        return true;
    }
    // The size is taken before the add, so a new name gets exactly this index. On an empty table
    // the first type gives 0 == 0 and its name follows; its next object gives 0 against a size of
    // 1, without a name.
    int known = streamTypeTable.getSize();
    int streamIndex = streamTypeTable.add(name);
    char tag = 1;
    writeBytes(&tag, 1);
    writeValue(static_cast<int32_t>(streamIndex));
    if (streamIndex == known) writeSizeAndString(name, std::strlen(name));
    return true;
}

void consoleBinaryGenerator::pointerReference(int typeIndex, int, int& id) {
    char tag = 0;
    writeBytes(&tag, 1);
    writeValue(static_cast<int32_t>(typeIndex));
    writeValue(static_cast<int32_t>(id));
}

bool consoleBinaryParser::beginBlock(int, int, int&, bool) { return true; }

const char* consoleBinaryParser::streamTypeName(int32_t index) {
    if (const char* known = streamTypeTable.getName(index)) return known;
    // A new index must be the next free one, to keep the numbering equal to the writer's. With two
    // names known, 2 brings a name and 3 fails.
    if (index != streamTypeTable.getSize()) {
        fail("an unexpected stream type index");
        return nullptr;
    }
    string text;
    if (!readSizeAndString(text)) return nullptr;
    if (text.find('\0') != string::npos) {
        fail("a type name holding a zero byte");
        return nullptr;
    }
    if (streamTypeTable.getIndex(text.c_str()) != -1) {
        fail("a type name given twice");
        return nullptr;
    }
    // The table points into this copy because text ends with the call; namesRead keeps it until
    // the parser is destroyed.
    sstring* name = kqNew<sstring>();
    if (!name) {
        fail("out of kit memory for a type name");
        return nullptr;
    }
    name->add(text.c_str());
    namesRead.push_back(name);
    streamTypeTable.add(name->c_str());
    return name->c_str();
}

void consoleBinaryParser::readNewObject(int& id) {
    int32_t streamIndex = 0;
    if (!readValue(streamIndex)) return;
    const char* name = streamTypeName(streamIndex);
    if (!name) return;
    typeTraitsBase* traits = typeManager::findTypeTraits(name);
    if (!traits) {
        fail("an unknown type name");
        return;
    }
    void* raw = traits->createNew();
    if (!raw) {
        fail("a type that cannot be created");
        return;
    }
    persistent* object = traits->getPersistent(raw);
    bool isNew = false;
    // Registering comes before the body is read, so that ids follow the order in which records
    // begin and a pointer inside the body can refer back to this object. For the first object
    // holding another new one, the outer is 0 and the inner 1.
    objectManager->addObjectImpl(object, raw, traits, id, isNew, true);
    if (!ar->enterDynamic()) {
        ar->leaveDynamic();
        return;
    }
    objectManager->setInProgress(id, true);
    traits->persist(*ar, raw);
    objectManager->setInProgress(id, false);
    ar->leaveDynamic();
}

void consoleBinaryParser::pointerReference(int, int, int& id) {
    // Set first so that an early return, or a new object that fails before it is registered,
    // leaves the pointer null.
    id = -1;
    if (readFailed() || !objectManager) return;
    char tag = 0;
    if (!readBytes(&tag, 1)) return;
    if (tag != 0) {
        readNewObject(id);
        return;
    }
    // Read only to step past it: the index belongs to the writer's dictionary, and the object id
    // alone resolves the reference.
    int32_t ignoredTypeIndex = 0;
    int32_t objectId = -1;
    if (!readValue(ignoredTypeIndex) || !readValue(objectId)) return;
    id = objectId;
}

consoleBinaryArchive::consoleBinaryArchive(aptr<serialIPC> transport, bool writingPass) {
    init(transport, writingPass);
}

consoleBinaryArchive::~consoleBinaryArchive() { close(); }

void consoleBinaryArchive::init(aptr<serialIPC>& transport, bool writingPass) {
    if (transport) transport->connect();
    consoleFormatterBase* formatter = nullptr;
    dataStream* stream = nullptr;
    if (writingPass) {
        formatter = kqNew<consoleBinaryGenerator>();
        stream = kqNew<outputDataStream>();
    } else {
        formatter = kqNew<consoleBinaryParser>();
        stream = kqNew<inputDataStream>();
    }
    if (!formatter || !stream) {
        kqDelete(formatter);
        kqDelete(stream);
        setFailed("out of kit memory for the archive");
        return;
    }
    // Ownership moves up in steps: the formatter takes the stream, then the archive takes the
    // formatter.
    stream->setIPC(transport);
    formatter->setDataStream(stream);
    adoptFormatter(formatter);
}

}  // namespace Kiviq
