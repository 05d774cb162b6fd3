// The sound package writer: atomic object images (events, resources, sound
// data, roll-offs) and the package files that bundle them, with their
// streamed package file and nested package files, from WAV sources. The
// layouts are drawn in README.md. Used by the sound tests, the package fuzz
// seeds and the sample disc.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace SndPackageWriter {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNullId = 0xFFFFFFFFu;
constexpr uint32_t kClassEvent = 0x10000000u;
constexpr uint32_t kClassResource = 0x20000000u;
constexpr uint32_t kClassSoundData = 0x30000000u;
constexpr uint32_t kClassProject = 0x40000000u;
constexpr uint32_t kClassStreamedData = 0x50000000u;
constexpr uint32_t kClassRolloff = 0x70000000u;

// The 40-byte header (the id in its first word, then the class and the
// allocation kind at 32 and 36) and the payload.
Bytes AtomicImage(uint32_t id, uint32_t objectClass, const Bytes& payload, uint32_t allocation = 2);

// Events of kind 1 (play a resource with a roll-off), 2 (stop one event), 4
// (stop one event and go to another), 11 (the event a game value selects)
// and 12 (several events).
// Kinds 5, 6, 7 and 9, the play variants, take kind 1's fields but the
// synthesis flag, in their own places.
struct Event {
    uint32_t id = 0;
    uint32_t kind = 1;
    uint32_t resource = kNullId;
    uint32_t rolloff = kNullId;
    uint32_t first = kNullId;   // kinds 2 and 4: the event stopped (may be null)
    uint32_t second = kNullId;  // kind 4: the event started; kind 11: the default event
    std::vector<uint32_t> events;  // kind 12
    float fade = 0.0f;      // seconds: kind 1 the default fade-in, kinds 2 and 4 the stop fade
    uint32_t fadeType = 0;  // the curve of that fade
    uint32_t priority = 0;  // kind 1: the default priority
    bool dynamic = false;   // the request's game data refreshes every frame
    bool channel = false;   // kind 1: sounds of one game object share a voice channel
    bool atOnce = false;    // kind 4: the started event does not wait for the stop
    bool stopAll = false;   // kind 4: every sound of the game object stops
    bool reevaluate = false;  // kind 11: the value is read again every frame
    uint32_t switchId = 0;    // kind 11: the game's switch
    std::vector<std::pair<uint32_t, uint32_t>> cases;  // kind 11: (value, event)
    bool synthesis = false;   // kind 1: the resource is struck, rolled or scraped by the game
    bool positioned = false;  // kind 1: placed around the listener (pan and roll-off from the distance)
};
Bytes EventImage(const Event& event);

struct Rolloff {
    uint32_t id = 0;
    std::vector<std::pair<int32_t, int32_t>> points;  // (distance, volume), 16.16
};
Bytes RolloffImage(const Rolloff& rolloff);

Bytes SilenceImage(uint32_t id, float seconds, bool localised = false);

// A sequence (kind 2): its elements' resources played one after another,
// the section loopStart..loopEnd repeated loopCount more times (0 endless)
// when looping is set.
struct Sequence {
    uint32_t id = 0;
    int32_t volume = 0;  // 16.16 dB
    bool localised = false;
    std::vector<uint32_t> elements;
    bool looping = false;
    uint32_t loopStart = 0, loopEnd = 0, loopCount = 0;
    float seconds = 0.0f;  // the length the engine reports
};
Bytes SequenceImage(const Sequence& sequence);

// A random container (kind 4): one element, or a silence, per play, drawn
// by weight (16.16 shares of 1.0) or dealt in shuffled cycles.
struct RandomElement {
    uint32_t resource = 0;
    int32_t weight = 0x10000;
    bool repeat = true;  // may come twice in a row
};
struct Random {
    uint32_t id = 0;
    int32_t volume = 0;
    bool localised = false;
    std::vector<RandomElement> elements;
    int32_t silenceWeight = 0;
    bool silenceRepeat = true;
    bool shuffle = false;
};
Bytes RandomImage(const Random& random);

// A switch container (kind 3): the element whose value the game's switch
// (switchId) gives, else the default value's element (0xFFFFFFFF: none);
// a dynamic one follows the value while it plays.
struct Switch {
    uint32_t id = 0;
    int32_t volume = 0;
    bool localised = false;
    std::vector<std::pair<uint32_t, uint32_t>> elements;  // (resource, value)
    uint32_t switchId = 0;
    uint32_t defaultValue = 0xFFFFFFFFu;
    bool dynamic = false;
};
Bytes SwitchImage(const Switch& container);

