# The native helpers of torvane_tools (src/exposure/tools_module.cpp).
import numpy as np
from typing import Tuple

def distinct_count_rows(counts: bytes, sort: bool) -> Tuple[np.ndarray, np.ndarray]: ...

def quartet_test_rows(counts: bytes, model: int, method: int, small: int, lambda_: float, threads: int,
                      tests: int = 7) -> np.ndarray: ...
