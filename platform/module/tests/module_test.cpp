// The module linker: a module image linked from memory, refused images, the
// static mode, and unlinking.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/module/module.h"

namespace {

std::vector<char> ReadFixture() {
    std::ifstream in(MODULE_FIXTURE_FILE, std::ios::binary);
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
