"""Quick start: a point set, its size, its first point, and the same set again."""
from quorvel_sampling import QuorvelSampler

points = QuorvelSampler(100.0, 50.0, 2.0, seed=42).generate()  # width, height, minimum distance r
print(len(points), "points, each at least 2.0 from every other; the first is", points[0])
again = QuorvelSampler(100.0, 50.0, 2.0, seed=42).generate()
print("same seed, same points:", points == again)
