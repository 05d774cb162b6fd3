// Test support of the animation-graph tests: the world's test road (disc
// folder, bigfile, current world) with the graph calls installed, the log
// lines captured, graph files from the graph writer loaded from memory in
// either form, and every graph, manager and fight-matrix database checked
// gone at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/anim/ag_fightmatrix.h"
#include "engine/anim/ag_graph.h"
#include "engine/base/log.h"
#include "engine/world/object/tests/world_test_support.h"
#include "tools/graphs/graph_writer.h"

namespace agtest {

namespace gw = GraphWriter;

inline std::vector<std::string>& Log() {
    static std::vector<std::string> lines;
    return lines;
}

class GraphTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        Log().clear();
        m_previousSink = LOG_SetSink([](uint32_t, eMSGSeverity, const char* text) { Log().emplace_back(text); });
    }
    void TearDown() override {
        // Graphs a test made directly go now; none may be left after that.
        for (AG_AnimGraph* graph : m_graphsToFree) {
            graph->l_RefCount = 0;
            AG_AnimGraphMgr::s_AnimGraphMgr->DestroyAnimGraph(graph);
        }
        m_graphsToFree.clear();
        EXPECT_EQ(AG_AnimGraphMgr::s_AnimGraphMgr, nullptr);
        EXPECT_EQ(AG_FightMatrixDB::sp_FightMatrixDB, nullptr) << "the database outlived its graphs";
        LOG_SetSink(m_previousSink);
        AG_CloseModule();
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        WorldTest::TearDown();
    }

    // Starts the road (with the archive when given) and installs the calls.
    void StartGraphs(const BigWriter::ArchiveWriter* archive = nullptr) {
        Start(archive);
        AG_InitModule();
    }

    // A new graph of the manager, destroyed at tear-down unless the test
    // destroys it.
    AG_AnimGraph* NewGraph() {
        AG_AnimGraph* graph = AG_AnimGraphMgr::Get()->CreateAnimGraph(nullptr);
        if (graph != nullptr) m_graphsToFree.push_back(graph);
        return graph;
    }
    void Destroyed(AG_AnimGraph* graph) { std::erase(m_graphsToFree, graph); }

    // Loads the bytes into the graph as the loader reads that form (the
    // binary form as a speed-mode read), from a copy of exactly their size.
    static AG_tden_LoadResult_ Load(AG_AnimGraph* graph, const gw::Bytes& bytes, gw::Form form = gw::Form::Portable) {
        std::vector<char> copy(bytes.begin(), bytes.end());
        LOA_gb_SpeedMode = 1;
        BIG_gi_ReadMode = form == gw::Form::Binary ? BIG_C_ReadModeBinary : BIG_C_ReadModeDirect;
        const AG_tden_LoadResult_ result = graph->LoadBinary(copy.data(), copy.size());
        BIG_gi_ReadMode = BIG_C_ReadModeDirect;
        return result;
    }

    static bool Logged(const std::string& text) {
        for (const std::string& line : Log()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    static int CountLogged(const std::string& text) {
        int n = 0;
        for (const std::string& line : Log()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    LOG_tdpfn_Sink m_previousSink = nullptr;
    std::vector<AG_AnimGraph*> m_graphsToFree;
};

}  // namespace agtest
