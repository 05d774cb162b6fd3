// Reads a package manifest and builds the package's files.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "tools/manifest/manifest_lines.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace SndPackageWriter {

namespace {

// Turns a manifest into the bytes of a package's files. BuildFromManifest hands each line to
// Builder::Apply, which reads and checks the fields, fills a struct and appends the image made
// from it to the current file. File and nest lines change which file is current, so the order of
// lines decides where an object lands. Wave and score lines make no object; they store sounds by
// name for later sample and multitrack lines. Streamed audio of all the files gathers in one
// buffer, and the package files are laid out only after the lines have been accepted.
bool NumberList(const std::string& text, std::vector<uint32_t>* out) {
    std::stringstream in(text);
    // Empty text gives no items and so returns true with nothing added; callers that need a number
    // test for that themselves. A trailing comma adds no item either. On failure the numbers
    // already read stay in out.
    for (std::string item; std::getline(in, item, ',');) {
        uint32_t v = 0;
        if (!Manifest::Number(item, &v)) return false;
        out->push_back(v);
    }
    return true;
}

// The state carried from line to line. A handler builds its image first and appends it to
// Current() as its last step, so a line refused for its fields leaves no object behind.
struct Builder {
    std::string sourceFolder;
    std::string name;
    // Files in the order they were opened; the first two are pk and lpk.
    std::vector<std::pair<std::string, PackageFile>> files;
    // An index and not a pointer, because files grows as file and nest lines open more and its
    // elements may move.
    size_t current = 0;
    // One buffer for the whole package: entries from different files point into the same .spk.
    StreamedFile streamed;
    // Sounds made by wave and score lines, keyed by the name that wav= and tracks= use.
    std::map<std::string, Wave> waves;

    // Valid only after the package line has made the first two files; Apply refuses other commands
    // until then. Do not hold the reference across OpenFile, which can move the files.
    PackageFile& Current() { return files[current].second; }

