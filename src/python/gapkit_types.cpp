// gapkit's result classes: Report, the record of one call, and Punched, the
// result, its mask and its report. Both are read-only: made only by punch,
// every attribute a fresh value or an object the instance holds.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "float_text.hpp"
#include "gapkit.hpp"
#include "objects.hpp"
#include "python.hpp"
#include "registry.hpp"
// After Python.h, whose types it uses; READONLY and T_OBJECT_EX on 3.11.
#include <structmember.h>

namespace py::gapkit {
namespace {

// Gives Python two read-only result types backed by C structs. new_report moves a finished call
// record into a Report, and new_punched stores the result, the mask and that Report in a Punched.
// A Report builds its attribute values afresh on each read through attribute(), which the getters
// and to_dict share, while a Punched hands out the very objects it holds. The record is a C++
// object inside memory that Python allocates, so it is constructed in place and destroyed by hand
// in report_dealloc. Each class lives in an atomic slot that both its accessor and
// add_result_classes use.
struct ReportObject {
  PyObject_HEAD
  gapwright::CallRecord record;
  // An owned reference, taken in new_report and dropped in report_clear.
  PyObject* labels;  // a tuple of the frame's column labels, or null for an array
};

// All three are owned references. punched_members reads them by offset as PyObject pointers, so a
// change of a field's type must be matched there.
struct PunchedObject {
  PyObject_HEAD
  PyObject* data;
  PyObject* mask;
  PyObject* report;
};

ReportObject* as_report(PyObject* self) { return reinterpret_cast<ReportObject*>(self); }
PunchedObject* as_punched(PyObject* self) { return reinterpret_cast<PunchedObject*>(self); }

// --- values of a report -------------------------------------------------

// The key of column i: its label for a frame, its position for an array.
Result<Ref> column_key(const ReportObject* report, std::size_t i) {
  if (report->labels == nullptr) return checked(PyLong_FromSize_t(i));
  // PyTuple_GET_ITEM below does no bounds check of its own, so a position past the labels has to
  // stop here.
  gapwright::check(i < static_cast<std::size_t>(PyTuple_GET_SIZE(report->labels)),
                   "a report column without a label");
  return Ref::borrow(PyTuple_GET_ITEM(report->labels, static_cast<Py_ssize_t>(i)));
}

Result<Ref> new_count(std::uint64_t n) { return checked(PyLong_FromUnsignedLongLong(n)); }

// Columns that share a label share its entry: their holes add up.
Result<Ref> holes_per_column(const ReportObject* report) {
  // Labels are matched by Python's hash and equality. Labels ("a", "b", "a") with counts 2, 1, 3
  // give {"a": 5, "b": 1}: the third column finds 2 under "a" and stores 3 + 2, and "a" keeps its
  // first place in the order.
  GW_TRY(Ref dict, checked(PyDict_New()));
  const auto& counts = report->record.holes_per_column;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    GW_TRY(Ref key, column_key(report, i));
    std::uint64_t total = counts[i];
    // Null means either an absent key or a failed lookup, such as an unhashable label; only the
    // pending exception tells them apart.
    if (PyObject* seen = PyDict_GetItemWithError(dict.get(), key.get())) {  // borrowed
      // The value was stored by new_count in an earlier round, so it is an int that fits the type
      // and the conversion needs no error check.
      total += PyLong_AsUnsignedLongLong(seen);
    } else if (PyErr_Occurred()) {
      return pending_error();
    }
    GW_TRY(Ref value, new_count(total));
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return pending_error();
  }
  return dict;
}

Result<Ref> warnings_list(const ReportObject* report) {
  const auto& texts = report->record.warnings;
  // The list starts with null slots. If a text fails to convert, the partly filled list is simply
  // released, which a list's deallocation allows for.
  GW_TRY(Ref list, checked(PyList_New(static_cast<Py_ssize_t>(texts.size()))));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    GW_TRY(Ref text, new_str(texts[i]));
    // PyList_SET_ITEM neither checks nor releases what the slot held, which is right only because
    // each slot of this new list is filled once.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text.release());  // steals
  }
  return list;
}

// Target and driver are column positions, turned into the same keys that holes_per_column uses, so
// a user can look one up in the other.
Result<Ref> drivers_list(const ReportObject* report) {
  const auto& pairs = report->record.drivers;
  GW_TRY(Ref list, checked(PyList_New(static_cast<Py_ssize_t>(pairs.size()))));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    GW_TRY(Ref target, column_key(report, pairs[i].target));
    GW_TRY(Ref driver, column_key(report, pairs[i].driver));
    GW_TRY(Ref correlation, checked(PyFloat_FromDouble(pairs[i].correlation)));
    // PyTuple_Pack takes references of its own, so the three Refs still release theirs; only the
    // finished entry is given away below.
    GW_TRY(Ref entry, checked(PyTuple_Pack(3, target.get(), driver.get(), correlation.get())));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), entry.release());  // steals
  }
  return list;
}

