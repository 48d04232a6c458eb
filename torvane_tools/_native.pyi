"""Native helpers of torvane_tools."""
from typing import Any, Dict

def cpu_config() -> Dict[str, Any]: ...
