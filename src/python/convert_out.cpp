// The data matrix out: a new array or DataFrame of the caller's kind, with
// the texts of the text columns put back.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "large_memory.hpp"
#include "messages.hpp"
#include "numpy.hpp"
#include "objects.hpp"
#include "parallel.hpp"
#include "text_objects.hpp"

namespace py {
namespace {

using gapwright::Matrix;
using seamkit::DecoderMap;
using seamkit::EncodingInfo;

// The decoder map of a text column of the record. A record restored from
// a state, used on data of another shape, may name a column without a map
// or one the data does not have.
Result<const DecoderMap*> decoder_of(const EncodingInfo& info, std::size_t cols,
                                     std::size_t column) {
  auto found = info.decoders.find(column);
  if (found == info.decoders.end()) return error(PyExc_ValueError, text::no_decoder_map(column));
  if (column >= cols) return error(PyExc_ValueError, text::text_column_not_in_data(column, cols));
  return &found->second;
}

std::array<npy_intp, 2> dims_of(std::size_t rows, std::size_t cols) {
  constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<npy_intp>::max());
  gapwright::check(rows <= limit && cols <= limit, "the matrix is too large for NumPy");
  return {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
}

std::array<npy_intp, 2> dims_of(const Matrix& m) {
  gapwright::check(m.cells().size() == m.rows() * m.cols(), "the matrix does not match its shape");
  return dims_of(m.rows(), m.cols());
}

// The call's data as a frame is made from it: the row-major matrix, or a
// copy of every column, each contiguous, whose columns go back to the system
// as soon as the frame holds their cells (so the data is not held twice at
// the end).
class DataView {
 public:
  explicit DataView(Matrix& m)
      : data_(m.cells().data()), rows_(m.rows()), cols_(m.cols()), row_step_(m.cols()),
        col_step_(1), matrix_(&m) {
    dims_of(m);
  }
  explicit DataView(gapwright::ColumnCopy& copy)
      : data_(copy.data.cells().data()), rows_(copy.rows), cols_(copy.slot_of.size()),
        row_step_(1), col_step_(copy.rows), copy_(&copy) {
    for (std::size_t c = 0; c < cols_; ++c)
      gapwright::check(copy.slot_of[c] == c, "a column copy out of the columns' order");
    gapwright::check(copy.data.cells().size() == rows_ * cols_,
                     "the copy does not match its shape");
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  double at(std::size_t r, std::size_t c) const { return data_[r * row_step_ + c * col_step_]; }
  // The matrix, when the cells are its own row-major ones.
  Matrix* matrix() const { return matrix_; }
  // Column c from row r0 on, contiguous: the copy's only.
  const double* column(std::size_t c, std::size_t r0 = 0) const { return data_ + c * rows_ + r0; }
  // Rows r0 to r1 of column c are not read again.
  void done_with(std::size_t c, std::size_t r0, std::size_t r1) const {
    if (copy_ != nullptr && r1 > r0) copy_->data.release_cells(c * rows_ + r0, r1 - r0);
  }

 private:
  const double* data_;
  std::size_t rows_, cols_, row_step_, col_step_;
  Matrix* matrix_ = nullptr;
  gapwright::ColumnCopy* copy_ = nullptr;
};

Result<Ref> float_array(const Matrix& m, const OutArray& out) {
  auto dims = dims_of(m);
  // On the float path the matrix works in this array.
  if (out.filled) return std::move(out.filled);
  GW_TRY(Ref array, checked(PyArray_SimpleNew(2, dims.data(), NPY_DOUBLE)));
  if (!m.cells().empty()) {
    auto* to = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    const double* from = m.cells().data();
    gapwright::par::for_ranges(
        m.cells().size(),
        [&](std::size_t begin, std::size_t end) {
          std::memcpy(to + begin, from + begin, (end - begin) * sizeof(double));
        },
        std::size_t{1} << 17);
  }
  return array;
}

// Store a new reference into an object array's slot, releasing what was there.
void put(PyObject** slot, PyObject* value) {
  Py_INCREF(value);
  Py_XSETREF(*slot, value);  // the array owns the reference from here
}

// A new object array, its cells null until filled. NumPy zero-fills it with
// calloc and asks for no huge pages there, so its first writes would fault
// in 4 KB at a time (40 MB: 10,000 faults); the cells are untouched yet.
Result<Ref> new_object_array(int nd, npy_intp* dims, bool fortran) {
  GW_TRY(Ref made, checked(PyArray_New(&PyArray_Type, nd, dims, NPY_OBJECT, nullptr, nullptr, 0,
                                       fortran ? NPY_ARRAY_F_CONTIGUOUS : 0, nullptr)));
  auto* array = reinterpret_cast<PyArrayObject*>(made.get());
  gapwright::advise_huge_pages(PyArray_DATA(array), static_cast<std::size_t>(PyArray_NBYTES(array)));
  return made;
}

// An object array: Python floats in number columns, texts (or "NaN") in the
// text columns.
Result<Ref> object_array(const Matrix& m, const EncodingInfo& info) {
  auto dims = dims_of(m);
  std::vector<std::pair<std::size_t, const DecoderMap*>> text_columns;
  for (std::size_t c : info.columns) {
    GW_TRY(const DecoderMap* decoder, decoder_of(info, m.cols(), c));
    text_columns.emplace_back(c, decoder);
  }
  GW_TRY(Ref made, new_object_array(2, dims.data(), false));
  auto* array = reinterpret_cast<PyArrayObject*>(made.get());
  auto slot = [&](std::size_t r, std::size_t c) {
    return reinterpret_cast<PyObject**>(
        PyArray_GETPTR2(array, static_cast<npy_intp>(r), static_cast<npy_intp>(c)));
  };
  // With no rows there is nothing to fill, however many columns are claimed.
  std::vector<bool> is_text(m.rows() == 0 ? 0 : m.cols(), false);
  for (const auto& column : text_columns) {
    if (!is_text.empty()) is_text[column.first] = true;
  }
  // Without columns there is nothing per row either, however many rows are claimed.
  for (std::size_t r = 0; r < m.rows() && m.cols() > 0; ++r)
    for (std::size_t c = 0; c < m.cols(); ++c) {
      if (is_text[c]) continue;
      GW_TRY(Ref number, checked(PyFloat_FromDouble(m.at(r, c))));
      Py_XSETREF(*slot(r, c), number.release());  // the array owns the reference from here
    }
  GW_TRY(Ref nan_text, new_str("NaN"));
  for (const auto& [c, decoder] : text_columns) {
    TextObjects cells(*decoder, nan_text.get(), m.rows());
    for (std::size_t r = 0; r < m.rows(); ++r) {
      GW_TRY(PyObject * text, cells.cell(m.at(r, c)));
      put(slot(r, c), text);
    }
  }
  return made;
}

// Some columns of the frame, all text columns or all number columns.
struct Part {
  std::vector<std::size_t> columns;
  bool text = false;
};

// Neighbouring columns of one kind together.
std::vector<Part> stretches_of(const std::vector<bool>& is_text) {
  std::vector<Part> out;
  for (std::size_t c = 0; c < is_text.size(); ++c) {
    if (out.empty() || out.back().text != is_text[c]) out.push_back(Part{{}, is_text[c]});
    out.back().columns.push_back(c);
  }
  return out;
}

// All number columns, then all text columns.
std::vector<Part> kinds_of(const std::vector<bool>& is_text) {
  std::vector<Part> out{Part{{}, false}, Part{{}, true}};
  for (std::size_t c = 0; c < is_text.size(); ++c) out[is_text[c] ? 1 : 0].columns.push_back(c);
  std::erase_if(out, [](const Part& p) { return p.columns.empty(); });
  return out;
}

// The part's number columns as a new float64 array that holds its columns
// one after another, as pandas keeps the blocks of its own frames (a copy or
// a mask of a frame has them so): the one copy of these cells that the
// result keeps. `last`: no part reads the cells after this one.
Result<Ref> number_block(const DataView& in, const Part& part, bool last) {
  const std::size_t width = part.columns.size(), rows = in.rows();
  npy_intp dims[2] = {dims_of(rows, width)[0], static_cast<npy_intp>(width)};
  GW_TRY(Ref made, checked(PyArray_New(&PyArray_Type, 2, dims, NPY_DOUBLE, nullptr, nullptr, 0,
                                       NPY_ARRAY_F_CONTIGUOUS, nullptr)));
  auto* to = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(made.get())));
  if (rows == 0 || width == 0) return made;
  if (in.matrix() == nullptr) {
    // From the columns: one copy each, and each column's memory in the copy
    // goes back, whole, once its last piece is copied.
    constexpr std::size_t piece = gapwright::huge_page / sizeof(double);  // rows
    const std::size_t pieces = (rows + piece - 1) / piece;
    std::vector<std::atomic<std::size_t>> left(width);
    for (auto& n : left) n.store(pieces, std::memory_order_relaxed);
    gapwright::par::for_ranges(width * pieces, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::size_t k = i / pieces, r0 = (i % pieces) * piece;
        const std::size_t r1 = std::min(rows, r0 + piece);
        std::memcpy(to + k * rows + r0, in.column(part.columns[k], r0), (r1 - r0) * sizeof(double));
        if (left[k].fetch_sub(1, std::memory_order_acq_rel) == 1)
          in.done_with(part.columns[k], 0, rows);
      }
    }, 1);
    return made;
  }
  // From the row-major matrix; as the last part, its rows go back as they
  // are copied.
  Matrix* const matrix = in.matrix();
  gapwright::ReleaseCells release;
  if (last)
    release = [matrix](std::size_t first, std::size_t count) { matrix->release_cells(first, count); };
  gapwright::rows_to_columns(matrix->cells().data(), rows, in.cols(), part.columns, to, {}, release);
  return made;
}

