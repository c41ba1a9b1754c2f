"""What a run measures: the squares, the seed, the turns, and the
implementations with the labels the report gives them."""

from __future__ import annotations

SIZES = (100, 300, 1000, 3000)
QUICK_SIZES = (30, 100)
# From this size on, a fill of ours takes long enough that fewer runs do.
BIG_SIZE = 3000
SEED = 1
# A turn of an implementation repeats a fill shorter than this, up to this many times.
TURN_SECONDS = 0.5
MAX_FILLS_PER_TURN = 25

PEERS = ("scipy", "bridson")
# Fills of our engine, checked against the digests: this build's, and the
# baseline's when one is given.
ENGINES = ("ours", "baseline")
LABELS = {
    "ours": "quorvel_sampling",
    "baseline": "quorvel_sampling (baseline)",
    "scipy": "scipy.stats.qmc.PoissonDisk",
    "bridson": "bridson.poisson_disc_samples",
}
