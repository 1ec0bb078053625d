"""Load this module from gapwright's shared object.

gapwright and the modules beside it live in one shared object; a second copy
would have separate globals. The object is found without importing gapwright
itself, and the interpreter then calls the init function named after this
module (PyInit_seamkit for seamkit). The build installs this one file under
each module's name.
"""
import importlib.machinery as _machinery
import importlib.util as _util
import sys as _sys

_origin = _util.find_spec("gapwright").origin
_spec = _util.spec_from_file_location(
    __name__, _origin, loader=_machinery.ExtensionFileLoader(__name__, _origin))
_module = _util.module_from_spec(_spec)
_spec.loader.exec_module(_module)
_sys.modules[__name__] = _module
