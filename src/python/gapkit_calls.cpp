// gapkit's functions: punch, a call with its mask and report, and
// new_holes, the mask alone.
#include <array>
#include <span>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "call_steps.hpp"
#include "convert.hpp"
#include "gapkit.hpp"
#include "generators/mar.hpp"
#include "generators/mnar.hpp"
#include "generators/sub_table.hpp"
#include "instance.hpp"
#include "messages.hpp"
#include "numpy.hpp"
#include "use_flag.hpp"

namespace py::gapkit {
namespace {

using gapwright::CallData;
using gapwright::CallRecord;
using gapwright::CellBits;
using gapwright::Warn;

constexpr std::array<const char*, 4> punch_params{"generator", "data", "missing_rate", "columns"};
constexpr std::array<const char*, 2> holes_params{"before", "after"};

// What a result or mask takes from the caller's frame: its labels, as the
// report's keys, and the columns and index objects themselves.
struct FrameParts {
  Ref labels;  // a tuple
  Ref columns;
  Ref index;
};

// A frame is known by its type's name, as the conversion in knows it.
Result<bool> is_frame(PyObject* data) {
  GW_TRY(Ref name, checked(PyType_GetName(Py_TYPE(data))));
  return PyUnicode_CompareWithASCIIString(name.get(), "DataFrame") == 0;
}

Result<std::optional<FrameParts>> frame_parts(PyObject* data) {
  GW_TRY(bool frame, is_frame(data));
  if (!frame) return std::nullopt;
  GW_TRY(Ref columns, checked(PyObject_GetAttrString(data, "columns")));
  GW_TRY(Ref index, checked(PyObject_GetAttrString(data, "index")));
  GW_TRY(Ref list, checked(PyObject_CallMethod(columns.get(), "tolist", nullptr)));
  GW_TRY(Ref labels, checked(PySequence_Tuple(list.get())));
  return FrameParts{std::move(labels), std::move(columns), std::move(index)};
}

std::unexpected<Error> columns_error(const char* format, PyObject* item) {
  PyErr_Format(PyExc_ValueError, format, item);
  return pending_error();
}

// The position of a frame's label; `positions` maps each label to its
// position, or to None for a label several columns share.
Result<std::size_t> label_position(PyObject* positions, PyObject* labels, PyObject* label) {
  PyObject* found = PyDict_GetItemWithError(positions, label);  // borrowed
  if (found == nullptr) {
    if (PyErr_Occurred()) return pending_error();
    PyErr_Format(PyExc_KeyError, text::column_not_in_data, label);
    return pending_error();
  }
  if (found != Py_None) return static_cast<std::size_t>(PyLong_AsSsize_t(found));
  std::size_t sharing = 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(labels); ++i) {
    const int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(labels, i), label, Py_EQ);
    if (same < 0) return pending_error();
    sharing += static_cast<std::size_t>(same);
  }
  PyErr_Format(PyExc_ValueError, text::column_label_ambiguous, label, sharing);
  return pending_error();
}

Result<Ref> label_positions(PyObject* labels) {
  GW_TRY(Ref positions, checked(PyDict_New()));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(labels); ++i) {
    PyObject* label = PyTuple_GET_ITEM(labels, i);
    const int seen = PyDict_Contains(positions.get(), label);
    if (seen < 0) return pending_error();
    Ref value = seen ? Ref::borrow(Py_None) : Ref::steal(PyLong_FromSsize_t(i));
    if (!value || PyDict_SetItem(positions.get(), label, value.get()) < 0) return pending_error();
  }
  return positions;
}

Result<std::size_t> array_position(PyObject* item, std::size_t cols) {
  GW_TRY(Ref index, checked(PyNumber_Index(item)));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return pending_error();
  if (overflow == 0 && value >= 0 && static_cast<unsigned long long>(value) < cols)
    return static_cast<std::size_t>(value);
  GW_TRY(Ref shown, checked(PyObject_Str(index.get())));
  const char* digits = PyUnicode_AsUTF8(shown.get());
  if (digits == nullptr) return pending_error();
  return error(PyExc_IndexError, text::column_out_of_range(digits, cols));
}

