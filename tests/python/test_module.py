"""What `import gapwright` gives: the module, its two classes and their limits."""
import pathlib
import pickle
import re
import sys
import tomllib
import weakref

import pytest

import gapwright
import seamkit
from gapwright import MAR, MNAR

MAR_SIGNATURE = '(mean=None, variance=None, max_missing_per_column=..., mode="GM", random_seed=None)'
MNAR_SIGNATURE = (
    "(mean=None, variance=None, block_size=None, n_blobs=None, "
    'max_missing_per_column=..., mode="GM", random_seed=None)'
)


def test_module_attributes():
    assert gapwright.__all__ == ["MNAR", "MAR"]
    assert gapwright.__doc__ == ""
    public = {name for name in vars(gapwright) if not name.startswith("__")}
    assert public == {"MNAR", "MAR"}


def test_both_modules_give_the_project_version():
    root = pathlib.Path(__file__).parents[2]
    built = re.search(r"^project\('gapwright', 'cpp', version: '([^']+)'",
                      (root / "meson.build").read_text(), re.MULTILINE).group(1)
    # The wheel's version is the one pyproject.toml declares.
    wheel = tomllib.loads((root / "pyproject.toml").read_text())["project"]["version"]
    assert built == wheel
    assert type(gapwright.__version__) is str and type(seamkit.__version__) is str
    assert gapwright.__version__ == seamkit.__version__ == wheel
    assert "__version__" not in gapwright.__all__ and "__version__" not in seamkit.__all__


@pytest.mark.parametrize(
    ("cls", "name", "signature"), [(MAR, "MAR", MAR_SIGNATURE), (MNAR, "MNAR", MNAR_SIGNATURE)]
)
def test_class_surface(cls, name, signature):
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"
    assert cls.__doc__ == ""
    assert cls.__text_signature__ == signature
    assert cls.__bases__ == (object,)
    assert cls.__init__ is object.__init__
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})
    obj = cls()
    # No instance dictionary and no weak-reference slot.
    with pytest.raises(AttributeError):
        obj.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)
    with pytest.raises(TypeError, match="pickle"):
        pickle.dumps(obj)


def test_fresh_import_reuses_the_class_objects(monkeypatch):
    import importlib

    monkeypatch.delitem(sys.modules, "gapwright")
    fresh = importlib.import_module("gapwright")
    assert fresh is not gapwright
    assert fresh.__all__ == ["MNAR", "MAR"]
    assert fresh.MAR is MAR and fresh.MNAR is MNAR


@pytest.mark.parametrize("module", ["gapwright", "seamkit", "gapkit"])
def test_a_sub_interpreter_cannot_import_the_modules(module):
    # The classes are shared by the whole process, so a second interpreter
    # must be refused rather than handed the main one's objects.
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="main interpreter"):
            interpreters.run_string(interp, f"import {module}")
    finally:
        interpreters.destroy(interp)
