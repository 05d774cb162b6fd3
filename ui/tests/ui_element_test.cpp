// Interface elements: strings, play states, viewports, lists and clips.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/testing/engine_memory.h"
#include "ui/ui_interface.h"

namespace {

using namespace Interface;

class UIElements : public memtest::EngineMemoryTest {};

TEST_F(UIElements, StringsCopyReferAndConvert) {
    CIString s;
    ASSERT_EQ(s.SetTo(false), 1);
    EXPECT_EQ(s.GetLength(), 5u);
    EXPECT_EQ(s.IsEqualTo("False", 1), 1);
    EXPECT_EQ(s.IsEqualTo("FALSE", 0), 1);
    EXPECT_EQ(s.IsEqualTo("FALSE", 1), 0);
    // Too long: the string keeps what it had.
    const std::string tooLong(8192, 'a');
    EXPECT_EQ(s.SetTo(tooLong.c_str()), 0);
    EXPECT_EQ(s.IsEqualTo("False", 1), 1);
    // Wide text without characters above 255 becomes 8-bit on request.
    CIString wide;
    wide.SetTo(u"abc");
    ASSERT_NE(wide.GetAsAscii(1), nullptr);
    EXPECT_FALSE(wide.IsWide());
    EXPECT_STREQ(wide.GetAsAscii(0), "abc");
    CIString euro;
    euro.SetTo(u"\u20ac1");
    EXPECT_EQ(euro.GetAsAscii(1), nullptr);
    EXPECT_TRUE(euro.ContainsWideCharacters());
    // A byte of 0x80 or more never equals a wide character.
    CIString latin;
    latin.SetTo(u"\u00e9");
    EXPECT_EQ(latin.IsEqualTo("\xe9", 1), 0);
    // Never-a-reference strings copy text given by address.
    char text[] = "caller";
    char* address = text;
    CIString copy;
    copy.NeverAnExternalReference();
    copy.SetTo(&address);
    text[0] = 'C';
    EXPECT_STREQ(copy.GetAsAscii(0), "caller");
    CIString reference;
    reference.SetTo(&address);
    EXPECT_TRUE(reference.IsAnExternalReference());
    EXPECT_STREQ(reference.GetAsAscii(0), "Caller");
    // Widening a reference would write the caller's text: refused.
    EXPECT_EQ(reference.GetAsWide(1), nullptr);
}

TEST_F(UIElements, ViewportsAreKeptValid) {
    CViewport v;
    EXPECT_EQ(v.SetPosition(1.5f, -2.0f), 0);
    EXPECT_FLOAT_EQ(v.x, 0.99f);
    EXPECT_FLOAT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.SetSize(0.0f, 3.0f), 0);
    EXPECT_FLOAT_EQ(v.w, 0.01f);
    EXPECT_FLOAT_EQ(v.h, 3.0f);
    CViewport child{0.5f, 0.5f, 0.5f, 0.5f};
    const CViewport parent{0.2f, 0.2f, 0.5f, 0.5f};
    EXPECT_EQ(child.TransformByParent(&parent), 1);
    EXPECT_FLOAT_EQ(child.x, 0.45f);
    EXPECT_FLOAT_EQ(child.w, 0.25f);
    EXPECT_EQ(child.TransformByParent(nullptr), 0);
}

TEST_F(UIElements, PlaybackRequestsAndGamePauses) {
    CListElement owner;
    CPlayback& p = *owner.GetPlayback();
    EXPECT_EQ(p.GetLastFrame(), 0);
    EXPECT_EQ(p.Resume(), 0);  // the owner is not active
    owner.Initialize();
    owner.Activate();
    ASSERT_EQ(p.FrameInfo_SetNumberOfFrames(10), 1);
    EXPECT_EQ(p.FrameInfo_SetNumberOfFrames(0), 0);
    struct Case {
        int32_t asked, stored;
    };
    for (const Case c : {Case{100, 9}, Case{-3, 0}, Case{4, 4}}) {
        ASSERT_EQ(p.SetTimeCursorByFrame(c.asked), 1);
        EXPECT_EQ(p.FrameInfo_GetCurrentFrame().value, c.stored);
        EXPECT_EQ(p.FrameInfo_GetCurrentFrame().requested, 1);
    }
    EXPECT_EQ(p.SetSpeedByRatio(0.0f), 0);
    EXPECT_EQ(p.SetSpeedByRatio(-1.0f), 0);
    EXPECT_EQ(p.GetSpeedRatio(), 1.0f);
    // The game's resume restarts only what the game paused.
    ASSERT_EQ(p.Resume(), 1);
    EXPECT_EQ(owner.SetEnginePause(1), 1);
    EXPECT_FALSE(p.IsPlaying());
    EXPECT_EQ(owner.SetEnginePause(0), 1);
    EXPECT_TRUE(p.IsPlaying());
    p.Pause();
    EXPECT_EQ(owner.SetEnginePause(1), 0);
    EXPECT_EQ(owner.SetEnginePause(0), 0);
    EXPECT_FALSE(p.IsPlaying());
}

// An element that counts its destructions.
class Counted : public CListElement {
public:
    explicit Counted(int* deaths) : m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }

private:
    int* m_deaths;
};

TEST_F(UIElements, ListsGrowSortAndCollect) {
    int deaths = 0;
    CElementList list;
    Counted* items[5];
    for (int i = 0; i < 5; ++i) {
        items[i] = new Counted(&deaths);
        ASSERT_EQ(list.Add(items[i]), 1);
        EXPECT_EQ(list.GetCapacity(), i < 4 ? 4u : 8u);
    }
    EXPECT_EQ(list.Add(items[2]), 1);  // already there: one entry
    EXPECT_EQ(list.GetCount(), 5u);
    EXPECT_EQ(list.Find(uint32_t{0}), nullptr);
    EXPECT_EQ(list.Find(items[3]->GetUniqueIdentifier()), items[3]);
    items[4]->SetRenderingSortOrder(-1);
    items[0]->SetRenderingSortOrder(2);  // equal to items[2]'s: keeps its place before it
    list.SortByRenderingOrder();
    const Counted* order[] = {items[4], items[1], items[0], items[2], items[3]};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(list.GetElement(i), order[i]) << i;
        EXPECT_EQ(list.GetElement(i)->GetListIndex(), int32_t(i));
    }
    // Initialised elements with a reference stay; the rest are collected,
    // an element moved into a freed slot at the next collection.
    items[1]->Initialize();
    items[1]->AddReference();
    list.GarbageCollect();
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(deaths, 2);
    list.GarbageCollect();
    list.GarbageCollect();
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(deaths, 4);
    EXPECT_EQ(items[1]->ReleaseReference(), 1);
    EXPECT_EQ(items[1]->ReleaseReference(), 0);  // never below 0
    items[1]->MakePersistent();
    EXPECT_EQ(list.Clear(0), 1);  // every element is clearable
    EXPECT_EQ(deaths, 5);
}

}  // namespace
