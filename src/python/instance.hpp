#pragma once
// The classes of the modules: GC heap types whose instances hold one C++
// value and the flag that keeps its uses apart. The lifetime slots and the
// PyType_Spec are written once here; each class adds its own slots.
#include <array>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "boundary.hpp"
#include "use_flag.hpp"

namespace py {

template <class Value>
struct Instance {
  PyObject_HEAD
  Value value;
  UseFlag use;
};

template <class Value>
Instance<Value>* as_instance(PyObject* self) {
  return reinterpret_cast<Instance<Value>*>(self);
}

// A new instance of `type` holding `value`. The value is built in full
// before the object is allocated, and nothing can fail after that, so
// dealloc always finds both members built.
template <class Value>
[[nodiscard]] Result<Ref> new_instance(PyTypeObject* type, Value&& value) {
  using Held = std::remove_cvref_t<Value>;
  GW_TRY(Ref self, checked(type->tp_alloc(type, 0)));
  auto* obj = as_instance<Held>(self.get());
  new (&obj->value) Held(std::forward<Value>(value));
  new (&obj->use) UseFlag();
  return self;
}

inline int instance_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));  // instances own a reference to their heap type
  return 0;
}

// Instances hold no Python objects, so there is nothing to clear.
inline int instance_clear(PyObject*) { return 0; }

template <class Value>
void instance_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  auto* obj = as_instance<Value>(self);
  obj->value.~Value();
  obj->use.~UseFlag();
  type->tp_free(self);
  Py_DECREF(type);
}

// The class's own slots, then the lifetime slots and the end marker.
template <class Value, std::size_t N>
std::array<PyType_Slot, N + 4> instance_slots(const PyType_Slot (&own)[N]) {
  std::array<PyType_Slot, N + 4> slots{};
  for (std::size_t i = 0; i < N; ++i) slots[i] = own[i];
  slots[N] = {Py_tp_dealloc, reinterpret_cast<void*>(instance_dealloc<Value>)};
  slots[N + 1] = {Py_tp_traverse, reinterpret_cast<void*>(instance_traverse)};
  slots[N + 2] = {Py_tp_clear, reinterpret_cast<void*>(instance_clear)};
  slots[N + 3] = {0, nullptr};
  return slots;
}

// No Py_TPFLAGS_BASETYPE: Python refuses subclasses.
template <class Value>
PyType_Spec instance_spec(const char* name, PyType_Slot* slots) {
  return PyType_Spec{
      .name = name,
      .basicsize = static_cast<int>(sizeof(Instance<Value>)),
      .itemsize = 0,
      .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
      .slots = slots,
  };
}

}  // namespace py
