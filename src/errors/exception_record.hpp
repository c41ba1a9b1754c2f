#pragma once
// A thread's record of exceptions in flight, made before the thread needs it.
//
// The C++ runtime keeps that record in thread-local storage, and when the
// runtime was loaded with a module (the interpreter's dlopen() of this one)
// that storage is dynamic: the C library allocates it at the thread's first
// touch, the first throw, and when memory is refused there it ends the whole
// process ("cannot allocate memory for thread-local data") instead of letting
// the std::bad_alloc that was being thrown through. A thread of the library
// touches it first, as the first thing it does, while the memory that its
// work then takes has not been taken yet: its later throws need nothing more.

#include <exception>

namespace quorvel {

// The count goes to a volatile: the runtime declares the call pure, and a
// result left unused would let the compiler drop it.
inline void make_exception_record() noexcept {
    volatile int in_flight = std::uncaught_exceptions();
    (void)in_flight;
}

}  // namespace quorvel
