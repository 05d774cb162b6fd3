// The joint update queue: one pass of deferred classifier and segmenter work
// under a budget, an element's processing, and the cancellation of one
// driver's elements. Shared by every driver; one thread at a time.
#include "motion/recognition/acc.h"
#include "motion/recognition/classifier.h"

namespace zv {

void acc::processQueue(int budget, bool flush) {
    assert(jointUpdateQueue && "the joint queue exists once a driver was made");
    consoleDeque<updateQueueElement>& q = *jointUpdateQueue;
    int remaining = budget;
    queueChanged = false;
    // Earlier passes' overspending is paid back first. Nothing stores a
    // deficit today (see docs/porting.md), so this only guards the rule.
    if (!flush && timeDeficit < 0 && remaining > 0) {
        int deficit = timeDeficit < -4 * remaining ? -4 * remaining : timeDeficit;
        remaining += deficit;
        if (remaining <= 0) {
            timeDeficit = remaining;
            return;
        }
        timeDeficit = 0;
    }
    size_t i = 0;
    while (i < q.size() && (remaining > 0 || flush)) {
        if (!q[i].owner && i == 0) {
            q.pop_front();
            continue;
        }
        // Elements pushed at the front keep this reference valid: a deque
        // keeps its elements in place when it grows at either end.
        q[i].process(remaining);
        if (queueChanged) {
            queueChanged = false;
            i = 0;
            continue;
        }
        ++i;
    }
}

bool updateQueueElement::process(int& remaining) {
    if (!owner) return true;
    if (owner->waitForNextUpdate) return false;
    acc* driver = owner;
    owner = nullptr;
    bool result = true;
    if (segment) {
        result = driver->updateSegmenter(raw, remaining);
        zvAccState reduced;
        if (result && driver->streamState.moveInProgress() &&
            driver->reduceForClassifier(raw, &reduced)) {
            element = reduced;
            segment = false;
            classify = true;
            progress = 0;
            // A start signal just pushed its preamble in front: the preamble
            // goes to the classifier before this sample, on the restart.
            if (queueChanged) {
                owner = driver;
                return false;
            }
        }
    }
    if (classify && result) {
        // Work of a move that already ended has no classification to go to.
        if (!driver->classificationState) return true;
        result = driver->classifier->processElement(driver->classificationState, element, progress,
                                                    remaining, false);
    }
    if (!result) owner = driver;
    return result;
}

void acc::cancelQueuedWork() {
    if (!jointUpdateQueue) return;
    consoleDeque<updateQueueElement>& q = *jointUpdateQueue;
    for (updateQueueElement& e : q) {
        if (e.owner == this) e.owner = nullptr;
    }
    while (!q.empty() && !q.front().owner) q.pop_front();
}

}  // namespace zv
