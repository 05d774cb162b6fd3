// The program's outputs checked against what it reads (app_outputs.h). A
// file that is there is known by its device and inode, whatever the path or
// link that names it; an output not there yet by the place it would be made:
// its folder resolved, and its name. A folder is known by its device and
// inode too, so that one reached by another path (a bind mount) is the same
// folder.
#include "engine/app/app_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "engine/app/app.h"
#include "platform/os/os_file.h"
#include "platform/vi/vi.h"

namespace {

namespace fs = std::filesystem;

// Names looked at in one folder's tree: far more than a disc (the drive
// refuses a tree past 16,384) or a console memory holds.
constexpr uint32_t kMostNames = 1u << 16;
// Links followed to where a write through them lands, as the system does.
constexpr int kMostLinks = 40;

// Where writing a path lands.
struct Place {
    bool exists = false;  // something is there now, links followed
    dev_t dev = 0;
    ino_t ino = 0;
    fs::path path;  // absolute; links and ".." resolved as far as the folders exist
};

Place PlaceOf(const std::string& given) {
    std::error_code ec;
    fs::path path = fs::absolute(given, ec);
    // A link to a name that is not there yet is written through: the file
    // is made where it points.
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    Place place;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        place.exists = true;
        place.dev = st.st_dev;
        place.ino = st.st_ino;
    }
    place.path = fs::weakly_canonical(path, ec);
    if (ec) place.path = path.lexically_normal();
    if (!place.path.empty() && !place.path.has_filename()) place.path = place.path.parent_path();
    return place;
}

bool SamePlace(const Place& a, const Place& b) {
    if (a.exists != b.exists) return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.path == b.path;
}

bool Inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

using Input = APP_tdst_OutputCheck::Input;

struct Folder {
    dev_t dev;
    ino_t ino;
};

void AddFile(const std::string& path, const char* what, std::vector<Input>* inputs) {
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0) inputs->push_back({st.st_dev, st.st_ino, what});
}

// Every regular file of a folder's tree reached without following a link
// (neither the drive nor the console memory reads through one), and every
// folder of it, the top one too.
void AddTree(const std::string& folder, const char* what, std::vector<Input>* inputs, std::vector<Folder>* folders) {
    struct stat top {};
    if (folder.empty() || stat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return;
    folders->push_back({top.st_dev, top.st_ino});
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    uint32_t names = 0;
    for (; !ec && it != fs::recursive_directory_iterator() && ++names <= kMostNames; it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) inputs->push_back({st.st_dev, st.st_ino, what});
        if (S_ISDIR(st.st_mode)) folders->push_back({st.st_dev, st.st_ino});
    }
}

// True when `path` or a folder it lies in is one of `folders`, by device
// and inode: the whole chain up to the root, as far as it exists. `path` is
// resolved (PlaceOf), so its chain is the one a write goes through.
bool InFolders(const fs::path& path, const std::vector<Folder>& folders) {
    if (folders.empty() || path.empty()) return false;
    for (fs::path at = path;; at = at.parent_path()) {
        struct stat st {};
        if (stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const Folder& f : folders) {
                if (f.dev == st.st_dev && f.ino == st.st_ino) return true;
            }
        }
        if (!at.has_relative_path()) return false;
    }
}

// Why what is at a named output now may not be written as it: a link, not
// a regular file, or (when the output is written into the file there) a
// file with another name; empty when it may (or when nothing is there).
std::string NotItsOwn(const std::string& path, bool writtenInPlace) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return "it is a link; an output is written only to a regular file of its own";
    if (!S_ISREG(st.st_mode)) return std::string("it is ") + OSHostKindOf(st.st_mode) + ", not a regular file";
    if (writtenInPlace && st.st_nlink > 1) return "it has another name (a hard link), whose bytes would change with it";
    return {};
}

struct Output {
    const char* option;
    std::string path;  // as given; a picture's own path
    Place place;
};

// The pictures a run may write over: the files of the folder named as
// pictures are (links too, by where they point).
void AddPictures(const std::string& folder, std::vector<Output>* outputs) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    uint32_t names = 0;
    for (; !ec && it != fs::directory_iterator() && ++names <= kMostNames; it.increment(ec)) {
        if (!VIHostIsPictureName(it->path().filename().c_str())) continue;
        outputs->push_back({"+png=", it->path().string(), PlaceOf(it->path().string())});
    }
}

std::string Refusal(const char* option, const std::string& path, const std::string& why) {
    return option + OSHostQuoted(path) + " is refused: " + why + "; nothing was written";
}

