// Messages: the box of five, posting and delivery by time, removal of
// destroyed objects, and the object manager's keyed queue and message block.
#include <set>

#include "foundation/memory/mem_poison.h"
#include "script/ai_msg.h"
#include "script/tests/ai_test_rig.h"

namespace aitest {
namespace {

using namespace GameLogic;

// Checks how messages reach an object's box of five, first through the runtime's send and post
// calls, then through the object manager's keyed queues. The world tests run once per module mode:
// Frame steps the clock and runs a pass, in which due posts move into a box with room and later
// leave PostMessageList. The manager tests need only Start, and move messages with LoadContent and
// Tick. The posted list and the current-object pointers are globals, so a world is built before
// anything is posted.
class MessageTest : public ScriptWorldTest {};

TEST_P(MessageTest, SixSendsGiveFiveBoxedAndOnePostedDeliveredLater) {
    BuildWorld(2);
    // Object 0's first track is the module's body that sends six messages to
    // main actor 0 (object 1) through the runtime's exported send.
    AI_tdst_Instance_* sender = Obj(0).pst_Instance;
    // Index 2 is kFnSendSix, because TraceModel lists the functions as scripted, other, send six.
    // A change of that order changes what this track runs.
    sender->apst_Functions[0] = sender->pst_Model->ppst_Functions[2];
    AI_gpst_MainActors[0] = AIT_Obj(&Obj(1));
    Frame();
    const AI_tdst_MessageBox_& box = Obj(1).st_Box;
    EXPECT_EQ(box.ul_Count, 5u);
    // The receiver's message callback raises this counter, so it follows deliveries into the box
    // and not sends: five of the six so far.
    EXPECT_EQ(Vars(1)[kMessageCount], 5);
    ASSERT_NE(PostMessageList, nullptr);
    EXPECT_EQ(PostMessageList->ul_Count, 1u);
    // Ids 100 to 104 fill the box in sending order, which leaves 105 as the posted one.
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(box.ast_Messages[i].i_Id, static_cast<int32_t>(100 + i));
        EXPECT_EQ(box.ast_Messages[i].pst_Sender, AIT_Obj(&Obj(0)));
    }
    // Still full: the posted message waits.
    sender->apst_Functions[0] = nullptr;
    // With track 0 emptied the sender adds nothing more, so from here the counts can change only
    // through the posted message.
    Frame();
    EXPECT_EQ(Vars(1)[kMessageCount], 5);
    // Resetting the count is enough to make room; the next delivery then writes slot 0 again.
    Obj(1).st_Box.ul_Count = 0;
    Frame();
    EXPECT_EQ(box.ul_Count, 1u);
    EXPECT_EQ(box.ast_Messages[0].i_Id, 105);
    EXPECT_EQ(Vars(1)[kMessageCount], 6);
    EXPECT_EQ(PostMessageList->ul_Count, 1u) << "kept, marked, until a pass past its due time";
    Frame();
    EXPECT_EQ(PostMessageList->ul_Count, 0u);
}

TEST_P(MessageTest, DelayedPostArrivesWhenDueAndFullBoxDropsAfterFiveSeconds) {
    BuildWorld(2);
    AI_tdst_Message_ message;
    message.i_Id = 7;
    AI_PostMessage(AIT_Obj(&Obj(1)), &message, 0.5f);
    // Two steps of 0.25 s are exact in binary. The first ends at 250,000 us, too early; the second
    // ends exactly on the due time, which already counts as due.
    Frame(0.25f);
    EXPECT_EQ(Obj(1).st_Box.ul_Count, 0u);
    Frame(0.25f);
    EXPECT_EQ(Obj(1).st_Box.ul_Count, 1u) << "due at +500,000 us";
    // A full box for more than five seconds after the due time drops it.
    Obj(0).st_Box.ul_Count = 5;
    AI_PostMessage(AIT_Obj(&Obj(0)), &message, 0.0f);
    // 40 steps of 0.125 s make exactly 5 s, which is not yet more than five, so the post stays.
    // Ten more reach 6.25 s and it is dropped.
    for (int i = 0; i < 40; ++i) Frame(0.125f);
    EXPECT_EQ(PostMessageList->ul_Count, 1u) << "the delivered one to object 1 is gone; this one waits";
    for (int i = 0; i < 10; ++i) Frame(0.125f);
    EXPECT_EQ(PostMessageList->ul_Count, 0u);
    // The count is unchanged, so the late post was discarded and not forced into the full box.
    EXPECT_EQ(Obj(0).st_Box.ul_Count, 5u);
}

TEST_P(MessageTest, DestroyedObjectsLeaveNoEntryAndADestroyedSenderArrivesAsNone) {
    BuildWorld(3);
    // Each message names object 0 in a different role: receiver, subject and sender.
    AI_tdst_Message_ toDoomed, aboutDoomed, fromDoomed;
    toDoomed.i_Id = 1;
    aboutDoomed.i_Id = 2;
    aboutDoomed.pst_Object = AIT_Obj(&Obj(0));
    fromDoomed.i_Id = 3;
    fromDoomed.pst_Sender = AIT_Obj(&Obj(0));
    AI_PostMessage(AIT_Obj(&Obj(0)), &toDoomed, 0.0f);
    AI_PostMessage(AIT_Obj(&Obj(1)), &aboutDoomed, 0.0f);
    AI_PostMessage(AIT_Obj(&Obj(2)), &fromDoomed, 0.0f);
    AI_RemoveActorFromPostedMessages(AIT_Obj(&Obj(0)));
    // Of the three posts, the one to object 0 and the one about it are removed. The one from it
    // stays, with its sender cleared.
    EXPECT_EQ(PostMessageList->ul_Count, 1u);
    // The current object at delivery is not the sender either.
    AI_gpst_CurrentGameObject = AIT_Obj(&Obj(1));
    // Called directly and not through Frame, so that no pass of the world runs between setting the
    // current object and the delivery.
    AI_ProcessPostedMessages();
    ASSERT_EQ(Obj(2).st_Box.ul_Count, 1u);
    EXPECT_EQ(Obj(2).st_Box.ast_Messages[0].i_Id, 3);
    EXPECT_EQ(Obj(2).st_Box.ast_Messages[0].pst_Sender, nullptr);
}

TEST_P(MessageTest, ReceiversThatCannotTakeMessagesAreIgnored) {
    BuildWorld(1);
    struct Case {
        void (*prepare)(AITestObject&);
        const char* why;
    };
    const Case cases[] = {
        {[](AITestObject& o) { o.ul_Identity &= ~AIW_C_IdMessages; }, "messages off"},
        {[](AITestObject& o) { o.ul_Status &= ~AIW_C_StatusInPasses; }, "not in the passes"},
        {[](AITestObject& o) { o.b_HasBox = false; }, "no box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new receiver for each case, so that only the one property changed by prepare can be
        // the reason for the refusal.
        AITestObject receiver;
        c.prepare(receiver);
        AI_SendMessageEx(AIT_Obj(&receiver), 5, 1);
        EXPECT_EQ(receiver.st_Box.ul_Count, 0u);
    }
    // Nothing is expected afterwards: the check is that a null receiver is ignored and the call
    // returns.
    AI_SendMessageEx(nullptr, 5, 1);
}

INSTANTIATE_TEST_SUITE_P(Module, MessageTest, ::testing::Values(ModuleMode::SharedObject, ModuleMode::Static),
                         [](const ::testing::TestParamInfo<ModuleMode>& info) {
                             // The mode becomes the end of the test's name, which GoogleTest
                             // limits to letters, digits and underscores.
                             return std::string(ModuleModeName(info.param));
                         });

// The object manager without a world of loaded instances.
class ObjectManagerTest : public ScriptTest {
protected:
    // The base SetUp makes the root folder that Start opens, and the manager's instance is read
    // only after Start has initialised it.
    void SetUp() override {
        ScriptTest::SetUp();
        Start();
        m_manager = AIObjectManager::sm_pInstance;
    }
    // Borrowed: TearDown ends the manager through AIObjectManager::Shutdown.
    AIObjectManager* m_manager = nullptr;
};

TEST_F(ObjectManagerTest, MessageBlockLoadsIntoQueues) {
    std::vector<ScriptWriter::ObjectMessage> messages(2);
    messages[0].key = 0x55;
    messages[0].id = 9;
    messages[0].vectorA[1] = 2.5f;
    messages[1].key = 0x66;
    messages[1].intB = -4;
    AITestObject registered;
    // Only 0x55 is registered before the load, so its message counts as queued, while the one for
    // 0x66 counts as pending.
    ASSERT_TRUE(m_manager->RegisterObject(0x55, AIT_Obj(&registered)));
    const Bytes block = ScriptWriter::WriteMessageBlock(1, messages);
    ASSERT_EQ(m_manager->LoadContent(block.data(), static_cast<uint32_t>(block.size())), 1);
    EXPECT_EQ(m_manager->QueuedCount(0x55), 1u);
    EXPECT_EQ(m_manager->PendingCount(0x66), 1u);
    m_manager->Tick();
    ASSERT_EQ(registered.st_Box.ul_Count, 1u);
    const AI_tdst_Message_& got = registered.st_Box.ast_Messages[0];
    EXPECT_EQ(got.i_Id, 9);
    EXPECT_EQ(got.st_VectorA.y, 2.5f);
    EXPECT_EQ(got.pst_Sender, nullptr) << "no default sender registered";
    EXPECT_EQ(got.pst_Object, nullptr);
    EXPECT_EQ(m_manager->PendingCount(0x66), 1u) << "unregistered keys wait";
}

TEST_F(ObjectManagerTest, MalformedBlocksQueueNothing) {
    std::vector<ScriptWriter::ObjectMessage> three(3);
    for (auto& m : three) m.key = 0x77;
    Bytes cut = ScriptWriter::WriteMessageBlock(1, three);
    // Ten bytes less leaves two whole messages and part of the third. A count of 0 below shows
    // that the block is refused as a whole and not loaded up to the cut.
    cut.resize(cut.size() - 10);
    Bytes badMagic = ScriptWriter::WriteMessageBlock(1, three);
    badMagic[0] = 'X';
    const Bytes versionZero = ScriptWriter::WriteMessageBlock(0, three);
    struct Case {
        const Bytes* block;
        uint32_t size;
        int result;
        const char* why;
    };
    const Case cases[] = {
        {&cut, static_cast<uint32_t>(cut.size()), 0, "three counted, two complete"},
        {&badMagic, static_cast<uint32_t>(badMagic.size()), 0, "another magic"},
        {&cut, 11, 0, "short header"},
        {&versionZero, static_cast<uint32_t>(versionZero.size()), 1, "version 0: success, nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(m_manager->LoadContent(c.block->data(), c.size), c.result);
        EXPECT_EQ(m_manager->PendingCount(0x77), 0u);
    }
}

TEST_F(ObjectManagerTest, PoolsOfSixtyFourGrowAndShrink) {
    std::vector<AIObjectMessage*> taken;
    for (int i = 0; i < 65; ++i) taken.push_back(m_manager->AllocateMessage());
    for (AIObjectMessage* m : taken) ASSERT_NE(m, nullptr);
    // A slot handed out twice would collapse in the set and give fewer than 65.
    const std::set<AIObjectMessage*> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), 65u) << "the 65th comes from a second pool";
    // The 65th goes back first, which empties the second pool before the first one is given back.
    m_manager->FreeMessage(taken[64]);
    for (int i = 0; i < 64; ++i) m_manager->FreeMessage(taken[static_cast<size_t>(i)]);
    AIObjectMessage* again = m_manager->AllocateMessage();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->i_Id, 0);
    m_manager->FreeMessage(again);
}

