// The grass pattern (a jittered grid of elements with levels of detail), the
// sprite queries on a patch's sample and cell grids, the per-patch element
// counts and the filling of the per-kind instance streams. Main thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/math/mth_rotation.h"
#include "foundation/text/random.h"
#include "render/effects/gra.h"
#include "render/model/geo.h"

namespace {

// Decides where grass elements stand and turns them into instance records, one stream per kind.
// GRA_GrassPattern::Generate lays out a single set of elements in 0 to 1 coordinates, sorted by
// level, which the field's patches share. For a given patch, GRA_GrassSprite reads height,
// density, colour and kind at an element's position, and GraPlacedKind decides whether it stands
// there. GRA_GetPatchElementCount sizes the streams that GRA_CreatePatchInstanceBuffers fills, so
// both rely on that same decision. The field's normalised probabilities must be current before
// either runs.
constexpr float kGraTwoPi = 6.2831853f;

// Gives 0 past the last level, so Generate can subtract the next level's count without a special
// case at the end.
uint32_t GraLevelCount(const GRA_GrassPattern& p, size_t level) { return level < p.levels.size() ? p.levels[level] : 0; }

float GraClamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// The element's tests shared by counting and filling: the kind it takes, or
// GRA_C_NoKind when it places nothing on this patch.
uint8_t GraPlacedKind(const GRA_tdst_GrassField* field, const GRA_GrassSprite& sprite, const GRA_PatternElement& e) {
    if (sprite.GetHeight() == 0) return GRA_C_NoKind;
    const uint8_t kind = sprite.GetVariety(e.chooser, field->normalisedProbabilities);
    // The mesh test is still needed after GetVariety: a chooser of exactly 0 takes the first
    // allowed kind even if its share is 0.
    if (kind == GRA_C_NoKind || field->kinds[kind].mesh == nullptr) return GRA_C_NoKind;
    const uint8_t density = sprite.GetDensity();
    // Density thins the grass evenly: at 136, elements with a threshold up to 136 stay. Zero is
    // tested apart, since an element with threshold 0 would otherwise pass.
    if (density == 0 || density < e.threshold) return GRA_C_NoKind;
    return kind;
}

}  // namespace

// Puts the level table in order, writing the corrections back into the options, and copies the
// counts into levels.
void GRA_GrassPattern::UpdateLOD(GRA_PatternOptions* options) {
    levels.assign(options->levelCount, 0);
    for (uint32_t i = 0; i < options->levelCount; ++i) {
        GRA_PatternLevel& l = options->levels[i];
        if (i > 0) {
            const GRA_PatternLevel& before = options->levels[i - 1];
            // A level may not have more elements than the one before it; Generate relies on this
            // when it subtracts neighbouring counts.
            l.count = std::min(l.count, before.count);
            // Keeps distances at least 1 apart, so the level selection never divides by a zero
            // width. Distances 20 and 15 become 20 and 21.
            l.distance = std::max(l.distance, before.distance + 1.0f);
        }
        levels[i] = l.count;
    }
}

// Rebuilds all elements from the options. The seed fixes the result, so adding, removing or
// reordering random draws changes the look of existing fields.
void GRA_GrassPattern::Generate(GRA_PatternOptions* options) {
    const uint32_t n = options->levelCount > 0 ? options->levels[0].count : 0;
    UpdateLOD(options);
    elements.assign(n, GRA_PatternElement{});
    Vorn::UniformRandom random(static_cast<int32_t>(options->seed));
    if (n > 0) {
        // Spacing of a square grid with about n points. For n = 16 it is 0.25, with centres from
        // 0.125 to 0.875; a jitter of 0.8 then moves an element by up to 0.1 each way.
        const float step = std::sqrt(1.0f / static_cast<float>(n));
        const float reach = step / 2.0f * options->jitter;
        float gx = step / 2.0f, gy = step / 2.0f;
        for (GRA_PatternElement& e : elements) {
            e.chooser = random.Rand();
            e.sway = static_cast<uint32_t>(random.RandS32() % GRA_C_SwayOscillators);
            e.x = GraClamp01(gx + reach * (2.0f * random.Rand() - 1.0f));
            e.y = GraClamp01(gy + reach * (2.0f * random.Rand() - 1.0f));
            // Centred on 1: a variation of 0.5 gives factors from 0.75 to 1.25.
            e.heightFactor = 1.0f - options->heightVariation / 2.0f + options->heightVariation * random.Rand();
            e.widthFactor = 1.0f - options->widthVariation / 2.0f + options->widthVariation * random.Rand();
            e.angle = kGraTwoPi * random.Rand();
            e.threshold = static_cast<uint8_t>(random.RandS32() % 255);
            gx += step;
            // Starts the next row. When n is not a square the last row may pass 1, which the
            // clamping of x and y absorbs.
            if (gx >= 1.0f) {
                gy += step;
                gx = step / 2.0f;
            }
        }
        std::vector<int32_t> free(n);
        for (uint32_t k = 0; k < n; ++k) free[k] = static_cast<int32_t>(k);
        for (size_t level = 0; level < levels.size(); ++level) {
            // An element's level is the last one at which it is still drawn. Counts 120, 60, 30
            // give 60 elements to level 0, 30 to level 1 and 30 to level 2.
            const uint32_t take = GraLevelCount(*this, level) - GraLevelCount(*this, level + 1);
            for (uint32_t t = 0; t < take; ++t) {
                uint32_t k;
                // Draws again until it meets an element not yet taken. This ends because the takes
                // add up to n, so one is still free at each draw.
                do {
                    k = static_cast<uint32_t>(random.RandS32()) % n;
                } while (free[k] == -1);
                free[k] = -1;
                elements[k].level = static_cast<int32_t>(level);
            }
        }
        // Sorting by level lets a coarser level be drawn as the tail of a stream, with no separate
        // buffer.
        std::stable_sort(elements.begin(), elements.end(),
                         [](const GRA_PatternElement& a, const GRA_PatternElement& b) { return a.level < b.level; });
    }
    // Tells patches that counts taken from the previous pattern are out of date.
    ++generation;
}

