"""The constructor keeps every argument alive while it converts them, even when
a conversion drops the caller's own references to the arguments still to
come."""


def test_a_conversion_that_empties_the_keyword_dictionary_leaves_the_later_arguments_alive(python):
    # The dictionary is handed to the constructor itself, as a C caller does
    # (a call from Python would pass a copy). width's __float__ empties it, so
    # the dictionary's references to height, r and seed, the only ones, go.
    # Each records when it is converted and when it is freed: freed before its
    # conversion is the fault (the conversion then reads freed memory, which
    # may crash the child or call into garbage).
    result = python(
        """
import ctypes
from known_answers import points_sha256
from quorvel_sampling import QuorvelSampler

events = []

class Number:
    def __init__(self, name, value):
        self.name, self.value = name, value
    def __float__(self):
        events.append("convert " + self.name)
        if self.name == "width":
            arguments.clear()
        return self.value
    def __index__(self):
        events.append("convert " + self.name)
        return self.value
    def __del__(self):
        events.append("free " + self.name)

arguments = {"width": Number("width", 20.0), "height": Number("height", 10.0),
             "r": Number("r", 1.0), "seed": Number("seed", 7)}
call = ctypes.pythonapi.PyObject_Call
call.restype = ctypes.py_object
call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
sampler = call(QuorvelSampler, (), arguments)
events.append("constructed")
same = points_sha256(sampler.generate()) == points_sha256(QuorvelSampler(20.0, 10.0, 1.0, seed=7).generate())
print(*events, sep=";")
print(same)
"""
    )
    assert result.returncode == 0, result.stderr
    events, same = result.stdout.splitlines()
    events = events.split(";")
    # Every argument converted, in order, before any is freed; all freed once
    # the constructor is done with them.
    conversions = ["convert width", "convert height", "convert r", "convert seed"]
    assert events[:4] == conversions, events
    assert sorted(events[4:]) == sorted(["free width", "free height", "free r", "free seed", "constructed"]), events
    assert same == "True"
