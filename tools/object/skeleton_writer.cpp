// Shape and skeleton-information files (layouts beside their reader in
// engine/anim/ani_load.cpp). Bytes only: no byte order question but the
// version word, little-endian as in the bigfile.
#include "tools/object/object_writer.h"

namespace ObjWriter {

Bytes WriteShape(const std::vector<ShapeEntry>& entries, std::optional<uint8_t> count) {
    Bytes out;
    out.push_back(count.value_or(static_cast<uint8_t>(entries.size() > 255 ? 255 : entries.size())));
    for (const ShapeEntry& e : entries) {
        out.push_back(e.bone);
        out.push_back(e.canal);
        out.push_back(e.visual);
    }
    return out;
}

Bytes WriteSkeletonInfo(const SkeletonInfo& info, std::optional<uint8_t> count) {
    Bytes out;
    out.push_back(static_cast<uint8_t>(info.version));
    out.push_back(static_cast<uint8_t>(info.version >> 8));
    const size_t n = info.mirror.size() > 255 ? 255 : info.mirror.size();
    out.push_back(count.value_or(static_cast<uint8_t>(n)));
    out.insert(out.end(), info.mirror.begin(), info.mirror.begin() + static_cast<std::ptrdiff_t>(n));
    if (info.version >= 2) {
        for (size_t i = 0; i < n; ++i) out.push_back(i < info.lod.size() ? info.lod[i] : 1);
    }
    return out;
}

}  // namespace ObjWriter
