// Archive layout: the header (44 bytes, 88 with the extended header of
// version 43 and above), the FAT descriptors and their entry tables, then
// every file as a length word and its content, each on a 4-byte boundary;
// a file whose content reaches the direct-read minimum is placed so that its
// content (after the length word) starts on the disc's 32-byte alignment.
// The reader finds every file through its FAT entry, so the gaps this leaves
// between files are never read.
// Linked descriptors sit just before their own entries, so that each one's
// link (the next table's entry offset) names the next descriptor 24 bytes
// earlier; unlinked ones follow the header in a row.
#include <fstream>

#include "tools/bigfile/bigfile_writer.h"

namespace BigWriter {

namespace {

// The magic, the version, seven zero words, the table count and the universe key: 4 + 4 + 28 + 4 +
// 4. The extended part is eleven keys of 4 bytes. Build's header code has to keep to both sums,
// because the descriptors are placed by them.
constexpr uint32_t kHeaderSize = 44;
constexpr uint32_t kExtendedSize = 44;
constexpr uint32_t kDescriptorSize = 24;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kBranchFlag = 0x80000000u;
constexpr uint32_t kVersionTagSize = 256;
constexpr uint32_t kVersionTagOffset = 32;
constexpr uint32_t kNameSize = 32;

void Put32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites bytes in place and does not grow the buffer, so the caller must have sized it to at
// least at + 4.
void Set32(Bytes* out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// One table exists from the start: entries can be added without calling NewTable, and Build can
// put its index files into table 0.
ArchiveWriter::ArchiveWriter(uint32_t version) : m_version(version), m_tables(1) {}

int ArchiveWriter::NewTable() {
    m_tables.emplace_back();
    return static_cast<int>(m_tables.size()) - 1;
}

// The entry holds an index into m_files, not a position, because positions are known only once
// Build has laid out all tables. The table must already exist.
void ArchiveWriter::AddEntry(uint32_t key, uint32_t lengthWord, const Bytes& content, int table) {
    m_files.push_back(File{lengthWord, content});
    m_tables[table].push_back(Entry{key, static_cast<int>(m_files.size()) - 1});
}

void ArchiveWriter::AddFile(uint32_t key, const Bytes& content) {
    if (m_edit) {
        Bytes edited = content;
        m_edit(key, &edited);
        // An edit counts only if it keeps the length; otherwise the edited copy is dropped and the
        // original content stored.
        if (edited.size() == content.size()) {
            AddEntry(key, static_cast<uint32_t>(edited.size()), edited, TableCount() - 1);
            return;
        }
    }
    AddEntry(key, static_cast<uint32_t>(content.size()), content, TableCount() - 1);
}

// The length word is stored as given and may disagree with the content; the layout goes by the
// content's real size. The edit hook is not applied here.
void ArchiveWriter::AddRawFile(uint32_t key, uint32_t lengthWord, const Bytes& content) {
    AddEntry(key, lengthWord, content, TableCount() - 1);
}

// Each key is followed by a zero word, and the length word carries the branch flag in its top bit:
// three keys make 24 bytes and the length word 0x80000018.
void ArchiveWriter::AddBranch(uint32_t key, const std::vector<uint32_t>& keys) {
    Bytes table;
    for (uint32_t k : keys) {
        Put32(&table, k);
        Put32(&table, 0);
    }
    AddEntry(key, static_cast<uint32_t>(table.size()) | kBranchFlag, table, TableCount() - 1);
}

// File index -1 marks the slot as unused; Build then writes position 0 and the empty-slot key for
// it.
void ArchiveWriter::AddEmptySlot() { m_tables.back().push_back(Entry{kEmptySlot, -1}); }

bool ArchiveWriter::AddBin(uint32_t key, const BinWriter& bin, std::string* error,
                           bool inSizeGroup) {
    Bytes content;
    if (m_edit) {
        // The records are edited in a copy, so the caller's bin stays as it was and can be added
        // to another archive.
        BinWriter edited = bin;
        edited.EditRecords(m_edit);
        if (!edited.Build(&content, error)) return false;
    } else if (!bin.Build(&content, error)) {
        return false;
    }
    // The size group counts the length word as well: a bin of 100 bytes is listed as 104. A bin
    // that fails to build is not listed.
    if (inSizeGroup) m_sizes.emplace_back(key, static_cast<uint32_t>(content.size() + 4));
    AddEntry(key, static_cast<uint32_t>(content.size()), content, TableCount() - 1);
    return true;
}

void ArchiveWriter::AddWorldList(const WorldList& list) { m_worldLists.push_back(list); }

void ArchiveWriter::SetVersionTag(const std::string& text) {
    m_hasVersionTag = true;
    m_versionTag = text;
}

bool ArchiveWriter::Build(Bytes* out, std::string* error) const {
    // The index files join the first table.
    std::vector<std::vector<Entry>> tables = m_tables;
    // Index files are appended to copies, so the writer keeps only what was added to it and Build
    // can run again without doubling them.
    std::vector<File> files = m_files;
    auto addIndex = [&](uint32_t key, Bytes content) {
        files.push_back(File{static_cast<uint32_t>(content.size()), std::move(content)});
        tables[0].push_back(Entry{key, static_cast<int>(files.size()) - 1});
    };
    if (!m_sizes.empty()) {
        Bytes content;
        for (const auto& [key, size] : m_sizes) {
            Put32(&content, key);
            Put32(&content, size);
        }
        addIndex(kSizeGroupKey, std::move(content));
    }
    if (!m_worldLists.empty()) {
        Bytes content;
        Put32(&content, static_cast<uint32_t>(m_worldLists.size()));
        for (const WorldList& list : m_worldLists) {
            Put32(&content, list.key);
            Put32(&content, static_cast<uint32_t>(list.members.size()));
            for (uint32_t member : list.members) Put32(&content, member);
            Bytes name(kNameSize, 0);
            // At most 31 characters are copied, so the 32-byte name field always ends in a zero.
            for (size_t i = 0; i < list.name.size() && i + 1 < kNameSize; ++i) {
                name[i] = static_cast<uint8_t>(list.name[i]);
            }
            content.insert(content.end(), name.begin(), name.end());
        }
        addIndex(kWOLInfoKey, std::move(content));
    }
    if (m_hasVersionTag) {
        // The text starts at byte 32 and is followed by a zero. Ten characters fit the usual 256
        // bytes; 300 characters make the file 333.
        const size_t size = std::max<size_t>(kVersionTagSize, kVersionTagOffset + m_versionTag.size() + 1);
        Bytes content(size, 0);
        std::copy(m_versionTag.begin(), m_versionTag.end(), content.begin() + kVersionTagOffset);
        // Above version 42 the tag is filed under the key that the extended header names, so the
        // two have to agree.
        addIndex(m_version > 42 ? m_extended.versionTagKey : kVersionTagKey, std::move(content));
    }

    const bool extended = m_version > 42;
    // Positions are summed in 64 bits, so an archive that grows too large is caught by the check
    // below instead of wrapping round.
    uint64_t offset = kHeaderSize + (extended ? kExtendedSize : 0);
    std::vector<uint64_t> descriptorAt(tables.size());
    std::vector<uint64_t> entriesAt(tables.size());
    // For version 43 with two tables, the first holding three entries: unlinked, the descriptors
    // are at 88 and 112 and the entries start at 136. Linked, the first descriptor is at 88 with
    // its entries at 112, the second at 136 with its entries at 160.
    if (!m_linked) offset += kDescriptorSize * tables.size();
    for (size_t t = 0; t < tables.size(); ++t) {
        if (m_linked) {
            descriptorAt[t] = offset;
            offset += kDescriptorSize;
        } else {
            descriptorAt[t] = kHeaderSize + (extended ? kExtendedSize : 0) + kDescriptorSize * t;
        }
        entriesAt[t] = offset;
        offset += kEntrySize * tables[t].size();
    }
    std::vector<uint64_t> fileAt(files.size());
    for (size_t f = 0; f < files.size(); ++f) {
        offset = (offset + 3) & ~uint64_t{3};
        if (m_alignLarge && files[f].content.size() >= kAlignedContentMin) {
            // Rounds up the content's position, not the length word's. With 32-byte alignment,
            // offset 100 puts the content at 128 and the length word at 124; the file never moves
            // back over the one before it.
            const uint64_t content = (offset + 4 + kContentAlign - 1) / kContentAlign * kContentAlign;
            offset = content - 4;
        }
        fileAt[f] = offset;
        offset += 4 + files[f].content.size();
    }
    // Entries store positions as 32-bit words. Checking here also avoids allocating the image for
    // an archive that cannot be written.
    if (offset > 0xFFFFFFFFu) {
        *error = "the archive would pass 4 GiB";
        return false;
    }

    // The zero fill supplies the gaps between files and the descriptor words not set below, those
    // at +4, +16 and +20.
    out->assign(offset, 0);
    Bytes header;
    header.insert(header.end(), {'B', 'I', 'G', 0});
    Put32(&header, m_version);
    for (int i = 0; i < 7; ++i) Put32(&header, 0);
    Put32(&header, static_cast<uint32_t>(tables.size()));
    Put32(&header, m_universeKey);
    if (extended) {
        const ExtendedKeys& x = m_extended;
        for (uint32_t v : {x.bigfileId, x.versionTagKey, x.editorTextureKey, x.defaultTextureKey,
                           x.debugFontTextureKey, x.debugFontDescriptorKey, x.gmatKey,
                           x.systemAIFunctionKey, x.iconKey, x.loadingTextureHighKey,
                           x.loadingTextureNormKey}) {
            Put32(&header, v);
        }
    }
    std::copy(header.begin(), header.end(), out->begin());
    for (size_t t = 0; t < tables.size(); ++t) {
        const size_t d = descriptorAt[t];
        Set32(out, d, static_cast<uint32_t>(tables[t].size()));
        Set32(out, d + 8, static_cast<uint32_t>(entriesAt[t]));
        const bool last = t + 1 == tables.size();
        // The last table, and every unlinked one, ends the chain with 0xFFFFFFFF. In the linked
        // example above, the first descriptor gets 160, and 24 less is the second one's place.
        Set32(out, d + 12, m_linked && !last ? static_cast<uint32_t>(entriesAt[t + 1]) : 0xFFFFFFFFu);
        for (size_t e = 0; e < tables[t].size(); ++e) {
            const Entry& entry = tables[t][e];
            const size_t at = entriesAt[t] + kEntrySize * e;
            Set32(out, at, entry.file >= 0 ? static_cast<uint32_t>(fileAt[entry.file]) : 0);
            Set32(out, at + 4, entry.file >= 0 ? entry.key : kEmptySlot);
        }
    }
    for (size_t f = 0; f < files.size(); ++f) {
        Set32(out, fileAt[f], files[f].lengthWord);
        std::copy(files[f].content.begin(), files[f].content.end(), out->begin() + fileAt[f] + 4);
    }
    return true;
}

bool ArchiveWriter::WriteFile(const std::string& path, std::string* error) const {
    Bytes bytes;
    // The image is built before the file is opened, so a failed Build does not truncate an
    // existing archive.
    if (!Build(&bytes, error)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both opening
    // and writing.
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace BigWriter
