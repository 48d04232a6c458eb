"""show_config() and TORVANE_CPU: the kernels in use are visible, a cap lowers them, answers stay the same."""
import json
import os
import subprocess
import sys

import pytest

from datafiles import BUNDLED

PROBE = """
import json, sys, torvane, torvane_tools.config as config
trees = torvane.TreeSet(sys.argv[1])
subsets, counts = trees.quartet_table(threads=2)
print(json.dumps({"config": config.config(), "counts": counts.tolist()}))
"""


def probe(cap):
    env = dict(os.environ)
    env.pop("TORVANE_CPU", None)
    if cap is not None:
        env["TORVANE_CPU"] = cap
    done = subprocess.run([sys.executable, "-c", PROBE, str(BUNDLED / "yeast_rokas2003.tre")], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_show_config_names_the_kernels_it_chose(capsys):
    import torvane_tools

    torvane_tools.show_config()
    shown = capsys.readouterr().out
    facts = torvane_tools.config.config()
    assert "batch kernels:" in shown and facts["batch kernels"] in facts["batch kernels runnable"].split(", ")


@pytest.mark.parametrize("cap", ["portable", "avx2", "no-such-set"])
def test_a_cap_lowers_the_kernels_and_keeps_the_answers(cap):
    free, capped = probe(None), probe(cap)
    assert capped["counts"] == free["counts"]
    facts = capped["config"]
    if cap == "no-such-set":
        assert "no-such-set" in facts["warning"] and facts["instruction sets allowed"] == free["config"][
            "instruction sets allowed"]
    else:
        order = ["portable", "sse4.1", "avx2", "avx512"]
        allowed = facts["instruction sets allowed"]
        assert order.index(allowed) <= order.index(cap)
        assert all(order.index(k) <= order.index(cap) for k in facts["batch kernels runnable"].split(", "))
    if cap == "portable":
        assert facts["batch kernels"] == "portable"
