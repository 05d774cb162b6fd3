// Small string tools of the kit: a heap-owned zero-terminated string and the
// string interning table (name -> number) that type registries and formatter
// dictionaries are built on. Everything lives on the kit heap.
#pragma once

#include <cstring>

#include "motion/base/kq_heap.h"

namespace Kiviq {

// Owns its text on the kit heap; null while empty.
class sstring {
public:
    sstring() = default;
    ~sstring();
    sstring(const sstring&) = delete;
    sstring& operator=(const sstring&) = delete;

    // Appends text (copied).
    void add(const char* text);
    unsigned length() const;
    // "" while empty, never null.
    const char* c_str() const { return text ? text : ""; }
    bool empty() const { return !text; }

private:
    char* text = nullptr;
};

// strcmp order for zero-terminated strings.
struct ltstr {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

class stringToIntMapBase {
public:
    virtual ~stringToIntMapBase();
    // find(s, true): the number of s, entering it under the next number when new.
    virtual int add(const char* s) = 0;
    // The number of s; when s is missing: -1, or a new number when create.
    virtual int find(const char* s, bool create) = 0;
    virtual int getIndex(const char* s) const = 0;
    // The string of number i, or null when i is out of range.
    virtual const char* getName(int i) const = 0;
    virtual int getSize() const = 0;
};

// Numbers strings in the order they are first added, from 0. Holds the
// caller's pointers: each text must outlive the map.
class stringToIntMap : public stringToIntMapBase {
public:
    int add(const char* s) override;
    int find(const char* s, bool create) override;
    int getIndex(const char* s) const override;
    const char* getName(int i) const override;
    int getSize() const override;

private:
    consoleMap<const char*, int, ltstr> numbers;
    consoleList<const char*> names;
};

}  // namespace Kiviq
