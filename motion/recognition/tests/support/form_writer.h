// An independent writer of recognition objects in the serial form, built on
// the base's byte encoder and on no code of this library, so that reading
// tests do not take their fixtures from the writer under test (a field order
// wrong in both directions still shows) and so that forms of older
// revisions, which the library never writes, can be made. It models the
// writer's type dictionary and stream type table, so that forms without
// surprises compare byte for byte with the library's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "motion/base/tests/kq_test_encoder.h"

namespace recogtest {

struct sample3 {
    float x, y, z;
};

struct fixtureMotion {
    bool isNull = false;                   // a null reference in place of the motion
    bool embedded = true;                  // "embeddedMotion", else "motion"
    std::optional<std::string> name;       // metadata, when present
    std::map<std::string, int> intProps;
    std::map<std::string, std::string> stringProps;
    std::vector<sample3> raw, proc;
    std::vector<int> proc2Raw;
    uint32_t start = 0xFFFFFFFFu, end = 0xFFFFFFFFu;
    std::vector<std::pair<uint32_t, uint32_t>> backgrounds;
};

struct fixtureTable {
    int rows = 0, cols = 0;
    std::vector<float> data;
};

struct fixtureSegmenter {
    int state = 3;
    std::vector<float> leafValues;  // one leaf feature per value
    std::vector<float> saved;
    bool pointsAtRoot = true;       // "mc" refers to the root classifier
    bool strayClassifier = false;   // else "mc" holds a classifier of its own
};

// Where each feature of an alpha-beta segmenter's graph stands in the
// segmenter's feature list, which is the order the segmenter creates them,
// for n classes.
struct alphaBetaGraph {
    int n = 2;
    int sn() const { return 0; }
    int mip() const { return 1; }
    int quiescenceCount() const { return 2; }
    int quiescent() const { return 3; }
    int startMag() const { return 4; }
    int classScore(int i) const { return 5 + i; }
    int undeterminedScore() const { return 5 + n; }
    int maxClassIndex() const { return 6 + n; }
    int moveProgress(int i) const { return 7 + n + i; }
    int invScoreInt(int i) const { return 7 + 2 * n + i; }
    int relConf() const { return 7 + 3 * n; }
    int countSinceLastSample() const { return 8 + 3 * n; }
    int alphaBeta(int i) const { return 9 + 3 * n + i; }
    int stopPredictor() const { return 9 + 4 * n; }
    int size() const { return 10 + 4 * n; }
};

// An alpha-beta segmenter with its whole feature graph, as a root object
// (no classifier): every feature's value, the nodes' parameters, the base's
// fields and the running counters.
struct fixtureAlphaBeta {
    alphaBetaGraph graph;
    std::vector<float> values;                       // one per feature, in graph order
    std::vector<float> alpha, beta, countThreshold;  // one per class
    int state = 3;
    std::vector<float> saved;
    int32_t delayEnd = -1;
    int32_t delayStart = 0;
    int16_t finalClassification = -1;
    int32_t sampleNum = -1;
    int32_t moveStartNum = -1;
    bool wasQuiescent = false;
};

struct fixtureClassifier {
    std::string kind = "gaussianXMotionClassifierImpl<fancyGaussianScore>";
    std::vector<std::string> labels;
    bool isTunable = true;
    int controllerType = 0;
    std::optional<fixtureSegmenter> segmenter;
    std::vector<fixtureMotion> arrays;
    std::vector<int> arrayRepeatOf;  // per array: -1, or an earlier array it refers to
    std::vector<float> valid, scaled;
    std::vector<std::vector<int>> summaryCounts;  // per class: numMembers of each summary
    bool allowRejection = true;
    int nonUserArrayCount = 0;
    std::vector<std::vector<int>> userArrays;
    std::map<int16_t, float> diameters;
    std::vector<int16_t> classIDs;
    std::vector<std::optional<fixtureTable>> tables;
};

struct fixtureSet {
    std::string name;
    std::vector<fixtureMotion> motions;
    std::vector<int> repeatOf;  // per entry: -1, or the index of an earlier entry it refers to
    int controllerType = -1;
};

class formWriter {
public:
    // The version record of the base serial buffer (no readable header).
    explicit formWriter(uint32_t revision);

    void embed(const std::string& typeName) { lookup(typeName); }
    void newObject(const std::string& typeName);
    void nullPointer(const std::string& declaredName);
    void reference(const std::string& typeName, int id);

    void motionBody(const fixtureMotion& m);
    void motionRecord(const fixtureMotion& m);
    void setRoot(const fixtureSet& set);
    void classifierRoot(const fixtureClassifier& c);
    // The segmenter and, inside its feature list, the graph's objects.
    void alphaBetaSegmenterRoot(const fixtureAlphaBeta& s);
    // A pair whose first member is c; the second slot holds a copy of c or
    // nothing.
    void pairRoot(const fixtureClassifier& c, bool secondMember);
    // The id that the next new object receives.
    int objectsSoFar() const { return nextObjectId; }

    // The framed form: size, checksum, body, zero padding to 512.
    std::vector<char> form() const { return kqtest::frameSerialForm(out.bytes); }

    kqtest::byteEncoder out;
    uint32_t revision;

private:
    int lookup(const std::string& name);
    void intList(const std::vector<int>& values);
    void floatList(const std::vector<float>& values);
    void stringList(const std::vector<std::string>& values);
    void samples(const std::vector<sample3>& values);
    void metadataBody(const fixtureMotion& m);
    void summary(const std::string& className, int count);
    void featureVal(float v);
    void featureList(const std::string& elementType, const std::vector<int>& ids,
                     const std::string& targetType);
    void segmenterBody(const fixtureSegmenter& s, const std::string& holderType, int holderId);
    void classifierBaseFields(const fixtureClassifier& c, const std::string& holderType, int holderId);
    void classifierBody(const fixtureClassifier& c, int holderId);

    std::map<std::string, int> dictionary;
    std::map<std::string, int> streamTypes;
    int nextObjectId = 0;
};

}  // namespace recogtest
