// The gapwright module: the MAR and MNAR classes.
#include <array>
#include <atomic>
#include <string>

#include "args.hpp"
#include "boundary.hpp"
#include "call_steps.hpp"
#include "convert.hpp"
#include "generators/mar.hpp"
#include "generators/mnar.hpp"
#include "instance.hpp"
#include "messages.hpp"
#include "numpy.hpp"
#include "objects.hpp"
#include "registry.hpp"
#include "use_flag.hpp"

namespace {

using gapwright::Mar;
using gapwright::Mnar;

// This order is the positional order of the arguments and the index order of `bound` in mar_new,
// so moving a name means changing the indices there. max_missing_per_column is index 2 here but 4
// in mnar_params.
constexpr std::array<const char*, 5> mar_params{"mean", "variance", "max_missing_per_column",
                                                 "mode", "random_seed"};
constexpr std::array<const char*, 7> mnar_params{
    "mean", "variance", "block_size", "n_blobs", "max_missing_per_column", "mode", "random_seed"};
constexpr std::array<const char*, 2> call_params{"data", "missing_rate"};

struct Settings {
  gapwright::ModeParams params;
  double max_missing_per_column = 0.8;
  std::string mode = "GM";
  std::optional<std::uint64_t> seed;
};

// Convert in parameter order; the first failure wins. `args` maps each of the
// seven MNAR parameters to its bound object (nullptr where absent).
py::Result<Settings> convert_settings(const std::array<PyObject*, 7>& args) {
  Settings s;
  GW_TRY(s.params.mean, py::optional_double(args[0], "mean"));
  GW_TRY(s.params.variance, py::optional_double(args[1], "variance"));
  GW_TRY(s.params.block_size, py::optional_pair(args[2], "block_size"));
  GW_TRY(s.params.n_blobs, py::optional_usize(args[3], "n_blobs"));
  // nullptr means the argument was left out, so the default in `s` stays; an object that was
  // passed is converted.
  if (args[4] != nullptr) {
    GW_TRY(s.max_missing_per_column, py::to_double(args[4], "max_missing_per_column"));
  }
  if (args[5] != nullptr) {
    GW_TRY(s.mode, py::to_text(args[5], "mode"));
  }
  GW_TRY(s.seed, py::optional_u64(args[6], "random_seed"));
  return s;
}

PyObject* mar_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"MAR.__new__()", mar_params, 0};
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    // MAR has no block_size or n_blobs, so entries 2 and 3 are nullptr and its own arguments 2, 3
    // and 4 move to entries 4, 5 and 6.
    GW_TRY(Settings s, convert_settings({bound[0], bound[1], nullptr, nullptr, bound[2], bound[3],
                                         bound[4]}));
    GW_TRY(gapwright::Mode mode, gapwright::make_mode(s.mode, s.params, py::python_warn()));
    gapwright::RandomSource rng = gapwright::build_rng(s.seed);
    // The refusal comes before new_instance, so there is no object to undo, and after make_mode,
    // so an error from make_mode is reported first.
    if (gapwright::is_pattern(mode))
      return std::unexpected(
          gapwright::Errors(gapwright::UnsupportedMode{std::string(gapwright::mode_name(mode))}));
    return py::new_instance(type, Mar{mode, s.max_missing_per_column, rng});
  });
}

PyObject* mnar_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"MNAR.__new__()", mnar_params, 0};
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    GW_TRY(Settings s, convert_settings({bound[0], bound[1], bound[2], bound[3], bound[4],
                                         bound[5], bound[6]}));
    GW_TRY(gapwright::Mode mode, gapwright::make_mode(s.mode, s.params, py::python_warn()));
    gapwright::RandomSource rng = gapwright::build_rng(s.seed);
    return py::new_instance(type, Mnar{mode, s.max_missing_per_column, rng});
  });
}

