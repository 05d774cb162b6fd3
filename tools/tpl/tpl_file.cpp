// The texture file's layout, the PNG reader and the manifest.
#include <png.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/manifest/manifest_lines.h"
#include "tools/tpl/tpl_writer.h"

namespace TplWriter {
namespace {

struct FormatNameEntry {
    uint32_t format;
    const char* name;
};
// FormatName and FormatFromName both search this table, so a format added to it can be named in a
// manifest at once, but it needs a case in the encoders before Build can store it.
constexpr FormatNameEntry kFormats[] = {
    {GX_TF_I4, "I4"},         {GX_TF_I8, "I8"},       {GX_TF_IA4, "IA4"},   {GX_TF_IA8, "IA8"},
    {GX_TF_RGB565, "RGB565"}, {GX_TF_RGB5A3, "RGB5A3"}, {GX_TF_RGBA8, "RGBA8"},
    {GX_TF_CMPR, "CMPR"},     {GX_TF_C4, "C4"},       {GX_TF_C8, "C8"},
};

// Overwrites four bytes that must already exist; the vector is not grown here, so callers resize
// first.
void Put32(Bytes* out, size_t at, uint32_t v) {
    (*out)[at] = static_cast<uint8_t>(v >> 24);
    (*out)[at + 1] = static_cast<uint8_t>(v >> 16);
    (*out)[at + 2] = static_cast<uint8_t>(v >> 8);
    (*out)[at + 3] = static_cast<uint8_t>(v);
}

void Put16(Bytes* out, size_t at, uint16_t v) {
    (*out)[at] = static_cast<uint8_t>(v >> 8);
    (*out)[at + 1] = static_cast<uint8_t>(v);
}

// Pads with zeros to the next multiple of 32: 33 bytes become 64, and 64 stay 64.
void Align32(Bytes* out) { out->resize((out->size() + 31) & ~size_t{31}, 0); }

bool IsIndexed(uint32_t format) { return format == GX_TF_C4 || format == GX_TF_C8; }

}  // namespace

// Gives a null pointer for a format outside the table, so only a listed format may be joined to a
// string; EncodeIndexed does so after it has narrowed the format to C4 or C8.
const char* FormatName(uint32_t format) {
    for (const auto& f : kFormats) {
        if (f.format == format) return f.name;
    }
    return nullptr;
}

bool FormatFromName(const std::string& name, uint32_t* format) {
    for (const auto& f : kFormats) {
        if (name == f.name) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

// Grows the file in order and fills in offsets, counted from the start of the file, once they are
// known. Behind the file header and table, each texture adds its header, a palette header if
// indexed, padding and texels, then for an indexed one more padding and the palette entries. The
// work is done on a local buffer, so a failure leaves out unchanged.
bool Build(const std::vector<Texture>& textures, Bytes* out, std::string* error) {
    if (textures.empty() || textures.size() > TPL_MaxTextures) {
        *error = "a texture file holds 1 to 1024 textures";
        return false;
    }
    const uint32_t count = static_cast<uint32_t>(textures.size());
    Bytes file(TPL_FileHeaderBytes + count * TPL_TableEntryBytes, 0);
    Put32(&file, 0, TPL_Version);
    Put32(&file, 4, count);
    Put32(&file, 8, TPL_FileHeaderBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const Texture& t = textures[i];
        const std::string which = "texture " + std::to_string(i) + ": ";
        if (t.mipLevels > TPL_MaxLod) {
            *error = which + "more than 10 mip levels";
            return false;
        }
        Bytes texels, palette;
        if (IsIndexed(t.format)) {
            if (!EncodeIndexed(t.format, t.paletteFormat, t.image, &texels, &palette, error)) {
                *error = which + *error;
                return false;
            }
            if (t.mipLevels != 0) {
                *error = which + "colour-indexed textures have no mip levels here";
                return false;
            }
        } else {
            Image level = t.image;
            // Level 0 is the picture itself, so mipLevels counts the smaller ones: 64 x 64 with 2
            // levels stores sides 64, 32 and 16, one after another. Sides stop at 1, so surplus
            // levels repeat as 1 x 1.
            for (uint32_t l = 0; l <= t.mipLevels; ++l) {
                Bytes one;
                if (!EncodeTexels(t.format, level, &one, error)) {
                    *error = which + *error;
                    return false;
                }
                texels.insert(texels.end(), one.begin(), one.end());
                level = HalfSize(level);
            }
        }
        const size_t header = file.size();
        file.resize(header + TPL_TextureHeaderBytes, 0);
        // Zero can mean no palette, since offset 0 belongs to the file header. An indexed picture
        // has at least one colour, so its palette is never empty.
        size_t paletteHeader = 0;
        if (!palette.empty()) {
            paletteHeader = file.size();
            file.resize(paletteHeader + TPL_PaletteHeaderBytes, 0);
        }
        Align32(&file);
        const size_t texelAt = file.size();
        file.insert(file.end(), texels.begin(), texels.end());
        Put16(&file, header, static_cast<uint16_t>(t.image.height));
        Put16(&file, header + 2, static_cast<uint16_t>(t.image.width));
        Put32(&file, header + 4, t.format);
        Put32(&file, header + 8, static_cast<uint32_t>(texelAt));
        Put32(&file, header + 12, t.wrapS);
        Put32(&file, header + 16, t.wrapT);
        Put32(&file, header + 20, t.minFilter);
        Put32(&file, header + 24, t.magFilter);
        // The float's bits are copied to an integer so that Put32 can store them big-endian as
        // well.
        uint32_t bias;
        std::memcpy(&bias, &t.lodBias, sizeof bias);
        Put32(&file, header + 28, bias);
        file[header + 32] = t.edgeLod ? 1 : 0;
        file[header + 33] = 0;
        file[header + 34] = t.mipLevels;
        file[header + 35] = 0;
        if (paletteHeader != 0) {
            Align32(&file);
            const size_t entriesAt = file.size();
            file.insert(file.end(), palette.begin(), palette.end());
            Put16(&file, paletteHeader, static_cast<uint16_t>(palette.size() / 2));
            Put32(&file, paletteHeader + 4, t.paletteFormat);
            Put32(&file, paletteHeader + 8, static_cast<uint32_t>(entriesAt));
        }
        // Written last, when both header offsets are known; a texture without a palette gets 0 in
        // the second word.
        const size_t entry = TPL_FileHeaderBytes + i * TPL_TableEntryBytes;
        Put32(&file, entry, static_cast<uint32_t>(header));
        Put32(&file, entry + 4, static_cast<uint32_t>(paletteHeader));
    }
    Align32(&file);
    *out = std::move(file);
    return true;
}

bool ReadPng(const std::string& path, Image* image, std::string* error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        *error = path + ": " + png.message;
        return false;
    }
    // Set before PNG_IMAGE_SIZE is used, which depends on it: libpng converts what the file holds
    // to four bytes a texel, the size ValidImage asks for.
    png.format = PNG_FORMAT_RGBA;
    // The sides come from the file, so they are checked before the buffer is sized from them; at
    // 1024 x 1024 it takes 4 MiB. Leaving between begin and finish needs png_image_free to release
    // the reader.
    if (png.width == 0 || png.height == 0 || png.width > TPL_MaxSide || png.height > TPL_MaxSide) {
        *error = path + ": picture side out of range (1 to 1024)";
        png_image_free(&png);
        return false;
    }
    Image read;
    read.width = png.width;
    read.height = png.height;
    read.rgba.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, read.rgba.data(), 0, nullptr) == 0) {
        *error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    *image = std::move(read);
    return true;
}

bool ParseManifest(const std::string& text, const std::string& folder,
                   std::vector<Texture>* textures, std::string* error) {
    std::vector<Texture> parsed;
    std::istringstream lines(text);
    // Handles one line: the first word is the picture, the rest are name=value options applied
    // from left to right, so a later one wins. With filter=linear mips=2 the minification filter
    // ends as GX_LIN_MIP_LIN, with mips=2 filter=linear as GX_LINEAR. Whether format and mips suit
    // each other is left to Build, which refuses mip levels on C4 and C8.
    auto apply = [&](const Manifest::Line& line, std::string* why) {
        if (line.command != "texture") {
            *why = "unknown command '" + line.command + "'";
            return false;
        }
        if (line.words.empty()) {
            *why = "texture needs a picture";
            return false;
        }
        const std::string& picture = line.words[0];
        Texture t;
        const std::string path = folder.empty() || picture.front() == '/' ? picture : folder + "/" + picture;
        if (!ReadPng(path, &t.image, why)) return false;
        for (size_t i = 1; i < line.words.size(); ++i) {
            const std::string& option = line.words[i];
            const size_t eq = option.find('=');
            const std::string name = option.substr(0, eq);
            // An option without '=' gets an empty value, which each branch below rejects.
            const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
            auto wrap = [&](GXTexWrapMode* mode) {
                if (value == "clamp") *mode = GX_CLAMP;
                else if (value == "repeat") *mode = GX_REPEAT;
                else if (value == "mirror") *mode = GX_MIRROR;
                else return false;
                return true;
            };
            bool ok = true;
            if (name == "format") {
                ok = FormatFromName(value, &t.format);
            } else if (name == "palette") {
                if (value == "IA8") t.paletteFormat = GX_TL_IA8;
                else if (value == "RGB565") t.paletteFormat = GX_TL_RGB565;
                else if (value == "RGB5A3") t.paletteFormat = GX_TL_RGB5A3;
                else ok = false;
            } else if (name == "wrap_s") {
                ok = wrap(&t.wrapS);
            } else if (name == "wrap_t") {
                ok = wrap(&t.wrapT);
            } else if (name == "filter") {
                if (value == "near") t.minFilter = t.magFilter = GX_NEAR;
                else if (value == "linear") t.minFilter = t.magFilter = GX_LINEAR;
                else ok = false;
            } else if (name == "mips") {
                unsigned levels = 0;
                // from_chars takes no sign or leading space, and the end test refuses trailing
                // text such as 3x. The range test comes before the narrowing to a byte, or else
                // 256 would turn into 0.
                const auto [end, fault] = std::from_chars(value.data(), value.data() + value.size(), levels);
                ok = fault == std::errc() && end == value.data() + value.size() && !value.empty() &&
                     levels <= TPL_MaxLod;
                if (ok) {
                    t.mipLevels = static_cast<uint8_t>(levels);
                    if (t.mipLevels > 0) t.minFilter = GX_LIN_MIP_LIN;
                }
            } else if (name == "edge_lod") {
                ok = value == "0" || value == "1";
                t.edgeLod = value == "1";
            } else {
                ok = false;
            }
            if (!ok) {
                *why = "bad option '" + option + "'";
                return false;
            }
        }
        parsed.push_back(std::move(t));
        return true;
    };
    // The textures are gathered in a local list and handed over at the end, so a bad line leaves
    // the caller's list as it was.
    if (!Manifest::ForEachLine(lines, apply, error)) return false;
    if (parsed.empty()) {
        *error = "the manifest names no texture";
        return false;
    }
    *textures = std::move(parsed);
    return true;
}

// The folder is the path up to its last slash, without the slash: art/menu.txt gives art, and a
// bare menu.txt gives an empty folder.
bool ReadManifestText(const std::string& path, std::string* text, std::string* folder, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::stringstream read;
    read << in.rdbuf();
    *text = read.str();
    const size_t slash = path.find_last_of('/');
    *folder = slash == std::string::npos ? "" : path.substr(0, slash);
    return true;
}

bool ReadManifest(const std::string& path, std::vector<Texture>* textures, std::string* error) {
    std::string text, folder;
    if (!ReadManifestText(path, &text, &folder, error)) return false;
    // The path is put in front only here, as ReadManifestText already names it in its own error.
    if (!ParseManifest(text, folder, textures, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace TplWriter
