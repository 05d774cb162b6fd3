// Formatters: what the archive calls for every field, turned into bytes (or
// bytes back into values) through a data stream. The iterators carry arrays
// of values to the formatter. A formatter owns its data stream and its type
// dictionary; it lives as long as its archive. One thread per archive.
#pragma once

#include "motion/base/kq_heap.h"
#include "motion/base/kq_stream.h"
#include "motion/base/kq_string.h"

namespace Kiviq {

class archive;
class consoleObjectManager;

template <class T, class R = T&>
class iterator {
public:
    iterator() = default;
    iterator(const iterator&) = default;
    iterator& operator=(const iterator&) = default;
    virtual ~iterator() = default;

    virtual bool done() const = 0;
    virtual R operator*() = 0;
    virtual void operator++(int) = 0;
    virtual void operator--(int) = 0;
    virtual int getCount() const = 0;
    // True when the elements lie next to each other from &**this on.
    virtual bool contiguous() const { return false; }
    // A copy on the kit heap (the caller releases it with kqDelete).
    virtual iterator* newCopy() const = 0;
};

// count elements in place from first.
template <class T>
class arrayIterator : public iterator<T, T&> {
public:
    arrayIterator(T* first, int count) : current(first), end(first + count), count(count) {}

    bool done() const override { return current == end; }
    T& operator*() override { return *current; }
    void operator++(int) override { ++current; }
    void operator--(int) override { --current; }
    int getCount() const override { return count; }
    bool contiguous() const override { return true; }
    iterator<T, T&>* newCopy() const override { return kqNew<arrayIterator>(*this); }

private:
    T* current;
    T* end;
    int count;
};

// The interface every formatter implements and its common data: the archive
// that drives it, the stream (owned), the type dictionary (owned, the 13
// basic names first).
class consoleFormatterBase {
public:
    consoleFormatterBase();
    virtual ~consoleFormatterBase();
    consoleFormatterBase(const consoleFormatterBase&) = delete;
    consoleFormatterBase& operator=(const consoleFormatterBase&) = delete;

    virtual void close();
    virtual bool hasMetadata() const { return true; }
    virtual void consoleInit(archive& ar, consoleObjectManager& manager);
    virtual bool getReading() const { return false; }
    // Opens a field's block (dynamic: an object met through a pointer).
    // False: nothing more is to be done for this field.
    virtual bool beginBlock(int typeIndex, int nameIndex, int& count, bool dynamic) = 0;
    virtual void beginNestedBlock() = 0;
    virtual void endBlock() = 0;
    // A pointer that is not a first meeting: null (id -1) or an earlier
    // object's id. Reading: fills id, creating the object when the data holds
    // a new one; -1 when the pointer stays null.
    virtual void pointerReference(int typeIndex, int nameIndex, int& id) = 0;

    virtual void persistBasicType(iterator<string>& values) = 0;
    virtual void persistBasicType(iterator<bool>& values) = 0;
    virtual void persistBasicType(iterator<char>& values) = 0;
    virtual void persistBasicType(iterator<signed char>& values) = 0;
    virtual void persistBasicType(iterator<unsigned char>& values) = 0;
    virtual void persistBasicType(iterator<short>& values) = 0;
    virtual void persistBasicType(iterator<unsigned short>& values) = 0;
    virtual void persistBasicType(iterator<int>& values) = 0;
    virtual void persistBasicType(iterator<unsigned int>& values) = 0;
    virtual void persistBasicType(iterator<long long>& values) = 0;
    virtual void persistBasicType(iterator<unsigned long long>& values) = 0;
    virtual void persistBasicType(iterator<float>& values) = 0;
    virtual void persistBasicType(iterator<double>& values) = 0;
    virtual void persistBasicType(iterator<long double>& values) = 0;

    // -1: the field is absent from the data and is skipped.
    virtual int findNameIndex(const char* name, bool add);
    // The type dictionary's index of name (added when add); -1 when missing.
    virtual int findTypeIndex(const char* name, bool add);
    // A line-length hint for formatters that lay arrays out in rows; returns
    // the previous setting.
    virtual int setArrayWrap(int wrap);
    // Reading: bytes the data can still deliver (an upper bound for counts
    // read from it); ULONG_MAX when the formatter cannot tell.
    virtual unsigned long bytesAvailable() const;