// Finds the cell under (u, v) and the position inside it. At u = 1 the cell is clamped to 15 and
// fx becomes 1, so the reads at cellX + 1 stay within the 17 samples of a side.
GRA_GrassSprite::GRA_GrassSprite(const GRA_GrassPatch* p, float u_, float v_) : patch(p), u(u_), v(v_) {
    cellX = std::clamp(static_cast<int32_t>(16.0f * u), 0, GRA_C_Cells - 1);
    cellY = std::clamp(static_cast<int32_t>(16.0f * v), 0, GRA_C_Cells - 1);
    fx = GraClamp01(16.0f * u - static_cast<float>(cellX));
    fy = GraClamp01(16.0f * v - static_cast<float>(cellY));
}

uint8_t GRA_GrassSprite::GetHeight() const {
    // A non-zero byte in the cell replaces the height from the samples; 0 means there is no
    // override.
    const uint8_t override = patch->cells[cellX][cellY][0];
    if (override != 0) return override;
    const auto h = [this](int dx, int dy) {
        return static_cast<float>(patch->samples[cellX + dx][cellY + dy].Height()) / 255.0f;
    };
    float height;
    // The cell is split into two triangles along the diagonal from (1, 0) to (0, 1), and the
    // height is taken on the plane of the one that holds the point. A bilinear blend would not
    // give these flat faces.
    if (fx < 1.0f - fy) {
        height = h(0, 0) + fx * (h(1, 0) - h(0, 0)) + fy * (h(0, 1) - h(0, 0));
    } else {
        height = h(1, 1) + (1.0f - fx) * (h(0, 1) - h(1, 1)) + (1.0f - fy) * (h(1, 0) - h(1, 1));
    }
    return static_cast<uint8_t>(std::clamp(height * 255.0f, 0.0f, 255.0f));
}

// The upper four bits, spread over a byte: 0 gives 0, 8 gives 136 and 15 gives 255.
uint8_t GRA_GrassSprite::GetDensity() const { return static_cast<uint8_t>((patch->cells[cellX][cellY][1] >> 4) * 17); }

// Blends the four corner samples bilinearly, channel by channel, and widens the 0 to 63 range to 0
// to 255. The fourth channel is a size and not a colour.
void GRA_GrassSprite::GetColors(uint8_t& red, uint8_t& green, uint8_t& blue, uint8_t& size) const {
    uint8_t* out[4] = {&red, &green, &blue, &size};
    for (int c = 0; c < 4; ++c) {
        const auto s = [&](int dx, int dy) {
            return static_cast<float>(patch->samples[cellX + dx][cellY + dy].Channel(c)) / 63.0f;
        };
        const float top = s(0, 0) + fx * (s(1, 0) - s(0, 0));
        const float bottom = s(0, 1) + fx * (s(1, 1) - s(0, 1));
        *out[c] = static_cast<uint8_t>(GraClamp01(top + fy * (bottom - top)) * 255.0f);
    }
}

