// Music rendered from a readable score: synthesised drums (kick, snare,
// hats), a bass line and chords at one tempo, mixed in stereo and scaled so
// that its loudest sample is the score's peak, leaving headroom for the
// sounds played over it. Deterministic: the noise is a fixed sequence.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "tools/manifest/manifest_lines.h"
#include "tools/sndpackage/sndpackage_writer.h"

namespace SndPackageWriter {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kStepsPerBar = 16;  // sixteenths of a bar of four beats

struct Drums {
    std::string kick, snare, hats;  // a step each: 'x' strikes, '.' rests
};

struct Bar {
    const Drums* drums = nullptr;
    std::vector<double> bass;   // a note a beat, 0: rest
    std::vector<double> chord;  // the bar's chord, held
};

// "A2", "Db3", "Bb1": the note's frequency in Hz; 0 for "-"; false if not a
// note. (A manifest line ends at '#', so sharps come as flats.)
bool NoteHz(const std::string& name, double* hz) {
    if (name == "-") {
        *hz = 0;
        return true;
    }
    static const std::map<char, int> kSemitones = {{'C', -9}, {'D', -7}, {'E', -5}, {'F', -4},
                                                   {'G', -2}, {'A', 0},  {'B', 2}};
    if (name.size() < 2 || kSemitones.count(name[0]) == 0) return false;
    int semitone = kSemitones.at(name[0]);
    size_t at = 1;
    if (name[at] == 'b') {
        semitone -= 1;
        ++at;
    }
    if (at + 1 != name.size() || name[at] < '0' || name[at] > '8') return false;
    semitone += 12 * (name[at] - '4');
    *hz = 440.0 * std::pow(2.0, semitone / 12.0);
    return true;
}

bool Notes(const std::string& list, std::vector<double>* out, std::string* why) {
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        double hz = 0;
        if (!NoteHz(item, &hz)) {
            *why = "not a note: " + item;
            return false;
        }
        out->push_back(hz);
    }
    return true;
}

// A fixed white noise in [-1, 1], and its first difference: the hiss
// without the rumble.
struct Noise {
    uint32_t state = 0x2545F491u;
    double previous = 0;
    double Next() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 23) - 1.0;
    }
    double Hiss() {
        const double white = Next(), hiss = white - previous;
        previous = white;
        return hiss;
    }
};

struct Mix {
    uint32_t rate;
    std::vector<double> left, right;
    void Add(size_t at, double value, double pan) {  // pan: 0 left, 1 right
        if (at >= left.size()) return;
        left[at] += value * std::sqrt(1.0 - pan);
        right[at] += value * std::sqrt(pan);
    }
};

void Kick(Mix* m, size_t at) {
    const size_t n = m->rate * 3 / 10;
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / m->rate;
        phase += 2.0 * kPi * (45.0 + 95.0 * std::exp(-t * 30.0)) / m->rate;
        m->Add(at + i, std::sin(phase) * std::exp(-t * 9.0) * 0.9, 0.5);
    }
}

void Snare(Mix* m, size_t at, Noise* noise) {
    const size_t n = m->rate / 5;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / m->rate;
        const double body = std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t * 30.0);
        m->Add(at + i, 0.35 * noise->Hiss() * std::exp(-t * 18.0) + 0.3 * body, 0.45);
    }
}

void Hat(Mix* m, size_t at, Noise* noise) {
    const size_t n = m->rate / 20;
    for (size_t i = 0; i < n; ++i) m->Add(at + i, 0.12 * noise->Hiss() * std::exp(-double(i) / m->rate * 70.0), 0.7);
}

// A plucked bass: a few harmonics of a saw, dimming as the note fades.
void Bass(Mix* m, size_t at, size_t length, double hz) {
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / m->rate;
        const double fade = std::exp(-t * 3.0) * std::min(1.0, double(length - i) / (m->rate / 200.0));
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2.0 * kPi * hz * h * t) / h * std::exp(-t * 2.0 * h);
        m->Add(at + i, 0.28 * v * fade * std::min(1.0, t * 400.0), 0.5);
    }
}

// A soft pad: each note a triangle-like tone, swelling in and out over the bar.
void Chord(Mix* m, size_t at, size_t length, const std::vector<double>& notes) {
    for (size_t k = 0; k < notes.size(); ++k) {
        if (notes[k] <= 0) continue;
        const double pan = notes.size() > 1 ? 0.25 + 0.5 * double(k) / double(notes.size() - 1) : 0.5;
        for (size_t i = 0; i < length; ++i) {
            const double t = double(i) / m->rate;
            const double swell = std::min({1.0, t * 8.0, double(length - i) / (m->rate / 10.0)});
            const double x = 2.0 * kPi * notes[k] * t;
            const double v = std::sin(x) + std::sin(3.0 * x) / 9.0 + std::sin(5.0 * x) / 25.0;
            m->Add(at + i, 0.07 * v * swell, pan);
        }
    }
}

}  // namespace

bool RenderScore(const std::string& text, Wave* wave, std::string* error) {
    return RenderScorePart(text, ScorePart::All, wave, error);
}

