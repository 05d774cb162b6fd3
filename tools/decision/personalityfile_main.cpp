// personalityfile: writes a personality file.
//   personalityfile OUT [VALUE [NAMECRC [V1,V2,...]]]
// The sample's personality has two moments of two pairs and four extra bytes;
// VALUE, NAMECRC and the values replace its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tools/decision/personality_writer.h"

namespace {

bool Integer(const char* text, long long low, long long high, long long* out) {
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: 0x10 is 16 and 010 is 8. A number too large for long
    // long is clamped to its limit, which lies outside the ranges used here and is refused. On
    // failure *out keeps its old value.
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: personalityfile OUT [VALUE [NAMECRC [V1,V2,...]]]\n");
        return 2;
    }
    using namespace PersonalityWriter;
    Personality p;
    p.value = 3;
    p.nameCrc = 0x12345678u;
    p.values = {1, 2, 3};
    p.moments = {{10, {{1, 2}, {3, 4}}}, {20, {{5, 6}, {7, 8}}}};
    p.extra = {0xDE, 0xAD, 0xBE, 0xEF};
    long long v = 0;
    if (argc > 2) {
        if (!Integer(argv[2], INT32_MIN, INT32_MAX, &v)) {
            std::fprintf(stderr, "personalityfile: VALUE must be a 32-bit integer, not %s\n", argv[2]);
            return 2;
        }
        p.value = static_cast<int32_t>(v);
    }
    if (argc > 3) {
        // The range is checked in long long, which holds the whole unsigned 32-bit range and still
        // shows a negative number as negative, so -1 is refused instead of wrapping.
        if (!Integer(argv[3], 0, UINT32_MAX, &v)) {
            std::fprintf(stderr, "personalityfile: NAMECRC must be a 32-bit unsigned integer, not %s\n", argv[3]);
            return 2;
        }
        p.nameCrc = static_cast<uint32_t>(v);
    }
    if (argc > 4) {
        p.values.clear();
        // The given list replaces the sample's values completely. The strtok calls cut argv[4] up
        // in place and skip empty items, so "1,,2" gives 1 and 2.
        for (char* item = std::strtok(argv[4], ","); item != nullptr; item = std::strtok(nullptr, ",")) {
            // Build stores the count in 16 bits, hence the limit: value 65535 is still accepted
            // and the one after it refused.
            if (!Integer(item, INT32_MIN, INT32_MAX, &v) || p.values.size() >= 0xFFFF) {
                std::fprintf(stderr, "personalityfile: bad value %s\n", item);
                return 2;
            }
            p.values.push_back(static_cast<int32_t>(v));
        }
    }
    const Bytes bytes = Build(p);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is reported here too, because the stream stays in its failed
    // state through the write.
    if (!out) {
        std::fprintf(stderr, "personalityfile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