// How many bytes of an element would be reported if read.
template <class T>
size_t BytesPoisoned(const T* element) {
    size_t n = 0;
    // Asks for the state of each address without reading it. Counting bytes also shows a slot that
    // is poisoned only in part, such as one whose link was left out.
    for (size_t i = 0; i < sizeof(T); ++i) n += Vorn::MemIsPoisoned(reinterpret_cast<const char*>(element) + i);
    return n;
}

// A free slot of the message and information pools, its free-list link
// included, is poisoned for AddressSanitizer, so that a message read after
// its delivery freed it is reported: slots never handed out, slots given
// back, and every slot after a reset. A slot handed out is addressable.
template <class T>
void ExpectFreeSlotsPoisoned(const char* name) {
    SCOPED_TRACE(name);
    MEMGenericPoolAllocator<T, 64> pool(name);
    T* a = pool.AllocateElement();
    T* b = pool.AllocateElement();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // The check on b + 1 depends on this: with a and b in the first two slots, b + 1 is the third
    // of 64 and still unused.
    ASSERT_EQ(b, a + 1) << "slots of one pool, in order";
    EXPECT_EQ(BytesPoisoned(a) + BytesPoisoned(b), 0u);
    EXPECT_EQ(BytesPoisoned(b + 1), sizeof(T)) << "a slot never handed out";
    pool.FreeElement(a);
    EXPECT_EQ(BytesPoisoned(a), sizeof(T)) << "a slot given back";
    EXPECT_EQ(BytesPoisoned(b), 0u);
    ASSERT_EQ(pool.AllocateElement(), a) << "the slot given back comes first";
    EXPECT_EQ(BytesPoisoned(a), 0u);
    // Both slots are still handed out here, so the reset must poison them without a FreeElement
    // for either.
    pool.Reset();
    EXPECT_EQ(BytesPoisoned(a) + BytesPoisoned(b), 2 * sizeof(T)) << "every slot free after a reset";
}

