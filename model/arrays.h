// Small owning arrays indexed from 1 in every dimension, so that the code
// reads like the formulas: ee(la), cord(k, 3), pr2(j, r, c).
// Access is assert-checked in debug builds; extents are exact (a vec1 of
// size 0 is valid and empty).
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

namespace model {

template <class T>
class vec1 {
 public:
  vec1() = default;
  explicit vec1(int n, T fill = T{}) { resize(n, fill); }
  void resize(int n, T fill = T{}) {
    assert(n >= 0);
    v_.assign(static_cast<std::size_t>(n), fill);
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
  void release() { std::vector<T>().swap(v_); }

 private:
  std::vector<T> v_;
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
    v_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), fill);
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
    std::vector<T>().swap(v_);
    rows_ = cols_ = 0;
  }

 private:
  int rows_ = 0, cols_ = 0;
  std::vector<T> v_;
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
    v_.assign(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2) *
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
    std::vector<T>().swap(v_);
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
  std::vector<T> v_;
};

}  // namespace model
