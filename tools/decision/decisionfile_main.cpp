// decisionfile: writes the sample decision-system file (a mind with plain,
// calibrated and computed attributes, a three-level calibrator, a rule set
// of one weighted rule and a behaviour set of two weighted behaviours).
//   decisionfile OUT [VERSION]      VERSION 0 to 4, 4 by default
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tools/decision/decision_writer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: decisionfile OUT [VERSION]\n");
        return 2;
    }
    char* end = nullptr;
    // With one argument end stays null, so the check below looks at it only when a version was
    // given. That check refuses empty text and trailing characters such as "4x"; "-1" wraps to a
    // huge number and fails the upper limit.
    const unsigned long version = argc == 3 ? std::strtoul(argv[2], &end, 10) : 4;
    if (argc == 3 && (end == argv[2] || *end != '\0' || version > 4)) {
        std::fprintf(stderr, "decisionfile: version must be 0 to 4, not %s\n", argv[2]);
        return 2;
    }
    using namespace DecisionWriter;
    File file(static_cast<uint32_t>(version), true);
    // Objects are numbered in the order of these calls, from 0 for the calibrator to 13 for the
    // rule set, so each must come after those it refers to.
    const uint32_t calibrator = file.Calibrator("difficulty", 3, {{"speed", {0.5f, 1.0f, 1.5f}}});
    const uint32_t base = file.Attribute("base", 10, 0);
    const uint32_t speed = file.Attribute("speed", 0, 3);
    // Type 2 is the type Real gives its values, so the bits of 2.0 are passed to match it.
    const uint32_t scaled = file.AttributeRef("scaled", Real(2.0f).value, 2, 0, 0);
    const uint32_t mind = file.Mind("dancer", {base, speed, scaled}, 2, {{0, 0}});
    const uint32_t ready = file.Predicate("ready", 0, 1);
    const uint32_t step = file.BehaviourInline("step", {{ready}, 0}, 0, 0, "Step();");
    const uint32_t spin = file.BehaviourInline("spin", {}, 0, 1, "Spin();");
    const uint32_t wStep = file.WeightedBehaviour("w_step", step, {3}, {1000}, Real(0.0f));
    // The third member replaces the default kConstant, so this weight names attribute 1, while the
    // weight of w_step stays a constant.
    const uint32_t wSpin = file.WeightedBehaviour("w_spin", spin, {1, 0, 1}, {2}, Real(1.5f));
    // The 4 is the sum of the weight values 3 and 1 above. BehaviourSet does not compute it, so
    // change them together.
    const uint32_t moves = file.BehaviourSet("moves", {}, {wStep, wSpin}, 4);
    const uint32_t rule = file.Rule("dance", {}, {moves});
    const uint32_t wRule = file.WeightedRule("w_dance", rule, {1}, {1000}, Real(0.0f));
    const uint32_t rules = file.RuleSet("main", {wRule}, {0, 1});
    file.SetRoots({rules});
    // The two behaviour slots are 0 for step and 1 for spin.
    file.SetMemorySlots(1, 2);
    file.SetCalibrator(calibrator);
    file.SetDefaultMind(mind);
    const Bytes bytes = file.Build();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "decisionfile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