bool RenderScorePart(const std::string& text, ScorePart part, Wave* wave, std::string* error) {
    std::map<std::string, Drums> drums;
    std::vector<Bar> bars;
    uint32_t rate = 32000;
    float tempo = 120.0f;
    float peak = 0.5f;
    std::istringstream in(text);
    auto apply = [&](const Manifest::Line& line, std::string* why) {
        const auto& w = line.words;
        if (line.command == "rate") {
            if (w.size() == 1 && Manifest::Number(w[0], &rate) && rate >= 8000 && rate <= 48000) return true;
            *why = "rate <8000 to 48000>";
            return false;
        }
        if (line.command == "tempo") {
            if (w.size() == 1 && Manifest::Float(w[0], &tempo) && tempo >= 30.0f && tempo <= 300.0f) return true;
            *why = "tempo <30 to 300 beats a minute>";
            return false;
        }
        if (line.command == "peak") {
            if (w.size() == 1 && Manifest::Float(w[0], &peak) && peak > 0.0f && peak <= 1.0f) return true;
            *why = "peak <above 0, at most 1>";
            return false;
        }
        if (line.command == "drums") {
            Drums d;
            if (w.size() != 4 || !line.Get("kick", &d.kick) || !line.Get("snare", &d.snare) ||
                !line.Get("hats", &d.hats)) {
                *why = "drums <name> kick=<steps> snare=<steps> hats=<steps>";
                return false;
            }
            for (const std::string* steps : {&d.kick, &d.snare, &d.hats}) {
                if (steps->size() != kStepsPerBar || steps->find_first_not_of("x.") != std::string::npos) {
                    *why = "a drum pattern is 16 steps of 'x' and '.'";
                    return false;
                }
            }
            drums[w[0]] = d;
            return true;
        }
        if (line.command == "bar") {
            Bar bar;
            std::string bass, chord;
            if (w.size() != 3 || drums.count(w[0]) == 0 || !line.Get("bass", &bass) || !line.Get("chord", &chord)) {
                *why = "bar <drums named before> bass=<4 notes> chord=<notes>";
                return false;
            }
            bar.drums = &drums.at(w[0]);
            if (!Notes(bass, &bar.bass, why) || !Notes(chord, &bar.chord, why)) return false;
            if (bar.bass.size() != 4) {
                *why = "a bar's bass is 4 notes, one a beat";
                return false;
            }
            bars.push_back(bar);
            return true;
        }
        *why = "unknown command '" + line.command + "'";
        return false;
    };
    if (!Manifest::ForEachLine(in, apply, error)) return false;
    if (bars.empty()) {
        *error = "a score needs at least one bar";
        return false;
    }
    const size_t step = size_t(double(rate) * 60.0 / tempo / 4.0 + 0.5);
    // The melody (bass and chords) and the beat (the drums) are mixed apart;
    // the gain comes from their sum, so a part rendered alone is the same
    // share of the whole it is in the full mix.
    Mix melody{rate, {}, {}}, beat{rate, {}, {}};
    for (Mix* m : {&melody, &beat}) {
        m->left.assign(step * kStepsPerBar * bars.size(), 0.0);
        m->right.assign(m->left.size(), 0.0);
    }
    Noise noise;
    for (size_t b = 0; b < bars.size(); ++b) {
        const Bar& bar = bars[b];
        const size_t start = b * step * kStepsPerBar;
        Chord(&melody, start, step * kStepsPerBar, bar.chord);
        for (size_t n = 0; n < 4; ++n)
            if (bar.bass[n] > 0) Bass(&melody, start + n * 4 * step, 4 * step, bar.bass[n]);
        for (size_t s = 0; s < kStepsPerBar; ++s) {
            if (bar.drums->kick[s] == 'x') Kick(&beat, start + s * step);
            if (bar.drums->snare[s] == 'x') Snare(&beat, start + s * step, &noise);
            if (bar.drums->hats[s] == 'x') Hat(&beat, start + s * step, &noise);
        }
    }
    double loudest = 0;
    for (size_t i = 0; i < melody.left.size(); ++i)
        loudest = std::max({loudest, std::abs(melody.left[i] + beat.left[i]), std::abs(melody.right[i] + beat.right[i])});
    const double gain = loudest > 0 ? double(peak) * 32767.0 / loudest : 0.0;
    Mix mix{rate, melody.left, melody.right};
    for (size_t i = 0; i < mix.left.size(); ++i) {
        const double keepMelody = part == ScorePart::Beat ? 0.0 : 1.0, keepBeat = part == ScorePart::Melody ? 0.0 : 1.0;
        mix.left[i] = keepMelody * melody.left[i] + keepBeat * beat.left[i];
        mix.right[i] = keepMelody * melody.right[i] + keepBeat * beat.right[i];
    }
    wave->rate = rate;
    wave->channels = 2;
    wave->samples.clear();
    wave->samples.reserve(mix.left.size() * 2);
    for (size_t i = 0; i < mix.left.size(); ++i) {
        wave->samples.push_back(int16_t(std::lround(mix.left[i] * gain)));
        wave->samples.push_back(int16_t(std::lround(mix.right[i] * gain)));
    }
    return true;
}

}  // namespace SndPackageWriter