// Value must be the type `self` was created with, since as_instance casts without a check. `use`
// lives until the lambda returns and is taken before the conversions, because reading an argument
// can run Python code that uses this same object again.
template <class Value>
PyObject* generator_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* full_name) {
  return py::entry([&]() -> py::Result<py::Ref> {
    // Not static constexpr as in the constructors, because full_name is a run-time argument. The 2
    // makes both parameters required.
    const py::Signature sig{full_name, call_params, 2};
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    auto* obj = py::as_instance<Value>(self);
    GW_TRY(auto use, py::ExclusiveUse::take(obj->use));
    // The rate is converted before the data is read, although data comes first: a bad missing_rate
    // then fails without the cost of reading the cells.
    GW_TRY(double rate, py::to_double(bound[1], "missing_rate"));
    GW_TRY(py::Input input, py::read_input(bound[0]));
    // drop runs inside make_holes on input.data; call_result then builds the return value from the
    // same input, so it has to come after.
    GW_TRY_VOID(py::make_holes(input.data, [&] {
      return gapwright::drop(obj->value, input.data, rate, py::python_warn());
    }));
    return py::call_result(input);
  });
}

PyObject* mar_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return generator_call<Mar>(self, args, kwargs, "MAR.__call__()");
}
PyObject* mnar_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return generator_call<Mnar>(self, args, kwargs, "MNAR.__call__()");
}

// MAR never holds a pattern mode: its constructor refuses them.
std::string mar_text(const Mar& mar) { return py::text::generator_repr("MAR", mar.mode); }
std::string mnar_text(const Mnar& mnar) { return py::text::generator_repr("MNAR", mnar.mode); }

// `text` is a template argument because a repr slot passes nothing but `self`. Shared use is
// enough, as `text` takes the value by const reference.
template <class Value, std::string (*text)(const Value&)>
PyObject* generator_repr(PyObject* self) {
  return py::entry([&]() -> py::Result<py::Ref> {
    auto* obj = py::as_instance<Value>(self);
    GW_TRY(auto use, py::SharedUse::take(obj->use));
    return py::new_str(text(obj->value));
  });
}

// mar_spec keeps a pointer into this array, so it cannot be a local. instance_slots turns the 4
// entries into 8, the end marker last. CPython takes the docstring up to "--" as
// __text_signature__, provided it starts with the class name and an opening parenthesis.
auto mar_slots = py::instance_slots<Mar>({
    {Py_tp_new, reinterpret_cast<void*>(mar_new)},
    {Py_tp_call, reinterpret_cast<void*>(mar_call)},
    {Py_tp_repr, reinterpret_cast<void*>(generator_repr<Mar, mar_text>)},
    {Py_tp_doc, const_cast<char*>("MAR(mean=None, variance=None, max_missing_per_column=..., "
                                  "mode=\"GM\", random_seed=None)\n--\n\n")},
});

auto mnar_slots = py::instance_slots<Mnar>({
    {Py_tp_new, reinterpret_cast<void*>(mnar_new)},
    {Py_tp_call, reinterpret_cast<void*>(mnar_call)},
    {Py_tp_repr, reinterpret_cast<void*>(generator_repr<Mnar, mnar_text>)},
    {Py_tp_doc, const_cast<char*>("MNAR(mean=None, variance=None, block_size=None, n_blobs=None, "
                                  "max_missing_per_column=..., mode=\"GM\", random_seed=None)"
                                  "\n--\n\n")},
});

// "builtins." and no module: the classes report __module__ "builtins".
PyType_Spec mar_spec = py::instance_spec<Mar>("builtins.MAR", mar_slots.data());
PyType_Spec mnar_spec = py::instance_spec<Mnar>("builtins.MNAR", mnar_slots.data());

// A return of -1 makes the import fail. The class pointers are static, so a second execution
// passes the same two variables to add_class.
int gapwright_exec(PyObject* module) {
  if (py::prepare_module(module, "gapwright") < 0) return -1;
  static std::atomic<PyObject*> mnar_class{nullptr};
  static std::atomic<PyObject*> mar_class{nullptr};
  if (py::add_class(module, "MNAR", mnar_class, mnar_spec) < 0) return -1;
  if (py::add_class(module, "MAR", mar_class, mar_spec) < 0) return -1;
  return 0;
}

PyModuleDef gapwright_def =
    py::module_def("gapwright", "", nullptr, py::module_slots<gapwright_exec>);

}  // namespace

// Returns the definition, not a finished module: under multi-phase initialization the import
// system creates the module and then executes it.
PyMODINIT_FUNC PyInit_gapwright() { return PyModuleDef_Init(&gapwright_def); }
