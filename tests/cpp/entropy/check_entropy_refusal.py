"""An unseeded sampler against a random source that misbehaves.

Runs unseeded_sampler with getrandom_shim preloaded, once for each way the
shim misbehaves, and checks what the C++ front end makes of it: a source that
gives no bytes at all, or refuses with an error, is std::system_error with the
system's error code, after a bounded number of calls, and nothing on standard
error; a source that is slow or interrupted still gives a sampler.

    check_entropy_refusal.py UNSEEDED_SAMPLER GETRANDOM_SHIM
"""

import errno
import os
import subprocess
import sys
import tempfile

MESSAGE = "failed to read entropy from the operating system: errno {code}"

# mode, the outcome's first word, the error code (or None), the calls the
# library makes: an exact count, or None where only "bounded" is promised.
CASES = [
    ("zero", "system_error", errno.EIO, None),
    ("enosys", "system_error", errno.ENOSYS, 1),
    ("one-byte", "sampled", None, 32),
    ("interrupted", "sampled", None, 4),
]


def run(probe, shim, mode, count_file):
    env = dict(os.environ)
    env["LD_PRELOAD"] = shim + (":" + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    env["QUORVEL_TEST_GETRANDOM"] = mode
    env["QUORVEL_TEST_GETRANDOM_CALLS"] = count_file
    # A sanitized build insists on its runtime coming first among the
    # preloaded libraries; the shim has nothing for it to watch.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env.get("ASAN_OPTIONS", "")
    return subprocess.run([probe], env=env, capture_output=True, text=True)


def check(probe, shim, mode, outcome, code, calls):
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        count_file = os.path.join(folder, "calls")
        done = run(probe, shim, mode, count_file)
        made = int(open(count_file).read()) if os.path.exists(count_file) else None
    if done.returncode != 0:
        problems.append(f"exit code {done.returncode}")
    if done.stderr:
        problems.append(f"standard error: {done.stderr!r}")
    words = done.stdout.split(" ", 2)
    if not words or words[0] != outcome:
        problems.append(f"outcome {done.stdout.strip()!r}, expected {outcome}")
    elif code is not None:
        if words[1] != str(code):
            problems.append(f"error code {words[1]}, expected {code}")
        if MESSAGE.format(code=code) not in words[2]:
            problems.append(f"what() {words[2].strip()!r} lacks {MESSAGE.format(code=code)!r}")
    if made is None:
        problems.append("the shim was not loaded (no call count)")
    elif calls is not None and made != calls:
        problems.append(f"{made} calls of getrandom, expected {calls}")
    return problems


def main():
    probe, shim = sys.argv[1:3]
    failed = False
    for case in CASES:
        problems = check(probe, shim, *case)
        print(f"{case[0]}: {'; '.join(problems) if problems else 'as expected'}")
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
