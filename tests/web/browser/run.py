"""Runs one suite of the web office's end-to-end tests.

  run.py --build BUILD --source SOURCE --suite pages|security [--shots DIR] [unittest names...]

Exit 0 when every test passed, 1 when one failed, 77 (ctest's skip) when
the suite cannot run here: Chromium missing (the browser suite only), or a
build of the command without the web office.
"""

import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import office  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--suite", required=True, choices=["pages", "security"])
    parser.add_argument("--shots", help="folder that keeps the screenshots (default BUILD/tests/web-shots)")
    parser.add_argument("names", nargs="*", help="tests to run (unittest names), default all")
    args = parser.parse_args()
    office.PATHS = office.Paths(args.build, args.source)
    os.environ["QELBA_SHOTS_DIR"] = os.path.abspath(args.shots or os.path.join(args.build, "tests", "web-shots"))
    try:
        office.serve_available()
        if args.suite == "pages":
            office.chromium_programs()
            import selenium  # noqa: F401  (python3-selenium)
    except office.Skip as why:
        print(f"SKIPPED: {why}")
        return office.SKIP
    except ImportError:
        # Chromium is there but not its driver's module: the suite cannot
        # run, and that is the machine's set-up, not a pass.
        print("the Python module selenium is missing (package python3-selenium); "
              f"this is {sys.executable}: run the suite with /usr/bin/python3")
        return 1
    module = "test_pages" if args.suite == "pages" else "test_security"
    loader = unittest.TestLoader()
    suite = (loader.loadTestsFromNames([f"{module}.{n}" for n in args.names]) if args.names
             else loader.loadTestsFromName(module))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
