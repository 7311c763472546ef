#include "response/cached_kernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <stdexcept>

#include "numeric/bessel.h"
#include "response/load_response.h"

namespace response {

// ---- load keys, cache serials, node ids ----------------------------------------

namespace {
std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// The node ids of the kernel's quadrature table: the depth stores keep
// their entries by id, tail nodes included.
std::size_t table_positions() {
  static const std::size_t n = [] {
    std::vector<double> table;
    kernel_de_table(table);
    return static_cast<std::size_t>(numeric::intdeo_id_bound(table));
  }();
  return n;
}

}  // namespace

// ---- depth_store -------------------------------------------------------------

depth_store::depth_store(double dz, std::size_t positions, std::atomic<std::size_t>& bytes)
    : dz_(dz), bytes_(bytes), by_id_(positions) {
  bytes_.fetch_add(by_id_.bytes(), std::memory_order_relaxed);
}

depth_store::~depth_store() = default;

void depth_store::refill(depth_cursor& cur) {
  auto block = std::make_unique<depth_entry[]>(entries_per_block);
  depth_entry* first = block.get();
  {
    // The cursor moves only once the store owns the block: a failure to
    // keep it leaves the cursor where it was, not in freed memory.
    const std::lock_guard<std::mutex> guard(lock_);
    blocks_.push_back(std::move(block));
  }
  cur.next = first;
  cur.end = first + entries_per_block;
  bytes_.fetch_add(entries_per_block * sizeof(depth_entry), std::memory_order_relaxed);
}

depth_entry* depth_store::entry(double t, std::uint64_t bits, int id, depth_cursor& cur) {
  if (id >= 0 && static_cast<std::size_t>(id) < by_id_.size()) {
    const std::size_t j = static_cast<std::size_t>(id);
    if (depth_entry* e = by_id_.find(j)) return e;
    if (cur.next == cur.end) refill(cur);
    // Not yet seen by any other thread: it is reused if another was first.
    depth_entry* made = cur.next;
    made->set(t, dz_);
    const std::size_t before = by_id_.bytes();
    bool placed = false;
    depth_entry* e = by_id_.place(j, made, placed);
    if (placed) {
      ++cur.next;
      // The budget word is read for every point on every thread: written
      // only when a block of slots was made.
      const std::size_t grown = by_id_.bytes() - before;
      if (grown != 0) bytes_.fetch_add(grown, std::memory_order_relaxed);
    }
    return e;
  }
  const std::lock_guard<std::mutex> guard(lock_);
  if (!by_t_) by_t_ = std::make_unique<by_t>();
  if (depth_entry** f = by_t_->index.find(bits)) return *f;
  by_t_->items.push_back(std::make_unique<depth_entry>());
  depth_entry* e = by_t_->items.back().get();
  e->set(t, dz_);
  by_t_->index.insert(bits) = e;
  bytes_.fetch_add(sizeof(depth_entry) + 32, std::memory_order_relaxed);
  return e;
}

// ---- load_cache --------------------------------------------------------------

load_cache::load_cache(const model::dyn_array& m, const load_key& key,
                       const std::vector<int>& layers)
    : key_(key),
      serial_(next_serial()),
      layers_(layers),
      slot_of_(static_cast<std::size_t>(m.nlays) + 1, -1),
      by_id_(table_positions()) {
  std::sort(layers_.begin(), layers_.end());
  layers_.erase(std::unique(layers_.begin(), layers_.end()), layers_.end());
  for (std::size_t s = 0; s < layers_.size(); ++s) {
    slot_of_[static_cast<std::size_t>(layers_[s])] = static_cast<int>(s);
  }
  // The depths below the top of their layer as set_call_scalars forms them;
  // this only chooses what is kept, never a value.
  std::map<std::pair<int, std::uint64_t>, int> seen;
  for (int p = 1; p <= m.nmp; ++p) {
    const double dz = m.zz(p) / key.cr;
    const std::pair<int, std::uint64_t> at{m.layn(p), node_bits(dz)};
    if (++seen[at] == 2 && depths_.size() < max_shared_depths) {
      depths_[at] = std::make_unique<depth_store>(dz, table_positions(), depth_bytes_);
    }
  }
}

depth_store* load_cache::depths_at(int la, double dz) {
  if (depth_bytes() >= depth_budget_) return nullptr;
  const auto it = depths_.find({la, node_bits(dz)});
  return it == depths_.end() ? nullptr : it->second.get();
}

void load_cache::solve(const model::dyn_array& m, kernel_state& k, double t,
                       solution& s) const {
  // solve_layers for each layer in turn, sharing the matrix2 part, which
  // does not depend on the point's layer.
  s.load = pressure_terms(m.nol, k.dp, k.ar, t);
  s.c.reset(new layer_coefficients[layers_.size()]);
  double u1;
  double u2;
  mat4 h;
  matrix2(m, k, t, u1, u2, s.load.q, h);
  const int la = k.la;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    k.la = layers_[i];
    fix2(m, k, t, u1, u2, h);
    s.c[i] = {k.a2(k.la), k.b2(k.la), k.c2(k.la), k.d2(k.la)};
  }
  k.la = la;
}

