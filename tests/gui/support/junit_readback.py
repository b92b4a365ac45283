#!/usr/bin/env python3
"""Reads a JUnit report with junitparser, as CI plugins built on it do, and prints what it read
as JSON: the totals it computes from the cases, the counts each suite states, the properties,
and every case with its outcome, message, text and captured output."""
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped


def outcome(case):
    kinds = [(Failure, "failure"), (Error, "error"), (Skipped, "skipped")]
    results = case.result
    if len(results) > 1:
        return "several"
    for result in results:
        for kind, name in kinds:
            if isinstance(result, kind):
                return name
    return "passed"


def main(path):
    xml = JUnitXml.fromfile(path)
    stated = {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
    suites = []
    cases = []
    for suite in xml:
        for key in stated:
            stated[key] += getattr(suite, key) or 0
        suites.append({
            "name": suite.name,
            "properties": [[p.name, p.value] for p in suite.properties()],
        })
        for case in suite:
            results = case.result
            first = results[0] if results else None
            cases.append({
                "suite": suite.name,
                "classname": case.classname,
                "name": case.name,
                "outcome": outcome(case),
                "message": first.message if first is not None else None,
                "type": first.type if first is not None else None,
                "text": first.text if first is not None else None,
                "system_out": case.system_out,
                "system_err": case.system_err,
            })
    # What junitparser itself counts, from the cases.
    xml.update_statistics()
    counted = {"tests": xml.tests, "failures": xml.failures, "errors": xml.errors,
               "skipped": xml.skipped}
    json.dump({"stated": stated, "counted": counted, "suites": suites, "cases": cases},
              sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
