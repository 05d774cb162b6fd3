// The program's entry: the console's start-up with the host's options.
#include "engine/app/app.h"

int main(int argc, char** argv) {
    APP_tdst_Host host;
    return APP_RunProgram(argc, argv, host);
}