// The listed columns as positions, in the order listed: labels of a frame,
// indices of an array with `cols` columns.
Result<std::vector<std::size_t>> listed_positions(PyObject* listed, const FrameParts* frame,
                                                  std::size_t cols) {
  if (PyUnicode_Check(listed) || PyBytes_Check(listed)) {
    GW_TRY(Ref name, checked(PyType_GetQualName(Py_TYPE(listed))));
    return formatted_error(PyExc_TypeError, text::columns_not_a_collection, name.get());
  }
  Ref items = Ref::steal(PyObject_GetIter(listed));
  if (!items) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return pending_error();
    PyErr_Clear();
    GW_TRY(Ref name, checked(PyType_GetQualName(Py_TYPE(listed))));
    return formatted_error(PyExc_TypeError, text::columns_not_a_collection, name.get());
  }
  Ref positions;
  if (frame) {
    GW_TRY(positions, label_positions(frame->labels.get()));
  }
  std::vector<std::size_t> out;
  std::vector<bool> taken(cols, false);
  while (Ref item = Ref::steal(PyIter_Next(items.get()))) {
    GW_TRY(std::size_t p, frame ? label_position(positions.get(), frame->labels.get(), item.get())
                                : array_position(item.get(), cols));
    if (taken[p]) return columns_error(text::column_listed_twice, item.get());
    taken[p] = true;
    out.push_back(p);
  }
  if (PyErr_Occurred()) return pending_error();
  return out;
}

// The columns argument as positions; nothing for every column. Read before
// the data: it may run Python code, and the data's cells may be lent to the
// call once read.
Result<std::optional<std::vector<std::size_t>>> chosen_columns(PyObject* listed, PyObject* data,
                                                               const FrameParts* frame) {
  if (!given(listed)) return std::nullopt;
  std::size_t cols = 0;
  if (frame) {
    cols = static_cast<std::size_t>(PyTuple_GET_SIZE(frame->labels.get()));
  } else if (PyArray_Check(data) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(data)) == 2) {
    cols = static_cast<std::size_t>(PyArray_DIM(reinterpret_cast<PyArrayObject*>(data), 1));
  } else {
    return std::nullopt;  // not data a call takes: the conversion says so
  }
  auto positions = listed_positions(listed, frame, cols);
  if (!positions) {
    if (auto* e = std::get_if<PythonError>(&positions.error())) add_note(*e, text::processing("columns"));
    return std::unexpected(std::move(positions).error());
  }
  return std::optional(std::move(*positions));
}

// The bits as a bool array of their shape, or a bool frame with the
// caller's index and labels.
Result<Ref> new_mask(const CellBits& bits, const FrameParts* frame) {
  npy_intp dims[2] = {static_cast<npy_intp>(bits.rows), static_cast<npy_intp>(bits.cols)};
  GW_TRY(Ref array, checked(PyArray_SimpleNew(2, dims, NPY_BOOL)));
  auto* cells = static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
  gapwright::fill_bytes(bits, std::span<std::uint8_t>(cells, bits.rows * bits.cols));
  if (!frame) return array;
  GW_TRY(Ref pandas, checked(PyImport_ImportModule("pandas")));
  GW_TRY(Ref make, checked(PyObject_GetAttrString(pandas.get(), "DataFrame")));
  GW_TRY(Ref args, checked(PyTuple_Pack(1, array.get())));
  GW_TRY(Ref kwargs, checked(Py_BuildValue("{sOsO}", "index", frame->index.get(), "columns",
                                            frame->columns.get())));
  return checked(PyObject_Call(make.get(), args.get(), kwargs.get()));
}

// The caller's index and labels on the result frame.
Result<Ref> restored(Ref result, const FrameParts& frame) {
  if (PyObject_SetAttrString(result.get(), "columns", frame.columns.get()) < 0 ||
      PyObject_SetAttrString(result.get(), "index", frame.index.get()) < 0)
    return pending_error();
  return result;
}

// The Punched of a call whose holes are made: the result of the caller's
// kind (a frame with the caller's index and labels), the mask, the report.
Result<Ref> punched(Input& input, const CellBits& holes, CallRecord&& record,
                    const FrameParts* frame) {
  record.placed = gapwright::count(holes);
  record.holes_per_column = gapwright::count_per_column(holes);
  GW_TRY(Ref result, call_result(input));
  GW_TRY(Ref mask, new_mask(holes, frame));
  if (frame) {
    GW_TRY(result, restored(std::move(result), *frame));
  }
  GW_TRY(Ref report, new_report(std::move(record), frame ? frame->labels.get() : nullptr));
  return new_punched(result.get(), mask.get(), report.get());
}

