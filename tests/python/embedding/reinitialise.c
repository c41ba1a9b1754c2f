/* A program that embeds the interpreter and, in one process, initialises and
 * finalises it ROUNDS times (argv[1]), importing quorvel_sampling and sampling
 * 10 x 10, r 1, seed 7 in each round. One line per round on standard output:
 *
 *     round N: P points
 *     round N: EXCEPTION_TYPE: MESSAGE
 *
 * The module comes from PYTHONPATH. Built and run by
 * test_reinitialised_interpreter.py. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>
#include <stdlib.h>

static const char round_code[] =
    "try:\n"
    "    import quorvel_sampling\n"
    "    points = quorvel_sampling.QuorvelSampler(10.0, 10.0, 1.0, 7).generate()\n"
    "    outcome = f'{len(points)} points'\n"
    "except BaseException as error:\n"
    "    outcome = f'{type(error).__name__}: {error}'\n"
    "print(f'round {round_number}: {outcome}', flush=True)\n";

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 2;
    for (int round = 1; round <= rounds; ++round) {
        Py_Initialize();
        PyObject* globals = PyDict_New();
        PyObject* number = PyLong_FromLong(round);
        if (globals == NULL || number == NULL || PyDict_SetItemString(globals, "round_number", number) < 0 ||
            PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0) {
            PyErr_Print();
            return 2;
        }
        PyObject* result = PyRun_String(round_code, Py_file_input, globals, globals);
        if (result == NULL) {
            PyErr_Print();
            return 2;
        }
        Py_DECREF(result);
        Py_DECREF(number);
        Py_DECREF(globals);
        if (Py_FinalizeEx() < 0) {
            fprintf(stderr, "round %d: Py_FinalizeEx failed\n", round);
            return 3;
        }
    }
    return 0;
}