TEST_F(ObjectManagerTest, FreeSlotsOfThePoolsArePoisoned) {
    if (!Vorn::kMemPoisoning) GTEST_SKIP() << "built without AddressSanitizer";
    ExpectFreeSlotsPoisoned<AIObjectMessage>("the messages' pool");
    ExpectFreeSlotsPoisoned<AIObjectInformation>("the objects' pool");
}

TEST_F(ObjectManagerTest, RestoreMessagesFromTheWorkingContext) {
    auto* factory = FactoryDataManagement::Manager::GetInstance();
    factory->RestoreMessages();
    EXPECT_FALSE(m_manager->IsDeliveryPending()) << "an empty working context queues nothing";
    std::vector<ScriptWriter::ObjectMessage> messages(1);
    messages[0].key = 0x99;
    const Bytes block = ScriptWriter::WriteMessageBlock(1, messages);
    ASSERT_TRUE(factory->m_pReference->SetMessageContent(block.data(), static_cast<uint32_t>(block.size())));
    // The block was stored in the reference context. RestoreMessages reads the working one, so
    // without this step it would again queue nothing.
    factory->RestoreContext();
    factory->RestoreMessages();
    EXPECT_EQ(m_manager->PendingCount(0x99), 1u);
    m_manager->Reset();
    EXPECT_EQ(m_manager->PendingCount(0x99), 0u);
}

}  // namespace
}  // namespace aitest
