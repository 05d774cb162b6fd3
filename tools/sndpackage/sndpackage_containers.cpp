// Writes the container resources: sequences, random, switch and multilayer
// containers. Their
// disk records are drawn in README.md.
#include <bit>
#include <cstring>

#include "tools/sndpackage/sndpackage_local.h"

namespace SndPackageWriter {

namespace {

// Serialises the four container kinds into big-endian resource images. Each builder starts from
// the zeroed 128-byte header of CommonDisk, patches its own words into it from offset 28 up,
// appends its tables behind it and passes the buffer to AtomicImage under the container's id.
// PutBe overwrites bytes that must already exist while AppendBe grows the buffer, so header
// offsets stay below 128 and the order of the append calls is the layout of the tables.
constexpr uint32_t kContainerDiskBytes = 128;

// The words every kind shares; the element table starts the resource's data.
Bytes CommonDisk(uint32_t id, uint32_t kind, bool localised, int32_t volume) {
    // The zero fill is part of the format written here: words that no builder sets, such as the
    // one at 16, come out as 0.
    Bytes p(kContainerDiskBytes, 0);
    PutBe(p, 0, id);
    PutBe(p, 4, kind);
    PutBe(p, 8, localised ? 1 : 0);
    PutBe(p, 12, 0);
    // The cast keeps the two's complement bits, so a volume of -1 is written as FF FF FF FF.
    PutBe(p, 20, static_cast<uint32_t>(volume));
    return p;
}

}  // namespace

Bytes SequenceImage(const Sequence& sequence) {
    Bytes p = CommonDisk(sequence.id, 2, sequence.localised, sequence.volume);
    uint32_t length;
    // Copies the bits instead of converting the value: 1.0 is stored as 3F800000, where a plain
    // assignment would store 1.
    std::memcpy(&length, &sequence.seconds, 4);
    PutBe(p, 28, sequence.looping ? 1 : 0);
    PutBe(p, 32, sequence.loopStart);
    PutBe(p, 36, sequence.loopEnd);
    PutBe(p, 40, sequence.loopCount);
    PutBe(p, 44, static_cast<uint32_t>(sequence.elements.size()));
    PutBe(p, 48, length);
    for (const uint32_t element : sequence.elements) AppendBe(p, element);
    return AtomicImage(sequence.id, kClassResource, p);
}

Bytes RandomImage(const Random& random) {
    Bytes p = CommonDisk(random.id, 4, random.localised, random.volume);
    // The count must match the loop below, which appends four words (16 bytes) per element, the
    // last one zero.
    PutBe(p, 28, static_cast<uint32_t>(random.elements.size()));
    PutBe(p, 32, static_cast<uint32_t>(random.silenceWeight));
    PutBe(p, 36, random.silenceRepeat ? 1 : 0);
    PutBe(p, 40, random.shuffle ? 1 : 0);
    for (const RandomElement& e : random.elements) {
        AppendBe(p, e.resource);
        AppendBe(p, static_cast<uint32_t>(e.weight));
        AppendBe(p, e.repeat ? 1 : 0);
        AppendBe(p, 0);
    }
    return AtomicImage(random.id, kClassResource, p);
}

Bytes SwitchImage(const Switch& container) {
    Bytes p = CommonDisk(container.id, 3, container.localised, container.volume);
    PutBe(p, 28, static_cast<uint32_t>(container.elements.size()));
    PutBe(p, 32, container.switchId);
    PutBe(p, 36, container.defaultValue);
    PutBe(p, 40, container.dynamic ? 1 : 0);
    for (const auto& [resource, value] : container.elements) {
        AppendBe(p, resource);
        AppendBe(p, value);
    }
    return AtomicImage(container.id, kClassResource, p);
}

// The data: the layer table (28 bytes a layer), then each layer's graph
// table (24 bytes a graph), then each graph's points (two floats).
Bytes MultiLayerImage(const MultiLayer& container) {
    Bytes p = CommonDisk(container.id, 7, container.localised, container.volume);
    PutBe(p, 28, static_cast<uint32_t>(container.layers.size()));
    // Offsets count from the start of the data, not of the header. With two layers of one and two
    // graphs, graphAt starts at 56, the second layer gets 80, and pointAt starts at 56 + 72 = 128.
    uint32_t graphAt = static_cast<uint32_t>(28 * container.layers.size());
    uint32_t graphCount = 0;
    for (const Layer& layer : container.layers) graphCount += static_cast<uint32_t>(layer.graphs.size());
    uint32_t pointAt = graphAt + 24 * graphCount;
    for (const Layer& layer : container.layers) {
        AppendBe(p, layer.resource);
        AppendBe(p, static_cast<uint32_t>(layer.graphs.size()));
        AppendBe(p, graphAt);
        AppendBe(p, layer.flag);
        AppendBe(p, layer.inverted ? 1 : 0);
        AppendBe(p, 0);
        AppendBe(p, 0);
        graphAt += static_cast<uint32_t>(24 * layer.graphs.size());
    }
    // Must visit layers and graphs in the same order as the loops above and below, since graphAt
    // and pointAt are running sums that are right for that order alone.
    for (const Layer& layer : container.layers) {
        for (const EffectGraph& graph : layer.graphs) {
            AppendBe(p, graph.type);
            AppendBe(p, graph.parameter);
            AppendBe(p, static_cast<uint32_t>(graph.points.size()));
            AppendBe(p, pointAt);
            AppendBe(p, 0);
            AppendBe(p, 0);
            pointAt += static_cast<uint32_t>(8 * graph.points.size());
        }
    }
    for (const Layer& layer : container.layers) {
        for (const EffectGraph& graph : layer.graphs) {
            for (const auto& [x, y] : graph.points) {
                AppendBe(p, std::bit_cast<uint32_t>(x));
                AppendBe(p, std::bit_cast<uint32_t>(y));
            }
        }
    }
    return AtomicImage(container.id, kClassResource, p);
}

}  // namespace SndPackageWriter
