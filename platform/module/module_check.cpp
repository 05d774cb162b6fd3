// The check of a module's file before the host loader sees it. The loader
// trusts what the headers say: a table that points outside the file, a
// relocation that writes outside the module's writable memory, a hash table
// whose chains leave it, or a version index past the version table makes it
// fault or abort inside the loader. Every such structure the loader reads is
// checked here against the file's bytes and the memory its segments take.
// Pure function of the bytes; any thread.
#include <elf.h>

#include <cstring>
#include <vector>

#include "platform/module/module.h"

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
constexpr uint8_t kSymbolOtherBits = 0x03;
constexpr uint32_t kRelNone = R_X86_64_NONE, kRel64 = R_X86_64_64, kRelGlobDat = R_X86_64_GLOB_DAT,
                   kRelJumpSlot = R_X86_64_JUMP_SLOT, kRelRelative = R_X86_64_RELATIVE,
                   kRelDtpMod = R_X86_64_DTPMOD64, kRelDtpOff = R_X86_64_DTPOFF64, kRelTpOff = R_X86_64_TPOFF64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
constexpr uint8_t kSymbolOtherBits = 0x83;
constexpr uint32_t kRelNone = R_AARCH64_NONE, kRel64 = R_AARCH64_ABS64, kRelGlobDat = R_AARCH64_GLOB_DAT,
                   kRelJumpSlot = R_AARCH64_JUMP_SLOT, kRelRelative = R_AARCH64_RELATIVE,
                   kRelDtpMod = R_AARCH64_TLS_DTPMOD, kRelDtpOff = R_AARCH64_TLS_DTPREL,
                   kRelTpOff = R_AARCH64_TLS_TPREL;
#else
#error "the module check knows the relocations of x86-64 and AArch64 only"
#endif

// Tags and types that older system headers may lack.
#ifndef PT_GNU_PROPERTY
#define PT_GNU_PROPERTY 0x6474e553
#endif
#ifndef DT_RELRSZ
#define DT_RELRSZ 35
#define DT_RELR 36
#define DT_RELRENT 37
#endif
constexpr uint64_t kRelrEntry = 8;

// No module of ours comes near this; a larger memory size is a damaged one.
constexpr uint64_t kMaxMemory = uint64_t{1} << 30;