void GRA_GrassSprite::GetNormal(float& x, float& y, float& z) const {
    float n[3];
    for (int c = 0; c < 3; ++c) {
        const auto s = [&](int dx, int dy) { return patch->samples[cellX + dx][cellY + dy].Normal(c); };
        const float left = s(0, 0) + fy * (s(0, 1) - s(0, 0));
        const float right = s(1, 0) + fy * (s(1, 1) - s(1, 0));
        n[c] = left + fx * (right - left);
    }
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A blend of opposing normals can have no length; the result is then a zero vector instead of
    // a division by zero.
    const float k = length > 0.0f ? 1.0f / length : 0.0f;
    x = n[0] * k;
    y = n[1] * k;
    z = n[2] * k;
}

uint8_t GRA_GrassSprite::GetVariety(float chooser, const float* probabilities) const {
    const uint8_t allowed = patch->cells[cellX][cellY][1] & 0x0F;
    float sum = 0.0f;
    for (int i = 0; i < GRA_C_Kinds; ++i)
        if (allowed & (1u << i)) sum += probabilities[i];
    if (!(sum > 0.0f)) return GRA_C_NoKind;
    float t = chooser;
    // Rounding can leave t just above 0 after a full pass, so the walk goes round again. A pass
    // that takes nothing off ends it with no kind.
    for (;;) {
        const float before = t;
        for (int i = 0; i < GRA_C_Kinds; ++i) {
            if ((allowed & (1u << i)) == 0) continue;
            t -= probabilities[i] / sum;
            if (t <= 0.0f) return static_cast<uint8_t>(i);
        }
        if (t == before) return GRA_C_NoKind;
    }
}

// Rebuilds an engine matrix from a record, whose columns are the three axes and the position, and
// leans it by (lx, ly).
void GRA_InstanceMatrix(const GRA_Instance& r, float lx, float ly, MATH_tdst_Matrix_* m) {
    const float height = std::sqrt(r.m[0][2] * r.m[0][2] + r.m[1][2] * r.m[1][2] + r.m[2][2] * r.m[2][2]);
    MATH_SetIdentityMatrix(m);
    m->Ix = r.m[0][0], m->Iy = r.m[1][0], m->Iz = r.m[2][0];
    m->Jx = r.m[0][1], m->Jy = r.m[1][1], m->Jz = r.m[2][1];
    // The lean is multiplied by the length of the up axis, so tall and short blades bend by the
    // same angle for the same lx and ly.
    m->Kx = r.m[0][2] + lx * height, m->Ky = r.m[1][2] + ly * height, m->Kz = r.m[2][2];
    m->T = {r.m[0][3], r.m[1][3], r.m[2][3]};
    // Scale and any lean are folded into the rows: a general 3 x 3 part.
    m->lType = MATH_Ci_Translation | MATH_Ci_Rotation;
}

void GRA_GetPatchElementCount(GRA_tdst_GrassField* field, GRA_GrassPatch* patch, float level,
                              uint32_t counts[GRA_C_Kinds]) {
    const GRA_GrassPattern& pattern = *field->pattern;
    // The stored counts are reused until the patch's version or the pattern's generation changes,
    // so an edit to samples or cells must change the version to be seen.
    if (patch->countedVersion != patch->version || patch->countedPattern != pattern.generation) {
        std::memset(patch->counts, 0, sizeof(patch->counts));
        const auto from = static_cast<int32_t>(level);
        for (const GRA_PatternElement& e : pattern.elements) {
            if (e.level < from) continue;
            const uint8_t kind = GraPlacedKind(field, GRA_GrassSprite(patch, e.x, e.y), e);
            if (kind != GRA_C_NoKind) ++patch->counts[kind];
        }
        patch->countedVersion = patch->version;
        patch->countedPattern = pattern.generation;
    }
    std::memcpy(counts, patch->counts, sizeof(patch->counts));
}

