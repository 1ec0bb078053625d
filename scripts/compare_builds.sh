#!/usr/bin/env bash
# Compare what this tree's build/ returns with what an earlier commit returns,
# over the few thousand calls of tests/compare/cases.py: holes, exceptions,
# warnings and stream positions must be bit-identical.
#
#   scripts/compare_builds.sh [options] <git-ref>
#
#   --exclude-tag TAG               leave out cases with this tag (repeatable),
#                                   e.g. none-cells, mixed-text-numbers, mode:blob
#   --only-where-before-succeeded   cases where the earlier build raised may
#                                   differ: counted and listed, not a failure
#   --ignore-warning REGEX          a declared new or changed warning (repeatable)
#   --cache DIR                     keep the earlier build in DIR/<commit> and
#                                   reuse it next time (default: a temporary build)
#   --keep DIR                      keep both dumps (before.json, after.json) in DIR
#
# The earlier commit is checked out into a temporary git worktree outside the
# repository and built with the optimisation settings of the current build/.
# The cases file of this tree runs under both builds, so both see the same cases.
# Exits 1 on a difference that the options do not declare.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

diff_args=()
cache=""
keep=""
ref=""
while (($#)); do
  case "$1" in
    --exclude-tag|--ignore-warning) (($# >= 2)) || usage; diff_args+=("$1" "$2"); shift 2 ;;
    --only-where-before-succeeded) diff_args+=("$1"); shift ;;
    --cache) (($# >= 2)) || usage; cache=$(realpath -m "$2"); shift 2 ;;
    --keep) (($# >= 2)) || usage; keep=$(realpath -m "$2"); shift 2 ;;
    -h|--help) usage ;;
    -*) echo "unknown option: $1" >&2; usage ;;
    *) [ -z "$ref" ] || usage; ref=$1; shift ;;
  esac
done
[ -n "$ref" ] || usage
sha=$(git rev-parse --verify --quiet "$ref^{commit}") || { echo "not a commit: $ref" >&2; exit 2; }

py=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/gapwright-compare.XXXXXX")
tree="$work/src"
cleanup() {
  if [ -d "$tree" ]; then
    git -C "$root" worktree remove --force "$tree" >/dev/null 2>&1 || true
  fi
  git -C "$root" worktree prune >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The current build, brought up to date.
if [ ! -f build/build.ninja ]; then
  meson setup build -Dbuildtype=debugoptimized >"$work/setup-current.log" 2>&1 ||
    { cat "$work/setup-current.log"; exit 1; }
fi
meson compile -C build >"$work/compile-current.log" 2>&1 ||
  { tail -n 40 "$work/compile-current.log"; exit 1; }

# Same optimisation, debug info and assertion settings as build/.
options=$(meson introspect build --buildoptions | "$py" -c '
import json, sys
wanted = {"buildtype", "optimization", "debug", "b_ndebug"}
for o in json.load(sys.stdin):
    if o["name"] in wanted:
        name, value = o["name"], o["value"]
        print(f"-D{name}={str(value).lower() if isinstance(value, bool) else value}")
')

if [ -n "$cache" ]; then
  before_build="$cache/$sha"
else
  before_build="$work/build"
fi
if [ -f "$before_build/.built" ]; then
  echo "earlier build: $ref ($sha), reused from $before_build"
else
  echo "earlier build: $ref ($sha) into $before_build"
  rm -rf "$before_build"
  mkdir -p "$(dirname "$before_build")"
  git worktree add --detach --quiet "$tree" "$sha"
  # The C++ tests are not needed for the comparison.
  no_tests=()
  grep -q "option('tests'" "$tree/meson_options.txt" 2>/dev/null && no_tests=(-Dtests=disabled)
  # shellcheck disable=SC2086  # one option per word
  meson setup "$before_build" "$tree" $options "${no_tests[@]}" >"$work/setup-before.log" 2>&1 ||
    { cat "$work/setup-before.log"; exit 1; }
  meson compile -C "$before_build" >"$work/compile-before.log" 2>&1 ||
    { tail -n 40 "$work/compile-before.log"; exit 1; }
  touch "$before_build/.built"
  git worktree remove --force "$tree"
fi

dump() {  # dump <build dir> <out> <label>
  local start=$SECONDS
  if ! PYTHONPATH="$1" "$py" tests/compare/cases.py --out "$2" >"$2.log" 2>&1; then
    echo "the case dump failed under $3:"; tail -n 30 "$2.log"; exit 1
  fi
  echo "dump under $3: $((SECONDS - start)) s"
}
dump "$before_build" "$work/before.json" "$ref"
dump "$root/build" "$work/after.json" "build/"

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$work/before.json" "$work/after.json" "$keep/"
fi

"$py" tests/compare/diff_dumps.py "$work/before.json" "$work/after.json" "${diff_args[@]}"
