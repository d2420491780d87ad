# Filters for the JSON Lines the ZEL tools print (one object per card and command).
# Ansible loads this file for the playbooks beside this directory.
import json


def zel_records(stdout):
    """The objects of a JSON Lines text; lines that are not objects are left out."""
    records = []
    for line in (stdout or "").splitlines():
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if isinstance(value, dict):
            records.append(value)
    return records


def zel_all_ok(records):
    """True when there is at least one object and every one says "ok": true.
    An object without "ok" is not taken for a success."""
    return bool(records) and all(r.get("ok") is True for r in records)


def zel_any_true(records, field):
    """True when some object has FIELD set to true."""
    return any(r.get(field) is True for r in records)


def zel_any_false(records, field):
    """True when some object has FIELD set to false."""
    return any(r.get(field) is False for r in records)


class FilterModule:
    def filters(self):
        return {
            "zel_records": zel_records,
            "zel_all_ok": zel_all_ok,
            "zel_any_true": zel_any_true,
            "zel_any_false": zel_any_false,
        }