constexpr const char* kInsideConsoleMemory =
    "it lies inside the console memory (+nand=), whose files the program replaces and whose scratch folder it "
    "empties";

}  // namespace

APP_tdst_OutputCheck APP_CheckOutputs(const APP_tdst_HostOptions& options) {
    APP_tdst_OutputCheck check;
    std::vector<Output> outputs;
    if (!options.wavFile.empty()) outputs.push_back({"+wav=", options.wavFile, PlaceOf(options.wavFile)});
    if (!options.recordFile.empty()) outputs.push_back({"+record=", options.recordFile, PlaceOf(options.recordFile)});
    const bool pictures = !options.pngFolder.empty();
    if (outputs.empty() && !pictures) return check;
    const size_t named = outputs.size();
    Place pictureFolder;
    if (pictures) {
        check.pictureFolder = open(options.pngFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        pictureFolder = PlaceOf(options.pngFolder);
        AddPictures(options.pngFolder, &outputs);
    }
    const Place nand = PlaceOf(options.nandFolder);
    const Place disc = PlaceOf(options.discFolder);
    std::vector<Input>& inputs = check.inputs;
    std::vector<Folder> nandFolders;
    std::vector<Folder> discFolders;
    AddFile(options.inputRecording, "it is the recording +input= plays", &inputs);
    AddFile(options.settingsFile, "it is the settings file +settings= reads", &inputs);
    AddTree(options.discFolder, "it is a file of the disc (+disc=)", &inputs, &discFolders);
    AddTree(options.nandFolder, "it is a file of the console memory (+nand=)", &inputs, &nandFolders);
    const auto insideNand = [&](const fs::path& path) {
        return Inside(path, nand.path) || InFolders(path, nandFolders);
    };
    const auto insideDisc = [&](const fs::path& path) {
        return Inside(path, disc.path) || InFolders(path, discFolders);
    };

    if (pictures && insideNand(pictureFolder.path)) {
        check.refusal = Refusal("+png=", options.pngFolder, kInsideConsoleMemory);
        return check;
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        std::string why;
        if (insideNand(o.place.path)) why = kInsideConsoleMemory;
        for (const Input& in : inputs) {
            if (why.empty() && o.place.exists && in.dev == o.place.dev && in.ino == o.place.ino) why = in.what;
        }
        for (size_t j = 0; j < i && why.empty(); ++j) {
            if (SamePlace(o.place, outputs[j].place)) {
                why = std::string("it is the file ") + outputs[j].option + " writes too";
            }
        }
        // A picture not made yet has no file to compare: its name tells.
        if (why.empty() && pictures && i < named && o.place.path.parent_path() == pictureFolder.path &&
            VIHostIsPictureName(o.place.path.filename().c_str())) {
            why = "it is a picture +png= writes";
        }
        if (!why.empty()) {
            check.refusal = Refusal(o.option, o.path, why);
            return check;
        }
    }
    // After every output was compared, as the reasons above name what would
    // be lost: an output is written only as a regular file of its own, never
    // through a link or into a pipe, a device or a file with another name.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        // A picture is written beside its name and renamed over it: a file
        // at the name with another name keeps its bytes.
        const std::string why = NotItsOwn(o.path, i < named);
        if (!why.empty()) {
            check.refusal = Refusal(o.option, o.path, why);
            return check;
        }
    }
    for (size_t i = 0; i < named; ++i) {
        if (insideDisc(outputs[i].place.path)) {
            check.notes.push_back(outputs[i].option + OSHostQuoted(outputs[i].path) +
                                  " lies inside the disc folder (+disc=): it is written there, among the disc's files");
        }
    }
    if (pictures && insideDisc(pictureFolder.path)) {
        check.notes.push_back("+png=" + OSHostQuoted(options.pngFolder) +
                              " lies inside the disc folder (+disc=): the pictures are written among the disc's files");
    }
    // What the name was checked as is the folder held, not one put at it
    // since the check began.
    struct stat held {};
    struct stat atName {};
    if (check.pictureFolder >= 0 && (fstat(check.pictureFolder, &held) != 0 ||
                                     stat(options.pngFolder.c_str(), &atName) != 0 || held.st_dev != atName.st_dev ||
                                     held.st_ino != atName.st_ino)) {
        check.refusal = Refusal("+png=", options.pngFolder, "another folder was put at its name while it was checked");
    }
    return check;
}