    // Takes ownership of stream, closing and freeing the one held before.
    void setDataStream(dataStream* newStream);
    dataStream* getDataStream() const { return stream; }

protected:
    archive* ar = nullptr;
    consoleObjectManager* objectManager = nullptr;
    dataStream* stream = nullptr;
    stringToIntMapBase* typeDictionaryMap = nullptr;
};

class consoleOutputFormatter : public consoleFormatterBase {
public:
    void close() override;
};

class consoleInputFormatter : public consoleFormatterBase {
public:
    bool getReading() const override { return true; }
};

// The codings of the basic types on the writing side (little-endian, strings
// as a 16-bit length and their bytes) and the stream's table of type names.
class blockGenerator : public consoleOutputFormatter {
public:
    blockGenerator();

    bool hasMetadata() const override { return false; }
    void beginNestedBlock() override {}
    void endBlock() override {}
    int findNameIndex(const char*, bool) override { return 0; }

    void persistBasicType(iterator<string>& values) override;
    void persistBasicType(iterator<bool>& values) override;
    void persistBasicType(iterator<char>& values) override;
    void persistBasicType(iterator<signed char>& values) override;
    void persistBasicType(iterator<unsigned char>& values) override;
    void persistBasicType(iterator<short>& values) override;
    void persistBasicType(iterator<unsigned short>& values) override;
    void persistBasicType(iterator<int>& values) override;
    void persistBasicType(iterator<unsigned int>& values) override;
    void persistBasicType(iterator<long long>& values) override;
    void persistBasicType(iterator<unsigned long long>& values) override;
    void persistBasicType(iterator<float>& values) override;
    void persistBasicType(iterator<double>& values) override;
    void persistBasicType(iterator<long double>& values) override;

protected:
    // Strings longer than 32767 bytes cannot be stored: refused, and the
    // archive's pass fails.
    void writeSizeAndString(const char* text, unsigned long length);
    template <class T>
    void writeBasicType(iterator<T>& values);
    template <class T>
    void writeValue(T value);
    template <class T>
    void refuseBasicType(iterator<T>& values, const char* typeName);
    void writeBytes(const char* bytes, unsigned long n);
    bool writeFailed() const;

    stringToIntMap streamTypeTable;
    uniEnd converter = uniEnd::forHost();
};

// The codings of the basic types on the reading side. Every read stops at the
// end of the data: the values not read become zero and the archive's pass
// fails.
class blockParser : public consoleInputFormatter {
public:
    blockParser() = default;
    ~blockParser() override;

    bool hasMetadata() const override { return false; }
    void beginNestedBlock() override {}
    void endBlock() override {}
    int findNameIndex(const char*, bool) override { return 0; }
    int findTypeIndex(const char*, bool) override { return 0; }

    void persistBasicType(iterator<string>& values) override;
    void persistBasicType(iterator<bool>& values) override;
    void persistBasicType(iterator<char>& values) override;
    void persistBasicType(iterator<signed char>& values) override;
    void persistBasicType(iterator<unsigned char>& values) override;
    void persistBasicType(iterator<short>& values) override;
    void persistBasicType(iterator<unsigned short>& values) override;
    void persistBasicType(iterator<int>& values) override;
    void persistBasicType(iterator<unsigned int>& values) override;
    void persistBasicType(iterator<long long>& values) override;
    void persistBasicType(iterator<unsigned long long>& values) override;
    void persistBasicType(iterator<float>& values) override;
    void persistBasicType(iterator<double>& values) override;
    void persistBasicType(iterator<long double>& values) override;

    unsigned long bytesAvailable() const override;

protected:
    bool readSizeAndString(string& text);
    template <class T>
    void getDataFromContext(iterator<T>& values);
    template <class T>
    bool readValue(T& value);
    template <class T>
    void refuseBasicType(iterator<T>& values, const char* typeName);
    bool readBytes(char* bytes, unsigned long n);
    bool readFailed() const;
    void fail(const char* what);

    stringToIntMap streamTypeTable;
    consoleList<sstring*> namesRead;  // owned; the table points into them
    uniEnd converter = uniEnd::forHost();
};

}  // namespace Kiviq
