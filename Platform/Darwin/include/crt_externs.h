#pragma once

// The process's command line as it was when the process loaded, whatever main has done with its
// own argc and argv since.

#include <sys/cdefs.h>

__BEGIN_DECLS

int* _NSGetArgc(void);
char*** _NSGetArgv(void);

__END_DECLS
