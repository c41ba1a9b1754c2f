#pragma once
// QUORVEL_SAMPLING_API marks the names a shared build of the library exports;
// everything else in it is hidden. An archive marks nothing: its build defines
// QUORVEL_SAMPLING_STATIC for itself and for every target that links it (the
// CMake package and the pkg-config file pass it on). On Windows the DLL's
// build (QUORVEL_SAMPLING_BUILDING) exports the marked names and its callers
// import them.

#if defined(QUORVEL_SAMPLING_STATIC)
#define QUORVEL_SAMPLING_API
#elif defined(_WIN32) && defined(QUORVEL_SAMPLING_BUILDING)
#define QUORVEL_SAMPLING_API __declspec(dllexport)
#elif defined(_WIN32)
#define QUORVEL_SAMPLING_API __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define QUORVEL_SAMPLING_API __attribute__((visibility("default")))
#else
#define QUORVEL_SAMPLING_API
#endif