// Fills one stream per kind that has a mesh, and records where each level begins in it. Streams of
// other kinds are null; the caller receives the new streams through out.
void GRA_CreatePatchInstanceBuffers(GRA_tdst_GrassField* field, GRA_GrassPatch* patch, GRA_PatchStreams* out) {
    uint32_t counts[GRA_C_Kinds];
    GRA_GetPatchElementCount(field, patch, 0.0f, counts);
    GRA_Instance* data[GRA_C_Kinds] = {};
    for (int k = 0; k < GRA_C_Kinds; ++k) {
        out->streams[k] = nullptr;
        if (field->kinds[k].mesh == nullptr) continue;
        out->streams[k] = new (std::nothrow) GEO_cl_InstanceStream(GEO_Stream_Static, GEO_Instance_Grass);
        if (out->streams[k] != nullptr)
            data[k] = static_cast<GRA_Instance*>(out->streams[k]->BeginFastUpdate(counts[k], GRA_C_InstanceStride));
    }
    const MATH_tdst_Vector_ extent = patch->box.GetExtent();
    uint32_t written[GRA_C_Kinds] = {};
    int32_t current = -1;
    for (const GRA_PatternElement& e : field->pattern->elements) {
        // Notes how many records each kind has before the first element of a level. If a kind
        // holds 2 records and the next element is of level 2, its starts for levels 1 and 2 are
        // both 2. Level L is then drawn from its start to the end of the stream.
        while (current < e.level && current < GRA_C_MaxLevels - 1) {
            ++current;
            for (int k = 0; k < GRA_C_Kinds; ++k) out->levelStart[k][current] = written[k];
        }
        const GRA_GrassSprite sprite(patch, e.x, e.y);
        const uint8_t kind = GraPlacedKind(field, sprite, e);
        // A stream short of memory, or a count that changed under us, takes
        // no more records than it holds.
        if (kind == GRA_C_NoKind || data[kind] == nullptr || written[kind] >= counts[kind]) continue;
        const GRA_GrassKind& k = field->kinds[kind];
        uint8_t red, green, blue, size;
        sprite.GetColors(red, green, blue, size);

        MATH_tdst_Matrix_ m;
        MATH_SetIdentityMatrix(&m);
        MATH_RotateMatrix_AroundLocalZAxis(&m, e.angle);
        // The kind's sizeVariation scales the pattern's spread: a factor of 1.25 at 0.5 gives
        // 1.125, and at 0 all blades are the same height.
        const float heightFactor = 1.0f + k.sizeVariation * (e.heightFactor - 1.0f);
        const float widthFactor = (k.flags & GRA_C_Kind_FixedWidth) ? 1.0f : 1.0f + k.sizeVariation * (e.widthFactor - 1.0f);
        MATH_tdst_Vector_ scale{widthFactor * k.widthScale, widthFactor * k.widthScale, heightFactor * k.heightScale};
        // The painted size shrinks the blade's height, and its width too unless the kind keeps a
        // fixed width.
        if (k.flags & GRA_C_Kind_SizeChannel) {
            const float s = static_cast<float>(size) / 255.0f;
            scale.z *= s;
            if ((k.flags & GRA_C_Kind_FixedWidth) == 0) {
                scale.x *= s;
                scale.y *= s;
            }
        }
        MATH_SetScale(&m, &scale);
        // Applied after the turn and the scale, so the finished blade is tilted as a whole towards
        // the ground normal.
        if (k.flags & GRA_C_Kind_TiltToGround) {
            MATH_tdst_Vector_ normal;
            sprite.GetNormal(normal.x, normal.y, normal.z);
            const MATH_tdst_Vector_ sight{0.0f, -1.0f, 0.0f};
            MATH_tdst_Matrix_ tilt;
            MATH_SetIdentityMatrix(&tilt);
            MATH_MakeRotationMatrix_UsingBanking(&tilt, &sight, &normal, 1);
            MATH_MulMatrixMatrix(&m, &m, &tilt);
        }
        // Maps the 0 to 1 coordinates and the height byte into the patch's box: height 255 reaches
        // the top of the box.
        const MATH_tdst_Vector_ position{patch->box.min.x + e.x * extent.x, patch->box.min.y + e.y * extent.y,
                                         patch->box.min.z + static_cast<float>(sprite.GetHeight()) / 255.0f * extent.z};
        MATH_tdst_Matrix_ plain;
        MATH_MakeOGLMatrix(&plain, &m);
        GRA_Instance& record = data[kind][written[kind]++];
        const float axes[3][3] = {{plain.Ix, plain.Iy, plain.Iz}, {plain.Jx, plain.Jy, plain.Jz}, {plain.Kx, plain.Ky, plain.Kz}};
        const float t[3] = {position.x, position.y, position.z};
        for (int row = 0; row < 3; ++row) {
            // Transposes: each axis becomes a column and the position the fourth, the layout
            // GRA_InstanceMatrix reads back.
            for (int axis = 0; axis < 3; ++axis) record.m[row][axis] = axes[axis][row];
            record.m[row][3] = t[row];
        }
        record.colour[0] = 255;
        record.colour[1] = red;
        record.colour[2] = green;
        record.colour[3] = blue;
        record.sway = static_cast<uint8_t>(e.sway);
        record.level = static_cast<uint8_t>(e.level);
        record.unused[0] = record.unused[1] = 0;
    }
    // Levels past the last element begin at the end of the stream and so draw nothing. With an
    // empty pattern this sets every start to 0.
    for (int level = current + 1; level < GRA_C_MaxLevels; ++level)
        for (int k = 0; k < GRA_C_Kinds; ++k) out->levelStart[k][level] = written[k];
    for (GEO_cl_InstanceStream* s : out->streams)
        if (s != nullptr) s->EndUpdate();
}
