#!/usr/bin/env python3
"""Validates every line of FILE (one JSON document a line) against the JSON Schema SCHEMA.
Prints each line that is no JSON or does not match, with why; exit status 1 when any."""
import json
import sys

import jsonschema


def main():
    schema_path, data_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    bad = 0
    count = 0
    with open(data_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            count += 1
            try:
                document = json.loads(line)
            except ValueError as e:
                print("line %d: not JSON (%s): %r" % (number, e, line))
                bad += 1
                continue
            for error in validator.iter_errors(document):
                print("line %d: %s at %s: %s" % (number, error.message,
                                                 "/".join(map(str, error.absolute_path)), line))
                bad += 1
    if count == 0:
        print("no document to validate")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
