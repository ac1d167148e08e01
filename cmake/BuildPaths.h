// Paths of the checkout and the build tree by name, read at run time so that
// compiled objects do not depend on where the checkout lies.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The path the build gave NAME; an unknown name aborts the program.
const char* tirlow_build_path(const char* name);

#ifdef __cplusplus
}
#endif
