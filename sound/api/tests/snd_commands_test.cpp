// The command classes' identity and text forms. The sound engine's formatter
// drops trailing fraction zeros, so "%.2f" of 1.5 reads "1.5".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "sound/api/snd_commands.h"

namespace cmdtest {

using namespace Vusk::Private;

// The numbers are picked to be recognised in the text forms below, where 0xBEEF appears as "beef"
// and 0x1F as "1F".
void* Handle(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Callers name C themselves, since a lambda converts to the function pointer only once the
// parameter type is known. The result is held and destroyed through the base class, which
// therefore needs a virtual destructor.
template <class C>
std::unique_ptr<VuskCommand> Made(void (*fill)(C&)) {
    // Fields that fill leaves alone keep the values the command is created with. The "resume type"
    // row relies on this: it sets only the fade type, and the rest reads as zeros.
    auto command = std::make_unique<C>();
    fill(*command);
    return command;
}

// Owning the command makes a row movable but not copyable, so the loops below take rows by
// reference. classId comes from the class itself and is compared with what the object answers.
struct Row {
    const char* what;
    std::unique_ptr<VuskCommand> command;
    uint32_t classId;
    const char* text;
};

TEST(SoundCommands, EveryCommandsIdAndTextForm) {
    Row rows[] = {
        {"send", Made<SendSoundRequestCommand>([](SendSoundRequestCommand& c) {
             c.m_pObjectType = Handle(3);
             c.m_pSoundObject = Handle(0xBEEF);
             c.m_pUserData = nullptr;
             // This id is printed in decimal: 0x10000007 is 268435463.
             c.m_ulEventId = 0x10000007;
             c.m_lPlayValue = -2147483647;
             c.m_eFadeType = 0;
             c.m_fFadeTime = 1.5f;
             c.m_eExcitationType = 0;
             c.m_ulFlags = 1;
             // Printed last, after the comma and in hexadecimal: 42 is 2A.
             c.m_lRequest = 42;
         }),
         SendSoundRequestCommand::ClassId(), "null 3 beef 0 268435463 -2147483647 0 1.5 4095 0 1, 2A"},
        {"update", std::make_unique<UpdateCommand>(), UpdateCommand::ClassId(), "null"},
        {"kill object", Made<KillSoundObjectCommand>([](KillSoundObjectCommand& c) {
             c.m_lKind = 2;
             c.m_fFadeTime = 0.25f;
             // The fields after the kind print as type, object, fade time, fade type and spared
             // count, so the text ends in "0.25 0 3".
             c.m_ulSpared = 3;
         }),
         KillSoundObjectCommand::ClassId(), "null 2 0 0 0.25 0 3"},
        {"pause request", Made<PauseRequestCommand>([](PauseRequestCommand& c) {
             c.m_lRequest = 17;
             // Set to show that the fade time stays out of this text form: the expected string
             // ends with the request's handle.
             c.m_fFadeTime = 2.0f;
         }),
         PauseRequestCommand::ClassId(), "null 17"},
        {"resume request", Made<ResumeRequestCommand>([](ResumeRequestCommand& c) { c.m_lRequest = 0; }),
         ResumeRequestCommand::ClassId(), "null 0"},
        {"kill request", Made<KillRequestCommand>([](KillRequestCommand& c) { c.m_lRequest = -1; }),
         KillRequestCommand::ClassId(), "null -1"},
        {"request volume", Made<ChangeVolumeRequestCommand>([](ChangeVolumeRequestCommand& c) {
             c.m_lRequest = 5;
             c.m_fVolume = -12.25f;
         }),
         ChangeVolumeRequestCommand::ClassId(), "null 5 -12.25"},
        {"add type", Made<AddSoundObjectTypeCommand>([](AddSoundObjectTypeCommand& c) {
             c.m_pObjectType = Handle(0x1F);
             c.m_pVolumeLine = Handle(2);
         }),
         AddSoundObjectTypeCommand::ClassId(), "null 1F 2"},
        {"pause type", Made<PauseObjectTypeCommand>([](PauseObjectTypeCommand& c) {
             // The text gives variant, type, fade time, fade type, scope and object, in that
             // order; the fade type is the one value not set here.
             c.m_lVariant = 1;
             c.m_pObjectType = Handle(0xAB);
             c.m_fFadeTime = 0.5f;
             c.m_lScope = 1;
             c.m_pSoundObject = Handle(0xC0);
         }),
         PauseObjectTypeCommand::ClassId(), "null 1 AB 0.5 0 1 C0"},
        {"resume type", Made<ResumeObjectTypeCommand>([](ResumeObjectTypeCommand& c) { c.m_eFadeType = 3; }),
         ResumeObjectTypeCommand::ClassId(), "null 0 0 0.0 3 0 0"},
        {"type volume", Made<ChangeVolumeObjectTypeCommand>([](ChangeVolumeObjectTypeCommand& c) {
             c.m_pObjectType = Handle(4);
             // One digit after the point is kept even when it is zero, so this reads "-6.0" and
             // not "-6".
             c.m_fVolume = -6.0f;
         }),
         ChangeVolumeObjectTypeCommand::ClassId(), "null 0 4 0.0 0 0 0 -6.0"},
        {"effect", Made<SetSoundEffectCommand>([](SetSoundEffectCommand& c) { c.m_ulEffect = 7; }),
         SetSoundEffectCommand::ClassId(), "null 7"},
        {"wave markers", std::make_unique<RegisterWaveMarkerCallbackCommand>(),
         RegisterWaveMarkerCallbackCommand::ClassId(), "null"},
        {"listener callbacks", std::make_unique<SetRetSoundMicrosCommand>(), SetRetSoundMicrosCommand::ClassId(),
         "null"},
        {"info callback", std::make_unique<SetRetInfoSoundObjectTypeCommand>(),
         SetRetInfoSoundObjectTypeCommand::ClassId(), "null"},
        {"roll-off callback", std::make_unique<SetRetRolloffSoundObjectTypeCommand>(),
         SetRetRolloffSoundObjectTypeCommand::ClassId(), "null"},
        {"speaker callback", std::make_unique<SetRetSoundWiimoteSpeakerCommand>(),
         SetRetSoundWiimoteSpeakerCommand::ClassId(), "null"},
    };
    std::set<uint32_t> ids;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        char text[96];
        // Filling the buffer first means that a missing terminator or a short write leaves '#' in
        // the compared string instead of a lucky zero.
        std::memset(text, '#', sizeof text);
        row.command->ToString(text, sizeof text);
        EXPECT_STREQ(text, row.text);
        // insert reports false in second when the id is already present, which exposes two classes
        // sharing one.
        EXPECT_TRUE(ids.insert(row.classId).second) << "two classes share an id";
        EXPECT_STREQ(row.command->GetObjectClassName(), "null");
        // Holds for the send command and for no other row, so the strcmp result is itself the
        // expected value.
        EXPECT_EQ(row.command->MayCancelAtLeastOneCommand(), std::strcmp(row.what, "send") == 0);
    }
    // Each command answers to its own class's id only.
    for (const Row& row : rows) {
        // Goes through all 17 x 17 pairs: a command must accept the id in its own row and reject
        // the other 16.
        for (const Row& other : rows) {
            EXPECT_EQ(row.command->vRttiIsA(other.classId), &row == &other) << row.what << " / " << other.what;
        }
    }
}

TEST(SoundCommands, ATextFormNeverPassesItsBuffer) {
    SendSoundRequestCommand send;
    send.m_lRequest = 123456;
    // The smallest size has room for the terminator alone and must give an empty string; 5 and 12
    // cut the text to 4 and 11 characters.
    for (const uint32_t size : {1u, 5u, 12u}) {
        SCOPED_TRACE(size);
        // Larger than the largest size tried, so text[size], the first byte past the limit, still
        // lies inside the array and can be checked.
        char text[16];
        std::memset(text, '#', sizeof text);
        send.ToString(text, size);
        EXPECT_EQ(std::strlen(text), size - 1);
        EXPECT_EQ(text[size], '#') << "nothing written past the size";
    }
}

}  // namespace cmdtest
