// Drive aliases, device search and the file error protocol, over devices
// that only record what they are asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/device.h"
#include "foundation/io/tests/io_test_rig.h"

namespace {

using Vorn::DeviceAlias;
using Vorn::DeviceInterface;
using Vorn::DeviceManager;
using Vorn::File;
using Vorn::IoError;

class FakeFile : public File {
public:
    // The modes given to Open are kept in the base's m_modes, which is what the mode checks of the
    // public calls go by.
    FakeFile(DeviceInterface& device, int32_t modes) : File(device) { m_modes = modes; }
    bool fail = false;
    uint32_t internalReads = 0;

protected:
    // A successful read claims the full size without touching the buffer, so tests can check
    // counts but not contents. A failing one reports through the device first and leaves read
    // unset.
    bool InternalRead(void*, uint32_t size, uint32_t& read) override {
        ++internalReads;
        if (fail) {
            m_device->NotifyError(this, IoError::LowLevelError);
            return false;
        }
        read = size;
        return true;
    }
    bool InternalWrite(const void*, uint32_t, uint32_t&) override { return false; }
    bool InternalReadyToRead(uint64_t& bytes) override {
        bytes = 7;
        return true;
    }
    bool InternalSeek(const uint64_t&) override { return true; }
    bool InternalGetPos(uint64_t& position) override {
        position = 0;
        return true;
    }
    uint64_t InternalGetFileSize() override { return 0; }
    bool InternalIsEof() override { return false; }
};

// Answers to its drives; remembers the last name and drive length opened.
class FakeDevice : public DeviceInterface {
public:
    // The drive list is a run of null-terminated names closed by an empty one: in
    // "gcdvd:\0disk:\0" the literal's own terminator is that empty name. EXPECT is used because
    // ASSERT returns from the function, which a constructor doesn't allow.
    FakeDevice(const char* name, const char* drives, uint32_t modes) : DeviceInterface("Fake", name) {
        EXPECT_TRUE(SetDriveName(drives));
        m_supportedModes = modes;
    }
    bool GetSupportedFileMode(const char*, uint32_t, int32_t& modes) override {
        modes = static_cast<int32_t>(m_supportedModes);
        return true;
    }
    File* GetFileByNo(uint32_t) override { return nullptr; }
    uint32_t GetID() const override { return 99; }
    // Records the path as the manager resolved it, copied into a string so that it outlasts the
    // caller's buffer. The new file belongs to the caller until Close deletes it.
    File* Open(const char* name, uint32_t driveLength, int32_t modes) override {
        lastName = name;
        lastDriveLength = driveLength;
        return new FakeFile(*this, modes);
    }
    void Close(File* file) override { delete file; }

    std::string lastName;
    uint32_t lastDriveLength = 0;
};

class DeviceManagerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Devices().LoadDevice(m_disc));
        const char* targets[3] = {"disk:", "gcdvd:", "disk:"};
        const char* names[3] = {"game:", "dvd:", "host:"};
        for (int i = 0; i < 3; ++i) {
            m_aliases[i].Set(names[i], targets[i]);
            ASSERT_TRUE(Devices().LoadAlias(m_aliases[i]));
        }
    }
    void TearDown() override {
        for (auto& alias : m_aliases) Devices().UnloadAlias(alias);
        Devices().UnloadDevice(m_disc);
    }
    DeviceManager& Devices() { return m_rig.Devices(); }

    iotest::Rig m_rig;
    iotest::ErrorRecorder m_errors;
    // 0xA9 is 0x80 + 0x20 + 0x08 + 0x01, four modes. The mode 9 used by the tests is 0x08 + 0x01,
    // so it is covered.
    FakeDevice m_disc{"disc", "gcdvd:\0disk:\0", 0xA9};
    DeviceAlias m_aliases[3];
};

