// Writing kit objects into serial forms and reading them back, for tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "motion/base/kq_serial.h"
#include "motion/base/zv_serial.h"

namespace recogtest {

// The form of root as the base serial buffer writes it (no readable header),
// which the independent form writer reproduces byte for byte.
inline std::vector<char> writeBaseForm(Kiviq::persistent* root) {
    Kiviq::bufferWithChecksumSerializer writer;
    const int size = writer.serialize(root);
    if (size <= 0) return {};
    return std::vector<char>(writer.getBuffer(), writer.getBuffer() + size);
}

// The form as the recognition library writes it (with the readable header).
inline std::vector<char> writeForm(Kiviq::persistent* root, const char* serialName) {
    zv::serial writer;
    writer.setSerialName(serialName);
    const int size = writer.serialize(root);
    if (size <= 0) return {};
    return std::vector<char>(writer.getBuffer(), writer.getBuffer() + size);
}

// The root read back (the caller deletes it), or null.
inline Kiviq::persistent* readForm(const std::vector<char>& bytes, unsigned int minimumRevision = 0) {
    zv::serial reader;
    return reader.unserialize(bytes.data(), static_cast<int>(bytes.size()), minimumRevision);
}

// Empty when the two forms are equal; else where they first differ, with the
// bytes around that place, for a readable failure.
inline std::string formDifference(const std::vector<char>& got, const std::vector<char>& expected) {
    if (got == expected) return "";
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    auto around = [at](const std::vector<char>& bytes) {
        std::string text;
        const size_t from = at > 8 ? at - 8 : 0;
        for (size_t i = from; i < bytes.size() && i < at + 12; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(bytes[i]));
            text += hex;
        }
        return text;
    };
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(at) + ": got " + around(got) + "| expected " +
           around(expected);
}

}  // namespace recogtest