    // Makes the named file current, creating it on first use. Opening a name again goes back to
    // the same entry, so objects can be added to a file in several places of the manifest.
    bool OpenFile(const std::string& fileName, std::string* why) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].first == fileName) {
                current = i;
                return true;
            }
        }
        if (name.empty()) {
            *why = "a file before the package line";
            return false;
        }
        files.emplace_back(fileName, PackageFile{});
        current = files.size() - 1;
        return true;
    }

    // Finds a sound by name, first among the wave and score results and then as a file below
    // sourceFolder, so a generated sound hides a file of the same name. The caller gets its own
    // copy and may trim or silence it without changing what later lines see.
    bool Source(const std::string& wav, Wave* wave, std::string* why) {
        if (auto it = waves.find(wav); it != waves.end()) {
            *wave = it->second;
            return true;
        }
        std::ifstream in(sourceFolder + "/" + wav, std::ios::binary);
        if (!in) {
            *why = "cannot read " + wav;
            return false;
        }
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function called bytes.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!ReadWave(bytes, wave, why)) {
            *why = wav + ": " + *why;
            return false;
        }
        return true;
    }

    // sequence id= elements=a,b,... loop=start:end:count seconds= volume= localised=
    // random id= elements=id:weight[:repeat],... silence= silencerepeat= shuffle= volume= localised=
    bool Container(const Manifest::Line& line, Manifest::Fields& f, std::string* why) {
        // Sequence and random lines share the common fields and the splitting of elements; this
        // flag picks the field list, the numbers allowed per element and the struct that is
        // filled.
        const bool sequence = line.command == "sequence";
        // silenceRepeat is the one flag here that starts as 1.
        uint32_t id = 0, volume = 0, localised = 0, silence = 0, silenceRepeat = 1, shuffle = 0;
        std::string elements, loop;
        float seconds = 0.0f;
        const bool read = sequence ? f.OnlyKnown({"id", "elements", "loop", "seconds", "volume", "localised"}) &&
                                         f.Text("loop", &loop) && f.Float("seconds", &seconds)
                                   : f.OnlyKnown({"id", "elements", "silence", "silencerepeat", "shuffle", "volume",
                                                  "localised"}) &&
                                         f.Number("silence", &silence, false) &&
                                         f.Number("silencerepeat", &silenceRepeat, false) &&
                                         f.Number("shuffle", &shuffle, false);
        if (!read || !f.Number("id", &id, true) || !f.Text("elements", &elements) ||
            !f.Number("volume", &volume, false) || !f.Number("localised", &localised, false)) {
            return false;
        }
        // Each element: numbers split by ':' (a sequence's: the resource; a
        // random's: the resource, its weight and its repeat flag).
        std::vector<std::vector<uint32_t>> items;
        // Commas split the elements, then the colons inside one become commas so that NumberList
        // can read it: 12:32768:1 turns into 12, 32768 and 1.
        std::stringstream in(elements);
        for (std::string item; std::getline(in, item, ',');) {
            std::replace(item.begin(), item.end(), ':', ',');
            std::vector<uint32_t> numbers;
            // A sequence element is exactly one number and a random element one to three. The
            // lower bound matters, since item[0] is read below without another test.
            if (!NumberList(item, &numbers) || numbers.empty() || numbers.size() > (sequence ? 1u : 3u)) {
                *why = sequence ? "elements=<resource>,..." : "elements=<resource>[:<weight>[:<repeat>]],...";
                return false;
            }
            items.push_back(numbers);
        }
        if (sequence) {
            Sequence q;
            q.id = id;
            q.volume = static_cast<int32_t>(volume);
            q.localised = localised != 0;
            q.seconds = seconds;
            for (const auto& item : items) q.elements.push_back(item[0]);
            // Without loop= the sequence keeps the struct's own loop values. With it, start and
            // end are indices of elements, both inclusive: for four elements 1:3:0 passes, while
            // 1:4:0 is refused because index 4 does not exist. With no elements, no loop can pass.
            if (!loop.empty()) {
                std::vector<uint32_t> l;
                std::replace(loop.begin(), loop.end(), ':', ',');
                if (!NumberList(loop, &l) || l.size() != 3 || l[0] > l[1] || l[1] >= q.elements.size()) {
                    *why = "loop=<start>:<end>:<count> within the elements";
                    return false;
                }
                q.looping = true;
                q.loopStart = l[0];
                q.loopEnd = l[1];
                q.loopCount = l[2];
            }
            Current().objects.emplace_back(id, SequenceImage(q));
            return true;
        }
        Random r;
        r.id = id;
        r.volume = static_cast<int32_t>(volume);
        r.localised = localised != 0;
        r.silenceWeight = static_cast<int32_t>(silence);
        r.silenceRepeat = silenceRepeat != 0;
        r.shuffle = shuffle != 0;
        // The default weight divides 0x10000, which is 1.0, by the number of elements. Three
        // elements get 21845 each, which adds up to 65535, one short of 1.0. The division cannot
        // meet a zero count, as it runs only inside this loop.
        for (const auto& item : items) {
            RandomElement e;
            e.resource = item[0];
            // Without a weight, an equal share of 1.0.
            e.weight = item.size() > 1 ? static_cast<int32_t>(item[1]) : 0x10000 / static_cast<int32_t>(items.size());
            if (item.size() > 2) e.repeat = item[2] != 0;
            r.elements.push_back(e);
        }
        Current().objects.emplace_back(id, RandomImage(r));
        return true;
    }

    // name:seconds,... in time order.
    static bool Markers(const std::string& text, std::vector<std::pair<std::string, float>>* out, std::string* why) {
        std::stringstream in(text);
        for (std::string item; std::getline(in, item, ',');) {
            // The first colon ends the name, so a name cannot contain one. Times may be equal but
            // not go back: a:1,b:1 is accepted and a:1,b:0.5 is not. Empty text yields no markers
            // and succeeds.
            const size_t colon = item.find(':');
            float t = 0;
            if (colon == std::string::npos || colon == 0 || !Manifest::Float(item.substr(colon + 1), &t) || t < 0 ||
                (!out->empty() && t < out->back().second)) {
                *why = "markers are name:seconds, in time order";
                return false;
            }
            out->emplace_back(item.substr(0, colon), t);
        }
        return true;
    }

    // Files the parts of a built sound in the current file. The resource goes in under id, and the
    // data, when there is any, becomes a second object under dataId.
    void Add(uint32_t id, uint32_t dataId, const SampleImages& images) {
        Current().objects.emplace_back(id, images.resource);
        if (!images.data.empty()) Current().objects.emplace_back(dataId, images.data);
        // The streamed part does not go into the current file. Its bytes join the shared buffer,
        // and the file gets an entry that ties dataId to the .spk name and to the value
        // streamed.Add returns.
        if (!images.streamed.empty())
            Current().streamed.push_back(StreamedEntry{dataId, name + ".spk", streamed.Add(images.streamed), 0});
    }

    // Builds one multitrack from several sounds. Each track is loaded, cut to the same start and
    // seconds, silenced if it is listed in mute, and then handed with the others to
    // BuildMultiTrack.
    bool MultiTrackLine(Manifest::Fields& f, std::string* why) {
        MultiTrack m;
        std::string tracks, mute, encoding = "pcm", markers;
        float start = 0.0f, seconds = 0.0f;
        uint32_t streamedFlag = 0, loop = 0;
        if (!f.OnlyKnown({"id", "data", "channel", "tracks", "start", "seconds", "mute", "streamed", "head", "chunk",
                          "loop", "encoding", "quality", "markers"}) ||
            !f.Text("markers", &markers) || !Markers(markers, &m.markers, why) ||
            !f.Text("encoding", &encoding) || !f.Float("quality", &m.quality) ||
            !f.Number("id", &m.id, true) || !f.Number("data", &m.dataId, true) ||
            !f.Number("channel", &m.channel, false) || !f.Text("tracks", &tracks) || !f.Float("start", &start) ||
            !f.Float("seconds", &seconds) || !f.Text("mute", &mute) || !f.Number("streamed", &streamedFlag, false) ||
            !f.Number("head", &m.headBytes, false) || !f.Number("chunk", &m.chunkFrames, false) ||
            !f.Number("loop", &loop, false)) {
            return false;
        }
        m.streamed = streamedFlag != 0;
        m.loop = loop != 0;
        if (encoding != "pcm" && encoding != "vorbis") {
            *why = "a multitrack's encoding is pcm or vorbis";
            return false;
        }
        // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
        // The test applies to pcm as well, where the quality has to be in range all the same.
        if (!(m.quality >= -0.1f && m.quality <= 1.0f)) {
            *why = "quality is -0.1 to 1.0";
            return false;
        }
        m.encoding = encoding == "vorbis" ? Encoding::OggVorbis : Encoding::Pcm16;
        std::vector<uint32_t> muted;
        if (!mute.empty() && !NumberList(mute, &muted)) {
            *why = "mute=<track,...>";
            return false;
        }
        std::stringstream in(tracks);
        for (std::string wav; std::getline(in, wav, ',');) {
            MultiTrack::Track track;
            if (!Source(wav, &track.wave, why)) return false;
            // A part of the source: from start for seconds (all of it by default).
            const size_t frames = track.wave.samples.size() / track.wave.channels;
            // Rounds to the nearest frame and stops at the end of the sound. At 32000 Hz a start
            // of 0.5 gives frame 16000; a start beyond the end gives first == frames, so the track
            // comes out empty.
            const size_t first = std::min(frames, size_t(double(start) * track.wave.rate + 0.5));
            // Zero seconds takes everything from first on. Otherwise the length is clipped to what
            // remains: with 32000 frames, first at 16000 and seconds=1, the 32000 asked for become
            // 16000.
            const size_t count = seconds > 0 ? std::min(frames - first, size_t(double(seconds) * track.wave.rate + 0.5))
                                             : frames - first;
            // Frames are multiplied by the channel count because samples are interleaved. The
            // right side is a complete new vector before the assignment happens, so reading from
            // the vector that is being replaced is sound.
            track.wave.samples = std::vector<int16_t>(track.wave.samples.begin() + long(first * track.wave.channels),
                                                      track.wave.samples.begin() + long((first + count) * track.wave.channels));
            // The track is not in m.tracks yet, so the size is its own index, counted from 0:
            // mute=1 silences the second track. The samples are zeroed and not removed, which
            // keeps the track's length.
            for (uint32_t t : muted) {
                if (t == m.tracks.size()) std::fill(track.wave.samples.begin(), track.wave.samples.end(), int16_t{0});
            }
            m.tracks.push_back(std::move(track));
        }
        SampleImages images;
        // Add comes only after the build has succeeded, so a refused multitrack leaves neither
        // objects nor streamed bytes.
        if (!BuildMultiTrack(m, &images, why)) return false;
        Add(m.id, m.dataId, images);
        return true;
    }

    // Builds a theme from a list of part ids plus its loop, transition and fade settings. The
    // parts keep the order they have in the text.
    bool ThemeLine(Manifest::Fields& f, std::string* why) {
        Theme t;
        std::string parts;
        uint32_t atOnce = 0, transition = 0, fadeType = 0, fadeIn = 0, fadeOut = 0;
        if (!f.OnlyKnown({"id", "parts", "passes", "loopstart", "outro", "length", "transition", "fadetype",
                          "fadedtracks", "fadein", "fadeout", "atonce"}) ||
            !f.Number("id", &t.id, true) || !f.Text("parts", &parts) || !f.Number("passes", &t.passes, false) ||
            !f.Number("loopstart", &t.loopStart, false) || !f.Number("outro", &t.outro, false) ||
            !f.Float("length", &t.length) || !f.Number("transition", &transition, false) ||
            !f.Number("fadetype", &fadeType, false) || !f.Number("fadedtracks", &t.fadedTracks, false) ||
            !f.Number("fadein", &fadeIn, false) || !f.Number("fadeout", &fadeOut, false) ||
            !f.Number("atonce", &atOnce, false)) {
            return false;
        }
        // A part is an id, or id*count for a record repeated count times.
        std::stringstream in(parts);
        for (std::string item; std::getline(in, item, ',');) {
            Theme::Part p;
            const size_t star = item.find('*');
            uint32_t count = 1;
            // Without a star the position is npos, and substr(0, npos) is the whole item, so one
            // call reads both forms.
            if (!Manifest::Number(item.substr(0, star), &p.resource) ||
                (star != std::string::npos && !Manifest::Number(item.substr(star + 1), &count))) {
                *why = "parts=<id>[*count],...";
                return false;
            }
            if (star != std::string::npos) {
                // A starred part is a group of a single record, so it both repeats and ends the
                // group. 5*3 gives resource 5 with a repeatCount of 3; a plain 5 leaves these
                // three fields at the struct's defaults.
                p.repeated = p.groupEnd = true;
                p.repeatCount = static_cast<int32_t>(count);
            }
            t.parts.push_back(p);
        }
        // These fields are signed in the struct but read as unsigned numbers. The cast keeps the
        // bits, so 4294967295 arrives as -1.
        t.transitionType = static_cast<int32_t>(transition);
        t.fadeType = static_cast<int32_t>(fadeType);
        t.fadeIn = static_cast<int32_t>(fadeIn);
        t.fadeOut = static_cast<int32_t>(fadeOut);
        t.fadeOutAtOnce = atOnce != 0;
        Current().objects.emplace_back(t.id, ThemeImage(t));
        return true;
    }

    // Floats separated by sep; false (why set) for a bad item or a count
    // other than `count` (0: any).
    static bool Floats(const std::string& text, char sep, size_t count, std::vector<float>* out, std::string* why,
                       const char* form) {
        std::stringstream in(text);
        for (std::string item; std::getline(in, item, sep);) {
            float v = 0.0f;
            if (!Manifest::Float(item, &v)) {
                *why = form;
                return false;
            }
            out->push_back(v);
        }
        // The test looks at the whole of out, so a caller that wants an exact count has to pass an
        // empty vector, as the mode and noise readers do with a fresh one each time.
        if (count != 0 && out->size() != count) {
            *why = form;
            return false;
        }
        return true;
    }

    // switch id= elements=resource:value,... switchid= default= dynamic= volume= localised=
    bool SwitchLine(Manifest::Fields& f, std::string* why) {
        Switch w;
        std::string elements;
        uint32_t volume = 0, localised = 0, dynamic = 0;
        if (!f.OnlyKnown({"id", "elements", "switchid", "default", "dynamic", "volume", "localised"}) ||
            !f.Number("id", &w.id, true) || !f.Text("elements", &elements) ||
            !f.Number("switchid", &w.switchId, false) || !f.Number("default", &w.defaultValue, false) ||
            !f.Number("dynamic", &dynamic, false) || !f.Number("volume", &volume, false) ||
            !f.Number("localised", &localised, false)) {
            return false;
        }
        // Colons are turned into commas and the flat list is paired up again: 10:1,20:2 becomes
        // 10, 1, 20, 2 and then (10, 1) and (20, 2). An odd count would leave a resource without a
        // value, so it is refused, as is an empty list.
        std::vector<uint32_t> pairs;
        std::replace(elements.begin(), elements.end(), ':', ',');
        if (!NumberList(elements, &pairs) || pairs.empty() || pairs.size() % 2 != 0) {
            *why = "elements=<resource>:<value>,...";
            return false;
        }
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) w.elements.emplace_back(pairs[i], pairs[i + 1]);
        w.volume = static_cast<int32_t>(volume);
        w.localised = localised != 0;
        w.dynamic = dynamic != 0;
        Current().objects.emplace_back(w.id, SwitchImage(w));
        return true;
    }

    // multilayer id= layers=<layer>;... volume= localised=
    //   layer: resource[!flag[~]]{@graph}, the '~' inverting the flag
    //   graph: vol|pitch|pan:parameter:x/y[:x/y...]
    static bool LayerText(const std::string& text, Layer* layer) {
        // Traced for 12!5~@vol:3:0/1:1/0, the parts are 12!5~ and vol:3:0/1:1/0. The result is
        // resource 12, flag 5, inverted, and one graph of type 0 for parameter 3 with the points
        // (0, 1) and (1, 0). On false the layer may be half filled, and the caller drops it.
        std::vector<std::string> parts;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, '@');) parts.push_back(part);
        if (parts.empty()) return false;
        std::string head = parts[0];
        // The mark has to come off before the numbers are read, since it stands at the end of the
        // flag's digits.
        if (!head.empty() && head.back() == '~') {
            layer->inverted = true;
            head.pop_back();
        }
        const size_t bang = head.find('!');
        // With no '!' the position is npos and the whole head is the resource, while the flag
        // keeps its default.
        if (!Manifest::Number(head.substr(0, bang), &layer->resource)) return false;
        if (bang != std::string::npos && !Manifest::Number(head.substr(bang + 1), &layer->flag)) return false;
        for (size_t i = 1; i < parts.size(); ++i) {
            std::vector<std::string> items;
            std::stringstream g(parts[i]);
            for (std::string item; std::getline(g, item, ':');) items.push_back(item);
            EffectGraph graph;
            // Type, parameter and at least one point, so a graph without points never reaches the
            // image.
            if (items.size() < 3) return false;
            if (items[0] == "vol") graph.type = 0;
            else if (items[0] == "pitch") graph.type = 1;
            else if (items[0] == "pan") graph.type = 2;
            else return false;
            if (!Manifest::Number(items[1], &graph.parameter)) return false;
            // Everything from the third item on is a point, kept in the order given; nothing here
            // sorts the points by x.
            for (size_t k = 2; k < items.size(); ++k) {
                const size_t slash = items[k].find('/');
                float x = 0.0f, y = 0.0f;
                if (slash == std::string::npos || !Manifest::Float(items[k].substr(0, slash), &x) ||
                    !Manifest::Float(items[k].substr(slash + 1), &y)) {
                    return false;
                }
                graph.points.emplace_back(x, y);
            }
            layer->graphs.push_back(graph);
        }
        return true;
    }
    // Splits the layers by ';' and leaves the rest to LayerText. Each level of the text has its
    // own separator (';' for layers, '@' for graphs, ':' for a graph's items, '/' for x and y), so
    // an inner list needs no quoting.
    bool MultiLayerLine(Manifest::Fields& f, std::string* why) {
        MultiLayer m;
        std::string layers;
        uint32_t volume = 0, localised = 0;
        if (!f.OnlyKnown({"id", "layers", "volume", "localised"}) || !f.Number("id", &m.id, true) ||
            !f.Text("layers", &layers) || !f.Number("volume", &volume, false) ||
            !f.Number("localised", &localised, false)) {
            return false;
        }
        std::stringstream in(layers);
        for (std::string item; std::getline(in, item, ';');) {
            // A new layer for each item, so no graphs or inversion carry over from the one before.
            Layer layer;
            if (!LayerText(item, &layer)) {
                *why = "a layer is <resource>[!<flag>[~]]{@vol|pitch|pan:<parameter>:<x>/<y>[:<x>/<y>...]}";
                return false;
            }
            m.layers.push_back(layer);
        }
        m.volume = static_cast<int32_t>(volume);
        m.localised = localised != 0;
        Current().objects.emplace_back(m.id, MultiLayerImage(m));
        return true;
    }

    // Fills a synthesis resource from its modes and optional parts. The noise and cutoff texts
    // also act as switches: giving one turns on the matching flag as well as setting its numbers.
    bool SynthesisLine(Manifest::Fields& f, std::string* why) {
        Synthesis s;
        std::string modes, coefficients, noise, cutoff;
        uint32_t volume = 0, localised = 0, userfx = 0;
        if (!f.OnlyKnown({"id", "modes", "coefficients", "gain", "contact", "rolling", "scraping", "noise", "cutoff",
                          "rate", "channels", "userfx", "volume", "localised"}) ||
            !f.Number("id", &s.id, true) || !f.Text("modes", &modes) || !f.Text("coefficients", &coefficients) ||
            !f.Float("gain", &s.resonatorGain) || !f.Float("contact", &s.contactTime) ||
            !f.Float("rolling", &s.rollingGain) || !f.Float("scraping", &s.scrapingGain) ||
            !f.Text("noise", &noise) || !f.Text("cutoff", &cutoff) || !f.Number("rate", &s.rate, false) ||
            !f.Number("channels", &s.channels, false) || !f.Number("userfx", &userfx, false) ||
            !f.Number("volume", &volume, false) || !f.Number("localised", &localised, false)) {
            return false;
        }
        std::stringstream in(modes);
        for (std::string item; std::getline(in, item, ',');) {
            std::vector<float> m;
            // Exactly three numbers, which is what makes m[0] to m[2] valid below.
            if (!Floats(item, ':', 3, &m, why, "modes=<hz>:<amplitude>:<decay>,...")) return false;
            s.modes.push_back(Synthesis::Mode{m[0], m[1], m[2]});
        }
        // A count of 0 lets the list have any length. Here the floats go straight into the struct,
        // not through a local vector.
        if (!coefficients.empty() && !Floats(coefficients, ',', 0, &s.coefficients, why, "coefficients=<a0>,<a1>,...")) {
            return false;
        }
        // Without noise= impactNoise and the three values keep the struct's defaults.
        if (!noise.empty()) {
            std::vector<float> n;
            if (!Floats(noise, ':', 3, &n, why, "noise=<gain dB>:<decay>:<filter gain>")) return false;
            s.impactNoise = true;
            s.noiseGain = n[0];
            s.noiseDecay = n[1];
            s.noiseFilterGain = n[2];
        }
        // Both limits are whole numbers and both must be present: 200:4000 sets the low and high
        // limit and turns the rolling filter on, while 200 alone is refused.
        if (!cutoff.empty()) {
            const size_t colon = cutoff.find(':');
            if (colon == std::string::npos || !Manifest::Number(cutoff.substr(0, colon), &s.cutOffLow) ||
                !Manifest::Number(cutoff.substr(colon + 1), &s.cutOffHigh)) {
                *why = "cutoff=<low hz>:<high hz>";
                return false;
            }
            s.rollingFilter = true;
        }
        // Both ends are allowed, and the test runs on the final value, whether or not the line
        // gave a rate.
        if (s.rate < 4000 || s.rate > 96000) {
            *why = "a synthesis rate is 4000 to 96000 Hz (what the engine plays)";
            return false;
        }
        s.userEffects = userfx != 0;
        s.volume = static_cast<int32_t>(volume);
        s.localised = localised != 0;
        Current().objects.emplace_back(s.id, SynthesisImage(s));
        return true;
    }

    // Handles one manifest line: package first, then the commands that pick a file or make a
    // sound, then those that append an object. It returns false with why set when the line cannot
    // be used.
    bool Apply(const Manifest::Line& line, std::string* why) {
        // Gets why at construction, which is how handlers can return false right after a failed
        // field read without setting a reason of their own.
        Manifest::Fields f(line, why);
        if (line.command == "package") {
            if (line.words.size() != 1 || !name.empty()) {
                *why = "one package line with its name";
                return false;
            }
            name = line.words[0];
            // The order is relied on below, where file pk and file lpk select index 0 and 1
            // directly. current is still 0, so objects go into the .pk until a file or nest line
            // says otherwise.
            files.emplace_back(name + ".pk", PackageFile{});
            files.emplace_back(name + ".lpk", PackageFile{});
            return true;
        }
        if (name.empty()) {
            *why = "the package line comes first";
            return false;
        }
        if (line.command == "file") {
            std::string language;
            if (line.words.empty() || (line.words[0] != "pk" && line.words[0] != "lpk")) {
                *why = "file pk or file lpk [language=<folder>]";
                return false;
            }
            const bool localised = line.words[0] == "lpk";
            // The language option counts as a word, so the form with a folder has exactly two. It
            // opens a separate file such as french/name.lpk and leaves the plain .lpk as it is.
            if (line.words.size() > 1) {
                if (!localised || line.words.size() != 2 || !line.Get("language", &language) || language.empty()) {
                    *why = "only a localised file takes language=<folder>";
                    return false;
                }
                return OpenFile(language + "/" + name + ".lpk", why);
            }
            current = localised ? 1 : 0;
            return true;
        }
        if (line.command == "nest") {
            if (line.words.size() != 1) {
                *why = "nest <file name>";
                return false;
            }
            // The name has to be recorded before OpenFile, because that call makes the nested file
            // current and Current() would then be the wrong one. Later objects go into the nested
            // file until another file or nest line.
            Current().nested.push_back(line.words[0]);
            return OpenFile(line.words[0], why);
        }
        if (line.command == "wave") {
            // A first word with '=' in it is a field, which means that the name was left out.
            if (line.words.empty() || line.words[0].find('=') != std::string::npos) {
                *why = "wave <name> rate= channels= beat= amplitude= notes= timbre=";
                return false;
            }
            // The name is not a field, so the fields are read from a copy of the line without it;
            // f above still covers the whole line.
            Manifest::Line rest = line;
            rest.words.erase(rest.words.begin());
            Manifest::Fields g(rest, why);
            uint32_t rate = 32000;
            uint32_t channels = 1;
            float beat = 0.25f;
            float amplitude = 0.5f;
            std::string notes, timbreName = "sine";
            if (!g.OnlyKnown({"rate", "channels", "beat", "amplitude", "notes", "timbre"}) ||
                !g.Number("rate", &rate, false) || !g.Number("channels", &channels, false) || !g.Float("beat", &beat) ||
                !g.Float("amplitude", &amplitude) || !g.Text("notes", &notes) || !g.Text("timbre", &timbreName)) {
                return false;
            }
            const std::map<std::string, Timbre> timbres = {
                {"sine", Timbre::Sine}, {"bell", Timbre::Bell}, {"pluck", Timbre::Pluck}};
            const auto timbre = timbres.find(timbreName);
            if (timbre == timbres.end()) {
                *why = "timbre is sine, bell or pluck";
                return false;
            }
            std::vector<float> hz;
            std::stringstream in(notes);
            for (std::string item; std::getline(in, item, ',');) {
                float v = 0;
                if (!Manifest::Float(item, &v)) {
                    *why = "bad note " + item;
                    return false;
                }
                hz.push_back(v);
            }
            // Tones gets at least one note, one or two channels, and a rate and beat above zero.
            // The amplitude is passed on without a range test.
            if (hz.empty() || channels < 1 || channels > 2 || rate == 0 || beat <= 0) {
                *why = "a wave needs notes, 1 or 2 channels, a rate and a beat";
                return false;
            }
            // Using a name again replaces the earlier sound for the lines that follow. Samples and
            // tracks already built are not affected, as they were made from copies.
            waves[line.words[0]] = Tones(rate, channels, hz, beat, amplitude, timbre->second);
            return true;
        }
        if (line.command == "score") {
            std::string file, part = "all";
            // Three words are allowed only when the third is the part; with two words, part stays
            // at all.
            if (line.words.size() < 2 || line.words.size() > 3 || line.words[0].find('=') != std::string::npos ||
                !line.Get("file", &file) || (line.words.size() == 3 && !line.Get("part", &part)) ||
                (part != "all" && part != "melody" && part != "beat")) {
                *why = "score <name> file=<score> [part=all|melody|beat]";
                return false;
            }
            const ScorePart which = part == "melody" ? ScorePart::Melody : part == "beat" ? ScorePart::Beat : ScorePart::All;
            std::ifstream in(sourceFolder + "/" + file);
            std::stringstream text;
            text << in.rdbuf();
            // This catches a file that did not open. Copying through rdbuf does not change the
            // state of in, so an empty score passes here and is left to RenderScorePart.
            if (!in) {
                *why = "cannot read the score " + file;
                return false;
            }
            std::string scoreError;
            if (!RenderScorePart(text.str(), which, &waves[line.words[0]], &scoreError)) {
                *why = file + ": " + scoreError;
                return false;
            }
            return true;
        }
        // Builds a single sound. It takes its samples from Source like a multitrack does, but uses
        // the whole sound and offers the two ADPCM encodings in place of vorbis.
        if (line.command == "sample") {
            Sample s;
            std::string wav;
            std::string encoding = "pcm";
            uint32_t streamedFlag = 0, loop = 0, localised = 0, volume = 0;
            std::string markers;
            if (!f.OnlyKnown({"id", "data", "wav", "encoding", "streamed", "head", "loop", "localised", "volume",
                              "loopstart", "markers"}) ||
                !f.Number("loopstart", &s.loopStart, false) || !f.Text("markers", &markers) ||
                !Markers(markers, &s.markers, why) ||
                !f.Number("id", &s.id, true) || !f.Number("data", &s.dataId, true) || !f.Text("wav", &wav) ||
                !f.Text("encoding", &encoding) || !f.Number("streamed", &streamedFlag, false) ||
                !f.Number("head", &s.headBytes, false) || !f.Number("loop", &loop, false) ||
                !f.Number("localised", &localised, false) || !f.Number("volume", &volume, false)) {
                return false;
            }
            if (encoding != "pcm" && encoding != "adpcm" && encoding != "ima") {
                *why = "encoding is pcm, adpcm or ima";
                return false;
            }
            // The check above leaves three names, so the last branch stands for adpcm alone.
            s.encoding = encoding == "pcm" ? Encoding::Pcm16 : encoding == "ima" ? Encoding::ImaAdpcm : Encoding::ConsoleAdpcm;
            s.streamed = streamedFlag != 0;
            s.loop = loop != 0;
            s.localised = localised != 0;
            s.volume = static_cast<int32_t>(volume);
            if (wav.empty() || !Source(wav, &s.wave, why)) {
                // Only an empty wav gets its reason here. When Source has failed, why already says
                // what went wrong and must not be overwritten.
                if (wav.empty()) *why = "missing wav=";
                return false;
            }
            SampleImages images;
            if (!BuildSample(s, &images, why)) return false;
            Add(s.id, s.dataId, images);
            return true;
        }
        if (line.command == "multitrack") return MultiTrackLine(f, why);
        if (line.command == "theme") return ThemeLine(f, why);
        if (line.command == "synthesis") return SynthesisLine(f, why);
        if (line.command == "switch") return SwitchLine(f, why);
        if (line.command == "multilayer") return MultiLayerLine(f, why);
        // Needs no struct and no data object: the id, the length (1 second to begin with) and the
        // localised flag go straight into the image.
        if (line.command == "silence") {
            uint32_t id = 0, localised = 0;
            float seconds = 1.0f;
            if (!f.OnlyKnown({"id", "seconds", "localised"}) || !f.Number("id", &id, true) ||
                !f.Float("seconds", &seconds) || !f.Number("localised", &localised, false)) {
                return false;
            }
            Current().objects.emplace_back(id, SilenceImage(id, seconds, localised != 0));
            return true;
        }
        if (line.command == "sequence" || line.command == "random") return Container(line, f, why);
        if (line.command == "rolloff") {
            Rolloff r;
            std::string points;
            if (!f.OnlyKnown({"id", "points"}) || !f.Number("id", &r.id, true) || !f.Text("points", &points)) return false;
            std::stringstream in(points);
            for (std::string item; std::getline(in, item, ',');) {
                const size_t colon = item.find(':');
                uint32_t d = 0, v = 0;
                if (colon == std::string::npos || !Manifest::Number(item.substr(0, colon), &d) ||
                    !Manifest::Number(item.substr(colon + 1), &v)) {
                    *why = "a point is distance:volume, 16.16 numbers";
                    return false;
                }
                // Distance and volume are raw 16.16 values, so 65536 stands for 1.0 and 32768 for
                // 0.5. The points stay in the order of the text.
                r.points.emplace_back(static_cast<int32_t>(d), static_cast<int32_t>(v));
            }
            Current().objects.emplace_back(r.id, RolloffImage(r));
            return true;
        }
        // Checks what a single field cannot show, such as the kind against the synthesis flag, and
        // turns the 0 or 1 numbers into bools before the image is made.
        if (line.command == "event") {
            Event e;
            std::string events, cases;
            uint32_t dynamic = 0, channel = 0, atOnce = 0, stopAll = 0, reevaluate = 0, synthesis = 0, positioned = 0;
            if (!f.OnlyKnown({"id", "kind", "resource", "rolloff", "first", "second", "events", "fade", "fadetype",
                              "priority", "dynamic", "channel", "atonce", "stopall", "reevaluate", "switch",
                              "cases", "synthesis", "positioned"}) ||
                !f.Number("id", &e.id, true) || !f.Number("kind", &e.kind, true) ||
                !f.Number("resource", &e.resource, false) || !f.Number("rolloff", &e.rolloff, false) ||
                !f.Number("first", &e.first, false) || !f.Number("second", &e.second, false) ||
                !f.Text("events", &events) || !f.Float("fade", &e.fade) || !f.Number("fadetype", &e.fadeType, false) ||
                !f.Number("priority", &e.priority, false) || !f.Number("dynamic", &dynamic, false) ||
                !f.Number("channel", &channel, false) || !f.Number("atonce", &atOnce, false) ||
                !f.Number("stopall", &stopAll, false) || !f.Number("reevaluate", &reevaluate, false) ||
                !f.Number("switch", &e.switchId, false) || !f.Text("cases", &cases) ||
                !f.Number("synthesis", &synthesis, false) || !f.Number("positioned", &positioned, false)) {
                return false;
            }
            if (e.kind != 1 && e.kind != 2 && e.kind != 4 && e.kind != 11 && e.kind != 12) {
                *why = "events of kind 1, 2, 4, 11 or 12";
                return false;
            }
            // Negated so that a NaN is refused along with negative values. The upper bound is
            // exclusive: 32767.5 still passes and 32768 does not.
            if (!(e.fade >= 0.0f && e.fade < 32768.0f)) {
                *why = "a fade is 0 to 32767 seconds";
                return false;
            }
            e.dynamic = dynamic != 0;
            e.channel = channel != 0;
            e.atOnce = atOnce != 0;
            e.stopAll = stopAll != 0;
            e.reevaluate = reevaluate != 0;
            e.synthesis = synthesis != 0;
            e.positioned = positioned != 0;
            if (e.synthesis && e.kind != 1) {
                *why = "only a play event (kind 1) strikes a synthesis resource";
                return false;
            }
            // Skipped when empty, so an event without a list is accepted and e.events stays as it
            // was.
            if (!events.empty() && !NumberList(events, &e.events)) {
                *why = "bad event list " + events;
                return false;
            }
            std::vector<uint32_t> pairs;
            std::string flat = cases;
            // The same flattening as for a switch's elements, except that no cases at all is fine
            // here: 1:100,2:200 becomes the pairs (1, 100) and (2, 200).
            for (char& c : flat) c = c == ':' ? ',' : c;
            if (!cases.empty() && (!NumberList(flat, &pairs) || pairs.size() % 2 != 0)) {
                *why = "switch cases are value:event,...";
                return false;
            }
            for (size_t i = 0; i + 1 < pairs.size(); i += 2) e.cases.emplace_back(pairs[i], pairs[i + 1]);
            Current().objects.emplace_back(e.id, EventImage(e));
            return true;
        }
        *why = "unknown command " + line.command;
        return false;
    }
};

}  // namespace

// Runs the manifest through a Builder and lays out the result. The output is cleared and filled
// only at the end, so a failed build leaves the caller's output as it was.
bool BuildFromManifest(std::istream& in, const std::string& sourceFolder, Output* output, std::string* error) {
    Builder builder;
    builder.sourceFolder = sourceFolder;
    if (!Manifest::ForEachLine(
            in, [&](const Manifest::Line& line, std::string* why) { return builder.Apply(line, why); }, error)) {
        return false;
    }
    // A manifest without any command gets through the loop with no error, so the missing name has
    // to be caught here.
    if (builder.name.empty()) {
        *error = "no package line";
        return false;
    }
    output->files.clear();
    // Keeps the order in which files were opened. The .pk and .lpk come first and are both made
    // even if no object went into them.
    for (const auto& [fileName, file] : builder.files) output->files.emplace_back(fileName, BuildPackageFile(file));
    // Comes last, and only when some sample or multitrack had streamed bytes; otherwise the
    // package has no .spk.
    if (!builder.streamed.bytes.empty()) output->files.emplace_back(builder.name + ".spk", builder.streamed.bytes);
    return true;
}

}  // namespace SndPackageWriter
