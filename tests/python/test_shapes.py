"""Shapes too large to hold: every container that claims more cells than
memory or a machine word can hold ends in MemoryError at once, without touching the claimed memory, and leaves the objects
usable. The inputs are views that repeat one cell, so nothing big exists."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

from gapwright import MAR, MNAR
from seamkit import Encoder


pytestmark = [pytest.mark.beyond_memory, pytest.mark.needs_refused_allocations]


def repeated(dtype, shape, fill=0):
    """An array of the shape whose cells are all one element."""
    return as_strided(np.array([fill], dtype=dtype), shape, (0, 0))


# (input, what its conversion ends in): a byte size that cannot be had is
# NumPy's or the allocator's MemoryError; a cell count whose doubles overflow
# a machine word ("count") is refused at the shape, before anything is made.
HUGE = {
    "float64 2^20 x 2^20": (lambda: np.broadcast_to(np.float64(1), (2**20, 2**20)), MemoryError),
    "float64 2^30 x 2^29": (lambda: repeated(np.float64, (2**30, 2**29)), MemoryError),
    "float64 2^59 x 1": (lambda: repeated(np.float64, (2**59, 1)), MemoryError),
    "float64 fortran 2^29 x 2^30": (lambda: repeated(np.float64, (2**29, 2**30)).T.T,
                                    MemoryError),
    "int8 2^31 x 2^31": (lambda: repeated(np.int8, (2**31, 2**31)), "count"),
    "int8 2^61 x 3": (lambda: repeated(np.int8, (2**61, 3)), "count"),
    "int8 1 x 2^62": (lambda: repeated(np.int8, (1, 2**62)), "count"),
    "bool 2^60 x 7": (lambda: repeated(np.bool_, (2**60, 7)), "count"),
    "float32 2^40 x 2^20": (lambda: repeated(np.float32, (2**40, 2**20)), "count"),
    "float32 2^36 x 2^20": (lambda: repeated(np.float32, (2**36, 2**20)), MemoryError),
    "object 2^30 x 2^29": (lambda: repeated(object, (2**30, 2**29), None), MemoryError),
    "object 2^20 x 2^20": (lambda: repeated(object, (2**20, 2**20), "a"), MemoryError),
    "text 2^20 x 2^20": (lambda: repeated("U1", (2**20, 2**20), "a"), MemoryError),
}


def check_end(excinfo, expected, shape):
    if expected == "count":
        assert type(excinfo.value) is MemoryError, repr(excinfo.value)
        assert str(excinfo.value).endswith(" holds more cells than one allocation can hold")
    else:
        # NumPy's own allocation failure is a subclass of MemoryError.
        assert isinstance(excinfo.value, expected), repr(excinfo.value)
    # Ours and NumPy's alike name the shape that asked for the memory.
    assert all(str(n) in str(excinfo.value) for n in shape), repr(excinfo.value)


@pytest.mark.parametrize("name", list(HUGE))
def test_huge_arrays_end_cleanly_everywhere(name, capfd):
    make, expected = HUGE[name]
    data = make()
    enc = Encoder()
    enc.encode(np.array([["kept"]]))
    kept = enc.__getstate__()
    uses = [enc.encode, enc.decode]
    objs = [(MAR(mode="max", random_seed=1), MAR(mode="max", random_seed=1)),
            (MNAR(mode="blob", random_seed=1), MNAR(mode="blob", random_seed=1))]
    uses += [lambda d, o=obj: o(d, 0.1) for obj, _ in objs]
    for use in uses:
        with pytest.raises(BaseException) as excinfo:
            use(data)
        check_end(excinfo, expected, data.shape)
    capfd.readouterr()
    # Nothing was remembered, nothing drawn, and everything is free again.
    assert enc.__getstate__() == kept
    probe = np.arange(40.0).reshape(8, 5)
    for obj, twin in objs:
        assert obj(probe, 0.3).tobytes() == twin(probe, 0.3).tobytes()


@pytest.mark.parametrize("dtype", [np.float64, object])
@pytest.mark.filterwarnings("ignore::UserWarning")
def test_no_rows_or_no_columns_of_huge_width(dtype, capfd):
    """With no cells to read there is nothing to allocate for them; what a
    generation needs per row or column is allocated or refused cleanly."""
    for shape in ((0, 2**59), (2**59, 0)):
        data = np.empty(shape, dtype=dtype)
        out, columns = Encoder().encode(data)
        assert out.shape == shape and out.dtype == np.float64
        for obj in (MAR(random_seed=2), MNAR(random_seed=2), MNAR(mode="block", random_seed=2)):
            try:
                result = obj(data, 0.1)
            except BaseException as exc:  # noqa: B036 - InternalFailure is no Exception
                assert type(exc) is MemoryError, repr(exc)
                # Named by the allocation, or else by what the call was doing.
                assert (str(exc).endswith(", more memory than could be allocated")
                        or str(exc) == "out of memory while making holes in the data's "
                                       f"{shape[0]} x {shape[1]} cells"), repr(exc)
            else:
                assert result.shape == shape
            assert obj(np.ones((3, 3)), 0.0).tobytes() == np.ones((3, 3)).tobytes()
    capfd.readouterr()


PEAK_SCRIPT = """
import resource, sys
import numpy as np
from numpy.lib.stride_tricks import as_strided
import seamkit
from gapwright import MNAR
data = as_strided(np.array([None], dtype=object), (2**30, 2**29), (0, 0))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for use in (seamkit.Encoder().encode, lambda d: MNAR(random_seed=1)(d, 0.1)):
    try:
        use(data)
    except MemoryError:
        pass
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


