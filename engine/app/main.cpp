// The program's entry: the console's start-up with the host's options.
#include "engine/app/app.h"
#include "platform/os/os.h"

int main(int argc, char** argv) {
    OSHostInstallButtonSignals();
    APP_tdst_Host host;
    return APP_Main(argc, argv, host);
}
