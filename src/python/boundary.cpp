/*
 * Carries failures between the interpreter's pending exception, the Error values that steps
 * return, and C++ exceptions. The fetching and building helpers leave the interpreter with nothing
 * pending while an Error travels, and raise() turns it back into a pending exception at the end.
 * Allocation and internal failures arrive as C++ exceptions and have raising functions of their
 * own. Warnings run from the core through python_warn to Python, and come back as a thrown
 * WarningRaised if Python answers with an exception.
 */
#include "boundary.hpp"

#include <atomic>
#include <string>

#include "messages.hpp"
#include "registry.hpp"

namespace py {

// PyErr_Fetch clears the pending exception and hands over three owned references. The value's
// moves into the result; the other two are dropped once the traceback is attached.
PythonError fetch_error() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    // Only reached through a bug of ours: a failure reported without an exception.
    gapwright::throw_internal("a Python call failed without setting an exception");
  }
  // The fetched value may not be an instance yet, and both the traceback and later notes need one.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return PythonError{Ref::steal(value)};
}

// If the text or the instance cannot be made, the exception from that failure is returned in its
// place, so the caller gets an instance either way.
PythonError python_error(PyObject* type, std::string_view text) {
  Ref value = Ref::steal(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!value) return fetch_error();
  Ref instance = Ref::steal(PyObject_CallOneArg(type, value.get()));
  if (!instance) return fetch_error();
  return PythonError{std::move(instance)};
}

std::unexpected<Error> error(PyObject* type, std::string_view text) {
  return error(python_error(type, text));
}

std::unexpected<Error> error(PythonError exception) {
  return std::unexpected(Error(std::move(exception)));
}

std::unexpected<Error> pending_error() { return error(fetch_error()); }

// Takes over the caller's reference, so a borrowed pointer must not be passed.
Result<Ref> checked(PyObject* p) {
  if (p == nullptr) return pending_error();
  return Ref::steal(p);
}

void add_note(PythonError& error, std::string_view note) {
  Ref result = Ref::steal(PyObject_CallMethod(error.value.get(), "add_note", "s#", note.data(),
                                              static_cast<Py_ssize_t>(note.size())));
  // The original error matters more than its note, and a leftover exception would break the rule
  // that none is pending.
  if (!result) PyErr_Clear();
}

// ValueError("x") gives "ValueError: x"; null gives an empty string. A part that cannot be read is
// left out. Anything pending on entry is cleared too.
std::string describe(PyObject* exception) {
  std::string out;
  Ref name = Ref::steal(exception ? PyType_GetName(Py_TYPE(exception)) : nullptr);
  if (name) {
    if (const char* n = PyUnicode_AsUTF8(name.get())) out = n;
  }
  Ref text = Ref::steal(exception ? PyObject_Str(exception) : nullptr);
  if (text) {
    if (const char* t = PyUnicode_AsUTF8(text.get())) {
      out += ": ";
      out += t;
    }
  }
  PyErr_Clear();
  return out;
}

namespace {

// PyErr_SetObject takes its own reference, so the one released from the Ref is dropped afterwards.
void raise_python(PythonError&& error) {
  PyObject* value = error.value.release();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value)), value);
  Py_DECREF(value);
}

// The whole text, not up to a NUL: a mode text quoted from the caller may hold one.
void raise_text(PyObject* type, std::string_view text) {
  Ref value = Ref::steal(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!value) return;  // the failure to build the text is raised instead
  PyErr_SetObject(type, value.get());
}

// A note on the exception just raised; it stays raised either way.
void note_pending(std::string_view note) {
  // fetch_error treats having nothing to fetch as an internal failure.
  if (!PyErr_Occurred()) return;
  // Taken out first because add_note calls Python code, which must not run with an exception
  // pending.
  PythonError pending = fetch_error();
  add_note(pending, note);
  raise_python(std::move(pending));
}

