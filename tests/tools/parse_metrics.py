#!/usr/bin/env python3
"""Parses a Prometheus text file with prometheus_client's parser and prints one line
per sample, "name{label=value,...} value" with the labels sorted, so a test can look
values up; exit status 1 when the parser refuses the file or a family lacks its
HELP or TYPE line."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    helps = {l.split()[2] for l in text.splitlines() if l.startswith("# HELP ")}
    types = {l.split()[2] for l in text.splitlines() if l.startswith("# TYPE ")}
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as e:  # the parser's own complaint is the message
        print(f"parser refused the file: {e}", file=sys.stderr)
        sys.exit(1)
    status = 0
    for family in families:
        if family.name not in helps or family.name not in types:
            print(f"{family.name}: HELP or TYPE line missing", file=sys.stderr)
            status = 1
        for s in family.samples:
            labels = ",".join(f"{k}={v}" for k, v in sorted(s.labels.items()))
            print(f"{s.name}{{{labels}}} {s.value:g}")
    sys.exit(status)


if __name__ == "__main__":
    main()
