"""The one way a benchmark run ends without figures."""


class BenchFailure(Exception):
    """A run that must not produce figures: a wrong digest, a failed worker,
    too little memory for the scale run."""
