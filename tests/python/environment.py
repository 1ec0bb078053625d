"""What this run and this machine allow, read once. conftest.py turns it
into markers; the fuzz tests leave sizes the sanitizer run cannot take out
of their examples."""
import os

# Set by the sanitizer run (scripts/sanitize.sh).
SANITIZED = os.environ.get("GAPWRIGHT_SANITIZED") == "1"


def kernel_grants_any_allocation():
    """Whether the kernel grants every allocation (vm.overcommit_memory 1),
    however large, and backs it only when it is touched."""
    with open("/proc/sys/vm/overcommit_memory") as f:
        return f.read().strip() == "1"


def memory_and_swap_bytes():
    """The machine's memory and swap together: what the kernel's usual
    (heuristic) overcommit refuses a single allocation beyond."""
    sizes = {}
    with open("/proc/meminfo") as f:
        for line in f:
            name, value = line.split(":")
            sizes[name] = int(value.split()[0]) * 1024
    return sizes["MemTotal"] + sizes["SwapTotal"]