// The part's text columns as a new object array, each column's cells next
// to each other; None where the text is missing. Every text is made first;
// then the cells are filled in parallel as plain pointers, and a last pass
// on this thread takes the array's reference to each (reference counts are
// the interpreter's, not to be touched from other threads).
Result<Ref> text_block(const DataView& in, const Part& part,
                       const std::vector<const DecoderMap*>& decoders) {
  const std::size_t width = part.columns.size(), rows = in.rows();
  npy_intp dims[2] = {dims_of(rows, width)[0], static_cast<npy_intp>(width)};
  GW_TRY(Ref made, new_object_array(2, dims, true));
  auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(made.get())));
  std::vector<TextObjects> cells;
  cells.reserve(width);
  for (std::size_t c : part.columns) {
    cells.emplace_back(*decoders[c], Py_None, rows);
    GW_TRY_VOID(cells.back().make_table());
  }
  // A few rows at a time, all columns of the part: the matrix rows are then
  // fetched from memory once, not once per column. A code beyond the table
  // (only a restored record has one) is left null for the last pass.
  gapwright::par::for_ranges(rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (std::size_t k = 0; k < width; ++k)
        slots[k * rows + r] = cells[k].known(in.at(r, part.columns[k]));
  }, 8192);
  const std::size_t total = width * rows;
  for (std::size_t i = 0; i < total; ++i) {
    if (slots[i] == nullptr) {
      const std::size_t k = i / rows, r = i % rows;
      auto text = cells[k].cell(in.at(r, part.columns[k]));
      if (!text) {
        // The array owns the references taken so far and none beyond.
        std::fill(slots + i, slots + total, nullptr);
        return std::unexpected(std::move(text.error()));
      }
      slots[i] = *text;
    }
    Py_INCREF(slots[i]);
  }
  return made;
}

