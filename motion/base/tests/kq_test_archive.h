// Test helpers: one binary archive pass over a memory buffer, and small
// persistable classes whose forms the tests spell out byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/base/kq_binary.h"
#include "motion/base/kq_stream.h"

namespace kqtest {

// Runs fn(archive&) on a writing binary archive over a buffer of capacity
// bytes; returns the bytes written. failed receives the pass's failure.
template <class F>
std::vector<char> writeBare(F fn, size_t capacity = 4096, bool* failed = nullptr) {
    std::vector<char> buffer(capacity, 0);
    unsigned long written = 0;
    {
        auto* memory = Kiviq::kqNew<Kiviq::consoleMemorySerialIPC>(buffer.data(), capacity, true);
        Kiviq::aptr<Kiviq::serialIPC> transport(memory);
        {
            Kiviq::consoleBinaryArchive ar(transport, true);
            fn(ar);
            ar.close();
            if (failed) *failed = ar.failed();
        }
        written = memory->getPos();
    }
    buffer.resize(written);
    return buffer;
}

// Runs fn(archive&) on a reading binary archive over bytes; true when the
// pass succeeded. The archive's end (unclaimed objects deleted) is done
// when this returns.
template <class F>
bool readBare(const std::vector<char>& bytes, F fn) {
    std::vector<char> copy(bytes);
    bool failed = true;
    Kiviq::aptr<Kiviq::serialIPC> transport(
        Kiviq::kqNew<Kiviq::consoleMemorySerialIPC>(copy.data(), copy.size(), false));
    {
        Kiviq::consoleBinaryArchive ar(transport, false);
        fn(ar);
        ar.close();
        failed = ar.failed();
    }
    return !failed;
}

inline std::string hex(const std::vector<char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        text += digits[static_cast<unsigned char>(c) & 15];
    }
    return text;
}

// "X": an int, a float and a borrowed pointer to another X (the cycle of the
// identity tests). Counts its live instances.
class X : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(X, "X")

public:
    X() { ++live; }
    X(int iValue, float fValue) : i(iValue), f(fValue) { ++live; }
    ~X() override { --live; }

    void persist(Kiviq::archive& ar) override {
        ar.persist("i", i);
        ar.persist("f", f);
        ar.persistPointer("other", other);
    }

    int i = 0;
    float f = 0;
    X* other = nullptr;
    static inline int live = 0;
};

// "Y": an unrelated class, for objects of the wrong class behind a pointer.
class Y : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(Y, "Y")

public:
    void persist(Kiviq::archive& ar) override { ar.persist("v", v); }
    int v = 0;
};

// "Owner": owns one child, borrows a peer. Deletes its child.
class Owner : public Kiviq::persistent {
    KQ_PERSISTENT_TYPE(Owner, "Owner")

public:
    Owner() { ++live; }
    ~Owner() override {
        Kiviq::kqDelete(child);
        --live;
    }
    void persist(Kiviq::archive& ar) override {
        ar.persistOwnedPointer("child", child);
        ar.persistPointer("peer", peer);
    }

    Owner* child = nullptr;
    Owner* peer = nullptr;
    static inline int live = 0;
};

}  // namespace kqtest