// The single place that maps a field name to its value. A new field needs a case here, an entry in
// report_fields and one in report_getset; a listed name without a case ends in throw_internal.
// Lists and dicts are built per call, so a caller who changes one does not change the report.
Result<Ref> attribute(const ReportObject* report, std::string_view name) {
  const gapwright::CallRecord& r = report->record;
  if (name == "requested") return new_count(r.requested);
  if (name == "placed") return new_count(r.placed);
  if (name == "rate") return checked(PyFloat_FromDouble(r.rate));
  if (name == "capped") return Ref::borrow(r.capped ? Py_True : Py_False);
  if (name == "holes_per_column") return holes_per_column(report);
  if (name == "warnings") return warnings_list(report);
  if (name == "drivers") return drivers_list(report);
  gapwright::throw_internal("a report attribute without a value");
}

// The order here is the key order of to_dict. The getters' closures point at these elements, so
// the array must have static storage.
constexpr std::string_view report_fields[] = {"requested", "placed", "rate", "capped",
                                              "holes_per_column", "warnings", "drivers"};

// The seven attributes share this getter; the closure points to the field's name in report_fields
// and is dereferenced without a null check.
PyObject* report_get(PyObject* self, void* closure) {
  return entry([&]() -> Result<Ref> {
    return attribute(as_report(self), *static_cast<const std::string_view*>(closure));
  });
}

PyObject* report_to_dict(PyObject* self, PyObject*) {
  return entry([&]() -> Result<Ref> {
    GW_TRY(Ref dict, checked(PyDict_New()));
    for (std::string_view name : report_fields) {
      GW_TRY(Ref value, attribute(as_report(self), name));
      GW_TRY(Ref key, new_str(name));
      if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return pending_error();
    }
    return dict;
  });
}

// --- the repr: a small table --------------------------------------------

// Columns listed in the repr; the rest are counted.
constexpr std::size_t shown_columns = 20;

// The UTF-8 bytes belong to the temporary str, so they are copied out before it is released. The
// explicit size keeps embedded null characters. A str that UTF-8 cannot encode, such as one with a
// lone surrogate, returns the pending exception.
Result<std::string> str_of(PyObject* object) {
  GW_TRY(Ref text, checked(PyObject_Str(object)));
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (bytes == nullptr) return pending_error();
  return std::string(bytes, static_cast<std::size_t>(size));
}

// Characters, not bytes, so non-ASCII labels line up.
std::size_t width_of(std::string_view utf8) {
  // UTF-8 continuation bytes have the top bits 10, so skipping them counts one per code point: "é"
  // is C3 A9, where C3 counts and A9 does not, giving 1.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The comparison comes before the subtraction because the sizes are unsigned: a text wider than
// the column would otherwise wrap to a huge padding.
std::string padded(std::string_view text, std::size_t width, bool right) {
  const std::string pad(width > width_of(text) ? width - width_of(text) : 0, ' ');
  return right ? pad + std::string(text) : std::string(text) + pad;
}

// Rows of cells, the first column left-aligned, the others right-aligned.
std::string table(const std::vector<std::vector<std::string>>& rows) {
  // Widths need a full pass over the rows before any output, since a later row may hold the widest
  // cell.
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], width_of(row[c]));
    }
  std::string out;
  for (const auto& row : rows) {
    // Each row brings its own leading newline, and the space here plus the one before the first
    // cell make the two-space indent that the other repr lines use. The table can thus be appended
    // straight to the text before it.
    out += "\n ";
    for (std::size_t c = 0; c < row.size(); ++c) out += " " + padded(row[c], widths[c], c > 0);
  }
  return out;
}

// Uses str, not repr, so the labels 1 and "1" look alike in the table although they are separate
// keys in holes_per_column.
Result<std::string> key_text(const ReportObject* report, std::size_t i) {
  GW_TRY(Ref key, column_key(report, i));
  return str_of(key.get());
}