class Image {
  public:
    Image(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

    bool InFile(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    template <class T>
    T At(uint64_t offset) const {
        T value;
        std::memcpy(&value, bytes_ + offset, sizeof(T));
        return value;
    }

    const char* Check() {
        if (const char* why = CheckHeader()) return why;
        if (const char* why = CheckSegments()) return why;
        if (const char* why = CheckSections()) return why;
        if (const char* why = ReadDynamic()) return why;
        if (const char* why = CheckAgainstSections()) return why;
        if (const char* why = CheckStrings()) return why;
        if (const char* why = CountSymbols()) return why;
        if (const char* why = CheckSymbols()) return why;
        if (const char* why = CheckVersions()) return why;
        if (const char* why = CheckRelocations()) return why;
        if (const char* why = CheckStartCode()) return why;
        return nullptr;
    }

  private:
    struct Dynamic {
        uint64_t strtab = 0, strsz = 0, symtab = 0, syment = sizeof(Elf64_Sym), hash = 0, gnuHash = 0;
        uint64_t rela = 0, relasz = 0, relaent = sizeof(Elf64_Rela), jmprel = 0, pltrelsz = 0, pltrel = DT_RELA;
        uint64_t relr = 0, relrsz = 0, relrent = kRelrEntry;
        uint64_t versym = 0, verneed = 0, verneednum = 0, verdef = 0, verdefnum = 0;
        uint64_t initArray = 0, initArraySz = 0, finiArray = 0, finiArraySz = 0;
        uint64_t relacount = 0;
        bool textRel = false, hasRel = false;
        std::vector<int64_t> tags;        // every tag given
        std::vector<uint64_t> tagValues;  // and its value
        std::vector<uint64_t> names;   // string-table offsets the loader reads
        std::vector<uint64_t> needed;  // the libraries' names among them
        std::vector<uint64_t> code;   // addresses the loader calls
    };

    const char* CheckHeader() {
        if (!InFile(0, sizeof(Elf64_Ehdr))) return "the file is shorter than its header";
        header_ = At<Elf64_Ehdr>(0);
        if (std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0) return "not a shared object";
        if (header_.e_ident[EI_CLASS] != ELFCLASS64 || header_.e_ident[EI_DATA] != ELFDATA2LSB ||
            header_.e_ident[EI_VERSION] != EV_CURRENT || header_.e_version != EV_CURRENT)
            return "not a 64-bit little-endian object";
        if (header_.e_type != ET_DYN) return "not a shared object";
        if (header_.e_machine != kMachine) return "built for another processor";
        if (header_.e_ehsize != sizeof(Elf64_Ehdr) || header_.e_phentsize != sizeof(Elf64_Phdr))
            return "its header sizes are damaged";
        if (header_.e_phnum == 0 || header_.e_phnum == PN_XNUM) return "it has no program table";
        if (!InFile(header_.e_phoff, uint64_t{header_.e_phnum} * sizeof(Elf64_Phdr)))
            return "its program table lies outside the file";
        return nullptr;
    }

    const char* CheckSegments() {
        uint64_t end = 0;
        int dynamics = 0;
        for (uint32_t i = 0; i < header_.e_phnum; ++i) {
            const Elf64_Phdr p = At<Elf64_Phdr>(header_.e_phoff + uint64_t{i} * sizeof(Elf64_Phdr));
            if (p.p_type == PT_LOAD) {
                if (!InFile(p.p_offset, p.p_filesz)) return "a segment lies outside the file";
                if (p.p_filesz > p.p_memsz || p.p_memsz > kMaxMemory || p.p_vaddr > kMaxMemory)
                    return "a segment's sizes are damaged";
                // Code is never zero-filled: a shorter file size would leave
                // the code's tail as zeros for the module's own start to run.
                if ((p.p_flags & PF_X) != 0 && p.p_filesz != p.p_memsz) return "a code segment's sizes are damaged";
                if (p.p_align == 0 || (p.p_align & (p.p_align - 1)) != 0 ||
                    (p.p_vaddr - p.p_offset) % p.p_align != 0)
                    return "a segment's alignment is damaged";
                if (p.p_vaddr < end) return "the segments overlap or are out of order";
                end = p.p_vaddr + p.p_memsz;
                loads_.push_back(p);
            } else if (p.p_type == PT_DYNAMIC) {
                ++dynamics;
                dynamic_ = p;
            }
        }
        if (loads_.empty()) return "it has no loadable segment";
        if (dynamics != 1) return "it has no single dynamic section";
        // The rest refer to the loaded segments.
        for (uint32_t i = 0; i < header_.e_phnum; ++i) {
            const Elf64_Phdr p = At<Elf64_Phdr>(header_.e_phoff + uint64_t{i} * sizeof(Elf64_Phdr));
            switch (p.p_type) {
                case PT_DYNAMIC:
                    if (p.p_filesz % sizeof(Elf64_Dyn) != 0 || !FileBacked(p.p_vaddr, p.p_filesz) ||
                        FileOffset(p.p_vaddr) != p.p_offset)
                        return "its dynamic section lies outside its segments";
                    break;
                case PT_NOTE:
                case PT_GNU_PROPERTY:
                    if (const char* why = CheckNotes(p)) return why;
                    break;
                case PT_TLS:
                    hasTls_ = true;
                    if (p.p_filesz > p.p_memsz || p.p_memsz > kMaxMemory || !FileBacked(p.p_vaddr, p.p_filesz) ||
                        (p.p_align != 0 && (p.p_align & (p.p_align - 1)) != 0))
                        return "its thread-local segment is damaged";
                    break;
                case PT_GNU_RELRO:
                    // Its end may run on to the page boundary past the segment
                    // it starts in, never into the next one: that one's data
                    // would turn read-only under the module's own writes.
                    if (!Loaded(p.p_vaddr, 1) || p.p_memsz > kMaxMemory ||
                        p.p_vaddr + p.p_memsz > PagedEndOfSegmentAt(p.p_vaddr))
                        return "its read-only-after-start range is damaged";
                    break;
                case PT_PHDR:
                    // The loader finds the table again through this entry.
                    if (p.p_offset != header_.e_phoff ||
                        p.p_filesz != uint64_t{header_.e_phnum} * sizeof(Elf64_Phdr) ||
                        !FileBacked(p.p_vaddr, p.p_filesz) || FileOffset(p.p_vaddr) != p.p_offset)
                        return "its program table's own entry is damaged";
                    break;
                case PT_INTERP:
                    return "it names a program interpreter";
                default:
                    break;
            }
        }
        return nullptr;
    }

    const char* CheckNotes(const Elf64_Phdr& p) {
        if (!InFile(p.p_offset, p.p_filesz) || (p.p_vaddr != 0 && !FileBacked(p.p_vaddr, p.p_filesz)))
            return "a note segment lies outside the file";
        const uint64_t align = p.p_align == 8 ? 8 : 4;
        for (uint64_t at = 0; at < p.p_filesz;) {
            if (p.p_filesz - at < sizeof(Elf64_Nhdr)) return "a note is cut short";
            const Elf64_Nhdr note = At<Elf64_Nhdr>(p.p_offset + at);
            const uint64_t name = (uint64_t{note.n_namesz} + align - 1) & ~(align - 1);
            const uint64_t desc = (uint64_t{note.n_descsz} + align - 1) & ~(align - 1);
            const uint64_t length = sizeof(Elf64_Nhdr) + name + desc;
            if (length > p.p_filesz - at) return "a note runs past its segment";
            at += length;
        }
        return nullptr;
    }

    const char* CheckSections() {
        if (header_.e_shnum == 0) return nullptr;
        if (header_.e_shentsize != sizeof(Elf64_Shdr)) return "its section table's entry size is damaged";
        if (!InFile(header_.e_shoff, uint64_t{header_.e_shnum} * sizeof(Elf64_Shdr)))
            return "its section table lies outside the file";
        if (header_.e_shstrndx != SHN_UNDEF && header_.e_shstrndx >= header_.e_shnum)
            return "its section-name table is missing";
        for (uint32_t i = 0; i < header_.e_shnum; ++i) {
            const Elf64_Shdr s = At<Elf64_Shdr>(header_.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr));
            if (s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL && !InFile(s.sh_offset, s.sh_size))
                return "a section lies outside the file";
            if (s.sh_link >= header_.e_shnum) return "a section links to no section";
            if (const char* why = CheckPlacement(s)) return why;
        }
        return nullptr;
    }

    // A section the program uses lies in a segment that loads it with its
    // rights: a segment's damaged size or rights would leave the module's
    // own code or data unmapped or unwritable.
    const char* CheckPlacement(const Elf64_Shdr& s) const {
        if ((s.sh_flags & SHF_ALLOC) == 0 || s.sh_size == 0) return nullptr;
        if (s.sh_type == SHT_NOBITS && (s.sh_flags & SHF_TLS) != 0) return nullptr;
        for (const Elf64_Phdr& p : loads_) {
            if (s.sh_addr < p.p_vaddr || s.sh_size > p.p_memsz || s.sh_addr - p.p_vaddr > p.p_memsz - s.sh_size)
                continue;
            if (((s.sh_flags & SHF_WRITE) != 0 && (p.p_flags & PF_W) == 0) ||
                ((s.sh_flags & SHF_EXECINSTR) != 0 && (p.p_flags & PF_X) == 0))
                return "a segment's rights do not cover its sections";
            if (s.sh_type != SHT_NOBITS && s.sh_offset - p.p_offset != s.sh_addr - p.p_vaddr)
                return "a section lies elsewhere in the file than its segment";
            // The loader copies only a segment's file size and zeroes the rest:
            // a section with bytes must end inside it, and a zeroed one start after it.
            const uint64_t start = s.sh_addr - p.p_vaddr;
            if (s.sh_type != SHT_NOBITS && start + s.sh_size > p.p_filesz)
                return "a segment's file size leaves out its sections' bytes";
            if (s.sh_type == SHT_NOBITS && start < p.p_filesz)
                return "a segment's file size covers a section meant to start zeroed";
            return nullptr;
        }
        return "a section lies outside every segment";
    }

    // The end of the loaded segment holding `address`, rounded up to its
    // alignment; 0 when no segment holds it.
    uint64_t PagedEndOfSegmentAt(uint64_t address) const {
        for (const Elf64_Phdr& p : loads_) {
            if (address < p.p_vaddr || address - p.p_vaddr >= p.p_memsz) continue;
            const uint64_t align = p.p_align > 1 ? p.p_align : 1;
            return (p.p_vaddr + p.p_memsz + align - 1) & ~(align - 1);
        }
        return 0;
    }

    // Memory of the loaded segments; file-backed memory the loader reads.
    bool Loaded(uint64_t address, uint64_t length) const {
        for (const Elf64_Phdr& p : loads_) {
            if (address >= p.p_vaddr && length <= p.p_memsz && address - p.p_vaddr <= p.p_memsz - length) return true;
        }
        return false;
    }
    bool Writable(uint64_t address, uint64_t length) const {
        for (const Elf64_Phdr& p : loads_) {
            if ((p.p_flags & PF_W) == 0 && !dyn_.textRel) continue;
            if (address >= p.p_vaddr && length <= p.p_memsz && address - p.p_vaddr <= p.p_memsz - length) return true;
        }
        return false;
    }
    bool FileBacked(uint64_t address, uint64_t length) const {
        for (const Elf64_Phdr& p : loads_) {
            if (address >= p.p_vaddr && length <= p.p_filesz && address - p.p_vaddr <= p.p_filesz - length)
                return true;
        }
        return false;
    }
    uint64_t FileOffset(uint64_t address) const {
        for (const Elf64_Phdr& p : loads_) {
            if (address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz) return p.p_offset + (address - p.p_vaddr);
        }
        return 0;
    }
    // A table the loader reads: file-backed; its file offset in *offset.
    bool Table(uint64_t address, uint64_t length, uint64_t* offset) const {
        if (!FileBacked(address, length)) return false;
        *offset = FileOffset(address);
        return true;
    }

    const char* ReadDynamic() {
        bool ended = false;
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic_.p_filesz && !ended; at += sizeof(Elf64_Dyn)) {
            const Elf64_Dyn d = At<Elf64_Dyn>(dynamic_.p_offset + at);
            const uint64_t v = d.d_un.d_val;
            dyn_.tags.push_back(d.d_tag);
            dyn_.tagValues.push_back(v);
            switch (d.d_tag) {
                case DT_NULL: ended = true; break;
                case DT_STRTAB: dyn_.strtab = v; break;
                case DT_STRSZ: dyn_.strsz = v; break;
                case DT_SYMTAB: dyn_.symtab = v; break;
                case DT_SYMENT: dyn_.syment = v; break;
                case DT_HASH: dyn_.hash = v; break;
                case DT_GNU_HASH: dyn_.gnuHash = v; break;
                case DT_RELA: dyn_.rela = v; break;
                case DT_RELASZ: dyn_.relasz = v; break;
                case DT_RELAENT: dyn_.relaent = v; break;
                case DT_JMPREL: dyn_.jmprel = v; break;
                case DT_PLTRELSZ: dyn_.pltrelsz = v; break;
                case DT_PLTREL: dyn_.pltrel = v; break;
                case DT_RELR: dyn_.relr = v; break;
                case DT_RELRSZ: dyn_.relrsz = v; break;
                case DT_RELRENT: dyn_.relrent = v; break;
                case DT_VERSYM: dyn_.versym = v; break;
                case DT_VERNEED: dyn_.verneed = v; break;
                case DT_VERNEEDNUM: dyn_.verneednum = v; break;
                case DT_VERDEF: dyn_.verdef = v; break;
                case DT_VERDEFNUM: dyn_.verdefnum = v; break;
                case DT_INIT_ARRAY: dyn_.initArray = v; break;
                case DT_INIT_ARRAYSZ: dyn_.initArraySz = v; break;
                case DT_FINI_ARRAY: dyn_.finiArray = v; break;
                case DT_FINI_ARRAYSZ: dyn_.finiArraySz = v; break;
                case DT_INIT:
                case DT_FINI: dyn_.code.push_back(v); break;
                case DT_NEEDED:
                    dyn_.needed.push_back(v);
                    dyn_.names.push_back(v);
                    break;
                case DT_SONAME:
                case DT_RPATH:
                case DT_RUNPATH: dyn_.names.push_back(v); break;
                case DT_RELACOUNT: dyn_.relacount = v; break;
                case DT_TEXTREL: dyn_.textRel = true; break;
                case DT_FLAGS: dyn_.textRel = dyn_.textRel || (v & DF_TEXTREL) != 0; break;
                case DT_REL:
                case DT_RELSZ:
                case DT_RELENT: dyn_.hasRel = true; break;
                case DT_PREINIT_ARRAY:
                case DT_PREINIT_ARRAYSZ: return "it has start-up code a module may not have";
                default: break;
            }
        }
        if (!ended) return "its dynamic section has no end";
        // The loader reads a table's size and entry size wherever the table
        // is given, without looking whether they are.
        const auto has = [&](int64_t tag) {
            for (int64_t t : dyn_.tags) {
                if (t == tag) return true;
            }
            return false;
        };
        const int64_t together[][3] = {{DT_RELA, DT_RELASZ, DT_RELAENT},     {DT_JMPREL, DT_PLTRELSZ, DT_PLTREL},
                                       {DT_STRTAB, DT_STRSZ, DT_STRSZ},       {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, 0},
                                       {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, 0},   {DT_RELR, DT_RELRSZ, DT_RELRENT},
                                       {DT_SYMTAB, DT_STRTAB, DT_STRTAB}};
        for (const auto& group : together) {
            const bool first = has(group[0]);
            if (first != has(group[1]) || (group[2] != 0 && first && !has(group[2])))
                return "its dynamic section gives a table without its sizes";
        }
        if (dyn_.relacount > dyn_.relasz / sizeof(Elf64_Rela)) return "its dynamic section counts more relocations than it has";
        if ((dyn_.verneed != 0 || dyn_.verdef != 0) && dyn_.versym == 0) return "its versions lack their symbol table";
        if (dyn_.hasRel || dyn_.pltrel != DT_RELA) return "it holds relocations of a kind this host never uses";
        if (dyn_.syment != sizeof(Elf64_Sym) || dyn_.relaent != sizeof(Elf64_Rela) ||
            dyn_.relrent != kRelrEntry)
            return "its dynamic section gives damaged entry sizes";
        if (dyn_.strtab == 0 || dyn_.symtab == 0 || (dyn_.hash == 0 && dyn_.gnuHash == 0))
            return "its dynamic section lacks its symbol tables";
        for (uint64_t address : dyn_.code) {
            if (!Loaded(address, 1)) return "its start or end code lies outside its segments";
        }
        for (auto [address, size] : {std::pair{dyn_.initArray, dyn_.initArraySz}, {dyn_.finiArray, dyn_.finiArraySz}}) {
            if ((address != 0 || size != 0) && (size % 8 != 0 || !FileBacked(address, size)))
                return "its start or end table lies outside its segments";
        }
        return nullptr;
    }

