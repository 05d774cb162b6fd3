// The font command: renders a TrueType font into a font texture and its
// descriptor file, both in the bigfile's normal form, and writes the
// texture as a PNG picture to look at.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/font/font_writer.h"

namespace {

// Checks the command line, renders the codes 32 to 255 into one font and writes its texture and
// then its descriptor. Nothing is written unless rendering succeeds, but a texture already written
// stays if the descriptor then fails. The exit code is 2 for bad arguments, 1 for a rendering or
// output error and 0 on success.
int Usage() {
    std::fprintf(stderr,
                 "usage: fontfile <font.ttf> <pixel height> <width> <height> <descriptor key (hex)> "
                 "<texture out> <descriptor out>\n");
    return 2;
}

bool Number(const char* text, int base, uint32_t* value) {
    const std::string s = text;
    // The whole text must be used up, so "24px" fails. Base 16 takes no prefix: "0x1F" stops at
    // the x and is refused.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value, base);
    return ec == std::errc() && end == s.data() + s.size();
}

bool Write(const std::string& path, const FontWriter::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) return Usage();
    uint32_t pixelHeight = 0, width = 0, height = 0, key = 0;
    // The 1024 limit also keeps both sizes within the 16-bit fields that TextureFile fills.
    if (!Number(argv[2], 10, &pixelHeight) || !Number(argv[3], 10, &width) || !Number(argv[4], 10, &height) ||
        !Number(argv[5], 16, &key) || width == 0 || height == 0 || width > 1024 || height > 1024)
        return Usage();
    FontWriter::Font font;
    std::string error;
    if (!FontWriter::RenderTrueType(argv[1], pixelHeight, width, height, 32, 255, &font, &error)) {
        std::fprintf(stderr, "fontfile: %s\n", error.c_str());
        return 1;
    }
    if (!Write(argv[6], FontWriter::TextureFile(font, key, TexWriter::Form::Normal)) ||
        !Write(argv[7], FontWriter::WriteDescriptor(font.descriptor))) {
        std::fprintf(stderr, "fontfile: the output cannot be written\n");
        return 1;
    }
    std::printf("fontfile: %zu glyphs in %u x %u texels\n", font.descriptor.glyphs.size(), unsigned(width),
                unsigned(height));
    return 0;
}