// A multilayer container (kind 7): every layer plays at once, shaped by
// curves of game parameters: volume (dB), pitch (ratio) or pan (0 to 128).
struct EffectGraph {
    uint32_t type = 0;  // 0 volume, 1 pitch, 2 pan
    uint32_t parameter = 0;
    std::vector<std::pair<float, float>> points;  // (parameter value, effect), ascending
};
struct Layer {
    uint32_t resource = 0;
    uint32_t flag = 0xFFFFFFFFu;  // the activation flag; 0xFFFFFFFF: always active
    bool inverted = false;
    std::vector<EffectGraph> graphs;
};
struct MultiLayer {
    uint32_t id = 0;
    int32_t volume = 0;
    bool localised = false;
    std::vector<Layer> layers;
};
Bytes MultiLayerImage(const MultiLayer& container);

// 16-bit PCM, channels interleaved.
struct Wave {
    uint32_t rate = 32000;
    uint32_t channels = 1;
    std::vector<int16_t> samples;
};
// A RIFF file of 16-bit PCM, 1 or 2 channels.
bool ReadWave(const Bytes& file, Wave* wave, std::string* error);
Bytes WriteWave(const Wave& wave);
// How a generated note sounds: a steady sine; a struck bell (the partials of
// a free bar, the higher ones dying first); a plucked string (a saw's first
// harmonics, the higher ones dying first).
enum class Timbre { Sine, Bell, Pluck };
// A generated source: each note (Hz, 0 for a rest) in turn for beatSeconds,
// with a short attack and release, its loudest at the amplitude (0 to 1).
Wave Tones(uint32_t rate, uint32_t channels, const std::vector<float>& notes, float beatSeconds, float amplitude,
           Timbre timbre = Timbre::Sine);
// Music from a score's text (README.md, "Scores"): stereo, its loudest
// sample at the score's peak. False (error names the line) for a bad score.
[[nodiscard]] bool RenderScore(const std::string& text, Wave* wave, std::string* error);
// One part of a score's music: the melody (bass and chords) or the beat (the
// drums), at the gain of the whole, so the two parts add up to it.
enum class ScorePart { All, Melody, Beat };
[[nodiscard]] bool RenderScorePart(const std::string& text, ScorePart part, Wave* wave, std::string* error);

// The console's 4-bit ADPCM of one channel: 8-byte frames (a predictor and
// scale byte, then 14 samples), padded with silence to whole frames, and
// the channel's 64-byte record (coefficients and start state).
struct ConsoleAdpcm {
    Bytes frames;
    uint8_t record[64] = {};
    uint32_t samples = 0;  // a multiple of 14
};
ConsoleAdpcm EncodeConsoleAdpcm(const std::vector<int16_t>& mono);
// The decoder the encoder chooses its frames with, for tests.
std::vector<int16_t> DecodeConsoleAdpcm(const ConsoleAdpcm& encoded);

enum class Encoding { Pcm16, ConsoleAdpcm, ImaAdpcm, OggVorbis };
struct Sample {
    uint32_t id = 0;
    uint32_t dataId = 0;  // the sound data object (memory data, or the streamed data and its head)
    Encoding encoding = Encoding::Pcm16;
    bool loop = false;
    bool streamed = false;  // software PCM only
    bool localised = false;
    uint32_t headBytes = 0;  // streamed: the preloaded head, 0 for none
    int32_t volume = 0;      // 16.16 dB
    bool notify = false;     // the game hears when it starts, with this value
    uint32_t notifyValue = 0;
    // A looping PCM sample: the frame the loop section starts at (the frames
    // before it play once); 0 loops the whole sound.
    uint32_t loopStart = 0;
    // Wave markers: a name and a time in seconds, in time order.
    std::vector<std::pair<std::string, float>> markers;
    Wave wave;
};
struct SampleImages {
    Bytes resource;
    Bytes data;      // the memory data, or the streamed sample's head; empty for none
    Bytes streamed;  // the streamed image; empty when not streamed
};
bool BuildSample(const Sample& sample, SampleImages* images, std::string* error);

// Appends a wave-marker list to a resource's data: (name offset, time)
// pairs of big-endian words, then the zero-terminated names, offsets
// counted from the start of the data.
void AppendMarkers(Bytes& data, const std::vector<std::pair<std::string, float>>& markers);

// --- music: multitracks and themes ------------------------------------------------
// The multitrack stream (its layout is drawn in sound/dsp/snd_tool_multitrack.h):
// each track's own header and data; each chunk carries at most
// bytesPerChunk[t] bytes of track t, until every track's data is out.
Bytes MultiTrackStream(const std::vector<Bytes>& data, const std::vector<Bytes>& headers,
                       const std::vector<uint32_t>& bytesPerChunk);