const load_cache::solution& load_cache::solution_at(const model::dyn_array& m,
                                                    kernel_state& k, double t, int id,
                                                    std::deque<solution>& spare) {
  if (id >= 0 && static_cast<std::size_t>(id) < by_id_.size()) {
    const std::size_t j = static_cast<std::size_t>(id);
    if (const solution* s = by_id_.find(j)) return *s;
    auto made = std::make_unique<solution>();
    solve(m, k, t, *made);
    bool placed = false;
    const solution* s = by_id_.place(j, made.get(), placed);
    if (placed) made.release();  // the table's now
    (placed ? made_by_id_ : copies_by_id_).fetch_add(1, std::memory_order_relaxed);
    return *s;
  }
  return solutions_.get(
      node_bits(t), [&](solution& s) { solve(m, k, t, s); },
      [&]() -> solution& { return spare.emplace_back(); });
}

// ---- cached_integrand ------------------------------------------------------

cached_integrand::cached_integrand(const model::dyn_array& m, load_cache& shared)
    : m_(&m), shared_(&shared) {
  // Room for the nodes a load usually meets, taken once: a vector that grows
  // copies itself and hands the old block back to the system, and each
  // block handed back flushes the TLB of every CPU the threads run on.
  t_entries_.reserve(8192);
  nodes_.reserve(8192);
}

depth_entry* cached_integrand::scratch_depths::make() {
  if (used == blocks.size() * block) blocks.emplace_back(new depth_entry[block]);
  depth_entry* e = &blocks[used / block][used % block];
  ++used;
  return e;
}

void cached_integrand::scratch_depths::clear() {
  for (const int id : ids) by_id[static_cast<std::size_t>(id)] = nullptr;
  ids.clear();
  by_t.clear();
  used = 0;
}

void cached_integrand::use(const model::dyn_array& m, load_cache& shared) {
  m_ = &m;
  shared_ = &shared;
  nodes_used_ = 0;
  point_.clear();
  if (shared.serial() == cache_serial_) return;  // what is kept still holds
  cache_serial_ = shared.serial();
  t_entries_.clear();
  front_.clear();
  own_solutions_.clear();
  ids_.for_each([](id_slot& d) { d = {0, -1, -1}; });
  point_gen_ = 0;
  dr_gen_ = 0;
  scratch_.clear();
  depths_ = nullptr;
  cursors_.clear();  // into the stores of the cache served before
}

