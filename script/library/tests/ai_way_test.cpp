// The script waypoint functions: the choice rules of the next waypoint, the
// previous waypoint found depth first, and a network with a cycle.
#include <deque>
#include <vector>

#include "engine/world/way.h"
#include "script/library/ai_objpos.h"
#include "script/library/ai_way.h"
#include "script/library/tests/ai_library_rig.h"

namespace libtest {
namespace {

// Runs the waypoint functions on small networks built by hand in memory. A test makes waypoints,
// links them per network and sets the network's root; the functions then find their way from a
// waypoint through its extended data to the link lists. The link data belongs to the fixture and
// the waypoints only point into it, so it must neither move nor go away while they are linked.
class WayTest : public LibraryTest {
protected:
    void TearDown() override {
        // The waypoints let go of the fixture's link data before the base class tears down the
        // objects.
        for (OBJ_tdst_GameObject_* w : m_waypoints) w->pst_Extended->pst_Links_Way = nullptr;
        LibraryTest::TearDown();
    }
    OBJ_tdst_GameObject_* Waypoint(float x, float y) {
        // The extended data is needed because Links and TearDown both write through pst_Extended.
        OBJ_tdst_GameObject_* w = Make(OBJ_C_IdentityFlag_Links | OBJ_C_IdentityFlag_ExtendedObject, x);
        w->pst_GlobalMatrix->T.y = y;
        m_waypoints.push_back(w);
        return w;
    }
    struct Link {
        OBJ_tdst_GameObject_* to;
        float length;
        uint16_t flags;
    };
    // Gives the waypoint one link list per network, in order.
    void Links(OBJ_tdst_GameObject_* from, const std::vector<std::pair<WAY_tdst_Network_*, std::vector<Link>>>& lists) {
        auto& entries = m_lists.emplace_back();
        for (const auto& [network, links] : lists) {
            auto& out = m_links.emplace_back();
            for (const Link& l : links) out.push_back(WAY_tdst_Link_{l.flags, l.flags, l.length, l.to, 0, 0, 0});
            // The address is taken only once the inner vector is full, since a later push_back
            // could move its storage. The same holds for entries below.
            entries.push_back(WAY_tdst_LinkList_{network, out.data(), static_cast<int32_t>(out.size())});
        }
        m_structs.push_back(WAY_tdst_Struct_{entries.data(), static_cast<int32_t>(entries.size())});
        from->pst_Extended->pst_Links_Way = &m_structs.back();
    }

