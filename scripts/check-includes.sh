#!/usr/bin/env bash
# Fails when a tracked C or C++ source includes a header of a folder above its own, or when the
# top-level folders include each other in a cycle; the layers are those of docs/ARCHITECTURE.md.
# `--table` prints the include counts per folder instead (the table in that document).
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers, lowest first; a folder includes its own headers and those of lower layers only
# (folders on one layer not each other's). capture/ is two layers: its headers without
# GStreamer (the library kelvane_capture_api) below tracking/, the rest beside it.
# tests/support is the test-support library that tests/ and bench/ both use; above it,
# tests/ and bench/ do not include each other.
layers='
0 client resources
1 platform
2 settings
3 capture-api
4 tracking capture
5 outputs
6 engine
7 ui tools
8 tests/support
9 tests bench
'
captureApi='capture/FramePoints.h capture/ReferenceClock.h capture/AdviseSchedule.h'
# Includes allowed against the layers (file, included header), each with its reason; none today.
allowed='
'

# One line per include of a project folder: the including file, its line, the included path.
includes() {
    git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' |
        xargs -0 grep -nE '^\s*#\s*include\s*"[a-z]+/' |
        sed -E 's/^([^:]+):([0-9]+):\s*#\s*include\s*"([^"]+)".*/\1 \2 \3/'
}

# Prints each include against the layers on stderr and the edges between top-level folders
# (or, with --table, the counts) on stdout; fails on an include against the layers.
check() {
    awk -v layers="$layers" -v captureApi="$captureApi" -v allowed="$allowed" \
        -v table="${1:-}" '
BEGIN {
    n = split(layers, lines, "\n")
    for (i = 1; i <= n; ++i) {
        m = split(lines[i], f, " ")
        for (j = 2; j <= m; ++j) {
            rank[f[j]] = f[1]
        }
    }
    m = split(captureApi, f, " ")
    for (j = 1; j <= m; ++j) {
        api[f[j]] = 1
    }
    n = split(allowed, lines, "\n")
    for (i = 1; i <= n; ++i) {
        if (split(lines[i], f, " ") == 2) {
            exempt[f[1] " " f[2]] = 1
        }
    }
    failed = 0
}
# The layer a path belongs to.
function part(path,    top) {
    top = path
    sub(/\/.*/, "", top)
    if (path in api) {
        return "capture-api"
    }
    if (path ~ /^tests\/support\//) {
        return "tests/support"
    }
    return top
}
{
    file = $1; line = $2; target = $3
    from = part(file); to = part(target)
    if (!(from in rank) || !(to in rank)) {
        next # not a project folder (a system header named like one)
    }
    top = from; sub(/\/.*/, "", top); sub(/-api$/, "", top)
    totop = to; sub(/\/.*/, "", totop); sub(/-api$/, "", totop)
    count[top " " totop]++
    folders[top] = 1
    if (top != totop) {
        edge[top " " totop] = 1
    }
    if (from != to && rank[to] >= rank[from] && !((file " " target) in exempt)) {
        printf "%s:%s: %s (layer %s) includes %s (layer %s)\n", file, line, from, rank[from],
            target, rank[to] > "/dev/stderr"
        failed = 1
    }
}
END {
    if (table == "--table") {
        for (folder in folders) {
            s = ""
            for (key in count) {
                split(key, k, " ")
                if (k[1] == folder) {
                    s = s sprintf(" %s %d", k[2], count[key])
                }
            }
            printf "%s:%s\n", folder, s
        }
        exit 0
    }
    for (e in edge) {
        print e
    }
    exit failed
}' < <(includes)
}

if [[ "${1:-}" == --table ]]; then
    check --table | sort
    exit 0
fi
status=0
edges=$(check) || status=1
# A cycle between top-level folders (tsort names the folders in it).
if ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null); then
    echo "The top-level folders include each other in a cycle:" >&2
    sed -n 's/^tsort: \([a-z]*\)$/  \1/p' <<<"$loop" >&2
    status=1
fi
if [[ $status -ne 0 ]]; then
    echo "Includes against the layers of docs/ARCHITECTURE.md (see scripts/check-includes.sh)." >&2
fi
exit $status
