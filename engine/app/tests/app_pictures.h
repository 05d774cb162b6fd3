// Golden-free looks at the program's pictures (PNG files a run wrote): what
// a picture shows, told by counting pixels near a colour in a box, and the
// screens of the sample disc told that way. Test support of the program's
// tests; single thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tpl/tpl_writer.h"

namespace apptest {

constexpr uint32_t kMagenta = 0xFF40A0, kYellow = 0xFFD040, kWhite = 0xFFFFFF;

// What a picture shows, told by counting pixels near a colour (0xRRGGBB,
// each channel within `slack`) in a box of rows and columns.
struct Picture {
    TplWriter::Image image;
    bool Read(const std::string& path) {
        std::string error;
        return TplWriter::ReadPng(path, &image, &error);
    }
    uint32_t Count(uint32_t colour, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right,
                   int slack = 48) const {
        uint32_t n = 0;
        for (uint32_t y = top; y < std::min(bottom, image.height); ++y) {
            for (uint32_t x = left; x < std::min(right, image.width); ++x) {
                const uint8_t* p = &image.rgba[(size_t{y} * image.width + x) * 4];
                bool near = true;
                for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - int((colour >> (16 - 8 * c)) & 0xFF)) <= slack;
                n += near;
            }
        }
        return n;
    }
    uint32_t Rows() const { return image.height; }
    uint32_t Columns() const { return image.width; }
};

// The pictures of a run in order, read one at a time.
inline std::vector<std::string> PicturePaths(const std::string& folder) {
    std::vector<std::string> paths;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The pictures showing the HOME menu's layout (sample/home.screen: its light
// blue band across most of its width and its white lines).
inline std::vector<size_t> MenuPictures(const std::vector<std::string>& paths) {
    constexpr uint32_t kMenuBlue = 0x40C0FF;
    std::vector<size_t> menu;
    Picture p;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!p.Read(paths[i])) break;
        for (uint32_t y = 0; y < p.Rows(); y += 2) {
            if (p.Count(kMenuBlue, y, y + 1, 0, p.Columns(), 40) >= 400) {
                if (p.Count(kWhite, 0, p.Rows(), 0, p.Columns(), 24) >= 800) menu.push_back(i);
                break;
            }
        }
    }
    return menu;
}

// The results screen (gamelogic's results movie: the yellow title over a
// magenta rule and a white line per move; the total and the best score come
// in after them).
inline bool ShowsResults(const Picture& p, uint32_t moves) {
    constexpr uint32_t kTitle = 0xFFD140, kRule = 0xFF40A0;
    if (p.Count(kTitle, 30, 90, 0, p.Columns(), 24) < 1500 || p.Count(kRule, 88, 102, 0, p.Columns(), 24) < 2000)
        return false;
    // The move lines: bands of rows holding white, apart.
    uint32_t lines = 0;
    bool inLine = false;
    for (uint32_t y = 105; y < 300; ++y) {
        const bool white = p.Count(kWhite, y, y + 1, 0, p.Columns(), 8) >= 20;
        lines += white && !inLine;
        inLine = white;
    }
    return lines == moves;
}

}  // namespace apptest
