// Script-function events on a track, played with the script runtime's own
// event hooks (the id tables and the library dispatch the program connects),
// not a recorder: the event reaches the library function it names.
#include <cstring>

#include "engine/anim/eve.h"
#include "engine/anim/eve_key.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/world/object/obj_hie.h"
#include "script/ai_runtime.h"
#include "script/ai_world_access.h"
#include "script/library/ai_message.h"
#include "script/library/tests/ai_library_rig.h"
#include "tools/tracks/tracks_writer.h"

namespace libtest {
namespace {

namespace tw = TrackWriter;

// Plays script-function events from end to end: the nodes of a call are written as a track list,
// loaded by the engine's own loader, hung on an object and run once, after which a test reads the
// message boxes or the reports. Play records every object it gave a list to, and the tear-down
// frees those lists before the event module closes. The clock and the lists are allocated from the
// engine's memory, so they are made after the base set-up and released before the base tear-down.
class EventCallTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        m_clock = new (_MEM_p_Alloc(sizeof(CTimeManager), "test")) CTimeManager();
        EVE_InitModule();
    }
    void TearDown() override {
        for (OBJ_tdst_GameObject_* o : m_owners) {
            // The pointer is cleared after the list is freed, so the later tear-down of the object
            // finds no list to visit.
            EVE_DeleteListTracks(o->pst_Extended->pst_Events->pst_ListTracks);
            o->pst_Extended->pst_Events->pst_ListTracks = nullptr;
        }
        EVE_CloseModule();
        m_clock->~CTimeManager();
        _MEM_Free(m_clock);
        LibraryTest::TearDown();
    }

    // Gives the owner one track holding one script-function event of the
    // nodes and plays it once, as the per-world pass does.
    void Play(OBJ_tdst_GameObject_* owner, const std::vector<tw::Node>& nodes) {
        tw::Track track;
        track.flags = 0x1;
        track.gizmo = 0xFFFF;
        track.events = {tw::AIFunction(6, nodes)};
        tw::List l;
        l.tracks = {track};
        const tw::Bytes bytes = tw::Write(l, tw::Form::Portable);
        auto* list = static_cast<EVE_tdst_ListTracks_*>(_MEM_p_Alloc(sizeof(EVE_tdst_ListTracks_), "test"));
        *list = {};
        uint32_t used = 0;
        // A failed load leaves Play at this point, before the owner is recorded, so the tear-down
        // never looks for event data that was not attached.
        ASSERT_EQ(EVE_LoadListTracks(list, reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                     &used),
                  EVE_e_LoadOk);
        owner->ul_IdentityFlags |= OBJ_C_IdentityFlag_Events;
        // Event data the object already has is kept and only its list replaced. Play an object
        // once: a second call would overwrite the sole pointer to the first list.
        if (owner->pst_Extended->pst_Events == nullptr) {
            auto* data = static_cast<EVE_tdst_Data_*>(_MEM_p_Alloc(sizeof(EVE_tdst_Data_), "test"));
            *data = {};
            owner->pst_Extended->pst_Events = data;
        }
        owner->pst_Extended->pst_Events->pst_ListTracks = list;
        // Recorded only once the event data and the list are in place, because the tear-down
        // follows both pointers without a check.
        m_owners.push_back(owner);
        EVE_ResolveRefs(owner, 1);
        m_clock->SetDT(0.01f);
        EVE_tdst_Data_* data = owner->pst_Extended->pst_Events;
        // The run finds its object, data, list and matrix in these globals, so they are set just
        // before it. They are cleared afterwards so that nothing keeps pointing at this object.
        EVE_gpst_OwnerGAO = owner;
        EVE_gpst_CurrentData = data;
        EVE_gpst_CurrentListTracks = data->pst_ListTracks;
        EVE_gpst_CurrentRefMatrix = OBJ_pst_GetFlashMatrix(owner);
        (void)EVE_b_RunAllTracks(data, nullptr);
        EVE_gpst_OwnerGAO = nullptr;
        EVE_gpst_CurrentData = nullptr;
        EVE_gpst_CurrentListTracks = nullptr;
        EVE_gpst_CurrentTrack = nullptr;
    }

    CTimeManager* m_clock = nullptr;
    std::vector<OBJ_tdst_GameObject_*> m_owners;
};

constexpr int16_t kInt = 0x20;

TEST_F(EventCallTest, AMessageEventDeliversItsMessage) {
    OBJ_tdst_GameObject_* owner = MakeScripted();
    OBJ_tdst_GameObject_* other = MakeScripted(1.0f);
    OBJ_tdst_GameObject_* before = MakeScripted(2.0f);
    // A third object is made current, so that the value after the event can be told from both the
    // sender and the receiver.
    AI_gpst_CurrentGameObject = before;

    // Without a call-on-object node the track's object receives it.
    Play(owner, {{41, kInt, tw::kCategValue}, {7, kInt, tw::kCategValue}, {0, 0x1F76, tw::kCategCall}, {0, 0, tw::kCategEnd}});
    AI_tdst_Message_* m = AI_EvalFunc_MSGGet_C(owner);
    EXPECT_EQ(m->i_Id, 41);
    EXPECT_EQ(m->i_A, 7);
    EXPECT_EQ(m->pst_Sender, owner) << "the acting object is current during the call";
    EXPECT_EQ(AI_gpst_CurrentGameObject, before) << "the runtime's current object is the one before the event";

    // With one, the value before it is the receiver and the arguments follow.
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(other));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(other), address) << "engine objects live at 32-bit addresses";
    OBJ_tdst_GameObject_* second = MakeScripted(3.0f);
    Play(second, {{address, kInt, tw::kCategValue},
                  {0, 0, tw::kCategCallOnObject},
                  {52, kInt, tw::kCategValue},
                  {9, kInt, tw::kCategValue},
                  {0, 0x1F76, tw::kCategCall},
                  {0, 0, tw::kCategEnd}});
    m = AI_EvalFunc_MSGGet_C(other);
    EXPECT_EQ(m->i_Id, 52);
    EXPECT_EQ(m->i_A, 9);
    EXPECT_EQ(m->pst_Sender, second);
    // The acting object's own box stays empty, which shows that the message was redirected and not
    // delivered twice.
    EXPECT_EQ(AIW_pst_MessageBox(second)->ul_Count, 0u);
}

TEST_F(EventCallTest, AFunctionEventsCannotCallIsReportedOnce) {
    OBJ_tdst_GameObject_* owner = MakeScripted();
    memtest::ReportRecorder report;
    // 0x1000 is a library function, but not one of those events call.
    const std::vector<tw::Node> nodes = {{0, 0x1000, tw::kCategCall}, {0, 0, tw::kCategEnd}};
    Play(owner, nodes);
    // A second object plays the same nodes, so a report kept per object or per call would give two
    // lines instead of one.
    Play(MakeScripted(1.0f), nodes);
    int lines = 0;
    for (const std::string& line : report.Seen()) lines += line.find("0x1000") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace libtest