// The listed columns, or every column in order.
Result<std::vector<std::size_t>> call_columns(std::optional<std::vector<std::size_t>> listed,
                                              std::size_t cols) {
  if (!listed) {
    std::vector<std::size_t> all(cols);
    for (std::size_t c = 0; c < cols; ++c) all[c] = c;
    return all;
  }
  for (const std::size_t c : *listed)
    if (c >= cols) return error(PyExc_IndexError, text::column_out_of_range(std::to_string(c), cols));
  return std::move(*listed);
}

// What every punch reads, in this order: the rate, the frame's parts, the
// listed columns, then the data.
struct PunchArgs {
  double rate = 0.0;
  std::optional<FrameParts> frame;
  std::optional<std::vector<std::size_t>> listed;
  Input input;
  const FrameParts* parts() const { return frame ? &*frame : nullptr; }
};

Result<PunchArgs> punch_args(PyObject* data, PyObject* rate_arg, PyObject* listed) {
  GW_TRY(double rate, to_double(rate_arg, "missing_rate"));
  GW_TRY(std::optional<FrameParts> frame, frame_parts(data));
  GW_TRY(auto listed_columns, chosen_columns(listed, data, frame ? &*frame : nullptr));
  GW_TRY(Input input, read_input(data));
  // The report keys the columns by these labels. A frame that tells another
  // count of labels each time it is asked is refused, not keyed wrongly.
  if (frame) {
    const auto labels = static_cast<std::size_t>(PyTuple_GET_SIZE(frame->labels.get()));
    if (labels != input.data.cols())
      return error(PyExc_ValueError, text::label_count(labels, input.data.cols()));
  }
  return PunchArgs{rate, std::move(frame), std::move(listed_columns), std::move(input)};
}

Result<Ref> punch_mcar(PyObject* generator, PyObject* data, PyObject* rate_arg,
                       PyObject* listed) {
  auto* obj = as_instance<gapwright::Mcar>(generator);
  GW_TRY(auto use, ExclusiveUse::take(obj->use));
  // Nothing of Python runs from here until the holes are written: a float
  // array lends its cells to the call.
  GW_TRY(PunchArgs args, punch_args(data, rate_arg, listed));
  GW_TRY(std::vector<std::size_t> columns,
         call_columns(std::move(args.listed), args.input.data.cols()));
  auto holes = make_holes(args.input.data, [&] {
    return gapwright::drop(obj->value, args.input.data, args.rate, columns);
  });
  if (!holes) return std::unexpected(mcar_error(std::move(holes).error()));
  CallRecord record;
  record.requested = gapwright::count(*holes);  // MCAR places all or fails
  record.rate = args.rate;
  return punched(args.input, *holes, std::move(record), args.parts());
}

// Gives each warning to Python's warnings as a plain call does, and keeps its text.
Warn recording_warn(std::vector<std::string>& texts) {
  return [&texts](const gapwright::Warning& warning) {
    texts.push_back(text::warning(warning));
    python_warn()(warning);
  };
}

// The holes of a plain call, read against the cells present before it.
template <class Value>
gapwright::Result<CellBits> call_holes(Value& value, CallData& data, double rate,
                                       const Warn& warn, CallRecord& record) {
  const CellBits before = gapwright::present_cells(data.cells(), data.rows(), data.cols());
  GW_TRY_VOID(gapwright::drop(value, data, rate, warn, &record));
  return gapwright::new_holes(before, data);
}

// MNAR on the listed columns: the call on a table of them, in the order
// listed, its holes written back.
gapwright::Result<CellBits> listed_holes(gapwright::Mnar& mnar, CallData& data, double rate,
                                         const Warn& warn, CallRecord& record,
                                         std::span<const std::size_t> columns) {
  gapwright::Matrix& table = data.matrix();
  CallData sub(gapwright::column_table(table, columns));
  GW_TRY(CellBits holes, call_holes(mnar, sub, rate, warn, record));
  return gapwright::write_back(table, holes, columns);
}

