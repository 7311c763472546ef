// What a thread keeps by quadrature node id: every quadrature takes its nodes
// from the one table, and intdeo_nodes names each node by its place there,
// so a flat array indexed by that id finds a node's stored values without a
// hash or a comparison of t. Slots come in blocks made as ids are first met
// and kept for the thread's later points and loads; a slot is valid for the
// generation (load, point, distance) that wrote it, so forgetting is one
// increment, not a sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace precise {

struct node_slot {
  std::uint32_t load_gen;   // load_at holds this load's record
  std::uint32_t point_gen;  // point_at holds this point's integrands
  std::uint32_t dr_gen;     // j0, j1 are of t times this distance
  std::int32_t load_at;
  std::int32_t point_at;
  bool j1_set;  // j1 as well as j0 (a deflection alone forms J0 only)
  double j0, j1;
};

// Values of type T by node id 0 .. size() - 1, in blocks made zeroed (so of
// generation 0, never valid) as ids are first met.
template <class T>
class id_blocks {
 public:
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
  // The value of id, or null for an id without one (-1 or beyond the table).
  T* at(int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= ids_) return nullptr;
    std::unique_ptr<T[]>& b = blocks_[static_cast<std::size_t>(id) / block];
    if (!b) b.reset(new T[block]());
    return &b[static_cast<std::size_t>(id) % block];
  }
  // Sets gen to a new generation, never 0; on wrap-around the field of every
  // value is cleared, so no old value can pass for new.
  std::uint32_t advance(std::uint32_t& gen, std::uint32_t T::*field) {
    if (++gen == 0) {
      for (auto& b : blocks_) {
        if (!b) continue;
        for (std::size_t i = 0; i < block; ++i) b[i].*field = 0;
      }
      gen = 1;
    }
    return gen;
  }

 private:
  static constexpr std::size_t block = 256;
  std::size_t ids_ = 0;
  std::vector<std::unique_ptr<T[]>> blocks_;
};

class node_cache {
 public:
  // Ids 0 .. ids - 1 have slots.
  void size_for(std::size_t ids) { slots_.size_for(ids); }
  std::size_t size() const { return slots_.size(); }
  // The slot of id, or null for an id without one (-1 or beyond the table).
  node_slot* slot(int id) { return slots_.at(id); }

  // A new generation of one kind, never 0.
  std::uint32_t next_load() { return slots_.advance(load_gen_, &node_slot::load_gen); }
  std::uint32_t next_point() { return slots_.advance(point_gen_, &node_slot::point_gen); }
  std::uint32_t next_dr() { return slots_.advance(dr_gen_, &node_slot::dr_gen); }

 private:
  id_blocks<node_slot> slots_;
  std::uint32_t load_gen_ = 0, point_gen_ = 0, dr_gen_ = 0;
};

// A sparse index by node id into a store of records: (generation, place)
// pairs; a record is valid only for the generation that placed it.
class id_index {
 public:
  struct entry {
    std::uint32_t gen;
    std::int32_t at;
  };
  void size_for(std::size_t ids) { entries_.size_for(ids); }
  // The entry of id, or null for an id without one.
  entry* at(int id) { return entries_.at(id); }
  // A new generation, never 0.
  std::uint32_t next() { return entries_.advance(gen_, &entry::gen); }

 private:
  id_blocks<entry> entries_;
  std::uint32_t gen_ = 0;
};

}  // namespace precise
