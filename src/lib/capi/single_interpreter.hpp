#pragma once
// A module of this project is initialised in one interpreter of the process
// only: its classes and caches are process-wide. Each module that links this
// check records its own first interpreter.

#include <Python.h>

#include "lib/capi/python_error.hpp"

namespace quorvel {

// Records the current interpreter on the first call (whether or not the
// initialisation then succeeds); an ImportError in any other interpreter, and
// in the first one's successor after it was finalised and initialised again.
// `mark` is the key, its module's own, that it leaves in the interpreter's
// dictionary, such as "quorvel_sampling: imported in this interpreter".
PyStatus check_single_interpreter(const char* mark);

}  // namespace quorvel