    WAY_tdst_Network_ m_net{};
    WAY_tdst_Network_ m_otherNet{};
    std::vector<OBJ_tdst_GameObject_*> m_waypoints;
    std::deque<std::vector<WAY_tdst_Link_>> m_links;
    std::deque<std::vector<WAY_tdst_LinkList_>> m_lists;
    // A deque that grows at its end leaves its elements in place, so the addresses stored in
    // earlier waypoints stay good when later Links calls add more.
    std::deque<WAY_tdst_Struct_> m_structs;
};

TEST_F(WayTest, ChoiceRulesOfTheNextWaypoint) {
    OBJ_tdst_GameObject_* root = Waypoint(0, 0);
    OBJ_tdst_GameObject_* east = Waypoint(10, 0);
    OBJ_tdst_GameObject_* north = Waypoint(0, 10);
    OBJ_tdst_GameObject_* west = Waypoint(-10, 0);
    m_net.pst_Root = root;
    // The other network's list comes first and holds only west, so a lookup that ignored the
    // network would answer west where rule 0 expects east.
    Links(root, {{&m_otherNet, {{west, 1, 0}}}, {&m_net, {{east, 5, 0x1}, {north, 2, 0x2}, {west, 2, 0x4}}}});
    OBJ_tdst_GameObject_* mover = Make(0);  // at the origin, looking along -y

    struct Case {
        int rule, parameter;
        OBJ_tdst_GameObject_* expected;
        const char* why;
    };
    // For rule 2 the lengths are 5, 2 and 2, so north wins over west by its place in the list. For
    // rule 3 the parameter is a flag mask, and 0 filters nothing: 0x4 leaves only west, 0x8 leaves
    // no link. For rule 6 it is a link number, here 0 to 2.
    const Case cases[] = {
        {0, 0, east, "the first link of this network's list"},
        {2, 0, north, "the shortest, the first of two equal"},
        {3, 0, east, "no link lies along -y: the first of the equal scores"},
        {3, 0x4, west, "only links with the mask's flags"},
        {3, 0x8, nullptr, "no link shares the mask"},
        {6, 2, west, "link number 2"},
        {6, -1, nullptr, "a negative number is out of range"},
        {6, 3, nullptr, "past the last link"},
        {7, 0, nullptr, "an unknown rule"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AI_EvalFunc_WAYNetNextWP_C(mover, &m_net, root, c.rule, c.parameter), c.expected);
    }
    // Same rule and mask as the third case, but north now lies straight ahead, so only the mover's
    // sight can change the answer.
    MATH_tdst_Vector_ north_sight = {0, 1, 0};
    AI_EvalFunc_OBJ_SightSet_C(mover, &north_sight);
    EXPECT_EQ(AI_EvalFunc_WAYNetNextWP_C(mover, &m_net, root, 3, 0), north) << "along the mover's sight";
    // Rule 1 has no fixed answer, so repeated calls only check that the result is one of the
    // linked waypoints.
    for (int i = 0; i < 20; ++i) {
        OBJ_tdst_GameObject_* w = AI_EvalFunc_WAYNetNextWP_C(mover, &m_net, root, 1, 0);
        EXPECT_TRUE(w == east || w == north || w == west);
    }

    EXPECT_EQ(AI_EvalFunc_WAYNetNextWP_C(mover, nullptr, root, 0, 0), nullptr);
    EXPECT_EQ(AI_EvalFunc_WAYNetNextWP_C(mover, &m_net, nullptr, 0, 0), root) << "no current: the root";
    WAY_tdst_Network_ unknown{};
    // Rules 4 and 5 are called only here, where the missing list decides the result.
    for (int rule = 0; rule <= 6; ++rule) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(AI_EvalFunc_WAYNetNextWP_C(mover, &unknown, root, rule, 0), nullptr) << "no list for the network";
    }
    EXPECT_EQ(AI_EvalFunc_WAYRootGet_C(&m_net), root);
    EXPECT_EQ(AI_EvalFunc_WAYNetOfObj_C(root), &m_otherNet) << "the network of the first list";
    EXPECT_EQ(AI_EvalFunc_WAYNetOfObj_C(mover), nullptr);
}

TEST_F(WayTest, ThePreviousWaypointIsFoundDepthFirstAndACycleEnds) {
    OBJ_tdst_GameObject_* root = Waypoint(0, 0);
    OBJ_tdst_GameObject_* a = Waypoint(1, 0);
    OBJ_tdst_GameObject_* b = Waypoint(2, 0);
    OBJ_tdst_GameObject_* c = Waypoint(3, 0);
    OBJ_tdst_GameObject_* lone = Waypoint(4, 0);
    m_net.pst_Root = root;
    // root -> a -> b -> root (a cycle), b -> c.
    Links(root, {{&m_net, {{a, 1, 0}}}});
    Links(a, {{&m_net, {{b, 1, 0}}}});
    // The link back to root stands before the one to c, so a search for c meets the cycle first
    // and must step over the visited root before it finds c from b.
    Links(b, {{&m_net, {{root, 1, 0}, {c, 1, 0}}}});
    EXPECT_EQ(AI_EvalFunc_WAYNetPrevWP_C(nullptr, &m_net, a), root);
    EXPECT_EQ(AI_EvalFunc_WAYNetPrevWP_C(nullptr, &m_net, c), b) << "past the cycle";
    EXPECT_EQ(AI_EvalFunc_WAYNetPrevWP_C(nullptr, &m_net, root), b);
    EXPECT_EQ(AI_EvalFunc_WAYNetPrevWP_C(nullptr, &m_net, lone), nullptr) << "unreachable: the search ends";
    EXPECT_EQ(AI_EvalFunc_WAYNetPrevWP_C(nullptr, &m_net, nullptr), nullptr);
    EXPECT_EQ(AI_EvalFunc_WAYNetPrevWP_C(nullptr, &m_net, Make(0)), nullptr) << "not a waypoint";

    // The root itself, with nothing leading back to it.
    WAY_tdst_Network_ tree{};
    tree.pst_Root = a;
    // In this network a has no list, so the search ends at its root; the link from c cannot be
    // reached from there.
    Links(c, {{&tree, {{lone, 1, 0}}}});
    EXPECT_EQ(AI_EvalFunc_WAYNetPrevWP_C(nullptr, &tree, a), nullptr);
}

}  // namespace
}  // namespace libtest