TEST_F(DeviceManagerTest, AliasesAndDrivesResolveToTheDisc) {
    struct Case {
        const char* path;
        // For a path that resolves, the name the device must be given, with aliases replaced but
        // letter case kept.
        const char* opened;  // null: no device
        uint32_t driveLength;
        uint32_t error;
        const char* why;
    };
    const Case cases[] = {
        {"game:a\\b.bin", "disk:a/b.bin", 5, 0, "game: is disk:, separators made '/'"},
        {"GAME:x", "disk:x", 5, 0, "aliases match without regard to case"},
        {"dvd:sound\\x", "gcdvd:sound/x", 6, 0, "dvd: is gcdvd:"},
        {"host:x", "disk:x", 5, 0, "host: is disk:"},
        {"DISK:x", "DISK:x", 5, 0, "drives match without regard to case"},
        {"gcdvd:x", "gcdvd:x", 6, 0, "the first drive name"},
        {"nope:x", nullptr, 0, 6, "no device: DeviceNotFound"},
        {"gam:x", nullptr, 0, 6, "a prefix of an alias is not the alias"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The recorder keeps codes across cases; without this, an error from one path would be
        // counted against the next.
        m_errors.Clear();
        File* file = Devices().Open(c.path, 9);
        if (c.opened == nullptr) {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{c.error});
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(m_disc.lastName, c.opened);
        // The length includes the colon and belongs to the resolved drive, not to the alias:
        // "dvd:" has 4 characters, but the device gets 6 for "gcdvd:".
        EXPECT_EQ(m_disc.lastDriveLength, c.driveLength);
        Devices().Close(file);
    }
    m_errors.Clear();
    // 0x109 adds 0x100 to the usual 9, and 0xA9 lacks that bit. The error is 4, distinct from the
    // 6 given when no drive matches.
    EXPECT_EQ(Devices().Open("game:x", 0x109), nullptr) << "the drive matched, a mode did not";
    EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{4});
}

TEST_F(DeviceManagerTest, AliasesThatWouldLoopAreRefused) {
    DeviceAlias extra[6];
    extra[0].Set("a:", "b:");
    extra[1].Set("b:", "game:");
    ASSERT_TRUE(Devices().LoadAlias(extra[0]));
    ASSERT_TRUE(Devices().LoadAlias(extra[1]));
    char out[256];
    // Resolved step by step: a:x.bin, b:x.bin, game:x.bin, then disk:x.bin, which no alias
    // matches.
    Devices().ResolvePath("a:x.bin", out, sizeof out);
    EXPECT_STREQ(out, "disk:x.bin") << "a chain of three aliases";

    struct Case {
        const char* name;
        const char* target;
        bool loads;
        const char* why;
    };
    const Case cases[] = {
        {"c:", "c:", false, "an alias of itself"},
        {"d:", "d:sub/", false, "one that grows through itself"},
        {"e:", "a:", true, "a longer chain that ends at a drive"},
        {"f:", "g:", true, "not a loop yet"},
        {"g:", "f:", false, "closes a loop over two aliases"},
    };
    // The next free slot in extra. A refused alias doesn't advance it, so the next case overwrites
    // that slot: c: and d: are refused in slot 2, e: then loads there, f: loads in slot 3 and g:
    // is refused in slot 4. That leaves used at 4 and 3 + 4 = 7 aliases loaded.
    int used = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        m_errors.Clear();
        extra[used].Set(c.name, c.target);
        EXPECT_EQ(Devices().LoadAlias(extra[used]), c.loads);
        if (c.loads) {
            ++used;
        } else {
            EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{9});
        }
    }
    EXPECT_EQ(Devices().GetAliasCount(), 3u + used) << "the refused ones are not loaded";
    Devices().ResolvePath("e:x", out, sizeof out);
    EXPECT_STREQ(out, "disk:x");
    // Stops at g: because the alias of that name was refused; a path can resolve to a drive that
    // no device answers to.
    Devices().ResolvePath("f:x", out, sizeof out);
    EXPECT_STREQ(out, "g:x");
    for (auto& alias : extra) Devices().UnloadAlias(alias);
}

