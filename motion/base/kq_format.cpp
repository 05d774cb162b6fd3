// Formatter base and the basic-type codings of the serial form on both
// sides: values little-endian, strings as a signed 16-bit length and their
// bytes, bools as one byte.
#include "motion/base/kq_format.h"

#include <cassert>
#include <climits>
#include <cstring>
#include <type_traits>

#include "motion/base/kq_archive.h"

namespace Kiviq {

namespace {

// The largest value of the int16_t length field. A length of 32768 would be stored as -32768,
// which readSizeAndString refuses as negative.
constexpr unsigned long kMaxStringLength = 32767;

}  // namespace

// If the kit heap cannot supply the dictionary, the formatter still exists, and the two find
// methods below answer -1 for every name.
consoleFormatterBase::consoleFormatterBase() {
    typeDictionaryMap = kqNew<stringToIntMap>();
    if (typeDictionaryMap) typeDictionary::init(*typeDictionaryMap);
}

consoleFormatterBase::~consoleFormatterBase() {
    // Closes and frees the stream through the one place that does so. The archive and the object
    // manager are not owned, so their pointers are merely dropped.
    setDataStream(nullptr);
    ar = nullptr;
    objectManager = nullptr;
    kqDelete(typeDictionaryMap);
}

void consoleFormatterBase::close() {
    if (stream) stream->close();
}

// Must run before any data passes. Until then ar is null, which the parser treats as a failed
// read, while the generator has nowhere to report an error.
void consoleFormatterBase::consoleInit(archive& owner, consoleObjectManager& manager) {
    ar = &owner;
    objectManager = &manager;
}

// Field names and type names share one dictionary, so a name used for both has a single index.
int consoleFormatterBase::findNameIndex(const char* name, bool add) {
    return typeDictionaryMap ? typeDictionaryMap->find(name, add) : -1;
}

int consoleFormatterBase::findTypeIndex(const char* name, bool add) {
    return typeDictionaryMap ? typeDictionaryMap->find(name, add) : -1;
}

int consoleFormatterBase::setArrayWrap(int) { return 0; }

unsigned long consoleFormatterBase::bytesAvailable() const { return ULONG_MAX; }

void consoleFormatterBase::setDataStream(dataStream* newStream) {
    // Setting the stream already held must do nothing; otherwise it would be freed below and then
    // kept as a dangling pointer.
    if (newStream == stream) return;
    if (stream) {
        stream->close();
        kqDelete(stream);
    }
    stream = newStream;
}

// Only flushes, unlike the base class. The stream stays open until setDataStream replaces it or
// the destructor drops it.
void consoleOutputFormatter::close() {
    if (stream) stream->flush();
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

blockGenerator::blockGenerator() = default;

bool blockGenerator::writeFailed() const { return ar && ar->failed(); }

// After the first failure nothing more is written, so callers need not check each write. The cast
// is unchecked: a generator must be given an outputDataStream.
void blockGenerator::writeBytes(const char* bytes, unsigned long n) {
    if (writeFailed()) return;
    auto* output = static_cast<outputDataStream*>(stream);
    if (!output || !output->writeCopy(bytes, n)) {
        if (ar) ar->setFailed("the data does not fit the transport");
    }
}

// Stores the bytes of one value in little-endian order whatever the host's order is: an int32_t of
// 1 becomes 01 00 00 00. A host of the other order has the bytes reversed into a second buffer
// first.
template <class T>
void blockGenerator::writeValue(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (converter.reverses()) {
        char stored[sizeof(T)];
        uniEnd::gamecubeAdapterToTarget(stored, bytes, static_cast<int>(sizeof(T)));
        writeBytes(stored, sizeof(T));
    } else {
        writeBytes(bytes, sizeof(T));
    }
}

// The length is checked before it is narrowed to 16 bits, and a refused string leaves no partial
// record. "abc" becomes 03 00 61 62 63, and an empty string just 00 00.
void blockGenerator::writeSizeAndString(const char* text, unsigned long length) {
    if (length > kMaxStringLength) {
        if (ar) ar->setFailed("a string longer than 32767 bytes");
        return;
    }
    writeValue(static_cast<int16_t>(length));
    if (length) writeBytes(text, length);
}

template <class T>
void blockGenerator::writeBasicType(iterator<T>& values) {
    // When memory already has the stored byte order, the whole array goes out in one copy: three
    // ints are a single write of 12 bytes. This path leaves the iterator where it was, while the
    // loop below runs it to the end.
    if (values.contiguous() && !converter.reverses()) {
        int count = values.getCount();
        // An empty array has no first element, so *values must not be evaluated for it.
        if (count > 0) {
            writeBytes(reinterpret_cast<const char*>(&*values),
                       static_cast<unsigned long>(count) * sizeof(T));
        }
        return;
    }
    for (; !values.done(); values++) writeValue<T>(*values);
}

template <class T>
void blockGenerator::refuseBasicType(iterator<T>& values, const char* typeName) {
    // An empty array of such a type is no error, since it has no value to store.
    if (values.done()) return;
    kqFatalAt("uniEnd", 56, "toUni: Implement case %s", typeName);
    if (ar) ar->setFailed("a value of an unsupported 8-byte type");
}

// The length comes from size(), not from a terminator, so zero bytes inside a string are kept.
void blockGenerator::persistBasicType(iterator<string>& values) {
    for (; !values.done(); values++) {
        const string& text = *values;
        writeSizeAndString(text.data(), text.size());
    }
}

void blockGenerator::persistBasicType(iterator<bool>& values) {
    for (; !values.done(); values++) {
        // Written as an explicit 1 or 0, so the data does not depend on how the host represents a
        // bool.
        char byte = *values ? 1 : 0;
        writeBytes(&byte, 1);
    }
}

void blockGenerator::persistBasicType(iterator<char>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<signed char>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<unsigned char>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<short>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<unsigned short>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<int>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<unsigned int>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<float>& values) { writeBasicType(values); }
void blockGenerator::persistBasicType(iterator<double>& values) { writeBasicType(values); }

void blockGenerator::persistBasicType(iterator<long long>& values) {
    refuseBasicType(values, "long long");
}

void blockGenerator::persistBasicType(iterator<unsigned long long>& values) {
    refuseBasicType(values, "unsigned long long");
}

void blockGenerator::persistBasicType(iterator<long double>& values) {
    refuseBasicType(values, "long double");
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

blockParser::~blockParser() {
    // The type table points into these names, so no lookup may follow.
    for (sstring* name : namesRead) kqDelete(name);
}

// A parser without an archive counts as failed, because it could not report an error.
bool blockParser::readFailed() const { return !ar || ar->failed(); }

void blockParser::fail(const char* what) {
    if (ar) ar->setFailed(what);
}

unsigned long blockParser::bytesAvailable() const {
    auto* input = static_cast<inputDataStream*>(stream);
    // Without a stream the answer is 0, so that a string length above 0 is refused before anything
    // is allocated.
    return input ? input->available() : 0;
}

// Bytes that are refused because of an earlier failure are zeroed, so a caller that ignores the
// result still gets defined values.
bool blockParser::readBytes(char* bytes, unsigned long n) {
    if (readFailed()) {
        std::memset(bytes, 0, n);
        return false;
    }
    auto* input = static_cast<inputDataStream*>(stream);
    if (input && input->readCopy(bytes, n)) return true;
    // Covers the missing stream only; otherwise readCopy has already had the buffer.
    if (!input) std::memset(bytes, 0, n);
    fail("read past the end of the data");
    return false;
}

// Assigns value even when the read fails, so after an earlier failure it becomes zero instead of
// keeping its old content. The result tells the two cases apart.
template <class T>
bool blockParser::readValue(T& value) {
    char bytes[sizeof(T)];
    bool ok = readBytes(bytes, sizeof(T));
    if (converter.reverses()) {
        char host[sizeof(T)];
        uniEnd::gamecubeAdapterToHost(host, bytes, static_cast<int>(sizeof(T)));
        std::memcpy(&value, host, sizeof(T));
    } else {
        std::memcpy(&value, bytes, sizeof(T));
    }
    return ok;
}

bool blockParser::readSizeAndString(string& text) {
    int16_t length = 0;
    if (!readValue(length)) {
        text.clear();
        return false;
    }
    if (length < 0) {
        fail("a negative string length");
        text.clear();
        return false;
    }
    // The cast relies on the negative check above, since -1 would turn into a huge unsigned
    // number. Comparing before assign also keeps a false length from allocating: 500 with 20 bytes
    // left fails here.
    if (static_cast<unsigned long>(length) > bytesAvailable()) {
        fail("a string longer than the data");
        text.clear();
        return false;
    }
    text.assign(static_cast<size_t>(length), '\0');
    if (length && !readBytes(text.data(), static_cast<unsigned long>(length))) {
        text.clear();
        return false;
    }
    return true;
}

// The mirror of writeBasicType: one bulk read when the byte orders match, otherwise value by
// value. Both paths consume the same number of bytes, so the choice does not affect the format.
template <class T>
void blockParser::getDataFromContext(iterator<T>& values) {
    if (values.contiguous() && !converter.reverses()) {
        int count = values.getCount();
        if (count > 0) {
            readBytes(reinterpret_cast<char*>(&*values),
                      static_cast<unsigned long>(count) * sizeof(T));
        }
        return;
    }
    for (; !values.done(); values++) readValue<T>(*values);
}

template <class T>
void blockParser::refuseBasicType(iterator<T>& values, const char* typeName) {
    if (values.done()) return;
    // The elements are filled before the failure is set, because readBytes would only zero them
    // afterwards.
    for (; !values.done(); values++) readValue<T>(*values);
    kqFatalAt("uniEnd", 44, "toHost: Implement case %s", typeName);
    fail("a value of an unsupported 8-byte type");
}

void blockParser::persistBasicType(iterator<string>& values) {
    // The loop does not stop at a failure: the remaining strings are each cleared, so no element
    // keeps its old text.
    for (; !values.done(); values++) readSizeAndString(*values);
}

void blockParser::persistBasicType(iterator<bool>& values) {
    for (; !values.done(); values++) {
        char byte = 0;
        readBytes(&byte, 1);
        *values = byte != 0;
    }
}

void blockParser::persistBasicType(iterator<char>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<signed char>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<unsigned char>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<short>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<unsigned short>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<int>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<unsigned int>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<float>& values) { getDataFromContext(values); }
void blockParser::persistBasicType(iterator<double>& values) { getDataFromContext(values); }

void blockParser::persistBasicType(iterator<long long>& values) {
    refuseBasicType(values, "long long");
}

void blockParser::persistBasicType(iterator<unsigned long long>& values) {
    refuseBasicType(values, "unsigned long long");
}

void blockParser::persistBasicType(iterator<long double>& values) {
    refuseBasicType(values, "long double");
}

// The binary formatters write and read their record words with these.
template void blockGenerator::writeValue<int32_t>(int32_t value);
// The template bodies exist only in this source file, so the calls from the binary formatters link
// through these two instantiations. Using another value type there needs its own line here.
template bool blockParser::readValue<int32_t>(int32_t& value);

}  // namespace Kiviq
