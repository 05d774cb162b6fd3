// The independent writer of recognition objects: each object's fields in
// their persisted order, with the type lookups that the writer makes.
#include "motion/recognition/tests/support/form_writer.h"

namespace recogtest {

namespace {

const char* const kBasicNames[] = {"int8",  "uint8", "int16", "uint16", "int32",      "uint32", "int64",
                                   "uint64", "bool",  "float", "double", "longDouble", "string"};

}  // namespace

formWriter::formWriter(uint32_t rev) : revision(rev) {
    for (const char* n : kBasicNames) lookup(n);
    embed("version");
    out.u32(revision);
    nullPointer("persistent");
}

int formWriter::lookup(const std::string& name) {
    auto found = dictionary.find(name);
    if (found != dictionary.end()) return found->second;
    int index = static_cast<int>(dictionary.size());
    dictionary.emplace(name, index);
    return index;
}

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
    ++nextObjectId;
}

void formWriter::nullPointer(const std::string& declaredName) { out.nullPointer(lookup(declaredName)); }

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
    if (values.empty()) return;
    embed("motionElement");
    for (const sample3& s : values) out.f32(s.x).f32(s.y).f32(s.z);
}

void formWriter::metadataBody(const fixtureMotion& m) {
    out.str(*m.name);
    if (revision < 39085) return;
    embed("propertyMap");
    embed("consolePersistMap<string:int32>");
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
    if (m.name) {
        newObject("metadata");
        metadataBody(m);
    } else {
        nullPointer("metadata");
    }
    if (!m.embedded) return;
    out.u32(m.start).u32(m.end);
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
        int repeat = i < set.repeatOf.size() ? set.repeatOf[i] : -1;
        if (repeat >= 0) {
            reference("embeddedMotion", ids[static_cast<size_t>(repeat)]);
            ids.push_back(ids[static_cast<size_t>(repeat)]);
        } else {
            ids.push_back(nextObjectId);
            motionRecord(set.motions[i]);
        }
    }
    summary("", 0);
    summary(set.name, static_cast<int>(set.motions.size()));
    newObject("metadata");
    fixtureMotion named;
    named.name = set.name;
    metadataBody(named);
    if (revision >= 35398) out.i32(set.controllerType);
}

void formWriter::segmenterBody(const fixtureSegmenter& s, const std::string& holderType, int holderId) {
    out.i32(s.state);
    if (s.pointsAtRoot) {
        reference(holderType, holderId);
    } else if (s.strayClassifier) {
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

void formWriter::classifierBaseFields(const fixtureClassifier& c, const std::string& holderType,
                                      int holderId) {
    embed("motionClassifier");
    if (revision >= 38041) {
        fixtureMotion unnamed;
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
    classifierBody(c, firstId);
    if (secondMember) {
        const int secondId = nextObjectId;
        newObject(c.kind);
        classifierBody(c, secondId);
    } else {
        nullPointer("motionClassifier");
    }
}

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
        out.i32(t->rows).i32(t->cols);
        for (float v : t->data) out.f32(v);
    }
}

}  // namespace recogtest