TEST_F(DeviceManagerTest, TheFewestModesWinAndEqualDevicesConflict) {
    // The masks have 8, 3 and 4 bits. The last equals the fixture's disc in both its mask and the
    // drive "disk:", which is the conflict that LoadDevice refuses.
    FakeDevice wide{"wide", "gcdvd:\0", 0xFF};
    FakeDevice narrow{"narrow", "gcdvd:\0", 0x29};
    FakeDevice same{"same", "disk:\0", 0xA9};
    ASSERT_TRUE(Devices().LoadDevice(wide));
    ASSERT_TRUE(Devices().LoadDevice(narrow));
    m_errors.Clear();
    EXPECT_FALSE(Devices().LoadDevice(same));
    EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{9});

    uint32_t length = 0;
    EXPECT_EQ(Devices().SearchForDevice("gcdvd:x", length, 0x01), &narrow) << "3 bits beat 4 and 8";
    // 0x80 rules out narrow (0x29). Among the devices that have the bit, the disc's 4 modes win
    // over wide's 8.
    EXPECT_EQ(Devices().SearchForDevice("gcdvd:x", length, 0x80), &m_disc) << "only it has 0x80";
    EXPECT_EQ(Devices().SearchForDevice("gcdvd:x", length, 0x40), &wide);

    FakeDevice twin{"twin", "other:\0", 0x29};
    // 0x31 is also three bits, but a different set from 0x29, so both devices load on one drive. A
    // search for 0x01, which both have, then falls back on load order.
    FakeDevice twin2{"twin2", "other:\0", 0x31};
    ASSERT_TRUE(Devices().LoadDevice(twin));
    ASSERT_TRUE(Devices().LoadDevice(twin2));
    EXPECT_EQ(Devices().SearchForDevice("other:x", length, 0x01), &twin) << "tie: loaded first";

    const uint32_t counter = Devices().GetChangeCounter();
    // These devices are locals and end before TearDown runs, so they are unloaded here; the
    // counter goes up by one for each.
    for (DeviceInterface* d : std::vector<DeviceInterface*>{&wide, &narrow, &twin, &twin2}) {
        Devices().UnloadDevice(*d);
    }
    EXPECT_EQ(Devices().GetChangeCounter(), counter + 4);
}

TEST_F(DeviceManagerTest, FileOperationsCheckModesAndClearErrorsOnSuccess) {
    std::vector<uint32_t> hookCodes;
    struct Hook {
        static void Call(void* user, DeviceInterface*, File*, uint32_t error) {
            static_cast<std::vector<uint32_t>*>(user)->push_back(error);
        }
    };
    File* file = Devices().Open("game:x", 9);
    ASSERT_NE(file, nullptr);
    // Set after Open, so the list starts with the operations below. It is removed before the test
    // ends because the hook writes to a local vector.
    m_disc.SetErrorHook(&Hook::Call, &hookCodes);
    auto* fake = static_cast<FakeFile*>(file);
    char buffer[8];
    // Starts at a value no read here returns, so the 0 checked after the empty read must have been
    // written by it.
    uint32_t n = 99;

    EXPECT_TRUE(file->Read(buffer, 0, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(file->Read(nullptr, 0, &n));
    EXPECT_EQ(fake->internalReads, 0u) << "a zero size never reaches the device";
    m_errors.Clear();
    // The same null buffer is accepted for zero bytes and refused with 1 for five. This error
    // reaches the error callback but not the device's hook, whose list below has only 10 and 0.
    EXPECT_FALSE(file->Read(nullptr, 5, &n));
    EXPECT_EQ(m_errors.Errors(), std::vector<uint32_t>{1});
    uint64_t position = 0;
    // The file was opened with 9, which is 0x08 + 0x01.
    EXPECT_FALSE(file->Seek(position)) << "opened without 0x20";

    fake->fail = true;
    EXPECT_FALSE(file->Read(buffer, 8, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m_disc.GetLastError(), 10u);
    fake->fail = false;
    EXPECT_TRUE(file->Read(buffer, 8, &n));
    // The second success in a row adds nothing to hookCodes: the hook gets a 0 only when it
    // follows an error.
    EXPECT_TRUE(file->Read(buffer, 8, &n));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(hookCodes, (std::vector<uint32_t>{10, 0})) << "the hook hears the recovery once";
    EXPECT_EQ(Vorn::IoGetLastError(), 0u);
    m_disc.SetErrorHook(nullptr, nullptr);
    Devices().Close(file);
}

TEST_F(DeviceManagerTest, DriveNameListsMustFitTheirBuffer) {
    FakeDevice device{"d", "x:\0", 0x01};
    // Each name counts with its colon and its terminator: 15 + 2 = 17 and 13 + 2 = 15, together 32
    // bytes, which still fits. One more letter in the second name makes 33 and is refused.
    EXPECT_TRUE(device.SetDriveName("abcdefghijklmno:\0abcdefghijklm:\0"));
    EXPECT_EQ(device.GetDriveNameCount(), 2u);
    EXPECT_STREQ(device.GetDriveName(1), "abcdefghijklm:");
    EXPECT_EQ(device.GetDriveName(2), nullptr);
    EXPECT_FALSE(device.SetDriveName("abcdefghijklmno:\0abcdefghijklmn:\0")) << "33 bytes";
    // A refused list must leave the earlier one whole, so the size has to be checked before
    // anything is overwritten.
    EXPECT_STREQ(device.GetDriveName(0), "abcdefghijklmno:") << "unchanged";
}

}  // namespace
