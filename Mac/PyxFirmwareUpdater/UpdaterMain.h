#pragma once

// The updater program's body: runs the application until its window closes. The exit code is
// always 0; an exception out of the application is logged as "Caught exception!".

int pyxFirmwareUpdaterMain(int argc, char** argv);