void cached_integrand::start_point(const kernel_state& k) {
  nodes_used_ = 0;
  point_.clear();
  if (++point_gen_ == 0) {
    ids_.for_each([](id_slot& d) { d.point_gen = 0; });
    point_gen_ = 1;
  }
  la_ = k.la;
  dr_ = k.dr;
  dz_ = k.dz;
  nu_ = m_->aanu(k.la);
  E_ = m_->ee(k.la);
  slot_ = shared_->slot(k.la);
  if (slot_ < 0) throw std::invalid_argument("cached_integrand: layer without points in the cache");
  deep_ = below_top_zone(k);
  // Depth terms of a depth that several points share are kept for all
  // threads; any other point forms its own.
  depths_ = shared_->depths_at(k.la, k.dz);
  if (depths_ == nullptr) {
    scratch_.clear();
  } else {
    cursor_ = 0;
    while (cursor_ < cursors_.size() && cursors_[cursor_].store != depths_) ++cursor_;
    if (cursor_ == cursors_.size()) cursors_.push_back({depths_, nullptr, nullptr});
  }
  // Bessel values of t dr stay valid for the next point at the same distance.
  const std::uint64_t dr = node_bits(k.dr);
  if (dr_gen_ == 0 || dr != dr_bits_) {
    dr_bits_ = dr;
    if (++dr_gen_ == 0) {
      for (t_entry& e : t_entries_) e.j0_gen = e.j1_gen = 0;
      dr_gen_ = 1;
    }
  }
}

depth_entry* cached_integrand::depth_entry_of(double t, std::uint64_t bits, int id) {
  if (depths_ != nullptr) return depths_->entry(t, bits, id, cursors_[cursor_]);
  // By table position (dense); the tail nodes, sparse, by t.
  depth_entry** at;
  if (id >= 0 && id < tail_ids_) {
    const std::size_t j = static_cast<std::size_t>(id);
    if (j >= scratch_.by_id.size()) scratch_.by_id.resize(j + 1024, nullptr);
    depth_entry*& d = scratch_.by_id[j];
    if (d != nullptr) return d;
    scratch_.ids.push_back(id);
    at = &d;
  } else {
    if (depth_entry** f = scratch_.by_t.find(bits)) return *f;
    at = &scratch_.by_t.insert(bits);
  }
  depth_entry* e = scratch_.make();
  e->set(t, dz_);
  *at = e;
  return e;
}

int cached_integrand::make_node(kernel_state& k, double t, std::uint64_t bits, int te, int id) {
  if (te < 0) {
    // A node with id that has no t entry yet is new to this thread (ids_
    // remembers the others); a node without id is looked up by t.
    const int* f = id < 0 ? front_.find(bits) : nullptr;
    if (f != nullptr) {
      te = *f;
    } else {
      const load_cache::solution& sol = shared_->solution_at(*m_, k, t, id, own_solutions_);
      t_entries_.push_back({&sol, sol.load.L, {0, 0}, {-1, -1}, 0, 0, 0, 0});
      te = static_cast<int>(t_entries_.size() - 1);
      if (id < 0) front_.insert(bits) = te;
    }
  }
  depth_entry* const de = depth_entry_of(t, bits, id);
  const int i = nodes_used_++;
  if (static_cast<std::size_t>(i) == nodes_.size()) {
    nodes_.resize(nodes_.size() + nodes_.size() / 2 + 64);
  }
  node& n = nodes_[static_cast<std::size_t>(i)];
  n.t = t;
  n.te = te;
  n.d = de;
  n.has56 = false;
  if (id < 0) point_.insert(bits) = i;
  ++point_nodes_;
  return i;
}

