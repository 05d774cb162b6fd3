// The module linker: a module image linked from memory, refused images, the
// static mode, unlinking, and damaged files refused before the loader.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/module/module.h"

namespace {

std::vector<char> ReadFixture(const char* path = MODULE_FIXTURE_FILE) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int* Counter(OSModuleHeader& module, const char* name) {
    return static_cast<int*>(dlsym(module.hostHandle, name));
}

TEST(ModuleLink, LinksAnImageFromMemoryAndUnlinks) {
    const std::vector<char> image = ReadFixture();
    ASSERT_FALSE(image.empty());
    OSModuleHeader module;
    OSHostModuleInit(&module, "/fixture.rel", image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_NE(OSLink(&module, nullptr), 0) << OSHostModuleError();
    ASSERT_NE(module.prolog, nullptr);
    ASSERT_NE(module.epilog, nullptr);
    // The header describes the shared object: its sections, the disc name.
    EXPECT_GT(module.numSections, 0u);
    EXPECT_GT(module.sectionInfoOffset, 0u);
    EXPECT_EQ(module.nameSize, 12u);
    EXPECT_EQ(module.version, 3u);
    EXPECT_EQ(module.bssAlign, 32u);
    EXPECT_GT(module.id, 0u);
    int* prologs = Counter(module, "module_fixture_prolog_calls");
    ASSERT_NE(prologs, nullptr);
    module.prolog();
    EXPECT_EQ(*prologs, 1);
    EXPECT_EQ(OSLink(&module, nullptr), 0) << "already linked";
    EXPECT_NE(OSUnlink(&module), 0);
    EXPECT_EQ(module.prolog, nullptr);
    EXPECT_EQ(OSUnlink(&module), 0) << "not linked any more";
}

[[noreturn]] void LinkAndFault(bool inTheModule) {
    std::ifstream in(MODULE_FAULT_FIXTURE_FILE, std::ios::binary);
    static const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static OSModuleHeader module;
    OSHostModuleInit(&module, "/faulty.rel", image.data(), static_cast<uint32_t>(image.size()));
    if (OSLink(&module, nullptr) == 0) std::_Exit(9);
    if (inTheModule) {
        reinterpret_cast<void (*)()>(dlsym(module.hostHandle, "module_fixture_fault"))();
    } else {
        const auto call = reinterpret_cast<void (*)(void (*)())>(dlsym(module.hostHandle, "module_fixture_call"));
        call([] {
            // Through a volatile address, so the optimiser cannot prove the
            // store out of bounds and refuse the build.
            volatile uintptr_t address = 16;
            *reinterpret_cast<volatile int*>(address) = 2;
        });
    }
    std::_Exit(8);
}

// A fault while the module's code runs (in it, or in the program's code it
// called and will return to) ends the process with a line naming the module
// and exit code 1, not a bare signal.
TEST(ModuleLinkDeathTest, AFaultInsideTheModuleEndsTheRunNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LinkAndFault(true), ::testing::ExitedWithCode(1), "module \"/faulty.rel\" faulted \\(signal 11");
    EXPECT_EXIT(LinkAndFault(false), ::testing::ExitedWithCode(1), "module \"/faulty.rel\" faulted \\(signal 11");
}

TEST(ModuleLink, RefusesWhatIsNotAModule) {
    const std::vector<char> image = ReadFixture();
    std::vector<char> cut(image.begin(), image.begin() + static_cast<long>(image.size() / 3));
    struct Case {
        const void* bytes;
        uint32_t size;
        const char* why;
    };
    const char text[] = "just text";
    const Case cases[] = {
        {text, sizeof(text), "not a shared object"},
        {nullptr, 0, "no image"},
        {cut.data(), static_cast<uint32_t>(cut.size()), "a shared object cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OSModuleHeader module;
        OSHostModuleInit(&module, "/bad.rel", c.bytes, c.size);
        EXPECT_EQ(OSLink(&module, nullptr), 0);
        EXPECT_NE(std::string(OSHostModuleError()).find("/bad.rel"), std::string::npos);
        EXPECT_EQ(module.prolog, nullptr);
    }
}

int g_staticPrologs = 0;
void StaticProlog() { ++g_staticPrologs; }

TEST(ModuleLink, StaticModeLinksWithoutAnImage) {
    ASSERT_NE(OSHostRegisterStaticModule("/Static.rel", &StaticProlog, nullptr), 0);
    EXPECT_EQ(OSHostRegisterStaticModule("/x.rel", nullptr, nullptr), 0) << "a prolog is needed";
    OSModuleHeader module;
    OSHostModuleInit(&module, "/STATIC.REL", nullptr, 0);
    ASSERT_NE(OSLinkFixed(&module, nullptr), 0);
    g_staticPrologs = 0;
    module.prolog();
    EXPECT_EQ(g_staticPrologs, 1);
    EXPECT_EQ(module.hostHandle, nullptr);
    EXPECT_NE(OSUnlink(&module), 0);
    OSHostClearStaticModules();
    EXPECT_EQ(OSHostIsStaticModule("/static.rel"), 0);
}

}  // namespace

// A module file with one damaged byte, anywhere in what the loader itself
// reads (headers, program and section tables, dynamic section, string,
// symbol, hash and version tables, relocation kinds), is refused or linked,
// and never brings the process down inside the loader. Where a relocation
// writes and what a symbol's value is are the module's own data, which only
// its code can get wrong; they are left whole. The sweep runs in a child
// that reports each offset before it tries it; a child that dies names the
// offset that killed it, and a new child goes on after it.
TEST(ModuleLinkDamage, NoFlippedByteBringsTheLoaderDown) {
#if defined(__SANITIZE_THREAD__)
    // Thousands of loads in one thread: minutes under ThreadSanitizer, which
    // has no thread here to watch; the address-checking build runs it.
    GTEST_SKIP() << "run by the AddressSanitizer build";
#endif
    const std::vector<char> image = ReadFixture();
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    ASSERT_EQ(OSHostCheckModuleImage(image.data(), image.size()), nullptr) << "the fixture itself is sound";
    std::vector<uint64_t> offsets;
    const auto all = [&](uint64_t from, uint64_t size) {
        for (uint64_t at = from; at < from + size; ++at) offsets.push_back(at);
    };
    all(0, sizeof header);
    all(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr));
    all(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
    ASSERT_LT(header.e_shstrndx, header.e_shnum);
    const auto section = [&](uint32_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = section(i);
        const std::string name = image.data() + names.sh_offset + s.sh_name;
        if (name == ".dynamic" || name == ".dynstr" || name == ".gnu.hash" || name == ".hash" ||
            name == ".gnu.version" || name == ".gnu.version_r" || name == ".gnu.version_d" ||
            name.rfind(".note", 0) == 0) {
            all(s.sh_offset, s.sh_size);
        } else if (name == ".dynsym") {
            for (uint64_t at = s.sh_offset; at < s.sh_offset + s.sh_size; at += sizeof(Elf64_Sym))
                all(at, offsetof(Elf64_Sym, st_value));  // name, kind, visibility, section
        } else if (name == ".rela.dyn" || name == ".rela.plt") {
            for (uint64_t at = s.sh_offset; at < s.sh_offset + s.sh_size; at += sizeof(Elf64_Rela))
                all(at + offsetof(Elf64_Rela, r_info), sizeof(Elf64_Xword));  // kind and symbol
        }
    }
    ASSERT_GT(offsets.size(), 1000u);

    std::vector<uint64_t> killers;
    for (const uint8_t flip : {uint8_t{0xFF}, uint8_t{0x10}}) {
        size_t next = 0;
        while (next < offsets.size()) {
            int pipeFds[2];
            ASSERT_EQ(pipe(pipeFds), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(pipeFds[0]);
                std::vector<char> damaged = image;
                for (size_t i = next; i < offsets.size(); ++i) {
                    const uint64_t at = offsets[i];
                    if (write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(3);
                    alarm(10);  // a loader that hangs counts as one that fails
                    damaged[at] = static_cast<char>(damaged[at] ^ flip);
                    OSModuleHeader module;
                    OSHostModuleInit(&module, "/damaged.rel", damaged.data(), static_cast<uint32_t>(damaged.size()));
                    if (OSLink(&module, nullptr) != 0) (void)OSUnlink(&module);
                    damaged[at] = image[at];
                }
                _exit(0);
            }
            close(pipeFds[1]);
            size_t last = next;
            size_t got = 0;
            bool any = false;
            while (read(pipeFds[0], &got, sizeof got) == sizeof got) {
                last = got;
                any = true;
            }
            close(pipeFds[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
            if (!any) break;
            killers.push_back(offsets[last]);
            next = last + 1;
        }
    }
    std::string where;
    for (size_t i = 0; i < killers.size() && i < 40; ++i) {
        where += ' ';
        where += std::to_string(killers[i]);
    }
    EXPECT_TRUE(killers.empty()) << killers.size() << " damaged bytes brought the loader down, at offsets" << where;
}

// A symbol of the module's own typed as resolved by its own code is refused;
// an undefined one with that type (some linkers copy the C library's type to
// the module's reference) names the library's function and is taken.
TEST(ModuleLinkDamage, OnlyADefinedSymbolResolvedByItsOwnCodeIsRefused) {
    const std::vector<char> image = ReadFixture();
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    uint64_t defined = 0, undefined = 0;
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + i * sizeof s, sizeof s);
        if (s.sh_type != SHT_DYNSYM) continue;
        for (uint64_t at = s.sh_offset + sizeof(Elf64_Sym); at < s.sh_offset + s.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + at, sizeof sym);
            // Any named reference serves for the undefined case: an optimised
            // fixture may call no library function, and mold leaves the
            // references it does carry untyped.
            if (sym.st_shndx == SHN_UNDEF) {
                if (undefined == 0 && sym.st_name != 0) undefined = at;
            } else if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && defined == 0) {
                defined = at;
            }
        }
    }
    ASSERT_NE(defined, 0u);
    ASSERT_NE(undefined, 0u);
    struct Case {
        uint64_t symbol;
        bool refused;
        const char* why;
    };
    const Case cases[] = {{defined, true, "the module's own function"}, {undefined, false, "a library's function"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<char> changed = image;
        auto& info = reinterpret_cast<unsigned char&>(changed[c.symbol + offsetof(Elf64_Sym, st_info)]);
        info = static_cast<unsigned char>(ELF64_ST_INFO(ELF64_ST_BIND(info), STT_GNU_IFUNC));
        const char* why = OSHostCheckModuleImage(changed.data(), changed.size());
        EXPECT_EQ(why != nullptr, c.refused) << (why != nullptr ? why : "taken");
    }
}

// A damaged symbol index in a relocation that fills a slot points the
// module's calls at another symbol, and its start code then crashes inside
// the loader. Where that shows in the tables it is refused: a second slot
// for one symbol, a slot of no symbol, a call slot for data; and a
// reference hidden from the objects that would meet it.
TEST(ModuleLinkDamage, SlotRelocationsAndReferencesThatNoLinkerMakesAreRefused) {
#if defined(__aarch64__)
    constexpr uint32_t kGlobDat = R_AARCH64_GLOB_DAT, kJumpSlot = R_AARCH64_JUMP_SLOT;
#else
    constexpr uint32_t kGlobDat = R_X86_64_GLOB_DAT, kJumpSlot = R_X86_64_JUMP_SLOT;
#endif
    const std::vector<char> image = ReadFixture(MODULE_SLOT_FIXTURE_FILE);
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    const auto section = [&](uint32_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    // The slot relocations (at their file offsets) with their kind, and the
    // dynamic symbols.
    std::vector<std::pair<uint64_t, uint32_t>> slots;
    uint64_t symbolsAt = 0, symbolCount = 0;
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = section(i);
        if (s.sh_type == SHT_DYNSYM) {
            symbolsAt = s.sh_offset;
            symbolCount = s.sh_size / sizeof(Elf64_Sym);
        }
        if (s.sh_type != SHT_RELA) continue;
        for (uint64_t at = s.sh_offset; at < s.sh_offset + s.sh_size; at += sizeof(Elf64_Rela)) {
            Elf64_Rela r;
            std::memcpy(&r, image.data() + at, sizeof r);
            const uint32_t type = static_cast<uint32_t>(ELF64_R_TYPE(r.r_info));
            if (type == kGlobDat || type == kJumpSlot) slots.emplace_back(at, type);
        }
    }
    const auto symbolOf = [&](uint64_t at) {
        Elf64_Rela r;
        std::memcpy(&r, image.data() + at, sizeof r);
        return static_cast<uint32_t>(ELF64_R_SYM(r.r_info));
    };
    const auto typeOf = [&](uint32_t symbol) {
        Elf64_Sym sym;
        std::memcpy(&sym, image.data() + symbolsAt + symbol * sizeof sym, sizeof sym);
        return ELF64_ST_TYPE(sym.st_info);
    };
    std::vector<uint64_t> calls;
    for (const auto& [at, type] : slots)
        if (type == kJumpSlot) calls.push_back(at);
    // The slot fixture's two library calls, whatever the optimisation
    // (unless it is built without call slots, -fno-plt).
    ASSERT_GE(calls.size(), 2u) << "the fixture's library calls have no call slots";
    const uint64_t call = calls[0], otherCall = calls[1];
    uint64_t undefined = 0;
    uint32_t data = 0;
    for (uint32_t i = 1; i < symbolCount; ++i) {
        Elf64_Sym sym;
        std::memcpy(&sym, image.data() + symbolsAt + i * sizeof sym, sizeof sym);
        if (data == 0 && typeOf(i) == STT_OBJECT) data = i;
        if (undefined == 0 && sym.st_shndx == SHN_UNDEF) undefined = symbolsAt + i * sizeof sym;
    }
    ASSERT_NE(data, 0u);
    ASSERT_NE(undefined, 0u);
    ASSERT_EQ(OSHostCheckModuleImage(image.data(), image.size()), nullptr) << "the fixture itself is sound";

    const auto withSymbol = [&](uint64_t at, uint32_t symbol) {
        std::vector<char> changed = image;
        Elf64_Rela r;
        std::memcpy(&r, changed.data() + at, sizeof r);
        r.r_info = ELF64_R_INFO(symbol, ELF64_R_TYPE(r.r_info));
        std::memcpy(changed.data() + at, &r, sizeof r);
        return changed;
    };
    std::vector<char> hidden = image;
    hidden[undefined + offsetof(Elf64_Sym, st_other)] = static_cast<char>(STV_HIDDEN);
    const struct {
        const char* why;
        std::vector<char> image;
    } cases[] = {
        {"two call slots of one symbol", withSymbol(otherCall, symbolOf(call))},
        {"a call slot of no symbol", withSymbol(call, 0)},
        {"a call slot of a data symbol", withSymbol(call, data)},
        {"a hidden reference", hidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_NE(OSHostCheckModuleImage(c.image.data(), c.image.size()), nullptr);
    }
}

