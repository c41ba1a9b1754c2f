# Sourced first by every script of scripts/: strict mode, the clone's root as
# the working directory (so that every path below is relative to it), and the
# helpers each script may call. The helpers only define functions, so a script
# that needs one of them pays nothing for the others.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/project.sh"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
source scripts/lib/find-python.sh
source scripts/lib/pinned-packages.sh
source scripts/lib/system-packages.sh
source scripts/lib/job-slots.sh
