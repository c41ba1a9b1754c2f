#include "lib/capi/single_interpreter.hpp"

#include <atomic>
#include <cstdint>

namespace quorvel {
namespace {

// -1 until the first initialisation records its interpreter.
std::atomic<std::int64_t> recorded_interpreter{-1};

}  // namespace

PyStatus check_single_interpreter() {
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return fetch_python_error();
    std::int64_t expected = -1;
    if (!recorded_interpreter.compare_exchange_strong(expected, current) && expected != current) {
        return PythonError::lazy(ExceptionKind::ImportError,
                                 "this module does not yet support sub-interpreters: it can only be "
                                 "imported in the interpreter that imported it first");
    }
    return ok();
}

}  // namespace quorvel