// MAR on the listed columns: its targets among them, its drivers among all.
gapwright::Result<CellBits> listed_holes(gapwright::Mar& mar, CallData& data, double rate,
                                         const Warn& warn, CallRecord& record,
                                         std::span<const std::size_t> columns) {
  const CellBits before = gapwright::present_cells(data.cells(), data.rows(), data.cols());
  GW_TRY_VOID(gapwright::drop(mar, data, rate, warn, &record, columns));
  return gapwright::new_holes(before, data);
}

// A MAR or MNAR object's call with its mask and report: the same steps,
// draws and warnings as the object's own call.
template <class Value>
Result<Ref> punch_generator(PyObject* generator, PyObject* data, PyObject* rate_arg,
                            PyObject* listed) {
  auto* obj = as_instance<Value>(generator);
  GW_TRY(auto use, ExclusiveUse::take(obj->use));
  // From here Python code runs only as a warning, before which the core
  // copies any lent cells.
  GW_TRY(PunchArgs args, punch_args(data, rate_arg, listed));
  Input& input = args.input;
  CallRecord record;
  const Warn warn = recording_warn(record.warnings);
  const bool some = args.listed.has_value();
  std::vector<std::size_t> columns;
  if (some) {
    GW_TRY(columns, call_columns(std::move(args.listed), input.data.cols()));
  }
  GW_TRY(CellBits holes,
         make_holes(input.data, [&]() -> gapwright::Result<CellBits> {
           if (!some) return call_holes(obj->value, input.data, args.rate, warn, record);
           return listed_holes(obj->value, input.data, args.rate, warn, record, columns);
         }));
  return punched(input, holes, std::move(record), args.parts());
}

// "MAR" or "MNAR" for gapwright's generators, else nothing.
Result<std::optional<std::string>> generator_kind(PyObject* generator) {
  GW_TRY(Ref gapwright, checked(PyImport_ImportModule("gapwright")));
  for (const char* name : {"MAR", "MNAR"}) {
    GW_TRY(Ref cls, checked(PyObject_GetAttrString(gapwright.get(), name)));
    if (reinterpret_cast<PyObject*>(Py_TYPE(generator)) == cls.get()) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

PyObject* punch(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry([&]() -> Result<Ref> {
    static constexpr Signature sig{"punch()", punch_params, 3};
    GW_TRY(auto bound, bind(sig, args, kwargs));
    PyObject* mcar = mcar_class();
    if (mcar == nullptr) return pending_error();
    if (reinterpret_cast<PyObject*>(Py_TYPE(bound[0])) == mcar)
      return punch_mcar(bound[0], bound[1], bound[2], bound[3]);
    GW_TRY(auto kind, generator_kind(bound[0]));
    if (kind == "MAR")
      return punch_generator<gapwright::Mar>(bound[0], bound[1], bound[2], bound[3]);
    if (kind == "MNAR")
      return punch_generator<gapwright::Mnar>(bound[0], bound[1], bound[2], bound[3]);
    GW_TRY(Ref name, checked(PyType_GetQualName(Py_TYPE(bound[0]))));
    return formatted_error(PyExc_TypeError, text::not_a_generator, name.get());
  });
}

PyObject* new_holes(PyObject*, PyObject* args, PyObject* kwargs) {
  return entry([&]() -> Result<Ref> {
    static constexpr Signature sig{"new_holes()", holes_params, 2};
    GW_TRY(auto bound, bind(sig, args, kwargs));
    GW_TRY(std::optional<FrameParts> frame, frame_parts(bound[0]));
    // Both read by the rules of a call's conversion in: what it reads as
    // missing is missing here, a removed text among it.
    // Each read into cells of its own (matrix()): reading the second runs
    // Python code, which must not reach cells the first only borrowed.
    GW_TRY(Input before, read_input(bound[0]));
    const gapwright::Matrix& was = before.data.matrix();
    GW_TRY(Input after, read_input(bound[1]));
    const gapwright::Matrix& is = after.data.matrix();
    const std::size_t rows = was.rows(), cols = was.cols();
    if (is.rows() != rows || is.cols() != cols)
      return error(PyExc_ValueError, text::shapes_differ(rows, cols, is.rows(), is.cols()));
    const CellBits present = gapwright::present_cells(was.cells(), rows, cols);
    return new_mask(gapwright::new_holes(present, is.cells()), frame ? &*frame : nullptr);
  });
}

}  // namespace py::gapkit
