// Graph and fight-matrix files, field by field in the reader's order.
#include "tools/graphs/graph_writer.h"

#include <zlib.h>

#include <algorithm>

#include "tools/manifest/byte_writer.h"

namespace GraphWriter {

namespace {

// The writer's bytes, with the fields speed-mode binary data leave out.
class Out : public Manifest::ByteWriter {
public:
    // The form is fixed for the whole file, so the functions below need not pass it along.
    explicit Out(Form form) : m_form(form) {}
    void OptionalText(const std::string& text, uint32_t n) {
        if (m_form == Form::Portable) Text(text, n);
    }

private:
    Form m_form;
};

void NameTable(Out& out, const std::vector<uint32_t>& hashes) {
    out.U32(static_cast<uint32_t>(hashes.size()));
    // A table takes 4 + 64 * 4 = 260 bytes however many names it has, with zeros in the unused
    // slots.
    for (uint32_t i = 0; i < 64; ++i) out.U32(i < hashes.size() ? hashes[i] : 0);
}

void WriteGroup(Out& out, const Group& g) {
    out.U32(static_cast<uint32_t>(g.id));
    out.U64(g.value);
    out.U32(static_cast<uint32_t>(g.properties.size()));
    for (const Property& p : g.properties) {
        out.U32(p.id);
        out.F32(p.value);
    }
}

void WriteBind(Out& out, const TriggerBind& b, uint32_t v) {
    out.U8(b.high);
    // Version 0 has only the high byte, so each bind is one byte shorter there.
    if (v >= 1) out.U8(b.low);
    for (const auto& bits : b.bits) {
        out.U32(bits[0]);
        out.U32(bits[1]);
    }
    out.U32(static_cast<uint32_t>(b.analogs.size()));
    for (const Analog& a : b.analogs) {
        out.U32(static_cast<uint32_t>(a.key));
        out.U32(a.value);
        out.F32(a.f);
    }
}

void WriteClip(Out& out, const Clip& c, uint32_t v) {
    // Below version 4 the lengths are fixed and not stored. From version 4 they come before the
    // record, and the name's length is written even in the Binary form, where the name itself is
    // absent.
    uint32_t nameBytes = 64, shortBytes = 8;
    std::vector<ReceiveInfo> receive = c.receive;
    if (v >= 4) {
        nameBytes = static_cast<uint32_t>(c.name.size());
        shortBytes = static_cast<uint32_t>(c.shortName.size());
        out.U32(nameBytes);
        out.U32(shortBytes);
        out.U32(static_cast<uint32_t>(receive.size()));
    } else {
        // No count is stored for these versions, so there must be exactly 4 entries: a single one
        // is followed by three default ones, and a fifth is cut.
        receive.resize(4);
    }
    out.U32(c.id);
    out.OptionalText(c.name, nameBytes);
    out.Text(c.shortName, shortBytes);
    out.U16(static_cast<uint16_t>(c.value));
    out.U16(static_cast<uint16_t>(c.firstByte));
    for (float f : c.floats) out.F32(f);
    // The zeros written for older versions hold the place of fields that Clip has no member for;
    // leaving them out would shift everything after them.
    if (v < 4) {
        out.U32(0);
        out.U32(0);
    }
    out.U32(c.secondByte);
    for (const ReceiveInfo& r : receive) {
        out.U16(static_cast<uint16_t>(r.s));
        out.U32(r.u);
    }
    out.U8(c.afterReceive);
    for (int16_t s : c.shorts) out.U16(static_cast<uint16_t>(s));
    // This bound includes version 2 while the next one does not, so version 2 gets both this zero
    // and the u32 and u16 fields.
    if (v <= 2) out.U16(0);
    out.F32(c.f);
    if (v < 2) {
        out.U32(0);
    } else {
        out.U32(c.u32);
        out.U16(c.u16[0]);
        out.U16(c.u16[1]);
    }
    if (v < 6) {
        out.U32(0);
        for (int i = 0; i < 4; ++i) out.F32(0.0f);
    }
    out.U32(static_cast<uint32_t>(c.binds.size()));
    for (const TriggerBind& b : c.binds) WriteBind(out, b, v);
    out.U32(c.groupValue);
    out.U32(static_cast<uint32_t>(c.groups.size()));
    for (const Group& g : c.groups) WriteGroup(out, g);
    out.U8(c.hasRelated ? 1 : 0);
    // The 64 + 32 = 96 bytes follow only when the flag is 1.
    if (c.hasRelated) {
        for (int16_t s : c.related) out.U16(static_cast<uint16_t>(s));
        for (uint8_t b : c.relatedBytes) out.U8(b);
    }
    out.U32(c.last);
}

void WritePose(Out& out, const Pose& p, uint32_t v) {
    uint32_t nameBytes = 8;
    if (v >= 4) {
        nameBytes = static_cast<uint32_t>(p.name.size());
        out.U32(nameBytes);
    }
    out.U16(p.tag);
    out.U16(p.first);
    out.U16(p.second);
    out.OptionalText(p.name, nameBytes);
    out.U8(p.fightByte);
    out.U32(p.value);
    // The flag takes 32 bits here, unlike the single byte for hasRelated in a clip.
    out.U32(p.hasGroup ? 1 : 0);
    if (p.hasGroup) WriteGroup(out, p.group);
}

// The tables of a version below 4 have fixed counts.
template <class T>
std::vector<T> Fixed(std::vector<T> table, uint32_t v, size_t count) {
    // The table is taken by value, so padding or cutting it leaves the caller's graph as it was.
    if (v < 4) table.resize(count);
    return table;
}

}  // namespace

uint32_t NameHash(const std::string& name) {
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
    // zlib inverts the result at the end, and this undoes it: "123456789" has the CRC 0xCBF43926
    // and so the hash 0x340BC6D9.
    return static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
}

void Graph::AddEnumName(uint32_t table, const std::string& name) {
    // Skipped tables are created empty: adding to table 5 of a graph with 3 makes 6.
    if (table >= enums.size()) enums.resize(table + 1);
    enums[table].push_back(NameHash(name));
}

void Graph::AddPropertyName(uint32_t group, const std::string& name) {
    if (group >= registers.size()) registers.resize(group + 1);
    registers[group].push_back(NameHash(name));
}

Bytes Write(const Graph& g, Form form) {
    const uint32_t v = g.version;
    Out out(form);
    out.U32(v);
    out.OptionalText("", 12);
    out.U32(g.fightMatrixKey);
    out.F32(g.values[0]);
    out.F32(g.values[1]);
    if (v >= 5) out.U32(0);
    // The copies are made before the counts are written, so counts and tables come from the same
    // data.
    const auto enums = Fixed(g.enums, v, 3);
    const auto registers = Fixed(g.registers, v, 16);
    const auto firstSmall = Fixed(g.firstSmall, v, 26);
    const auto secondSmall = Fixed(g.secondSmall, v, 9);
    if (v >= 4) {
        out.U32(static_cast<uint32_t>(enums.size()));
        out.U32(static_cast<uint32_t>(firstSmall.size()));
        out.U32(static_cast<uint32_t>(secondSmall.size()));
        out.U32(static_cast<uint32_t>(registers.size()));
    }
    for (const auto& table : enums) NameTable(out, table);
    for (uint16_t value : firstSmall) out.U16(value);
    for (uint16_t value : secondSmall) out.U16(value);
    if (v < 4) {
        // Two blocks of a zero word and an empty 160-byte text, found only below version 4.
        for (int i = 0; i < 2; ++i) {
            out.U32(0);
            out.Text("", 160);
        }
    }
    for (const auto& table : registers) NameTable(out, table);
    // The clip, pose and second index counts have 16 bits and so must stay below 65536; the first
    // index count has 32.
    out.U16(static_cast<uint32_t>(g.clips.size()));
    out.U16(static_cast<uint32_t>(g.poses.size()));
    out.U32(static_cast<uint32_t>(g.firstIndex.size()));
    out.U16(static_cast<uint32_t>(g.secondIndex.size()));
    out.U32(0);
    uint32_t pools[4] = {};
    if (g.explicitPools) {
        std::copy(std::begin(g.pools), std::end(g.pools), pools);
    } else {
        // Clips and poses share the group and property totals. A clip with 2 binds and a group of
        // 3 properties, plus a pose with a group of 1, gives the sizes 2, 0, 2, 4.
        auto countGroup = [&](const Group& group) {
            ++pools[2];
            pools[3] += static_cast<uint32_t>(group.properties.size());
        };
        for (const Clip& c : g.clips) {
            pools[0] += static_cast<uint32_t>(c.binds.size());
            pools[1] += c.hasRelated ? 1 : 0;
            for (const Group& group : c.groups) countGroup(group);
        }
        for (const Pose& p : g.poses) {
            if (p.hasGroup) countGroup(p.group);
        }
    }
    for (uint32_t size : pools) out.U32(size);
    for (const Clip& c : g.clips) WriteClip(out, c, v);
    for (const Pose& p : g.poses) WritePose(out, p, v);
    for (uint16_t value : g.firstIndex) out.U16(value);
    for (uint16_t value : g.secondIndex) out.U16(value);
    // The table has no count and takes 4000 bytes: a short lookup is filled up with 0xFFFF and a
    // longer one is cut.
    for (uint32_t i = 0; i < 2000; ++i) out.U16(i < g.lookup.size() ? g.lookup[i] : 0xFFFF);
    auto recognised = g.recognised;
    if (v >= 7) {
        out.U16(static_cast<uint32_t>(recognised.size()));
    } else if (v >= 2) {
        // Versions 2 to 6 store no count, so 13 pairs have to follow.
        recognised.resize(13, {-1, -1});
    } else {
        recognised.clear();
    }
    for (const auto& [group, property] : recognised) {
        out.U32(static_cast<uint32_t>(group));
        out.U32(static_cast<uint32_t>(property));
    }
    return std::move(out.Data());
}

Bytes Write(const FightMatrixFile& file) {
    const uint32_t v = file.version;
    // The form makes no difference here, because no optional text is written.
    Out out(Form::Portable);
    out.U32(v);
    out.U32(static_cast<uint32_t>(file.matrices.size()));
    out.U32(file.defaultPose);
    if (v >= 3) out.U32(file.second);
    out.U32(static_cast<uint32_t>(file.extra.size()));
    for (uint32_t value : file.extra) out.U32(value);
    for (const FightMatrix& m : file.matrices) {
        // All 8 bytes go out, zeros included, which keeps the records of one version the same
        // size: 30 bytes in version 0, 34 in 1 and 2, and 42 from 3.
        for (char c : m.name) out.U8(static_cast<uint8_t>(c));
        out.U32(m.first[0]);
        out.U32(m.first[1]);
        if (v >= 1) out.F32(m.f);
        out.U32(m.values[0]);
        out.U32(m.values[1]);
        if (v >= 3) {
            out.U32(m.values[2]);
            out.U32(m.values[3]);
        }
        out.U32(m.last);
        out.U8(m.bytes[0]);
        out.U8(m.bytes[1]);
    }
    return std::move(out.Data());
}

}  // namespace GraphWriter
