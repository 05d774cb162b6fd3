// The recognition tests' classifiers, trained by the trainer.
#include "motion/recognition/tests/support/trained_classifier.h"

#include "motion/recognition/segmenter.h"

namespace recogtest {

zv::gaussianXWithTablesMotionClassifier* trainClassesOr(const std::vector<trainingClass>& classes,
                                                       const trainingOptions& options, std::string* why) {
    std::vector<trainer::recordedMove> moves;
    // Moves are listed class by class, each with its class name. The flat interface tests rely on
    // the trained class ids following this order.
    for (const trainingClass& k : classes) {
        for (const std::vector<zvAccState>& raw : k.moves) moves.push_back({k.name, "", raw});
    }
    zv::gaussianXWithTablesMotionClassifier* c = nullptr;
    trainer::trainingReport report;
    const trainer::trainResult r = trainer::trainClassifier(moves, options.trainer, &c, &report);
    if (r != trainer::trainResult::ok) {
        // The reason joins the result's text with the report's detail. A caller that passes a null
        // why still gets the null classifier.
        if (why != nullptr) *why = std::string(trainer::trainResultText(r)) + ": " + report.detail;
        return nullptr;
    }
    if (options.withSegmenter) {
        // The segmenter is built only after training has succeeded, so a refusal leaves none
        // behind.
        auto* seg = Kiviq::kqNew<zv::segmenter>();
        seg->declareClassifier(c);
        auto* sampleNum = Kiviq::kqNew<zv::zvLeafFeature>();
        sampleNum->setVal(0.0f);
        seg->declareFeature(sampleNum, "sample num");
        auto* inProgress = Kiviq::kqNew<zv::zvLeafFeature>();
        seg->declareFeature(inProgress, "motion in progress");
        seg->setRewindPoint();
        // From here the segmenter is reached through the classifier. Only c is returned, so the
        // caller has no separate handle to it or to its two features.
        c->setBaseSegmenter(seg);
    }
    return c;
}

}  // namespace recogtest
