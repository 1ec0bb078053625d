"""The type stubs describe the modules as they are, and document every parameter."""
import ast
import inspect
import pathlib
import types

import pytest

import gapkit
import gapwright
import seamkit

STUBS = pathlib.Path(__file__).parents[2] / "src" / "python" / "stubs"


def stub_classes(module_name):
    # Installed as the stub-only package <module>-stubs.
    tree = ast.parse((STUBS / f"{module_name}-stubs" / "__init__.pyi").read_text())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            methods = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    methods[item.name] = item  # overloads agree on parameters
            classes[node.name] = methods
    exported = next(
        ast.literal_eval(n.value) for n in tree.body
        if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
    return exported, classes


def stub_parameters(func):
    args = func.args.args[1:]  # drop self
    defaults = [None] * (len(args) - len(func.args.defaults)) + func.args.defaults
    return [(a.arg, inspect.Parameter.empty if d is None else ast.literal_eval(d))
            for a, d in zip(args, defaults)]


def documents_parameters(func):
    # Each parameter starts a line "name: ..." of the method's docstring.
    lines = [line.strip() for line in (ast.get_docstring(func) or "").splitlines()]
    return all(any(line.startswith(f"{name}:") for line in lines)
               for name, _ in stub_parameters(func))


def runtime_parameters(obj):
    # The modules write the default of max_missing_per_column as "...".
    return [(p.name, 0.8 if p.default is Ellipsis else p.default)
            for p in inspect.signature(obj).parameters.values()]


@pytest.mark.parametrize("module", [gapwright, seamkit])
def test_stub_names_match_module(module):
    exported, classes = stub_classes(module.__name__)
    assert exported == module.__all__
    assert sorted(classes) == sorted(module.__all__)


@pytest.mark.parametrize("module", [gapwright, seamkit, gapkit])
def test_stubs_declare_the_version(module):
    tree = ast.parse((STUBS / f"{module.__name__}-stubs" / "__init__.pyi").read_text())
    declared = {n.target.id: ast.unparse(n.annotation) for n in tree.body
                if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)}
    assert declared["__version__"] == "str"
    assert isinstance(module.__version__, str)


@pytest.mark.parametrize("cls", [gapwright.MAR, gapwright.MNAR])
def test_generator_stubs_match_signatures(cls):
    _, classes = stub_classes("gapwright")
    methods = classes[cls.__name__]
    assert stub_parameters(methods["__init__"]) == runtime_parameters(cls)
    assert [name for name, _ in stub_parameters(methods["__call__"])] == ["data", "missing_rate"]
    assert documents_parameters(methods["__init__"]) and documents_parameters(methods["__call__"])


def test_encoder_stub_matches_signature():
    _, classes = stub_classes("seamkit")
    methods = classes["Encoder"]
    assert stub_parameters(methods["__init__"]) == runtime_parameters(seamkit.Encoder)
    for name in ("encode", "decode", "__getstate__", "__setstate__"):
        runtime = [p.name for p in inspect.signature(getattr(seamkit.Encoder, name)).parameters.values()]
        assert [n for n, _ in stub_parameters(methods[name])] == runtime[1:]
    for name in ("__init__", "encode", "decode"):
        assert documents_parameters(methods[name]), name
    assert sorted(n for n in methods if not n.startswith("__") or n in
                  ("__getstate__", "__setstate__")) == ["__getstate__", "__setstate__",
                                                        "decode", "encode"]


def test_gapkit_stubs_match_the_module():
    exported, classes = stub_classes("gapkit")
    tree = ast.parse((STUBS / "gapkit-stubs" / "__init__.pyi").read_text())
    functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    assert exported == gapkit.__all__
    assert sorted([*classes, *functions]) == sorted(gapkit.__all__)
    mcar = classes["MCAR"]
    assert stub_parameters(mcar["__init__"]) == runtime_parameters(gapkit.MCAR)
    assert [name for name, _ in stub_parameters(mcar["__call__"])] == ["data", "missing_rate"]
    assert documents_parameters(mcar["__init__"]) and documents_parameters(mcar["__call__"])
    for name, func in functions.items():
        # Module functions have no self to drop.
        stub = ast.FunctionDef(name=name, args=ast.arguments(
            posonlyargs=[], args=[ast.arg("self"), *func.args.args], kwonlyargs=[],
            kw_defaults=[], defaults=func.args.defaults), body=func.body, decorator_list=[])
        assert stub_parameters(stub) == runtime_parameters(getattr(gapkit, name)), name
        assert documents_parameters(stub), name
    # The read-only attributes, each a property of the stub.
    for cls, kind in ((gapkit.Report, types.GetSetDescriptorType),
                      (gapkit.Punched, types.MemberDescriptorType)):
        runtime = sorted(n for n, v in vars(cls).items() if isinstance(v, kind))
        declared = sorted(n for n, f in classes[cls.__name__].items()
                          if any(getattr(d, "id", None) == "property" for d in f.decorator_list))
        assert declared == runtime, cls
    methods = sorted(n for n, f in classes["Report"].items() if not f.decorator_list)
    assert methods == sorted(n for n, v in vars(gapkit.Report).items()
                             if isinstance(v, types.MethodDescriptorType))
