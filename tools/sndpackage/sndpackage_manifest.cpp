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

bool NumberList(const std::string& text, std::vector<uint32_t>* out) {
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        uint32_t v = 0;
        if (!Manifest::Number(item, &v)) return false;
        out->push_back(v);
    }
    return true;
}

struct Builder {
    std::string sourceFolder;
    std::string name;
    // Files in the order they were opened; the first two are pk and lpk.
    std::vector<std::pair<std::string, PackageFile>> files;
    size_t current = 0;
    StreamedFile streamed;
    std::map<std::string, Wave> waves;

    PackageFile& Current() { return files[current].second; }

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
        const bool sequence = line.command == "sequence";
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
        std::stringstream in(elements);
        for (std::string item; std::getline(in, item, ',');) {
            std::replace(item.begin(), item.end(), ':', ',');
            std::vector<uint32_t> numbers;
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

    bool Apply(const Manifest::Line& line, std::string* why) {
        Manifest::Fields f(line, why);
        if (line.command == "package") {
            if (line.words.size() != 1 || !name.empty()) {
                *why = "one package line with its name";
                return false;
            }
            name = line.words[0];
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
            Current().nested.push_back(line.words[0]);
            return OpenFile(line.words[0], why);
        }
        if (line.command == "wave") {
            if (line.words.empty() || line.words[0].find('=') != std::string::npos) {
                *why = "wave <name> rate= channels= beat= amplitude= notes=";
                return false;
            }
            Manifest::Line rest = line;
            rest.words.erase(rest.words.begin());
            Manifest::Fields g(rest, why);
            uint32_t rate = 32000;
            uint32_t channels = 1;
            float beat = 0.25f;
            float amplitude = 0.5f;
            std::string notes;
            if (!g.OnlyKnown({"rate", "channels", "beat", "amplitude", "notes"}) || !g.Number("rate", &rate, false) ||
                !g.Number("channels", &channels, false) || !g.Float("beat", &beat) ||
                !g.Float("amplitude", &amplitude) || !g.Text("notes", &notes)) {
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
            if (hz.empty() || channels < 1 || channels > 2 || rate == 0 || beat <= 0) {
                *why = "a wave needs notes, 1 or 2 channels, a rate and a beat";
                return false;
            }
            waves[line.words[0]] = Tones(rate, channels, hz, beat, amplitude);
            return true;
        }
        if (line.command == "score") {
            std::string file;
            if (line.words.size() != 2 || line.words[0].find('=') != std::string::npos || !line.Get("file", &file)) {
                *why = "score <name> file=<score>";
                return false;
            }
            std::ifstream in(sourceFolder + "/" + file);
            std::stringstream text;
            text << in.rdbuf();
            if (!in) {
                *why = "cannot read the score " + file;
                return false;
            }
            std::string scoreError;
            if (!RenderScore(text.str(), &waves[line.words[0]], &scoreError)) {
                *why = file + ": " + scoreError;
                return false;
            }
            return true;
        }
        if (line.command == "sample") {
            Sample s;
            std::string wav;
            std::string encoding = "pcm";
            uint32_t streamedFlag = 0, loop = 0, localised = 0, volume = 0;
            if (!f.OnlyKnown({"id", "data", "wav", "encoding", "streamed", "head", "loop", "localised", "volume"}) ||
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
            s.encoding = encoding == "pcm" ? Encoding::Pcm16 : encoding == "ima" ? Encoding::ImaAdpcm : Encoding::ConsoleAdpcm;
            s.streamed = streamedFlag != 0;
            s.loop = loop != 0;
            s.localised = localised != 0;
            s.volume = static_cast<int32_t>(volume);
            if (wav.empty() || !Source(wav, &s.wave, why)) {
                if (wav.empty()) *why = "missing wav=";
                return false;
            }
            SampleImages images;
            if (!BuildSample(s, &images, why)) return false;
            Current().objects.emplace_back(s.id, images.resource);
            if (!images.data.empty()) Current().objects.emplace_back(s.dataId, images.data);
            if (!images.streamed.empty()) {
                Current().streamed.push_back(StreamedEntry{s.dataId, name + ".spk", streamed.Add(images.streamed), 0});
            }
            return true;
        }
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
                r.points.emplace_back(static_cast<int32_t>(d), static_cast<int32_t>(v));
            }
            Current().objects.emplace_back(r.id, RolloffImage(r));
            return true;
        }
        if (line.command == "event") {
            Event e;
            std::string events;
            if (!f.OnlyKnown({"id", "kind", "resource", "rolloff", "first", "second", "events"}) ||
                !f.Number("id", &e.id, true) || !f.Number("kind", &e.kind, true) ||
                !f.Number("resource", &e.resource, false) || !f.Number("rolloff", &e.rolloff, false) ||
                !f.Number("first", &e.first, false) || !f.Number("second", &e.second, false) ||
                !f.Text("events", &events)) {
                return false;
            }
            if (e.kind != 1 && e.kind != 4 && e.kind != 12) {
                *why = "events of kind 1, 4 or 12";
                return false;
            }
            if (!events.empty() && !NumberList(events, &e.events)) {
                *why = "bad event list " + events;
                return false;
            }
            Current().objects.emplace_back(e.id, EventImage(e));
            return true;
        }
        *why = "unknown command " + line.command;
        return false;
    }
};

}  // namespace

bool BuildFromManifest(std::istream& in, const std::string& sourceFolder, Output* output, std::string* error) {
    Builder builder;
    builder.sourceFolder = sourceFolder;
    if (!Manifest::ForEachLine(
            in, [&](const Manifest::Line& line, std::string* why) { return builder.Apply(line, why); }, error)) {
        return false;
    }
    if (builder.name.empty()) {
        *error = "no package line";
        return false;
    }
    output->files.clear();
    for (const auto& [fileName, file] : builder.files) output->files.emplace_back(fileName, BuildPackageFile(file));
    if (!builder.streamed.bytes.empty()) output->files.emplace_back(builder.name + ".spk", builder.streamed.bytes);
    return true;
}

}  // namespace SndPackageWriter