    // The section table says again where the dynamic section's tables are:
    // a table the dynamic section moves elsewhere is damage, not a module.
    const char* CheckAgainstSections() const {
        if (header_.e_shnum == 0) return nullptr;
        const auto section = [&](uint32_t i) {
            return At<Elf64_Shdr>(header_.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr));
        };
        const auto named = [&](const Elf64_Shdr& s, const char* name) {
            if (header_.e_shstrndx == SHN_UNDEF) return false;
            const Elf64_Shdr names = section(header_.e_shstrndx);
            if (names.sh_type == SHT_NOBITS || s.sh_name >= names.sh_size) return false;
            const uint64_t length = std::strlen(name) + 1;
            return names.sh_size - s.sh_name >= length &&
                   std::memcmp(bytes_ + names.sh_offset + s.sh_name, name, length) == 0;
        };
        struct Expect {
            uint64_t address, size;
            uint32_t type;
            const char* name;  // or null: any name
        };
        const Expect expected[] = {
            {dyn_.symtab, 0, SHT_DYNSYM, nullptr},
            {dyn_.strtab, dyn_.strsz, SHT_STRTAB, nullptr},
            {dyn_.hash, 0, SHT_HASH, nullptr},
            {dyn_.gnuHash, 0, SHT_GNU_HASH, nullptr},
            {dyn_.rela, dyn_.relasz, SHT_RELA, nullptr},
            {dyn_.jmprel, dyn_.pltrelsz, SHT_RELA, nullptr},
            {dyn_.versym, 0, SHT_GNU_versym, nullptr},
            {dyn_.verneed, 0, SHT_GNU_verneed, nullptr},
            {dyn_.verdef, 0, SHT_GNU_verdef, nullptr},
            {dyn_.initArray, dyn_.initArraySz, SHT_INIT_ARRAY, nullptr},
            {dyn_.finiArray, dyn_.finiArraySz, SHT_FINI_ARRAY, nullptr},
            {dynamic_.p_vaddr, dynamic_.p_filesz, SHT_DYNAMIC, nullptr},
        };
        for (const Expect& e : expected) {
            if (e.address == 0 && e.size == 0) continue;
            bool found = false;
            for (uint32_t i = 0; i < header_.e_shnum && !found; ++i) {
                const Elf64_Shdr s = section(i);
                found = s.sh_type == e.type && s.sh_addr == e.address && (e.size == 0 || s.sh_size == e.size);
            }
            if (!found) return "its dynamic section and its section table disagree";
        }
        // The start and end code are the sections of those names.
        const std::pair<int64_t, const char*> code[] = {{DT_INIT, ".init"}, {DT_FINI, ".fini"}};
        for (const auto& [tag, name] : code) {
            for (size_t t = 0; t < dyn_.tags.size(); ++t) {
                if (dyn_.tags[t] != tag) continue;
                bool found = false;
                for (uint32_t i = 0; i < header_.e_shnum && !found; ++i) {
                    const Elf64_Shdr s = section(i);
                    found = named(s, name) && s.sh_addr == dyn_.tagValues[t];
                }
                if (!found) return "its dynamic section and its section table disagree";
            }
        }
        return nullptr;
    }

    bool String(uint64_t offset) const {
        if (offset >= dyn_.strsz) return false;
        return std::memchr(bytes_ + strOffset_ + offset, 0, dyn_.strsz - offset) != nullptr;
    }

    const char* CheckStrings() {
        if (dyn_.strsz == 0 || !Table(dyn_.strtab, dyn_.strsz, &strOffset_))
            return "its string table lies outside its segments";
        if (bytes_[strOffset_ + dyn_.strsz - 1] != 0) return "its string table is not ended";
        for (uint64_t name : dyn_.names) {
            if (!String(name)) return "a library or path name lies outside its string table";
        }
        return nullptr;
    }

    const char* CountSymbols() {
        uint64_t count = 0;
        if (dyn_.hash != 0) {
            uint64_t at = 0;
            if (!Table(dyn_.hash, 8, &at)) return "its hash table lies outside its segments";
            const uint32_t buckets = At<uint32_t>(at);
            const uint32_t chains = At<uint32_t>(at + 4);
            if (!Table(dyn_.hash, 8 + (uint64_t{buckets} + chains) * 4, &at) || buckets == 0)
                return "its hash table lies outside its segments";
            for (uint64_t i = 0; i < uint64_t{buckets} + chains; ++i) {
                if (At<uint32_t>(at + 8 + i * 4) >= chains) return "its hash table names no symbol";
            }
            // A chain that loops would hold the loader's lookup forever.
            for (uint32_t b = 0; b < buckets; ++b) {
                uint32_t steps = 0;
                for (uint32_t s = At<uint32_t>(at + 8 + uint64_t{b} * 4); s != 0;
                     s = At<uint32_t>(at + 8 + (uint64_t{buckets} + s) * 4)) {
                    if (++steps > chains) return "its hash table's chains loop";
                }
            }
            count = chains;
        }
        if (dyn_.gnuHash != 0) {
            uint64_t at = 0;
            if (!Table(dyn_.gnuHash, 16, &at)) return "its hash table lies outside its segments";
            const uint32_t buckets = At<uint32_t>(at);
            const uint32_t first = At<uint32_t>(at + 4);
            const uint32_t words = At<uint32_t>(at + 8);
            const uint32_t shift = At<uint32_t>(at + 12);
            if (buckets == 0 || words == 0 || (words & (words - 1)) != 0 || shift >= 64)
                return "its hash table's sizes are damaged";
            const uint64_t head = 16 + uint64_t{words} * 8 + uint64_t{buckets} * 4;
            if (!Table(dyn_.gnuHash, head, &at)) return "its hash table lies outside its segments";
            uint64_t gnuCount = first;
            for (uint32_t b = 0; b < buckets; ++b) {
                uint32_t s = At<uint32_t>(at + 16 + uint64_t{words} * 8 + uint64_t{b} * 4);
                if (s == 0) continue;
                if (s < first) return "its hash table names no symbol";
                for (;; ++s) {
                    const uint64_t link = uint64_t{s - first} * 4;
                    if (!FileBacked(dyn_.gnuHash + head + link, 4)) return "its hash table's chains run out";
                    if (s + uint64_t{1} > gnuCount) gnuCount = s + uint64_t{1};
                    if ((At<uint32_t>(FileOffset(dyn_.gnuHash + head + link)) & 1) != 0) break;
                }
            }
            if (dyn_.hash != 0 && gnuCount > count) return "its two hash tables disagree";
            if (dyn_.hash == 0) count = gnuCount;
        }
        symbols_ = count;
        if (!Table(dyn_.symtab, symbols_ * sizeof(Elf64_Sym), &symOffset_))
            return "its symbol table lies outside its segments";
        return nullptr;
    }

    const char* CheckSymbols() {
        for (uint64_t i = 0; i < symbols_; ++i) {
            const Elf64_Sym sym = At<Elf64_Sym>(symOffset_ + i * sizeof(Elf64_Sym));
            if (!String(sym.st_name)) return "a symbol's name lies outside its string table";
            // The loader would call such a symbol's resolver while linking.
            // An undefined one names a function of a library the module
            // uses (some linkers copy the library's symbol type): the
            // library's own resolver serves it, not the module's code.
            if (ELF64_ST_TYPE(sym.st_info) == STT_GNU_IFUNC && sym.st_shndx != SHN_UNDEF)
                return "it holds a symbol resolved by its own code";
            if ((sym.st_other & ~kSymbolOtherBits) != 0) return "a symbol's visibility is damaged";
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            if (i != 0 && sym.st_shndx == SHN_UNDEF && bind != STB_GLOBAL && bind != STB_WEAK)
                return "a symbol taken from elsewhere is bound as the module's own";
            // A reference hidden from other objects cannot be met by one
            // (a linker refuses it); the loader's lookup of it goes wrong.
            if (i != 0 && sym.st_shndx == SHN_UNDEF && ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT)
                return "a symbol taken from elsewhere is hidden from it";
        }
        return nullptr;
    }

    // The loader walks version records by their links, whatever their
    // counts say, and finds each needed library by the name a record gives.
    static constexpr int kMaxVersionRecords = 1024;

    bool NamesANeededLibrary(uint64_t name) const {
        if (!String(name)) return false;
        const char* text = reinterpret_cast<const char*>(bytes_ + strOffset_ + name);
        for (uint64_t needed : dyn_.needed) {
            if (std::strcmp(text, reinterpret_cast<const char*>(bytes_ + strOffset_ + needed)) == 0) return true;
        }
        return false;
    }

    const char* CheckVersions() {
        uint64_t highest = 1;
        uint64_t at = 0;
        int records = 0;
        for (uint64_t address = dyn_.verneed; address != 0;) {
            if (++records > kMaxVersionRecords || !Table(address, sizeof(Elf64_Verneed), &at))
                return "its version needs lie outside its segments";
            const Elf64_Verneed need = At<Elf64_Verneed>(at);
            if (need.vn_version != 1 || !NamesANeededLibrary(need.vn_file)) return "a version need is damaged";
            for (uint64_t aux = address + need.vn_aux;;) {
                if (++records > kMaxVersionRecords || !Table(aux, sizeof(Elf64_Vernaux), &at))
                    return "its version needs lie outside its segments";
                const Elf64_Vernaux entry = At<Elf64_Vernaux>(at);
                if (!String(entry.vna_name)) return "a version need is damaged";
                if ((entry.vna_other & 0x7FFF) > highest) highest = entry.vna_other & 0x7FFF;
                if (entry.vna_next == 0) break;
                aux += entry.vna_next;
            }
            address = need.vn_next == 0 ? 0 : address + need.vn_next;
        }
        for (uint64_t address = dyn_.verdef; address != 0;) {
            if (++records > kMaxVersionRecords || !Table(address, sizeof(Elf64_Verdef), &at))
                return "its version definitions lie outside its segments";
            const Elf64_Verdef def = At<Elf64_Verdef>(at);
            if (def.vd_version != 1) return "a version definition is damaged";
            for (uint64_t aux = address + def.vd_aux;;) {
                if (++records > kMaxVersionRecords || !Table(aux, sizeof(Elf64_Verdaux), &at))
                    return "its version definitions lie outside its segments";
                const Elf64_Verdaux entry = At<Elf64_Verdaux>(at);
                if (!String(entry.vda_name)) return "a version definition is damaged";
                if (entry.vda_next == 0) break;
                aux += entry.vda_next;
            }
            if ((def.vd_ndx & 0x7FFF) > highest) highest = def.vd_ndx & 0x7FFF;
            address = def.vd_next == 0 ? 0 : address + def.vd_next;
        }
        if (dyn_.versym != 0) {
            if (!Table(dyn_.versym, symbols_ * 2, &at)) return "its symbol versions lie outside its segments";
            for (uint64_t i = 0; i < symbols_; ++i) {
                if ((At<uint16_t>(at + i * 2) & 0x7FFF) > highest) return "a symbol names a version that is not there";
            }
        }
        return nullptr;
    }

    // A linker gives each symbol at most one GOT entry and one PLT slot, and
    // a PLT slot is called: a damaged symbol index in such a relocation
    // (which points the module's calls at another function, so that its
    // start code crashes inside the loader) is refused where it shows,
    // as a second slot for one symbol, a slot of no symbol, or a call
    // slot for a symbol that is data.
    const char* CheckSlotSymbol(uint32_t type, uint64_t symbol) {
        if (type != kRelGlobDat && type != kRelJumpSlot) return nullptr;
        if (symbol == 0) return "a relocation's slot names no symbol";
        const uint8_t bit = type == kRelGlobDat ? 1 : 2;
        if (slotsOf_.size() < symbols_) slotsOf_.resize(symbols_, 0);
        if ((slotsOf_[symbol] & bit) != 0) return "two relocations fill a slot of the same symbol";
        slotsOf_[symbol] |= bit;
        if (type == kRelJumpSlot) {
            const uint32_t kind = ELF64_ST_TYPE(At<Elf64_Sym>(symOffset_ + symbol * sizeof(Elf64_Sym)).st_info);
            if (kind == STT_OBJECT || kind == STT_SECTION || kind == STT_FILE || kind == STT_COMMON)
                return "a call slot names a symbol that is data";
        }
        return nullptr;
    }

    const char* CheckRela(uint64_t address, uint64_t size) {
        if (size == 0) return nullptr;
        uint64_t at = 0;
        if (size % sizeof(Elf64_Rela) != 0 || !Table(address, size, &at))
            return "its relocations lie outside its segments";
        for (uint64_t i = 0; i < size / sizeof(Elf64_Rela); ++i) {
            const Elf64_Rela r = At<Elf64_Rela>(at + i * sizeof(Elf64_Rela));
            const uint32_t type = static_cast<uint32_t>(ELF64_R_TYPE(r.r_info));
            if (type == kRelNone) continue;
            if (type != kRel64 && type != kRelGlobDat && type != kRelJumpSlot && type != kRelRelative &&
                type != kRelDtpMod && type != kRelDtpOff && type != kRelTpOff)
                return "it holds a relocation of a kind this host never uses";
            if (ELF64_R_SYM(r.r_info) >= symbols_) return "a relocation names no symbol";
            const uint64_t symbol = ELF64_R_SYM(r.r_info);
            const bool threadLocal =
                symbol != 0 && ELF64_ST_TYPE(At<Elf64_Sym>(symOffset_ + symbol * sizeof(Elf64_Sym)).st_info) == STT_TLS;
            const bool tlsKind = type == kRelDtpMod || type == kRelDtpOff || type == kRelTpOff;
            if (tlsKind != threadLocal && !(tlsKind && symbol == 0 && hasTls_))
                return "a relocation's kind does not fit its symbol";
            if (const char* why = CheckSlotSymbol(type, symbol)) return why;
            if (!Writable(r.r_offset, 8)) return "a relocation writes outside its writable segments";
            relocated_.push_back(r);
        }
        return nullptr;
    }

    bool Executable(uint64_t address) const {
        for (const Elf64_Phdr& p : loads_) {
            if ((p.p_flags & PF_X) != 0 && address >= p.p_vaddr && address - p.p_vaddr < p.p_memsz) return true;
        }
        return false;
    }

    // The loader calls the start and end code and every entry of the start
    // and end tables: each must land in the module's code.
    const char* CheckStartCode() {
        for (uint64_t address : dyn_.code) {
            if (!Executable(address)) return "its start or end code lies outside its code";
        }
        for (auto [table, size] : {std::pair{dyn_.initArray, dyn_.initArraySz}, {dyn_.finiArray, dyn_.finiArraySz}}) {
            for (uint64_t slot = table; slot < table + size; slot += 8) {
                bool found = false;
                for (const Elf64_Rela& r : relocated_) {
                    if (r.r_offset != slot) continue;
                    found = true;
                    const uint32_t type = static_cast<uint32_t>(ELF64_R_TYPE(r.r_info));
                    uint64_t target = static_cast<uint64_t>(r.r_addend);
                    if (type != kRelRelative) {
                        const Elf64_Sym sym =
                            At<Elf64_Sym>(symOffset_ + ELF64_R_SYM(r.r_info) * sizeof(Elf64_Sym));
                        if (sym.st_shndx == SHN_UNDEF) return "a start or end table entry calls outside the module";
                        target += sym.st_value;
                    }
                    if (!Executable(target)) return "a start or end table entry lies outside its code";
                }
                // An entry the loader would call without relocating it.
                if (!found) return "a start or end table entry is never set";
            }
        }
        return nullptr;
    }

    const char* CheckRelocations() {
        if (const char* why = CheckRela(dyn_.rela, dyn_.relasz)) return why;
        // The loader takes the first ones counted as relative without looking.
        uint64_t at = 0;
        if (dyn_.relacount != 0 && Table(dyn_.rela, dyn_.relacount * sizeof(Elf64_Rela), &at)) {
            for (uint64_t i = 0; i < dyn_.relacount; ++i) {
                const Elf64_Rela r = At<Elf64_Rela>(at + i * sizeof(Elf64_Rela));
                if (ELF64_R_TYPE(r.r_info) != kRelRelative) return "its relocations counted as relative are not";
            }
        }
        if (const char* why = CheckRela(dyn_.jmprel, dyn_.pltrelsz)) return why;
        if (dyn_.relrsz == 0) return nullptr;
        if (dyn_.relrsz % 8 != 0 || !Table(dyn_.relr, dyn_.relrsz, &at))
            return "its relocations lie outside its segments";
        uint64_t next = 0;
        bool based = false;
        for (uint64_t i = 0; i < dyn_.relrsz / 8; ++i) {
            const uint64_t entry = At<uint64_t>(at + i * 8);
            if ((entry & 1) == 0) {
                if (!Writable(entry, 8)) return "a relocation writes outside its writable segments";
                next = entry + 8;
                based = true;
                continue;
            }
            if (!based) return "its relocations are damaged";
            for (uint64_t bits = entry >> 1, word = 0; bits != 0; bits >>= 1, ++word) {
                if ((bits & 1) != 0 && !Writable(next + word * 8, 8))
                    return "a relocation writes outside its writable segments";
            }
            next += 63 * 8;
        }
        return nullptr;
    }

    const uint8_t* bytes_;
    uint64_t size_;
    Elf64_Ehdr header_{};
    Elf64_Phdr dynamic_{};
    std::vector<Elf64_Phdr> loads_;
    Dynamic dyn_;
    uint64_t strOffset_ = 0;
    uint64_t symOffset_ = 0;
    uint64_t symbols_ = 0;
    std::vector<Elf64_Rela> relocated_;
    std::vector<uint8_t> slotsOf_;  // per symbol: 1 a GOT entry relocated, 2 a PLT slot
    bool hasTls_ = false;
};

}  // namespace

const char* OSHostCheckModuleImage(const void* bytes, uint64_t size) {
    if (bytes == nullptr) return "no module";
    Image image(static_cast<const uint8_t*>(bytes), size);
    return image.Check();
}