Result<Ref> call_with_columns(PyObject* frame_class, PyObject* cells, PyObject* labels) {
  GW_TRY(Ref kwargs, checked(PyDict_New()));
  if (PyDict_SetItemString(kwargs.get(), "columns", labels) < 0)
    return pending_error();
  GW_TRY(Ref args, checked(PyTuple_Pack(1, cells)));
  return checked(PyObject_Call(frame_class, args.get(), kwargs.get()));
}

// Each part of a frame costs about as much as copying this many cells.
constexpr std::size_t cells_per_part = 32768;

// Every column a number column: one frame, labels that do not fit the
// matrix refused by its constructor.
Result<Ref> number_frame(const DataView& in, PyObject* frame_class, PyObject* label_list) {
  Part every{std::vector<std::size_t>(in.cols()), false};
  std::iota(every.columns.begin(), every.columns.end(), std::size_t{0});
  GW_TRY(Ref numbers, number_block(in, every, true));
  return call_with_columns(frame_class, numbers.get(), label_list);
}

// The frames joined side by side without copying.
Result<Ref> side_by_side(PyObject* pandas, const std::vector<Ref>& part_frames) {
  GW_TRY(Ref frames, checked(PyList_New(0)));
  for (const Ref& part_frame : part_frames)
    if (PyList_Append(frames.get(), part_frame.get()) < 0) return pending_error();
  GW_TRY(Ref concat, checked(PyObject_GetAttrString(pandas, "concat")));
  GW_TRY(Ref kwargs, checked(Py_BuildValue("{s:i,s:O}", "axis", 1, "copy", Py_False)));
  GW_TRY(Ref args, checked(PyTuple_Pack(1, frames.get())));
  return checked(PyObject_Call(concat.get(), args.get(), kwargs.get()));
}