template <int kase>
inline double cached_integrand::kernel(node& n, t_entry& e) {
  const bool stresses = kase == 5 || kase == 6;
  if (stresses && n.has56) return kase == 5 ? n.f5 : n.f6;

  // The Bessel values this kernel reads, kept per t for the distance dr_.
  const double t = n.t;
  const double x = t * dr_;
  double j0x = 0;
  double j1x = 0;
  if (kase == 2 || kase == 3 || kase == 7 || (stresses && dr_ != 0)) {
    if (e.j0_gen != dr_gen_) {
      e.j0x = numeric::bessel_j0(x);
      e.j0_gen = dr_gen_;
    }
    j0x = e.j0x;
  }
  if (kase == 1 || kase == 4 || (stresses && dr_ != 0)) {
    if (e.j1_gen != dr_gen_) {
      e.j1x = numeric::bessel_j1(x);
      e.j1_gen = dr_gen_;
    }
    j1x = e.j1x;
  }

  // The depth terms, once per (layer, depth, t): the factors that
  // make_kernel_point forms, and what the kernels make of them before the
  // Bessel factors. prod5 takes exp(z t), the same double as exp(t dz).
  depth_entry& d = *n.d;
  const int term = stresses ? 5 : kase == 7 ? 0 : kase;
  const unsigned bit = 1u << term;
  stress_terms st;
  double r = 0;
  if ((d.state.load(std::memory_order_acquire) & bit) != 0) {
    if (stresses) {
      st = d.st;
    } else {
      r = d.r[term];
    }
  } else {
    const layer_coefficients& c = e.s->c[static_cast<std::size_t>(slot_)];
    if (stresses) {
      st = stress_kernel_terms(t, E_, nu_, d.em, d.ep, dz_, c.a, c.b, c.c, c.d);
    } else if (kase == 7) {
      r = volume_kernel(t, nu_, d.em, d.ep, c.a, c.b, c.c, c.d);
    } else {
      double row[4];
      prod5_row(kase, row, t, dz_, nu_, E_, d.ep);
      r = row_kernel(row, c.a, c.b, c.c, c.d);
    }
    // Stored by the first thread to claim it; the others use their own.
    if ((d.state.fetch_or(bit << 8, std::memory_order_relaxed) & (bit << 8)) == 0) {
      if (stresses) {
        d.st = st;
      } else {
        d.r[term] = r;
      }
      d.state.fetch_or(bit, std::memory_order_release);
    }
  }

  if (stresses) {
    // sigma_r and sigma_theta at once: a node of the one is nearly always
    // a node of the other.
    stress_kernels_from(st, t, E_, nu_, dr_, j0x, j1x, n.f5, n.f6);
    n.has56 = true;
    return kase == 5 ? n.f5 : n.f6;
  }
  if (kase == 7) return j0x * r;
  const double jp = (kase == 1 || kase == 4) ? j1x : j0x;
  return jp * r;
}

inline double cached_integrand::eval(kernel_state& k, double t, int id) {
  switch (integrand_case(k.ncase2)) {
    case 2:
      return eval_case<2>(k, t, id);
    case 3:
      return eval_case<3>(k, t, id);
    case 4:
      return eval_case<4>(k, t, id);
    case 5:
      return eval_case<5>(k, t, id);
    case 6:
      return eval_case<6>(k, t, id);
    case 7:
      return eval_case<7>(k, t, id);
    default:
      return eval_case<1>(k, t, id);
  }
}

template <int kase>
inline double cached_integrand::eval_case(kernel_state& k, double t, int id) {
  ++evaluations_;
  int i;
  if (id >= 0) {
    // A table position: its node of this point, found without hashing once
    // the point has met it.
    const std::size_t at = static_cast<std::size_t>(id);
    id_slot& d = ids_.grow_to(at);
    if (d.point_gen == point_gen_) {
      i = d.node;
    } else {
      i = make_node(k, t, node_bits(t), d.te, id);
      d.te = nodes_[static_cast<std::size_t>(i)].te;
      d.point_gen = point_gen_;
      d.node = i;
    }
  } else {
    const std::uint64_t bits = node_bits(t);
    const int* found = point_.find(bits);
    i = found ? *found : make_node(k, t, bits, -1, -1);
  }
  node& n = nodes_[static_cast<std::size_t>(i)];
  t_entry& e = t_entries_[static_cast<std::size_t>(n.te)];
  const double F = kernel<kase>(n, e);
  double g;
  if (deep_) {
    g = 1;  // what damping gives below the top zone
  } else {
    // The damping of each width, formed once per t for all near-top points.
    const int gi = k.npolint & 1;
    if (e.g_of[gi] != k.npolint) {
      const double t2 = t * t;
      e.g[gi] = damping(k, t2);
      e.g_of[gi] = k.npolint;
    }
    g = e.g[gi];
  }
  return integrand_value(m_->nol, kase, e.L, F, g, t);
}

double cached_integrand::operator()(kernel_state& k, double t, int id) { return eval(k, t, id); }

void cached_load_response(const model::dyn_array& m, kernel_state& k,
                          const std::vector<double>& de_table, cached_integrand& f,
                          model::vec1<double>& resp) {
  f.use_table(de_table);
  f.start_point(k);
  load_response_on_table(m, k, de_table, resp, [&](double t, int id) { return f.eval(k, t, id); });
}

}  // namespace response