Result<std::string> report_text(const ReportObject* report) {
  const gapwright::CallRecord& r = report->record;
  std::string out = "Report(requested=" + std::to_string(r.requested) +
                    ", placed=" + std::to_string(r.placed) +
                    ", rate=" + gapwright::debug_float_text(r.rate) +
                    ", capped=" + (r.capped ? "True" : "False") + ")";
  std::vector<std::vector<std::string>> columns{{"column", "holes"}};
  // With 23 columns, 20 rows are shown and the line after the table says "... 3 more columns".
  // Rows go by position, so columns that share a label get a row each here instead of one sum.
  const std::size_t listed = std::min(shown_columns, r.holes_per_column.size());
  for (std::size_t i = 0; i < listed; ++i) {
    GW_TRY(std::string key, key_text(report, i));
    columns.push_back({std::move(key), std::to_string(r.holes_per_column[i])});
  }
  // Without columns the table would be a bare header, so it is left out.
  if (listed > 0) out += table(columns);
  if (r.holes_per_column.size() > listed)
    out += "\n  ... " + std::to_string(r.holes_per_column.size() - listed) + " more columns";
  if (!r.drivers.empty()) {
    std::vector<std::vector<std::string>> pairs{{"target", "driver", "correlation"}};
    for (const gapwright::DriverPair& p : r.drivers) {
      GW_TRY(std::string target, key_text(report, p.target));
      GW_TRY(std::string driver, key_text(report, p.driver));
      char correlation[32];
      // A correlation of -0.98765 is shown as "-0.9877"; the attribute itself keeps the full
      // value. snprintf cuts off at the buffer's size instead of writing past it.
      std::snprintf(correlation, sizeof correlation, "%.4f", p.correlation);
      pairs.push_back({std::move(target), std::move(driver), correlation});
    }
    out += table(pairs);
  }
  for (const std::string& w : r.warnings) out += "\n  warned: " + w;
  return out;
}

PyObject* report_repr(PyObject* self) {
  return entry([&]() -> Result<Ref> {
    GW_TRY(std::string text, report_text(as_report(self)));
    return new_str(text);
  });
}

// --- lifetime -----------------------------------------------------------

int report_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));  // instances own a reference to their heap type
  // Labels can be arbitrary Python objects that lead back to this report, so the collector has to
  // see the tuple to find such a cycle.
  Py_VISIT(as_report(self)->labels);
  return 0;
}

// Py_CLEAR nulls the field before dropping the reference, so it does no harm that dealloc calls
// this again after the collector has.
int report_clear(PyObject* self) {
  Py_CLEAR(as_report(self)->labels);
  return 0;
}

// The order matters. The type is read while self still exists, and untracking comes first so the
// collector never visits a half-destroyed object. tp_free runs no C++ destructor, hence the
// explicit call for the record. The type's reference goes last, because it may be the one keeping
// the type alive while tp_free is used.
void report_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  report_clear(self);
  as_report(self)->record.~CallRecord();
  type->tp_free(self);
  Py_DECREF(type);
}

// Visits the same fields that punched_clear drops; a new object field must be added to both.
int punched_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_punched(self)->data);
  Py_VISIT(as_punched(self)->mask);
  Py_VISIT(as_punched(self)->report);
  return 0;
}

int punched_clear(PyObject* self) {
  Py_CLEAR(as_punched(self)->data);
  Py_CLEAR(as_punched(self)->mask);
  Py_CLEAR(as_punched(self)->report);
  return 0;
}

// Follows the order of report_dealloc, but the fields are plain pointers, so no destructor has to
// run.
void punched_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  punched_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// --- the classes ----------------------------------------------------------

void* closure_of(std::string_view name) {
  // Iterates by reference because the element's address is what gets returned; the address of a
  // copy would dangle once the loop ends.
  for (const std::string_view& field : report_fields)
    if (field == name) return const_cast<std::string_view*>(&field);
  // A name missing from report_fields ends here, and report_get would then dereference null, so
  // each name in report_getset must be listed there too.
  return nullptr;
}