// A multitrack of 16-bit PCM tracks, all with the same frame count; every
// chunk carries chunkFrames frames of each track.
struct MultiTrack {
    uint32_t id = 0;
    uint32_t dataId = 0;
    uint32_t channel = 0;  // the multitrack channel of the project
    bool loop = false;
    bool streamed = false;
    uint32_t headBytes = 0;  // streamed: the preloaded head, 0 for none
    bool localised = false;
    int32_t volume = 0;
    uint32_t chunkFrames = 4096;
    // Every track 16-bit PCM, or every track its own Ogg Vorbis stream (its
    // bytes dealt over the chunks evenly, so the tracks stay near in step).
    Encoding encoding = Encoding::Pcm16;
    float quality = 0.4f;  // Ogg Vorbis: -0.1 to 1.0
    struct Track {
        Wave wave;
        int32_t volume = 0;        // 16.16 dB
        uint32_t positioning = 3;  // 3: not positioned
        uint32_t rolloff = kNullId;
    };
    std::vector<Track> tracks;
    // Wave markers: a name and a time in seconds, in time order.
    std::vector<std::pair<std::string, float>> markers;
};
bool BuildMultiTrack(const MultiTrack& multitrack, SampleImages* images, std::string* error);

// A theme: its part records in playing order, passes, loop start, outro and
// the track fades at theme switches.
struct Theme {
    uint32_t id = 0;
    struct Part {
        uint32_t resource = kNullId;
        bool repeated = false;
        bool groupEnd = false;
        int32_t repeatCount = 0;
    };
    std::vector<Part> parts;
    uint32_t loopStart = 0;
    uint32_t passes = 0;  // 0: for ever
    uint32_t outro = kNullId;  // a resource, or none
    float length = -1.0f;
    int32_t transitionType = 0;  // 3: the aligned switch
    int32_t fadeType = 0;
    uint32_t fadedTracks = 0;
    int32_t fadeIn = 0, fadeOut = 0;  // 16.16 seconds
    bool fadeOutAtOnce = false;
    bool notify = false;
    uint32_t notifyValue = 0;
    bool localised = false;
};
Bytes ThemeImage(const Theme& theme);

// A synthesis resource (kind 9): the modes of a struck body, the all-pole
// filter of its impact noise and how impacts, rolling and scraping sound.
struct Synthesis {
    uint32_t id = 0;
    int32_t volume = 0;  // 16.16 dB
    bool localised = false;
    struct Mode {
        float frequency = 0.0f;  // Hz
        float amplitude = 0.0f;
        float decay = 0.0f;      // 1/s, negative to die away
    };
    std::vector<Mode> modes;
    std::vector<float> coefficients;  // the noise filter's denominator, first first
    bool impactNoise = false;
    bool rollingFilter = false;
    bool userEffects = false;
    float resonatorGain = 1.0f;  // linear
    float contactTime = 0.0f;    // seconds; 0.0001 or less: a click
    float rollingGain = 0.0f;    // dB
    float scrapingGain = 0.0f;   // dB
    float noiseGain = 0.0f;      // dB
    float noiseDecay = 0.0f;     // 1/s
    float noiseFilterGain = 1.0f;
    uint32_t cutOffLow = 0, cutOffHigh = 0;  // Hz
    uint32_t channels = 1;
    uint32_t rate = 32000;
};
Bytes SynthesisImage(const Synthesis& synthesis);

// One package file.
struct StreamedEntry {
    uint32_t id = 0;
    std::string file;  // the streamed package file that holds its image
    uint32_t offset = 0;
    uint32_t fourth = 0;
};
struct PackageFile {
    uint8_t major = 34;
    uint8_t minor = 0;
    std::vector<std::pair<uint32_t, Bytes>> objects;  // id and image
    std::vector<StreamedEntry> streamed;
    std::vector<std::string> nested;  // further package files, by name
};
Bytes BuildPackageFile(const PackageFile& file);

// The images of streamed objects, one after another; Add answers the
// image's offset.
struct StreamedFile {
    Bytes bytes;
    uint32_t Add(const Bytes& image);
};

// A package from its manifest (README.md): its files by name, relative to
// the data folder. WAV sources are read relative to sourceFolder unless the
// manifest generates them.
struct Output {
    std::vector<std::pair<std::string, Bytes>> files;
};
bool BuildFromManifest(std::istream& in, const std::string& sourceFolder, Output* output, std::string* error);

}  // namespace SndPackageWriter
