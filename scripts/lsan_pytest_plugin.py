"""pytest plugin for a run under AddressSanitizer: once every test is done,
asks LeakSanitizer for memory that nothing points to any more and fails the
session if there is any.

CPython frees little at exit, so the sanitizer's own check at exit is turned
off (ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0) and this check runs
while the interpreter is still alive instead: objects the interpreter holds
are reachable, memory the extension lost is not. Load with
`-p lsan_pytest_plugin` and this directory on PYTHONPATH."""

import ctypes
import gc


def pytest_sessionfinish(session, exitstatus):
    gc.collect()
    runtime = ctypes.CDLL(None)
    try:
        check = runtime.__lsan_do_recoverable_leak_check
    except AttributeError:
        raise RuntimeError("the LeakSanitizer runtime is not loaded (LD_PRELOAD libasan)")
    if check() != 0:
        session.exitstatus = 1
        print("\nLeakSanitizer found unreachable memory; its report is on standard error.")