@pytest.mark.heavy
def test_a_refused_shape_touches_no_memory_per_column():
    # 2^29 columns: anything kept per column before the matrix is refused
    # would be gigabytes.
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", PEAK_SCRIPT], capture_output=True, text=True,
                          check=True, timeout=600)
    grown_kib = int(done.stdout.strip().splitlines()[-1])
    assert grown_kib < 256 * 1024, f"peak resident memory grew by {grown_kib} KiB"


class LookAlike:
    def __init__(self, columns, shape, values):
        self.columns, self.shape, self.values = columns, shape, values


LookAlike.__name__ = "DataFrame"


@pytest.mark.parametrize("values, shape, expected", [
    (np.broadcast_to(np.float64(2), (2**20, 2**20)), (2**20, 2**20), MemoryError),
    (repeated(np.int8, (2**31, 2**31)), (2**31, 2**31), "count"),
    (repeated(object, (2**20, 2**20), "t"), (2**20, 2**20), MemoryError),
])
def test_look_alike_frames_with_huge_values(values, shape, expected, capfd):
    labels = ["a", "b"]  # fewer than claimed: the read ends before they matter
    obj = MNAR(mode="max", random_seed=6)
    for use in (Encoder().encode, lambda d: obj(d, 0.1)):
        with pytest.raises(BaseException) as excinfo:
            use(LookAlike(labels, shape, values))
        check_end(excinfo, expected, shape)
    capfd.readouterr()
    assert obj(np.ones((3, 3)), 0.0).tobytes() == np.ones((3, 3)).tobytes()


def test_labels_that_do_not_fit_the_cells_fail_in_the_frame_constructor():
    data = LookAlike(["a", "b", "c"], (2, 2), np.ones((2, 2)))
    with pytest.raises(ValueError):
        Encoder().encode(data)
    with pytest.raises(ValueError):
        MNAR(random_seed=1)(data, 0.3)


@pytest.mark.parametrize("dtype, shape", [
    (np.float64, (2**17, 2**20)),  # 1 TiB of doubles
    (np.int8, (2**20, 2**20)),     # read cell by cell into 8 TiB of doubles
])
def test_memory_maps_of_sparse_files(tmp_path, dtype, shape):
    path = tmp_path / "sparse.dat"
    size = int(np.prod(shape)) * np.dtype(dtype).itemsize
    try:
        with open(path, "wb") as f:
            f.truncate(size)
        mapped = np.memmap(path, dtype=dtype, mode="r", shape=shape)
    except (OSError, ValueError) as exc:
        pytest.skip(f"no sparse file of {size} bytes here: {exc}")
    for use in (Encoder().encode, lambda d: MNAR(random_seed=3)(d, 0.1)):
        with pytest.raises(MemoryError):
            use(mapped)
    # Nothing was read: the file is still all hole.
    assert path.stat().st_blocks * 512 < 2**20
    del mapped
