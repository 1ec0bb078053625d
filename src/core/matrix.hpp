#pragma once
// The data matrix the generators work on and the cells they name.
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace gapwright {

// Storage for the cells. Sizing leaves new cells uninitialised (every path
// that makes a matrix writes all its cells, so zeroing them first is a
// wasted pass over the memory), and the first allocation of a given size may
// use a buffer that someone else owns and keeps alive for as long as the
// storage lives: the output array, so the holes land in it directly.
template <class T>
class CellAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  CellAllocator() = default;
  CellAllocator(T* lent, std::size_t size) : lent_(lent), lent_size_(size) {}
  template <class U>
  CellAllocator(const CellAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (lent_ != nullptr && n == lent_size_) return lent_;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (p != lent_) std::allocator<T>().deallocate(p, n);
  }
  // A copy of the storage gets memory of its own.
  CellAllocator select_on_container_copy_construction() const { return {}; }

  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }

  friend bool operator==(const CellAllocator& a, const CellAllocator& b) {
    return a.lent_ == b.lent_;
  }

 private:
  T* lent_ = nullptr;
  std::size_t lent_size_ = 0;
};

struct Cells : std::vector<double, CellAllocator<double>> {
  using Base = std::vector<double, CellAllocator<double>>;
  using Base::Base;
  Cells() = default;
  // From a plain list of values, copied.
  Cells(const std::vector<double>& values) : Base(values.begin(), values.end()) {}
  Cells(std::initializer_list<double> values) : Base(values) {}
};

// rows x cols doubles, row-major: cell (r, c) at offset r * cols + c; NaN marks
// a missing cell.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  Cells data;

  double& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  double at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

struct Cell {
  std::size_t row = 0;
  std::size_t col = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};
using CellList = std::vector<Cell>;

}  // namespace gapwright
