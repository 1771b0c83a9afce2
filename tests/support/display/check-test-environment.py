#!/usr/bin/env python3
"""Checks that every window test CTest knows (label gui) runs with each of the
given environment entries, as CTest lists its tests:
    check-test-environment.py <ctest> NAME=value...
run in the build folder."""
import json
import subprocess
import sys

ctest, expected = sys.argv[1], sys.argv[2:]
listing = subprocess.run([ctest, "--show-only=json-v1", "-L", "^gui$"], check=True, capture_output=True, text=True)
tests = json.loads(listing.stdout)["tests"]
failures = []
for test in tests:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    environment = properties.get("ENVIRONMENT", [])
    missing = [entry for entry in expected if entry not in environment]
    if missing:
        failures.append(f"{test['name']}: runs without {', '.join(missing)} (its environment: {environment})")
for failure in failures[:20]:
    print(failure)
if len(failures) > 20:
    print(f"... and {len(failures) - 20} more")
if not tests:
    print("CTest lists no window test")
    sys.exit(1)
print(f"{len(tests) - len(failures)} of {len(tests)} window tests run with {' '.join(expected)}")
sys.exit(1 if failures else 0)
