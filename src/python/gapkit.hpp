#pragma once
// What the files of the gapkit module share: its classes, the Report and
// Punched makers, MCAR's errors, and the module functions.
#include <cstddef>

#include "boundary.hpp"
#include "generators/call_record.hpp"
#include "generators/mcar.hpp"

namespace py::gapkit {

// The classes, made on first use and kept for the life of the process:
// borrowed, or null with an exception raised.
PyObject* mcar_class();
PyObject* report_class();
PyObject* punched_class();

// Add Report and Punched to the module. 0, or -1 with an exception raised.
int add_result_classes(PyObject* module);

// MCAR's error value as the boundary's.
Error mcar_error(gapwright::McarError&& error);

// A new Report of the record. labels: a tuple of the frame's column labels,
// one per column of the record, or null for an array (keys are positions).
[[nodiscard]] Result<Ref> new_report(gapwright::CallRecord&& record, PyObject* labels);
// A new Punched holding the three.
[[nodiscard]] Result<Ref> new_punched(PyObject* data, PyObject* mask, PyObject* report);

// The module's functions.
PyObject* punch(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* new_holes(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace py::gapkit
