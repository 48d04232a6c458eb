"""What this installation of torvane runs on: versions, the vector kernels chosen, the cores it may use."""
import os
import sys
from typing import Any, Dict, Optional, TextIO

from .version import __version__


def usable_cores() -> int:
    """The cores this process may run on (its CPU affinity), which threads=0 uses."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def config() -> Dict[str, Any]:
    """The facts show_config() prints, as a dict."""
    import torvane

    facts: Dict[str, Any] = {
        "torvane": __version__,
        "native module": getattr(torvane, "__file__", "?"),
        "python": sys.version.split()[0],
        "usable cores": usable_cores(),
    }
    # The counting module's own choice: it is the one whose kernels run.
    cpu = torvane.cpu_config()
    facts["processor"] = "{} family {} model {}".format(
        cpu["processor_vendor"], cpu["processor_family"], cpu["processor_model"])
    facts["instruction sets supported"] = cpu["supported"]
    facts["instruction sets allowed"] = cpu["allowed"]
    facts["TORVANE_CPU"] = cpu["cap"] if cpu["unknown_cap"] is None else cpu["unknown_cap"]
    facts["batch kernels"] = cpu["batch_kernels"]
    facts["batch kernels chosen as"] = cpu["batch_kernels_reason"]
    facts["weighing kernel"] = cpu["weighing_kernel"]
    facts["batch kernels runnable"] = ", ".join(cpu["runnable_batch_kernels"])
    if cpu["unknown_cap"] is not None:
        facts["warning"] = "TORVANE_CPU={!r} names no instruction set (portable, sse4.1, avx2, avx512)".format(
            cpu["unknown_cap"])
    return facts


def show_config(file: Optional[TextIO] = None) -> None:
    """Prints the versions, the processor, the vector kernels in use and why, and the usable cores.

    The kernels are chosen once per process by the processor's capability: the widest instruction set it
    runs, except on processors listed as running a narrower set faster. TORVANE_CPU=portable|sse4.1|avx2|avx512
    caps the instruction sets every kernel may use, and the widest set it allows is taken on any processor
    (the answers are the same with every kernel).
    """
    out = sys.stdout if file is None else file
    for name, value in config().items():
        out.write("{:<28}{}\n".format(name + ":", value))
