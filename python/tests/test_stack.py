"""Nesting on small thread stacks: a text nested deeper than the stack can hold is refused as the
depth bound refuses it, never a crash, and ordinary files still load on the smallest stack.

Each stack size runs in a child process, so a stack overflow fails one case instead of the run.
"""

import json
import os

import pytest

from conftest import run_child

KIB = 1024
# Under the address sanitizer every frame, the model builder's too, takes about four times the stack.
SCALE = 4 if os.environ.get("QUELLMOOR_SANITIZED") == "1" else 1
# The depth bound admits 246 exponents in this shape; 247 nest beyond it.
DEEPEST_ADMITTED = 246
DEPTHS = [0, 1, 5, 10, 20, 40, 60, 80, 100, 130, 160, 200, 246, 247, 400, 100_000]

ORDINARY = """\
// Climate control
package org.example.climate
import model "common/types.fidl"
<** @description: Temperature and fans of every zone
    @author: climate team **>
interface Climate {
  version { major 2 minor 11 }
  <** @description: zones in order **>
  attribute Types.Zone[] zones
  method setTemperature {
    in { /* target */ UInt8 zone
      Int16 celsius }
    out { Boolean done }
  }
}
typeCollection Types {
  typedef Id is UInt32 // id
  struct Zone { Id id
    <** @description: the target **> Int16 celsius }
  enumeration Mode { AUTO = 0x1, MANUAL = 2 /* m */ }
}
"""

CHILD = """
    import json, sys, threading
    import quellmoor

    stack, depths, ordinary = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]

    def nested(exponents):
        return ("package a\\ntypeCollection T {\\n enumeration E { A = 1"
                + "e1" * exponents + " }\\n}\\n")

    def outcome(text):
        try:
            return ["loaded", str(quellmoor.FidlFile.new_from_string(text))]
        except ValueError as e:
            return ["ValueError", str(e)]

    results = {}

    def run():
        results["nested"] = [outcome(nested(d)) for d in depths]
        results["ordinary"] = outcome(ordinary)

    threading.stack_size(stack)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    results["ordinary_on_main"] = outcome(ordinary)
    results["refused_on_main"] = outcome(nested(1_000_000))
    print("RESULT " + json.dumps(results), file=sys.stderr, flush=True)
"""


def run_on_stack(stack):
    return run_child(CHILD, stack, json.dumps(DEPTHS), ORDINARY, timeout=300)


@pytest.mark.parametrize(
    "stack", [32 * KIB * SCALE, 64 * KIB * SCALE, 256 * KIB * SCALE, 0],
    ids=["32K", "64K", "256K", "default"],
)
def test_nesting_is_refused_cleanly_on_every_stack(stack):
    results, stdout = run_on_stack(stack)
    refusal = results["refused_on_main"]
    assert refusal[0] == "ValueError" and refusal[1].startswith("Could not parse source string")

    refused = [r[0] == "ValueError" and r[1].startswith("Could not parse source string")
               for r in results["nested"]]
    # Refused exactly as too deep a text is, and every deeper text too.
    for depth, r, is_refused in zip(DEPTHS, results["nested"], refused):
        if is_refused:
            assert r[1] == refusal[1].replace("e1" * 1_000_000, "e1" * depth), depth
        elif depth == 0:
            assert r[0] == "loaded", r
        else:
            # Parsed: an exponent chain is no integer the model takes.
            assert r[0] == "ValueError" and r[1].startswith("Could not convert"), (depth, r)
    first = refused.index(True)
    assert all(refused[first:]), list(zip(DEPTHS, refused))
    if stack == 0 or stack >= 256 * KIB * SCALE:
        assert DEPTHS[first] == DEEPEST_ADMITTED + 1
    else:
        assert 20 <= DEPTHS[first] <= DEEPEST_ADMITTED + 1
    # One failure line per refused text, the deep one on the main thread included.
    assert stdout == "Failed with : (false, 0)\n" * (sum(refused) + 1)

    assert results["ordinary"] == results["ordinary_on_main"]
    assert results["ordinary"][0] == "loaded"
