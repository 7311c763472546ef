// What both kernel passes keep between points, and when it still holds.
// Every quadrature takes its nodes from one table, and intdeo_nodes names
// each node by its place there, so a point's values at a node, the Bessel
// values of a distance, the layer solution of a load and the depth terms of
// a depth are kept in flat blocks indexed by that id, with no hash and no
// comparison of t. The layer solutions of a load depend on the load_key
// below and on nothing else besides t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "model/dyn_array.h"
#include "response/kernel_state.h"

namespace response {

// The exact bit pattern of a double: equal patterns, the same value.
inline std::uint64_t node_bits(double t) {
  std::uint64_t b;
  std::memcpy(&b, &t, sizeof b);
  return b;
}

// Depths of one load whose depth terms are kept for the points that share
// them (the columns of a grid); points at other depths form their own.
inline constexpr std::size_t max_shared_depths = 32;

// What the layer solutions of a load are valid for: the working profile, the
// interface compliances and the load's parameters in load radii. Solutions
// kept for one load serve another only where all of these compare equal as
// values (not the model's address, nor a hash: a fit changes a model in
// place, and two loads of a run may share everything).
struct load_key {
  int nlays = 0, nol = 0;
  model::base_kind base = model::base_kind::halfspace;
  double cr = 0, dp = 0, ar = 0, armax = 0;
  // Per working layer: E, nu, the thickness (0 for a half-space), slp.
  std::vector<double> profile;

  // The load whose call scalars and compliances (interface_compliances) k holds.
  bool matches(const model::dyn_array& m, const kernel_state& k) const {
    if (nlays != m.nlays || nol != m.nol || base != m.base || cr != k.cr || dp != k.dp ||
        ar != k.ar || armax != k.armax || profile.size() != 4 * static_cast<std::size_t>(m.nlays)) {
      return false;
    }
    for (int j = 1; j <= m.nlays; ++j) {
      const double* p = &profile[4 * static_cast<std::size_t>(j - 1)];
      if (p[0] != m.ee(j) || p[1] != m.aanu(j) || p[2] != thickness(m, j) || p[3] != k.slp(j)) {
        return false;
      }
    }
    return true;
  }
  void set(const model::dyn_array& m, const kernel_state& k) {
    nlays = m.nlays;
    nol = m.nol;
    base = m.base;
    cr = k.cr;
    dp = k.dp;
    ar = k.ar;
    armax = k.armax;
    profile.resize(4 * static_cast<std::size_t>(m.nlays));
    for (int j = 1; j <= m.nlays; ++j) {
      double* p = &profile[4 * static_cast<std::size_t>(j - 1)];
      p[0] = m.ee(j);
      p[1] = m.aanu(j);
      p[2] = thickness(m, j);
      p[3] = k.slp(j);
    }
  }
  static load_key of(const model::dyn_array& m, const kernel_state& k) {
    load_key key;
    key.set(m, k);
    return key;
  }
  bool operator==(const load_key&) const = default;

 private:
  // On a rigid base the last layer's thickness enters as well.
  static double thickness(const model::dyn_array& m, int j) {
    return j < m.nlays || m.base != model::base_kind::halfspace ? m.thick(j) : 0.0;
  }
};

// One thread's values of type T by node id, in blocks made as ids are first
// met (nearly all of the table's positions are met, the tail ids sparsely),
// each value first `fill`. Kept from point to point and load to load; a
// value carries the generation that wrote it, so forgetting is one
// increment of a generation, not a sweep.
template <class T>
class id_blocks {
 public:
  explicit id_blocks(const T& fill = T{}) : fill_(fill) {}

  // Ids 0 .. ids - 1 have values (blocks of other sizes are dropped).
  void size_for(std::size_t ids) {
    if (ids == ids_) return;
    // No ids while the blocks are sized: a failed resize leaves none, not
    // ids without blocks.
    ids_ = 0;
    blocks_.clear();
    blocks_.resize((ids + block - 1) / block);
    ids_ = ids;
  }
  std::size_t size() const { return ids_; }
  // The value of id, or null for an id without one (-1 or beyond the ids).
  T* at(int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= ids_) return nullptr;
    return &in_block(static_cast<std::size_t>(id));
  }
  // The value of id, the ids growing to hold it.
  T& grow_to(std::size_t id) {
    if (id >= ids_) {
      blocks_.resize(id / block + 1);
      ids_ = blocks_.size() * block;
    }
    return in_block(id);
  }
  template <class F>
  void for_each(const F& f) {
    for (auto& b : blocks_) {
      if (!b) continue;
      for (std::size_t i = 0; i < block; ++i) f(b[i]);
    }
  }
  // Sets gen to a new generation, never 0; on wrap-around the field of every
  // value is cleared, so no old value can pass for new.
  std::uint32_t advance(std::uint32_t& gen, std::uint32_t T::*field) {
    if (++gen == 0) {
      for_each([&](T& v) { v.*field = 0; });
      gen = 1;
    }
    return gen;
  }

 private:
  static constexpr std::size_t block = 256;
  T& in_block(std::size_t id) {
    std::unique_ptr<T[]>& b = blocks_[id / block];
    if (!b) {
      b.reset(new T[block]);
      for (std::size_t i = 0; i < block; ++i) b[i] = fill_;
    }
    return b[id % block];
  }
  T fill_;
  std::size_t ids_ = 0;
  std::vector<std::unique_ptr<T[]>> blocks_;
};

}  // namespace response
