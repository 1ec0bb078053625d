#pragma once
// Where error values become Python exceptions, and the frame of every entry.
#include <cstdio>
#include <expected>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "encoding/encoder_state.hpp"
#include "errors.hpp"
#include "mode.hpp"
#include "out_of_memory.hpp"
#include "python.hpp"
#include "ref.hpp"

namespace py {

// Owns a raised-and-fetched Python exception instance.
struct PythonError {
  Ref value;
};
// Refusals the boundary makes itself, raised by raise() with the texts of
// messages.hpp.
struct AlreadyBorrowed {};         // a changing use, while any call holds the object
struct AlreadyMutablyBorrowed {};  // a reading use, while a changing call holds it
struct UnreadableState {           // Encoder.__setstate__ on bytes that are no state
  seamkit::StateError error;
};
struct UnwritableState {  // Encoder.__getstate__ of a record it cannot write
  seamkit::StateError error;
};
using Error = std::variant<PythonError, gapwright::Errors, gapwright::mode::Error, AlreadyBorrowed,
                           AlreadyMutablyBorrowed, UnreadableState, UnwritableState>;
template <class T>
using Result = std::expected<T, Error>;

// Take the pending Python exception (normalised, traceback attached).
PythonError fetch_error();
// A new exception instance of the given class with one text argument.
PythonError python_error(PyObject* type, std::string_view text);

// Error values for a failing step to return. None is left pending: only
// raise(), when entry() ends, hands an error to the interpreter.
// type(text):
std::unexpected<Error> error(PyObject* type, std::string_view text);
// An exception already made:
std::unexpected<Error> error(PythonError exception);
// The pending exception, taken:
std::unexpected<Error> pending_error();
// type(text) with a text made by PyErr_Format:
template <class... Args>
std::unexpected<Error> formatted_error(PyObject* type, const char* format, Args... args) {
  PyErr_Format(type, format, args...);
  return pending_error();
}

// A new reference, or the pending exception when p is null.
Result<Ref> checked(PyObject* p);
// Add a note to the exception; a failure to add it is ignored.
void add_note(PythonError& error, std::string_view note);
// "TypeName: value" of an exception instance, for diagnostics.
std::string describe(PyObject* exception);

// Raise an error value in the interpreter.
void raise(Error&& error);
void raise_internal_failure(const gapwright::InternalFailure& failure);
PyObject* internal_failure_type();

// MemoryError with a text that names what could not be allocated.
void raise_memory_error(const char* text);
// MemoryError naming an allocation the core could not make.
void raise_out_of_memory(const gapwright::Allocation& needed) noexcept;
// The text of a MemoryError that no allocation site named.
const char* unnamed_allocation_text() noexcept;

// An allocation failure that a step of an entry named (see naming_memory).
// A std::bad_alloc, so every catch of those still holds.
class StepOutOfMemory : public std::bad_alloc {
 public:
  explicit StepOutOfMemory(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  const char* what() const noexcept override { return text_->c_str(); }

 private:
  // Shared: copying an exception must not allocate.
  std::shared_ptr<const std::string> text_;
};

// Run one step of an entry (reading the data, making the holes, building the
// result). A std::bad_alloc that no allocation site named (see
// gapwright::OutOfMemory) leaves the step naming the step instead, with the
// text `doing()` makes ("out of memory while making holes in ...").
template <class Doing, class Step>
auto naming_memory(const Doing& doing, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const gapwright::OutOfMemory&) {
    throw;
  } catch (const StepOutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw StepOutOfMemory(doing());
  } catch (const std::length_error&) {  // more than a container can count
    throw StepOutOfMemory(doing());
  }
}

// Thrown by issue_warning when the warning machinery raises (most often a
// filter that turns the warning into an error): it abandons the call, and
// entry() raises that exception as Python code would see it.
struct WarningRaised {
  PythonError error;
};

// Issue a UserWarning attributed to the running Python code; throws
// WarningRaised when the machinery raises instead.
void issue_warning(std::string_view text);
// The warning sink handed to the core: words each warning and issues it.
const gapwright::Warn& python_warn();

// The frame of every Python-visible entry: where every exception ends (the
// steps inside only rename allocation failures, see naming_memory), and the
// only place errors are raised. Nothing may escape into the interpreter's C
// frames.
template <class Body>
PyObject* entry(Body&& body) noexcept {
  try {
    Result<Ref> out = body();
    if (!out) {
      raise(std::move(out).error());
      return nullptr;
    }
    return out->release();
  } catch (WarningRaised& raised) {
    raise(Error(std::move(raised.error)));
    return nullptr;
  } catch (const gapwright::InternalFailure& failure) {
    raise_internal_failure(failure);
    return nullptr;
  } catch (const gapwright::OutOfMemory& e) {
    // A huge input must not take the interpreter down with it.
    raise_out_of_memory(e.needed);
    return nullptr;
  } catch (const StepOutOfMemory& e) {
    raise_memory_error(e.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    raise_memory_error(unnamed_allocation_text());
    return nullptr;
  } catch (const std::length_error&) {
    raise_memory_error(unnamed_allocation_text());
    return nullptr;
  } catch (const std::exception& e) {
    raise_internal_failure(gapwright::InternalFailure{e.what(), std::source_location::current()});
    return nullptr;
  } catch (...) {
    raise_internal_failure(
        gapwright::InternalFailure{"unknown failure", std::source_location::current()});
    return nullptr;
  }
}

}  // namespace py
