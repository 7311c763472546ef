// Small owning arrays indexed from 1 in every dimension, so that the code
// reads like the formulas: ee(la), cord(k, 3), pr2(j, r, c).
// Access is assert-checked in debug builds; extents are exact (a vec1 of
// size 0 is valid and empty).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace model {

// Storage of the model arrays: zeroed memory straight from calloc, which the
// system backs with pages only where they are written. A file that declares
// millions of points but holds a few therefore commits no memory for the rest
// before its missing record is found, and a request the system refuses is a
// bad_alloc (the memory message), never a process killed for touching it.
template <class T>
struct zeroed_allocator {
  static_assert(std::is_arithmetic_v<T>, "all-zero bytes must be the value zero");
  using value_type = T;
  zeroed_allocator() = default;
  template <class U>
  zeroed_allocator(const zeroed_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // A value-initialised element is already zero: leave calloc's page untouched.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const zeroed_allocator&, const zeroed_allocator&) noexcept { return true; }
};

template <class T>
using zeroed_vector = std::vector<T, zeroed_allocator<T>>;

// A fresh zeroed block of n elements (the old one released first), then `fill`.
template <class T>
void size_zeroed(zeroed_vector<T>& v, std::size_t n, T fill) {
  zeroed_vector<T>().swap(v);
  v.resize(n);
  const T zero{};
  if (std::memcmp(&fill, &zero, sizeof(T)) != 0) v.assign(n, fill);  // -0.0 and NaN too
}

template <class T>
class vec1 {
 public:
  vec1() = default;
  explicit vec1(int n, T fill = T{}) { resize(n, fill); }
  void resize(int n, T fill = T{}) {
    assert(n >= 0);
    size_zeroed(v_, static_cast<std::size_t>(n), fill);
  }
  int size() const { return static_cast<int>(v_.size()); }
  T& operator()(int i) {
    assert(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator()(int i) const {
    assert(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  void fill(T value) { v_.assign(v_.size(), value); }
  void release() { zeroed_vector<T>().swap(v_); }

 private:
  zeroed_vector<T> v_;
};

// Row-major (row, column), both from 1.
template <class T>
class mat1 {
 public:
  mat1() = default;
  mat1(int rows, int cols, T fill = T{}) { resize(rows, cols, fill); }
  void resize(int rows, int cols, T fill = T{}) {
    assert(rows >= 0 && cols >= 0);
    rows_ = rows;
    cols_ = cols;
    size_zeroed(v_, static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), fill);
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  T& operator()(int i, int j) {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(cols_) +
              static_cast<std::size_t>(j - 1)];
  }
  const T& operator()(int i, int j) const {
    assert(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(cols_) +
              static_cast<std::size_t>(j - 1)];
  }
  // Pointer to element (i, 1): the row as a contiguous run of cols() values.
  T* row(int i) { return &(*this)(i, 1); }
  const T* row(int i) const { return &(*this)(i, 1); }
  void fill(T value) { v_.assign(v_.size(), value); }
  void release() {
    zeroed_vector<T>().swap(v_);
    rows_ = cols_ = 0;
  }

 private:
  int rows_ = 0, cols_ = 0;
  zeroed_vector<T> v_;
};

// (i, j, k), all from 1; k varies fastest.
template <class T>
class arr3 {
 public:
  arr3() = default;
  arr3(int n1, int n2, int n3, T fill = T{}) { resize(n1, n2, n3, fill); }
  void resize(int n1, int n2, int n3, T fill = T{}) {
    assert(n1 >= 0 && n2 >= 0 && n3 >= 0);
    n1_ = n1;
    n2_ = n2;
    n3_ = n3;
    size_zeroed(v_,
                static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2) *
                    static_cast<std::size_t>(n3),
                fill);
  }
  int extent1() const { return n1_; }
  T& operator()(int i, int j, int k) {
    assert(i >= 1 && i <= n1_ && j >= 1 && j <= n2_ && k >= 1 && k <= n3_);
    return v_[index(i, j, k)];
  }
  const T& operator()(int i, int j, int k) const {
    assert(i >= 1 && i <= n1_ && j >= 1 && j <= n2_ && k >= 1 && k <= n3_);
    return v_[index(i, j, k)];
  }
  void release() {
    zeroed_vector<T>().swap(v_);
    n1_ = n2_ = n3_ = 0;
  }

 private:
  std::size_t index(int i, int j, int k) const {
    return (static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n2_) +
            static_cast<std::size_t>(j - 1)) *
               static_cast<std::size_t>(n3_) +
           static_cast<std::size_t>(k - 1);
  }
  int n1_ = 0, n2_ = 0, n3_ = 0;
  zeroed_vector<T> v_;
};

}  // namespace model