// The number columns followed by the text columns, put back in order.
Result<Ref> in_column_order(PyObject* joined, const std::vector<bool>& is_text) {
  // Where each column went: its position among the columns of its kind.
  std::vector<std::size_t> position(is_text.size());
  std::size_t numbers = 0, texts = 0;
  for (std::size_t c = 0; c < is_text.size(); ++c) position[c] = is_text[c] ? texts++ : numbers++;
  for (std::size_t c = 0; c < is_text.size(); ++c) position[c] += is_text[c] ? numbers : 0;
  GW_TRY(Ref order, new_int_list(position));
  // "take" gives a frame of its own, not one that pandas treats as a slice
  // of `joined` and warns about when it is changed.
  return checked(PyObject_CallMethod(joined, "take", "Oi", order.get(), 1));
}

// The frame is put together from one frame per part, joined side by side
// without copying: the same columns, labels, dtypes and index as a float
// frame whose text columns are replaced one by one, but with each number
// cell copied once and no column replaced. The parts are the stretches of
// neighbouring number or text columns; when there are many of them for few
// cells, they are the number and the text columns, put back in order by
// one more copy.
Result<Ref> frame(const DataView& in, const std::vector<std::string>& labels,
                  const EncodingInfo* info) {
  GW_TRY(Ref pandas, checked(PyImport_ImportModule("pandas")));
  std::vector<Ref> names;
  names.reserve(labels.size());
  for (const std::string& label : labels) {
    GW_TRY(Ref text, new_str(label));
    names.push_back(std::move(text));
  }
  auto name_list = [&](const std::vector<std::size_t>& columns) -> Result<Ref> {
    GW_TRY(Ref list, checked(PyList_New(static_cast<Py_ssize_t>(columns.size()))));
    for (std::size_t i = 0; i < columns.size(); ++i)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(names[columns[i]].get()));
    return list;
  };
  GW_TRY(Ref frame_class, checked(PyObject_GetAttrString(pandas.get(), "DataFrame")));
  if (info == nullptr || info->columns.empty() || labels.size() != in.cols()) {
    std::vector<std::size_t> all(labels.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    GW_TRY(Ref label_list, name_list(all));
    GW_TRY(Ref result, number_frame(in, frame_class.get(), label_list.get()));
    if (info != nullptr && !info->columns.empty())
      return error(PyExc_ValueError, text::label_count(labels.size(), in.cols()));
    return result;
  }
  std::vector<bool> is_text(in.cols(), false);
  std::vector<const DecoderMap*> decoders(in.cols(), nullptr);
  for (std::size_t c : info->columns) {
    GW_TRY(decoders[c], decoder_of(*info, in.cols(), c));
    is_text[c] = true;
  }
  std::vector<Part> parts = stretches_of(is_text);
  const bool regroup = parts.size() > 2 && parts.size() * cells_per_part > in.rows() * in.cols();
  if (regroup) parts = kinds_of(is_text);

  // The text parts first: the number parts never read a cell twice, so the
  // last of them can give the cells back as it goes.
  std::vector<std::size_t> build_order;
  for (bool text : {true, false})
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (parts[i].text == text) build_order.push_back(i);
  std::vector<Ref> part_frames(parts.size());
  for (std::size_t i : build_order) {
    const Part& part = parts[i];
    const bool last = i == build_order.back();
    GW_TRY(Ref cells, part.text ? text_block(in, part, decoders) : number_block(in, part, last));
    // A number block gave its columns back as it copied them.
    if (part.text)
      for (std::size_t c : part.columns) in.done_with(c, 0, in.rows());
    GW_TRY(Ref part_names, name_list(part.columns));
    GW_TRY(part_frames[i], call_with_columns(frame_class.get(), cells.get(), part_names.get()));
  }
  if (parts.size() == 1) return std::move(part_frames[0]);
  GW_TRY(Ref joined, side_by_side(pandas.get(), part_frames));
  if (!regroup) return joined;
  return in_column_order(joined.get(), is_text);
}

}  // namespace

Result<Ref> write_result(gapwright::CallData& data, const Out& out, const EncodingInfo* info) {
  if (data.result_in_columns()) {
    const auto* f = std::get_if<OutFrame>(&out);
    gapwright::check(f != nullptr, "a column copy as the result of an array");
    return frame(DataView(data.column_result()), f->labels, info);
  }
  Matrix& matrix = data.matrix();
  return std::visit(gapwright::overloaded{
                        [&](const OutArray& a) -> Result<Ref> {
                          if (info == nullptr) return float_array(matrix, a);
                          return object_array(matrix, *info);
                        },
                        [&](const OutFrame& f) -> Result<Ref> {
                          return frame(DataView(matrix), f.labels, info);
                        },
                    },
                    out);
}

}  // namespace py
