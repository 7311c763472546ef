// What a thread of the extended engine keeps by quadrature node id
// (response/node_slots.h): a slot is valid for the generation (load, point,
// distance) that wrote it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "response/node_slots.h"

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
  response::id_blocks<node_slot> slots_;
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
  response::id_blocks<entry> entries_;
  std::uint32_t gen_ = 0;
};

}  // namespace precise