// The null third entry means no setter, so assigning to an attribute raises AttributeError.
// closure_of can run while this table is initialised because report_fields is a compile-time
// constant.
PyGetSetDef report_getset[] = {
    {"requested", report_get, nullptr, "The count of new holes the call owed.",
     closure_of("requested")},
    {"placed", report_get, nullptr, "The new holes the call made.", closure_of("placed")},
    {"rate", report_get, nullptr, "The missing rate the call used, after any cap.",
     closure_of("rate")},
    {"capped", report_get, nullptr, "Whether the cap lowered the rate.", closure_of("capped")},
    {"holes_per_column", report_get, nullptr,
     "New holes per column: keyed by label for a frame, by position for an array.",
     closure_of("holes_per_column")},
    {"warnings", report_get, nullptr, "The texts the call warned.", closure_of("warnings")},
    {"drivers", report_get, nullptr,
     "MAR's (target, driver, correlation) pairs; empty for the others.", closure_of("drivers")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The part of the docstring before the "--" line is CPython's text signature format, which
// inspect.signature reads.
PyMethodDef report_methods[] = {
    {"to_dict", report_to_dict, METH_NOARGS, "to_dict($self)\n--\n\nThe report as plain values."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot report_slots[] = {
    {Py_tp_getset, report_getset},
    {Py_tp_methods, report_methods},
    {Py_tp_repr, reinterpret_cast<void*>(report_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(report_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(report_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(report_dealloc)},
    {Py_tp_doc, const_cast<char*>("What one punch call did.")},
    {0, nullptr},
};

// T_OBJECT_EX raises AttributeError for a null field, such as one emptied by punched_clear, where
// plain T_OBJECT would give None.
PyMemberDef punched_members[] = {
    {"data", T_OBJECT_EX, offsetof(PunchedObject, data), READONLY, "The result."},
    {"mask", T_OBJECT_EX, offsetof(PunchedObject, mask), READONLY,
     "The new holes: present before the call, missing after."},
    {"report", T_OBJECT_EX, offsetof(PunchedObject, report), READONLY, "The call's Report."},
    {nullptr, 0, 0, 0, nullptr},
};

// Punched[np.ndarray] in annotations, as the stubs declare it generic.
PyMethodDef punched_methods[] = {
    {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot punched_slots[] = {
    {Py_tp_members, punched_members},
    {Py_tp_methods, punched_methods},
    {Py_tp_traverse, reinterpret_cast<void*>(punched_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(punched_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(punched_dealloc)},
    {Py_tp_doc, const_cast<char*>("The result of punch: data, mask and report.")},
    {0, nullptr},
};

// Made only by punch: Python cannot instantiate or subclass them.
constexpr unsigned int result_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
                                      Py_TPFLAGS_DISALLOW_INSTANTIATION |
                                      Py_TPFLAGS_IMMUTABLETYPE;

// CPython splits the name at its last dot: "gapkit" becomes the class's __module__ and "Report"
// its __name__.
PyType_Spec report_spec{.name = "gapkit.Report",
                        .basicsize = static_cast<int>(sizeof(ReportObject)),
                        .itemsize = 0,
                        .flags = result_flags,
                        .slots = report_slots};
PyType_Spec punched_spec{.name = "gapkit.Punched",
                         .basicsize = static_cast<int>(sizeof(PunchedObject)),
                         .itemsize = 0,
                         .flags = result_flags,
                         .slots = punched_slots};

// Constant-initialised, so no static-init guard is held while Python code runs.
std::atomic<PyObject*> report_slot{nullptr};
std::atomic<PyObject*> punched_slot{nullptr};

}  // namespace

// Slot and spec must be the pair that add_result_classes passes for "Report"; otherwise the class
// in the module could differ from the type of the reports punch returns.
PyObject* report_class() {
  return process_object(report_slot, [] { return PyType_FromSpec(&report_spec); });
}

PyObject* punched_class() {
  return process_object(punched_slot, [] { return PyType_FromSpec(&punched_spec); });
}

int add_result_classes(PyObject* module) {
  if (add_class(module, "Punched", punched_slot, punched_spec) < 0) return -1;
  return add_class(module, "Report", report_slot, report_spec);
}

// The record is moved from only after the allocation succeeds. labels stays the caller's; the
// report takes its own reference.
Result<Ref> new_report(gapwright::CallRecord&& record, PyObject* labels) {
  auto* type = reinterpret_cast<PyTypeObject*>(report_class());
  if (type == nullptr) return pending_error();
  // tp_alloc is called directly because Python-side instantiation is disallowed. It zero-fills the
  // memory, so labels is null until set, and takes the reference to the type that report_dealloc
  // gives back.
  GW_TRY(Ref self, checked(type->tp_alloc(type, 0)));
  // Nothing can fail from here on, so dealloc always finds the record built.
  new (&as_report(self.get())->record) gapwright::CallRecord(std::move(record));
  as_report(self.get())->labels = Py_XNewRef(labels);
  return self;
}

Result<Ref> new_punched(PyObject* data, PyObject* mask, PyObject* report) {
  auto* type = reinterpret_cast<PyTypeObject*>(punched_class());
  if (type == nullptr) return pending_error();
  GW_TRY(Ref self, checked(type->tp_alloc(type, 0)));
  PunchedObject* punched = as_punched(self.get());
  // Py_NewRef requires non-null objects. The caller keeps its own references to the three.
  punched->data = Py_NewRef(data);
  punched->mask = Py_NewRef(mask);
  punched->report = Py_NewRef(report);
  return self;
}

}  // namespace py::gapkit
