"""Compare two dumps of tests/compare/cases.py: the build before and the build after.

    /usr/bin/python3 tests/compare/diff_dumps.py before.json after.json \\
        [--exclude-tag TAG ...] [--only-where-before-succeeded] [--ignore-warning REGEX ...]

A case is identical when every recorded outcome matches: the construction,
each call (result digest, or exception type, message and notes), the warnings,
whether the input stayed unchanged, and the probe call that shows the random
stream's position. Exits 1 if any case differs that the options do not declare.
"""
import argparse
import json
import re
import sys

OUTCOME_KEYS = ("kind", "digest", "type", "message", "notes")


def load(path):
    with open(path) as f:
        return json.load(f)


def describe(o):
    if o is None:
        return "nothing"
    if o["kind"] == "raised":
        text = f"raised {o['type']}: {o['message']}"
        return text if len(text) < 140 else text[:137] + "..."
    if o["kind"] == "result" and "summary" in o:
        return f"{o['summary']} [{o['digest'][:12]}]"
    return o["kind"]


def warnings_of(o, ignored):
    return [w for w in (o or {}).get("warnings", [])
            if not any(p.search(w[1]) for p in ignored)]


def outcome_differences(where, before, after, ignored):
    """Texts naming what differs between two outcomes."""
    found = []
    pick = lambda o: None if o is None else {k: o.get(k) for k in OUTCOME_KEYS}
    if pick(before) != pick(after):
        found.append(f"{where}: {describe(before)} -> {describe(after)}")
    wb, wa = warnings_of(before, ignored), warnings_of(after, ignored)
    if wb != wa:
        found.append(f"{where} warnings: {wb} -> {wa}")
    return found


def differences(before, after, ignored):
    found = outcome_differences("make", before.get("make"), after.get("make"), ignored)
    calls_b, calls_a = before.get("calls", []), after.get("calls", [])
    for i in range(max(len(calls_b), len(calls_a))):
        found += outcome_differences(f"call {i + 1}", calls_b[i] if i < len(calls_b) else None,
                                     calls_a[i] if i < len(calls_a) else None, ignored)
    if before.get("input_unchanged") != after.get("input_unchanged"):
        found.append(f"input unchanged: {before.get('input_unchanged')} -> "
                     f"{after.get('input_unchanged')}")
    found += outcome_differences("stream probe", before.get("probe"), after.get("probe"), ignored)
    return found


def raised_before(record):
    outcomes = [record.get("make"), *record.get("calls", []), record.get("probe")]
    return any(o is not None and o["kind"] == "raised" for o in outcomes)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--exclude-tag", action="append", default=[], metavar="TAG",
                        help="leave out cases with this tag (repeatable)")
    parser.add_argument("--only-where-before-succeeded", action="store_true",
                        help="a case where the build before raised may differ: "
                             "count and list it, but do not fail on it")
    parser.add_argument("--ignore-warning", action="append", default=[], metavar="REGEX",
                        help="drop warnings whose text matches from both sides (repeatable)")
    parser.add_argument("--show", type=int, default=8, help="list this many differing ids")
    args = parser.parse_args(argv)

    before, after = load(args.before), load(args.after)
    cb, ca = before["cases"], after["cases"]
    ignored = [re.compile(p) for p in args.ignore_warning]
    excluded = set(args.exclude_tag)

    print(f"before: {before['about']['module']} ({before['about']['seconds']} s)")
    print(f"after:  {after['about']['module']} ({after['about']['seconds']} s)")
    only_one = sorted(set(cb) ^ set(ca))
    left_out = identical = 0
    undeclared, allowed = [], []
    for case_id in sorted(set(cb) & set(ca)):
        if excluded & set(cb[case_id]["tags"]):
            left_out += 1
            continue
        found = differences(cb[case_id], ca[case_id], ignored)
        if not found:
            identical += 1
        elif args.only_where_before_succeeded and raised_before(cb[case_id]):
            allowed.append((case_id, found))
        else:
            undeclared.append((case_id, found))

    compared = identical + len(undeclared) + len(allowed)
    print(f"compared: {compared} cases" +
          (f" ({left_out} left out by tag: {', '.join(sorted(excluded))})" if excluded else ""))
    print(f"identical: {identical}")
    if args.only_where_before_succeeded:
        print(f"differing where the build before raised (allowed): {len(allowed)}")
        show(allowed, args.show)
    print(f"differing: {len(undeclared)}")
    show(undeclared, args.show)
    if only_one:
        print(f"in one dump only: {len(only_one)}, e.g. {only_one[:3]}")
    return 1 if undeclared or only_one else 0


def show(items, limit):
    for case_id, found in items[:limit]:
        print(f"  {case_id}")
        for line in found:
            print(f"      {line}")
    if len(items) > limit:
        print(f"  ... and {len(items) - limit} more")


if __name__ == "__main__":
    sys.exit(main())
