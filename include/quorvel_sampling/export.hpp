#pragma once
// QUORVEL_SAMPLING_API marks the names a shared build of the library exports;
// everything else in it is hidden. An archive marks nothing: its build defines
// QUORVEL_SAMPLING_STATIC for itself and for every target that links it (the
// CMake package and the pkg-config file pass it on).

#if defined(QUORVEL_SAMPLING_STATIC)
#define QUORVEL_SAMPLING_API
#elif defined(__GNUC__) || defined(__clang__)
#define QUORVEL_SAMPLING_API __attribute__((visibility("default")))
#else
#define QUORVEL_SAMPLING_API
#endif
