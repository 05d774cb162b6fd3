// The program's outputs (+wav=, +record=, the pictures of +png=) checked
// against what it reads and against each other, once at start, before
// anything is opened for writing. Boot thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct APP_tdst_HostOptions;

struct APP_tdst_OutputCheck {
    // One line naming the output and the option it would destroy; empty
    // when every output may be written.
    std::string refusal;
    // Lines to say while the run goes on (an output among the disc's files).
    std::vector<std::string> notes;
    // The files the run reads, by device and inode, with the reason an
    // output over one is refused: kept from the outputs opened later
    // (OSHostKeepFromOutputs).
    struct Input {
        dev_t dev;
        ino_t ino;
        const char* what;
    };
    std::vector<Input> inputs;
    // The +png= folder, held since its check began (a descriptor, the
    // caller's to close; -1 when there is none or it cannot be opened): the
    // pictures go into it, whatever its name comes to reach later.
    int pictureFolder = -1;
};

// An output is refused when it is the same file (device and inode, so by
// any path or link) as an input (the disc folder's files, +input=,
// +settings=, the console memory's files) or as another output, or when it
// lies inside the console memory (a folder of its tree, by device and inode,
// on the output's whole chain of folders: a bind mount of it too), whose
// files the program replaces and empties. It is refused too when its name
// is a link, or holds what is not a regular file (a FIFO, a device, a
// folder), or a file with another name (but a picture's, which is renamed
// over). The pictures are the files of the +png= folder named as pictures
// are, and any such name there that another output gives. The folder checked
// is the one held: a folder its name reaches by the end of the check other
// than the one opened at its start is refused.
[[nodiscard]] APP_tdst_OutputCheck APP_CheckOutputs(const APP_tdst_HostOptions& options);
