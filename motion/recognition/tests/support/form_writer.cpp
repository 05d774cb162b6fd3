// The independent writer of recognition objects: each object's fields in
// their persisted order, with the type lookups that the writer makes.
#include "motion/recognition/tests/support/form_writer.h"

namespace recogtest {

namespace {

// The order fixes the dictionary indices: the constructor looks these names up first, so "int8"
// gets 0, "float" 9 and "string" 12. Moving an entry changes the type index in later null pointers
// and references.
const char* const kBasicNames[] = {"int8",  "uint8", "int16", "uint16", "int32",      "uint32", "int64",
                                   "uint64", "bool",  "float", "double", "longDouble", "string"};

}  // namespace

// Fills the dictionary before anything is written, so "version" gets index 13 and "persistent" 14.
// The body then opens with the revision and a null pointer that carries 14. No object id is used
// yet, so the root object gets id 0.
formWriter::formWriter(uint32_t rev) : revision(rev) {
    for (const char* n : kBasicNames) lookup(n);
    embed("version");
    out.u32(revision);
    nullPointer("persistent");
}

// Returns the known index of a name, or gives a new name the next free one. The call counts even
// when the result is dropped, as in embed: leaving one out shifts the index of every name first
// met after it.
int formWriter::lookup(const std::string& name) {
    auto found = dictionary.find(name);
    if (found != dictionary.end()) return found->second;
    int index = static_cast<int>(dictionary.size());
    dictionary.emplace(name, index);
    return index;
}

// Keeps two numberings apart: the dictionary index from lookup, used by null pointers and
// references, and the stream type index, used here. The type name goes out only with the first
// object of its type; later objects carry the index alone. A caller that needs the object's id
// must read nextObjectId before this call.
void formWriter::newObject(const std::string& typeName) {
    lookup(typeName);
    auto found = streamTypes.find(typeName);
    if (found == streamTypes.end()) {
        int index = static_cast<int>(streamTypes.size());
        streamTypes.emplace(typeName, index);
        out.newObject(index, typeName.c_str());
    } else {
        out.newObject(found->second);
    }
    // Only new objects use up an id; null pointers, references and embedded values do not.
    ++nextObjectId;
}

void formWriter::nullPointer(const std::string& declaredName) { out.nullPointer(lookup(declaredName)); }

// The id must be the value nextObjectId had just before the target was written, and the type name
// should be the one the target was written with.
void formWriter::reference(const std::string& typeName, int id) { out.reference(lookup(typeName), id); }

void formWriter::intList(const std::vector<int>& values) {
    embed("consolePersistList<int32>");
    out.i32(static_cast<int32_t>(values.size()));
    for (int v : values) out.i32(v);
}

void formWriter::floatList(const std::vector<float>& values) {
    embed("consolePersistList<float>");
    out.i32(static_cast<int32_t>(values.size()));
    for (float v : values) out.f32(v);
}

void formWriter::stringList(const std::vector<std::string>& values) {
    embed("consolePersistList<string>");
    out.i32(static_cast<int32_t>(values.size()));
    for (const std::string& v : values) out.str(v);
}

void formWriter::samples(const std::vector<sample3>& values) {
    embed("motionData");
    out.i32(static_cast<int32_t>(values.size()));
    // An empty list ends before "motionElement" is looked up, so that name enters the dictionary
    // only with the first real sample. The other lists of non-basic elements follow the same rule.
    if (values.empty()) return;
    embed("motionElement");
    for (const sample3& s : values) out.f32(s.x).f32(s.y).f32(s.z);
}

// The name must be present, since it is dereferenced unchecked. Revisions below 39085 hold the
// name alone; later ones add the two property maps.
void formWriter::metadataBody(const fixtureMotion& m) {
    out.str(*m.name);
    if (revision < 39085) return;
    embed("propertyMap");
    embed("consolePersistMap<string:int32>");
    // A map is written as a list of keys followed by a list of values, matched by position. The
    // properties a=1 and b=2 come out as 2, "a", "b", then 2, 1, 2.
    std::vector<std::string> keys;
    std::vector<int> ints;
    for (const auto& [k, v] : m.intProps) {
        keys.push_back(k);
        ints.push_back(v);
    }
    stringList(keys);
    intList(ints);
    embed("consolePersistMap<string:string>");
    keys.clear();
    std::vector<std::string> texts;
    for (const auto& [k, v] : m.stringProps) {
        keys.push_back(k);
        texts.push_back(v);
    }
    stringList(keys);
    stringList(texts);
}

void formWriter::motionBody(const fixtureMotion& m) {
    samples(m.raw);
    samples(m.proc);
    intList(m.proc2Raw);
    // A named motion uses two object ids, its own and the metadata's; an unnamed one uses only its
    // own.
    if (m.name) {
        newObject("metadata");
        metadataBody(m);
    } else {
        nullPointer("metadata");
    }
    if (!m.embedded) return;
    out.u32(m.start).u32(m.end);
    // The background list exists from revision 38309 on, so the comparison includes 38308 itself.
    if (revision <= 38308) return;
    embed("consolePersistList<motionBounds>");
    out.i32(static_cast<int32_t>(m.backgrounds.size()));
    if (m.backgrounds.empty()) return;
    embed("motionBounds");
    for (const auto& [a, b] : m.backgrounds) out.u32(a).u32(b);
}

void formWriter::motionRecord(const fixtureMotion& m) {
    if (m.isNull) {
        nullPointer("motion");
        return;
    }
    newObject(m.embedded ? "embeddedMotion" : "motion");
    motionBody(m);
}

// Writes the positions 0 to count - 1 and leaves every other list empty; a count of 3 gives 0, 1,
// 2.
void formWriter::summary(const std::string& className, int count) {
    embed("summarize");
    out.str(className);
    std::vector<int> positions;
    for (int i = 0; i < count; ++i) positions.push_back(i);
    intList(positions);
    embed("consolePersistList<groupSummary>");
    out.i32(0);
    intList({});
    intList({});
    embed("gsGroups");
    embed("consolePersistList<consolePersistList<int32>>");
    out.i32(0);
}

void formWriter::setRoot(const fixtureSet& set) {
    newObject("motionSet");
    out.i32(static_cast<int32_t>(set.motions.size()));
    std::vector<int> ids;
    if (!set.motions.empty()) embed("ptr<motion>");
    for (size_t i = 0; i < set.motions.size(); ++i) {
        // A repeatOf list shorter than the motions is allowed: entries past its end count as -1
        // and are written in full.
        int repeat = i < set.repeatOf.size() ? set.repeatOf[i] : -1;
        if (repeat >= 0) {
            // The repeated entry must come earlier in the set, or ids is read past its end. It
            // must also be an embedded, non-null motion, because the type name is fixed and a null
            // entry creates no object to refer to.
            reference("embeddedMotion", ids[static_cast<size_t>(repeat)]);
            // Storing the shared id again keeps ids parallel to the motions, so a repeat of a
            // repeat still finds the first object.
            ids.push_back(ids[static_cast<size_t>(repeat)]);
        } else {
            ids.push_back(nextObjectId);
            motionRecord(set.motions[i]);
        }
    }
    summary("", 0);
    summary(set.name, static_cast<int>(set.motions.size()));
    newObject("metadata");
    // Only the name is set, so from revision 39085 on both property maps follow as empty lists.
    fixtureMotion named;
    named.name = set.name;
    metadataBody(named);
    if (revision >= 35398) out.i32(set.controllerType);
}

// The holder is the object whose fields are being written; its id is already given out, so the
// segmenter can point back at it. pointsAtRoot wins over strayClassifier when both are set.
void formWriter::segmenterBody(const fixtureSegmenter& s, const std::string& holderType, int holderId) {
    out.i32(s.state);
    if (s.pointsAtRoot) {
        reference(holderType, holderId);
    } else if (s.strayClassifier) {
        // The stray has no segmenter of its own, so the recursion through classifierBody stops
        // after one level.
        fixtureClassifier stray;
        stray.kind = "gaussianXMotionClassifierImpl<scoreByValue>";
        stray.labels = {"stray"};
        const int id = nextObjectId;
        newObject(stray.kind);
        classifierBody(stray, id);
    } else {
        nullPointer("motionClassifier");
    }
    embed("consolePersistList<ptr<zvFeature>>");
    out.i32(static_cast<int32_t>(s.leafValues.size()));
    if (!s.leafValues.empty()) embed("ptr<zvFeature>");
    for (float v : s.leafValues) {
        newObject("zvLeafFeature");
        embed("zvFeatureVal");
        out.f32(v);
    }
    floatList(s.saved);
}

void formWriter::featureVal(float v) {
    embed("zvFeatureVal");
    out.f32(v);
}

// A list of feature pointers whose objects are already written: the count,
// then one reference per element. The list object or embedded list's own
// type lookup is the caller's.
void formWriter::featureList(const std::string& elementType, const std::vector<int>& ids,
                             const std::string& targetType) {
    out.i32(static_cast<int32_t>(ids.size()));
    if (!ids.empty()) embed(elementType);
    for (int id : ids) reference(targetType, id);
}

// The values need one entry per graph position, and alpha, beta and countThreshold one per class,
// as they are indexed unchecked. Objects are written inside the feature list; the fields after it
// refer back to them by id.
void formWriter::alphaBetaSegmenterRoot(const fixtureAlphaBeta& s) {
    const alphaBetaGraph& g = s.graph;
    const int n = g.n;
    newObject("alphaBetaSegmenter");
    out.i32(s.state);
    nullPointer("motionClassifier");

    // "allFeatures": each feature's block at its first appearance, in graph
    // order; nodes refer back to their inputs, which come before them.
    std::vector<int> ids(static_cast<size_t>(g.size()), -1);
    // Takes the id before newObject advances the counter, then writes the value that opens each
    // feature. A node's own fields must follow at once, before the next begin.
    auto begin = [&](int at, const char* type) {
        ids[static_cast<size_t>(at)] = nextObjectId;
        newObject(type);
        featureVal(s.values[static_cast<size_t>(at)]);
    };
    auto id = [&](int at) { return ids[static_cast<size_t>(at)]; };
    // Turns a per-class graph position into the ids of all n features. It may be used only after
    // those features have been begun; until then their ids are still -1.
    auto perClass = [&](int (alphaBetaGraph::*at)(int) const) {
        std::vector<int> list;
        for (int i = 0; i < n; ++i) list.push_back(id((g.*at)(i)));
        return list;
    };
    const std::string leaf = "zvLeafFeature";
    const std::string maxIndexType = "maxIndex<zvFeature>";
    const std::string scoresListType = "consolePersistList<ptr<zvFeature>>";
    const std::string alphaBetasListType = "consolePersistList<ptr<alphaBeta>>";

    embed(scoresListType);
    // Counts features only, 18 for two classes. The two list objects nested below also take ids,
    // so an id is not simply a graph position plus a constant.
    out.i32(g.size());
    embed("ptr<zvFeature>");
    for (int at : {g.sn(), g.mip(), g.quiescenceCount(), g.quiescent(), g.startMag()}) begin(at, "zvLeafFeature");
    for (int i = 0; i < n; ++i) begin(g.classScore(i), "zvLeafFeature");
    begin(g.undeterminedScore(), "zvLeafFeature");
    begin(g.maxClassIndex(), "maxIndex<zvFeature>");
    embed(scoresListType);  // "valList", in place
    featureList("ptr<zvFeature>", perClass(&alphaBetaGraph::classScore), leaf);
    for (int i = 0; i < n; ++i) begin(g.moveProgress(i), "zvLeafFeature");
    for (int i = 0; i < n; ++i) {
        begin(g.invScoreInt(i), "invScoreIntegral");
        reference(leaf, id(g.classScore(i)));  // "score"
    }
    begin(g.relConf(), "relativeConfidence");
    reference(maxIndexType, id(g.maxClassIndex()));
    // This list sits among the fields of relConf and takes the id between relConf and the next
    // feature. With two classes and a fresh writer, relConf is 14, the list 15 and
    // countSinceLastSample 16.
    const int scoresListId = nextObjectId;  // "classScores": the list object, first met here
    newObject(scoresListType);
    featureList("ptr<zvFeature>", perClass(&alphaBetaGraph::classScore), leaf);
    reference(leaf, id(g.undeterminedScore()));
    begin(g.countSinceLastSample(), "zvLeafFeature");
    for (int i = 0; i < n; ++i) {
        const size_t c = static_cast<size_t>(i);
        begin(g.alphaBeta(i), "alphaBeta");
        out.f32(s.alpha[c]).f32(s.beta[c]);
        reference(leaf, id(g.moveProgress(i)));
        reference(leaf, id(g.undeterminedScore()));
        reference(leaf, id(g.classScore(i)));
        reference("invScoreIntegral", id(g.invScoreInt(i)));
        reference(leaf, id(g.countSinceLastSample()));
        out.f32(s.countThreshold[c]);
    }
    begin(g.stopPredictor(), "alphaBetaStopPredictor");
    reference(maxIndexType, id(g.maxClassIndex()));
    const int alphaBetasListId = nextObjectId;  // "alphaBetas": the list object, first met here
    newObject(alphaBetasListType);
    featureList("ptr<alphaBeta>", perClass(&alphaBetaGraph::alphaBeta), "alphaBeta");
    reference(leaf, id(g.sn()));
    reference("relativeConfidence", id(g.relConf()));

    floatList(s.saved);

    // The segmenter's own fields: references to the objects above.
    reference(leaf, id(g.startMag()));
    reference(leaf, id(g.mip()));
    // The shared list is named by its id, while the in-place lists below write their count and
    // element references again.
    reference(scoresListType, scoresListId);
    reference(leaf, id(g.undeterminedScore()));
    reference(maxIndexType, id(g.maxClassIndex()));
    embed(scoresListType);  // "moveProgress", in place
    featureList("ptr<zvFeature>", perClass(&alphaBetaGraph::moveProgress), leaf);
    reference(leaf, id(g.sn()));
    embed("consolePersistList<ptr<invScoreIntegral>>");  // "invScoreInts", in place
    featureList("ptr<invScoreIntegral>", perClass(&alphaBetaGraph::invScoreInt), "invScoreIntegral");
    reference(leaf, id(g.quiescent()));
    reference(leaf, id(g.quiescenceCount()));
    reference("relativeConfidence", id(g.relConf()));
    reference(alphaBetasListType, alphaBetasListId);
    reference(leaf, id(g.countSinceLastSample()));
    reference("alphaBetaStopPredictor", id(g.stopPredictor()));
    out.i32(s.delayEnd).i32(s.delayStart).i16(s.finalClassification);
    out.i32(s.sampleNum).i32(s.moveStartNum).u8(s.wasQuiescent ? 1 : 0);
}

void formWriter::classifierBaseFields(const fixtureClassifier& c, const std::string& holderType,
                                      int holderId) {
    embed("motionClassifier");
    if (revision >= 38041) {
        fixtureMotion unnamed;
        // An empty name rather than none, because metadataBody dereferences it.
        unnamed.name = "";
        newObject("metadata");
        metadataBody(unnamed);
    }
    newObject("nameMap");
    stringList(c.labels);
    out.u8(c.isTunable ? 1 : 0);
    if (revision >= 35352) out.i32(c.controllerType);
    if (revision > 38490) {
        if (c.segmenter) {
            newObject("segmenter");
            segmenterBody(*c.segmenter, holderType, holderId);
        } else {
            nullPointer("segmenter");
        }
    }
}

void formWriter::classifierRoot(const fixtureClassifier& c) {
    const int id = nextObjectId;
    newObject(c.kind);
    classifierBody(c, id);
}

// The pair's own base fields carry only the labels and the controller type, so its segmenter slot
// is null where the revision has one. The list count stays 2 even when the second slot is empty.
void formWriter::pairRoot(const fixtureClassifier& c, bool secondMember) {
    const int pairId = nextObjectId;
    newObject("gaussianXMotionClassifierPair");
    embed("motionClassifierGroup");
    fixtureClassifier plain;
    plain.labels = c.labels;
    plain.controllerType = c.controllerType;
    classifierBaseFields(plain, "gaussianXMotionClassifierPair", pairId);
    embed("consolePersistList<ptr<motionClassifier>>");
    out.i32(2);
    embed("ptr<motionClassifier>");
    const int firstId = nextObjectId;
    newObject(c.kind);
    // Each member passes its own id, so a segmenter with pointsAtRoot refers to that member and
    // not to the pair.
    classifierBody(c, firstId);
    if (secondMember) {
        const int secondId = nextObjectId;
        newObject(c.kind);
        classifierBody(c, secondId);
    } else {
        nullPointer("motionClassifier");
    }
}

// Writes the fields only; the caller has already begun the object and passes its id. The base
// fields must come first.
void formWriter::classifierBody(const fixtureClassifier& c, int holderId) {
    classifierBaseFields(c, c.kind, holderId);

    embed("consolePersistList<ptr<motion>>");
    out.i32(static_cast<int32_t>(c.arrays.size()));
    if (!c.arrays.empty()) embed("ptr<motion>");
    std::vector<int> ids;
    for (size_t i = 0; i < c.arrays.size(); ++i) {
        const int repeat = i < c.arrayRepeatOf.size() ? c.arrayRepeatOf[i] : -1;
        if (repeat >= 0) {
            reference("embeddedMotion", ids[static_cast<size_t>(repeat)]);
            ids.push_back(ids[static_cast<size_t>(repeat)]);
        } else {
            ids.push_back(nextObjectId);
            motionRecord(c.arrays[i]);
        }
    }
    floatList(c.valid);
    floatList(c.scaled);

    embed("consolePersistList<consolePersistList<groupSummary>>");
    out.i32(static_cast<int32_t>(c.summaryCounts.size()));
    if (!c.summaryCounts.empty()) embed("consolePersistList<groupSummary>");
    // Each class gives a count and then its summaries, which differ only in the last number. The
    // input {{3, 1}, {}} yields 2 classes, then 2 records ending in 3 and 1, then a count of 0.
    for (const std::vector<int>& members : c.summaryCounts) {
        out.i32(static_cast<int32_t>(members.size()));
        if (!members.empty()) embed("groupSummary");
        for (int n : members) out.f32(2.0f).f32(1.0f).f32(60.0f).f32(40.0f).i32(-1).i32(-1).i32(n);
    }
    out.u8(c.allowRejection ? 1 : 0);
    out.i32(c.nonUserArrayCount);
    embed("consolePersistList<consolePersistList<int32>>");
    out.i32(static_cast<int32_t>(c.userArrays.size()));
    if (!c.userArrays.empty()) embed("consolePersistList<int32>");
    for (const std::vector<int>& list : c.userArrays) {
        out.i32(static_cast<int32_t>(list.size()));
        for (int v : list) out.i32(v);
    }
    // The map is again keys first, then values, each with its own count. In older revisions it is
    // absent, and "consolePersistList<int16>" first enters the dictionary with the class ids
    // below.
    if (revision >= 39946) {
        embed("consolePersistMap<int16:float>");
        embed("consolePersistList<int16>");
        out.i32(static_cast<int32_t>(c.diameters.size()));
        for (const auto& [k, v] : c.diameters) out.i16(k);
        embed("consolePersistList<float>");
        out.i32(static_cast<int32_t>(c.diameters.size()));
        for (const auto& [k, v] : c.diameters) out.f32(v);
    }
    embed("consolePersistList<int16>");
    out.i32(static_cast<int32_t>(c.classIDs.size()));
    for (int16_t id : c.classIDs) out.i16(id);

    embed("consolePersistList<ptr<matrixDynamic<float>>>");
    out.i32(static_cast<int32_t>(c.tables.size()));
    if (!c.tables.empty()) embed("ptr<matrixDynamic<float>>");
    for (const std::optional<fixtureTable>& t : c.tables) {
        if (!t) {
            nullPointer("matrixDynamic<float>");
            continue;
        }
        newObject("matrixDynamic<float>");
        // No element count is written, so data must hold exactly rows times cols values for the
        // following bytes to stay in step.
        out.i32(t->rows).i32(t->cols);
        for (float v : t->data) out.f32(v);
    }
}

}  // namespace recogtest
