"""Hypothesis settings for the property and fuzz tests, chosen by the
environment variable QUORVEL_HYPOTHESIS_PROFILE:

- "standard" (the default): a few hundred examples per test, for every run;
- "thorough": 10 000 examples per test, which scripts/test.sh runs once;
- "sanitized": a few dozen, for the run under AddressSanitizer, where every
  call is several times slower.

Every profile is derandomized: the examples follow from the test alone, so a
failure shows again on the next run, and no example database is kept.
"""

import os

from hypothesis import HealthCheck, settings

_COMMON = dict(
    derandomize=True,
    database=None,
    deadline=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow],
)

settings.register_profile("standard", max_examples=300, **_COMMON)
settings.register_profile("thorough", max_examples=10_000, **_COMMON)
settings.register_profile("sanitized", max_examples=40, **_COMMON)

PROFILE = os.environ.get("QUORVEL_HYPOTHESIS_PROFILE", "standard")
settings.load_profile(PROFILE)
