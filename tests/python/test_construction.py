"""Construction and the text forms of MAR and MNAR."""
import math
import warnings
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import given, strategies as st

from gapwright import MAR, MNAR

NAN = float("nan")
INF = float("inf")


class Index:
    """An integer only through the index protocol."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Text(str):
    """A str subtype whose methods must not be what matching relies on."""

    def lower(self):
        return "max"


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize(
    ("make", "text"),
    [
        (lambda: MAR(), "MAR[0.5]"),
        (lambda: MAR(mean=0.25, variance=0.1), "MAR[0.25]"),
        (lambda: MAR(mean=2), "MAR[2]"),
        (lambda: MAR(mean=Fraction(1, 8)), "MAR[0.125]"),
        (lambda: MAR(mode="Max"), "MAR[MAX]"),
        (lambda: MAR(mode="min"), "MAR[MIN]"),
        (lambda: MAR(mode="max", variance=0.2), "MAR[MAX]"),
        (lambda: MAR(mode=Text("gm")), "MAR[0.5]"),
        (lambda: MAR(max_missing_per_column=1.5), "MAR[0.5]"),
        (lambda: MAR(max_missing_per_column=-2), "MAR[0.5]"),
        (lambda: MAR(max_missing_per_column=NAN), "MAR[0.5]"),
        (lambda: MAR(random_seed=None), "MAR[0.5]"),
        (lambda: MAR(random_seed=2**64 - 1), "MAR[0.5]"),
        (lambda: MAR(random_seed=Index(7)), "MAR[0.5]"),
        (lambda: MAR(mean=None, variance=None), "MAR[0.5]"),
        (lambda: MNAR(), "MNAR[0.5]"),
        (lambda: MNAR(mean=0.25, variance=0.1), "MNAR[0.25]"),
        (lambda: MNAR(mode="max"), "MNAR[MAX]"),
        (lambda: MNAR(mode="MIN"), "MNAR[MIN]"),
        (lambda: MNAR(mode="block"), "MNAR[Blocks(0.5, 0.5)]"),
        (lambda: MNAR(mode="BLOCK", block_size=(0.2, 0.3)), "MNAR[Blocks(0.2, 0.3)]"),
        (lambda: MNAR(mode="BLOCK", block_size=(1, 2)), "MNAR[Blocks(1, 2)]"),
        (lambda: MNAR(mode="block", block_size=(-1.5, 0)), "MNAR[Blocks(-1.5, 0)]"),
        (lambda: MNAR(mode="blob"), "MNAR[Blobs(3)]"),
        (lambda: MNAR(mode="blob", n_blobs=0), "MNAR[Blobs(0)]"),
        (lambda: MNAR(mode="blob", n_blobs=Index(2**64 - 1)), "MNAR[Blobs(18446744073709551615)]"),
        (lambda: MNAR(mode="blob", n_blobs=True), "MNAR[Blobs(1)]"),
        (lambda: MNAR(n_blobs=5), "MNAR[0.5]"),
        (lambda: MNAR(max_missing_per_column=2.0, random_seed=0), "MNAR[0.5]"),
        (lambda: MNAR(block_size=None, n_blobs=None, random_seed=None), "MNAR[0.5]"),
    ],
)
def test_text_form(make, text):
    assert repr(make()) == text


# The name is matched after Python's full lower-casing: KELVIN SIGN becomes
# "k", while a dotted capital I does not become a plain "i".
@pytest.mark.parametrize(
    "mode",
    ["GM", "gm", "Gm", "gM", "MAX", "mAx", "Min", "block", "BLOC\u212a", "Blob",
     " gm", "gm ", "g m", "", "M\u0130N", "\uff27\uff2d", "Median", "avg", "g\x00m"],
)
def test_mode_names(mode):
    shown = {"gm": "MNAR[0.5]", "max": "MNAR[MAX]", "min": "MNAR[MIN]",
             "block": "MNAR[Blocks(0.5, 0.5)]", "blob": "MNAR[Blobs(3)]"}
    if mode.lower() in shown:
        assert repr(MNAR(mode=mode)) == shown[mode.lower()]
        return
    message = f'Unknown mode parameter: {mode} (Alloed: ["GM", "MAX", "MIN", "BLOCK", "BLOB"])'
    for cls in (MAR, MNAR):
        with pytest.raises(ValueError) as caught:
            cls(mode=mode)
        assert caught.value.args == (message,)


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (0.1 + 0.2, "0.30000000000000004"),
        (0.7000000000000001, "0.7000000000000001"),
        (1e-7, "0.0000001"),
        (1e21, "1000000000000000000000"),
        (2.0, "2"),
        (-0.0, "-0"),
        (NAN, "NaN"),
        (-NAN, "NaN"),
        (INF, "inf"),
        (-INF, "-inf"),
    ],
)
def test_float_text_in_text_forms(value, text):
    assert repr(MAR(mean=value)) == f"MAR[{text}]"
    assert repr(MNAR(mean=value)) == f"MNAR[{text}]"
    assert repr(MNAR(mode="block", block_size=(value, 1.5))) == f"MNAR[Blocks({text}, 1.5)]"
    assert repr(MNAR(mode="block", block_size=(1.5, value))) == f"MNAR[Blocks(1.5, {text})]"


@given(st.floats(allow_nan=False, allow_infinity=False))
def test_float_text_is_shortest_without_exponent(value):
    # Python's repr is the shortest round trip too; write its digits out in full.
    expected = format(Decimal(repr(value)).normalize(), "f")
    text = repr(MNAR(mean=value))[len("MNAR["):-1]
    assert text == expected
    assert float(text) == value and math.copysign(1, float(text)) == math.copysign(1, value)


MAR_PARAMS = ("mean", "variance", "max_missing_per_column", "mode", "random_seed")
MNAR_PARAMS = ("mean", "variance", "block_size", "n_blobs", "max_missing_per_column", "mode",
               "random_seed")


@pytest.mark.parametrize(
    ("cls", "names", "values"),
    [
        (MAR, MAR_PARAMS, (0.3, 0.1, 0.5, "gm", 7)),
        (MAR, MAR_PARAMS, (None, 0.2, 0.9, "MAX", None)),
        (MNAR, MNAR_PARAMS, (0.3, 0.1, (1, 2), 4, 0.5, "block", 7)),
        (MNAR, MNAR_PARAMS, (None, 0.4, (0.1, 0.2), 6, 0.5, "blob", None)),
    ],
)
def test_positional_and_keyword_construction_agree(cls, names, values):
    def build(split):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            text = repr(cls(*values[:split], **dict(zip(names[split:], values[split:]))))
        return text, [str(w.message) for w in caught]

    results = [build(split) for split in range(len(values) + 1)]
    assert results == [results[0]] * len(results)
