/*
 * Passes the arguments to the updater body and returns its exit code.
 */
#include "UpdaterMain.h"

int main(int argc, char** argv)
{
    return pyxFirmwareUpdaterMain(argc, argv);
}
