#pragma once
// What only a DataFrame has: its column labels, and its columns fetched by
// element type instead of through its "values".
#include <string>
#include <vector>

#include "cell_reader.hpp"

namespace py::in {

// The labels of the frame's columns as texts: the labels themselves when they
// are all texts, their integers in decimal when they are all signed 64-bit
// integers, else each label's str().
[[nodiscard]] Result<std::vector<std::string>> column_labels(PyObject* frame);

// Read a pandas frame piece by piece of equal dtype when every column is a
// plain number, boolean or object column. Returns false, having read
// nothing, when the frame does not qualify.
[[nodiscard]] Result<bool> read_frame_by_dtype(Assembly& as, PyObject* frame);

}  // namespace py::in
