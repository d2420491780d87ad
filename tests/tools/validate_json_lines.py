#!/usr/bin/env python3
"""Validates zeltune's JSON Lines (standard input) against the schema of each
line's command: validate_json_lines.py SCHEMA_DIR. Every line must be a JSON object
with a command that has a schema, and must validate; exit status 1 otherwise, with
what was wrong on standard error."""
import json
import os
import sys

import jsonschema


def main():
    schema_dir = sys.argv[1]
    failures = 0
    lines = sys.stdin.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    else:
        print("output does not end with a line end", file=sys.stderr)
        failures += 1
    for n, line in enumerate(lines, 1):
        try:
            obj = json.loads(line)
        except ValueError as e:
            print(f"line {n}: not JSON ({e}): {line!r}", file=sys.stderr)
            failures += 1
            continue
        command = obj.get("command") if isinstance(obj, dict) else None
        path = os.path.join(schema_dir, f"{command}.json")
        if not isinstance(command, str) or not os.path.isfile(path):
            print(f"line {n}: no schema for command {command!r}", file=sys.stderr)
            failures += 1
            continue
        with open(path, encoding="utf-8") as f:
            schema = json.load(f)
        validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
        for error in validator.iter_errors(obj):
            print(f"line {n} ({command}): {error.json_path}: {error.message}", file=sys.stderr)
            failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