void raise_core(gapwright::Errors&& error) {
  std::visit(gapwright::overloaded{
                 [](const gapwright::IterationLimit& e) {
                   raise_text(PyExc_RuntimeError, text::iteration_limit(e.passes));
                   if (e.shortfall) {
                     const gapwright::TargetShortfall& s = *e.shortfall;
                     // Attached to whatever is pending now, which is the failure to build the text
                     // if raise_text could not make it.
                     note_pending(text::mar_shortfall(s.targets, s.present, s.requested));
                   }
                 },
                 [](const gapwright::InvalidPattern& e) {
                   raise_text(PyExc_ValueError, text::not_a_pattern(e.mode));
                 },
                 [](const gapwright::CannotRemoveMore& e) {
                   raise_text(PyExc_RuntimeError, text::cannot_remove_more(e.requested, e.removed));
                 },
                 [](const gapwright::UnsupportedMode& e) {
                   raise_text(PyExc_ValueError, text::unsupported_mode(e.name));
                 },
             },
             error);
}

}  // namespace

// Each alternative of Error needs a handler here: adding one to the variant without it stops the
// visit from compiling.
void raise(Error&& error) {
  std::visit(gapwright::overloaded{
                 [](PythonError&& e) { raise_python(std::move(e)); },
                 [](gapwright::Errors&& e) { raise_core(std::move(e)); },
                 [](gapwright::mode::Error&& e) {
                   raise_text(PyExc_ValueError, text::unknown_mode(e.given));
                 },
                 [](AlreadyBorrowed) { raise_text(PyExc_RuntimeError, text::already_borrowed); },
                 [](AlreadyMutablyBorrowed) {
                   raise_text(PyExc_RuntimeError, text::already_mutably_borrowed);
                 },
                 [](UnreadableState&& e) {
                   raise_text(PyExc_ValueError, text::unreadable_state(e.error));
                 },
                 [](UnwritableState&& e) {
                   raise_text(PyExc_ValueError, text::unwritable_state(e.error));
                 },
             },
             std::move(error));
}

void raise_memory_error(const char* text) {
  // Building the text below must not start with an older exception pending.
  PyErr_Clear();
  // Made without a text if the text itself cannot be made.
  Ref value = Ref::steal(PyUnicode_FromString(text));
  if (!value) {
    PyErr_Clear();
    PyErr_NoMemory();
    return;
  }
  PyErr_SetObject(PyExc_MemoryError, value.get());
}

// Wording the allocation itself allocates and may throw, which in a noexcept function would end
// the process; the catch falls back to a fixed text.
void raise_out_of_memory(const gapwright::Allocation& needed) noexcept {
  std::string text;
  try {
    text = text::allocation_needed(needed);
  } catch (...) {  // no memory left even for the text
    raise_memory_error(unnamed_allocation_text());
    return;
  }
  raise_memory_error(text.c_str());
}

const char* unnamed_allocation_text() noexcept { return text::out_of_memory; }

PyObject* internal_failure_type() {
  // Constant-initialised, so no static-init guard is held while Python code runs.
  static std::atomic<PyObject*> slot{nullptr};
  return process_object(slot, [] {
    // Derived from BaseException, so a Python `except Exception` does not swallow it.
    return PyErr_NewExceptionWithDoc("gapwright.InternalFailure", text::internal_failure_doc,
                                     PyExc_BaseException, nullptr);
  });
}

void raise_internal_failure(const gapwright::InternalFailure& failure) {
  // Whatever was pending is superseded by the failure.
  PyErr_Clear();
  // Printed before the type is looked up, so the message gets out even when creating the type
  // fails.
  std::fprintf(stderr, "gapwright: internal failure: %s (at %s:%u in %s)\n",
               failure.message.c_str(), failure.where.file_name(),
               static_cast<unsigned>(failure.where.line()), failure.where.function_name());
  std::fflush(stderr);
  PyObject* type = internal_failure_type();
  if (type == nullptr) return;  // its creation failed: that exception is raised instead
  raise_text(type, failure.message);
}

void issue_warning(std::string_view text) {
  if (!Py_IsInitialized()) return;
  // PyErr_WarnEx needs a NUL-terminated string, which a string_view does not promise.
  std::string owned(text);
  if (PyErr_WarnEx(PyExc_UserWarning, owned.c_str(), 0) == 0) return;
  // The sink returns void, so throwing is how the core's work gets abandoned. Fetching first keeps
  // the exception from being pending while destructors run during unwinding.
  throw WarningRaised{fetch_error()};
}

// One captureless sink, made on first use and shared by later calls, so the returned reference
// stays valid after the call.
const gapwright::Warn& python_warn() {
  static const gapwright::Warn warn = [](const gapwright::Warning& warning) {
    issue_warning(text::warning(warning));
  };
  return warn;
}

}  // namespace py
