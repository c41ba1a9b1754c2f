#pragma once
// <windows.h> as this room includes it: without the rarely used parts of the
// API (faster to compile), and without its min and max macros, which would
// turn every std::min and std::max after it into a syntax error.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
