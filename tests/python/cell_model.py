"""How the cell path writes a number once its column has turned to text."""
import decimal
import math


def short_text(x):
    """A number's text when its column turns to text later."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "-inf" if x < 0 else "inf"
    text = format(decimal.Decimal(repr(x)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text
