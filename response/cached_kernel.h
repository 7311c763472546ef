// Exact reuse in the kernel. Every quadrature node t comes from the one
// table, so the same t recurs: across the seven integrals of a point, and
// across the points of a load. The layer solution at t depends only on the
// load (not on the point's depth or distance), the depth factors only on the
// point's layer and depth, the Bessel values only on its distance. The cached
// evaluation forms each of them once, with the very operations f21 uses, and
// hands out the stored doubles afterwards: results are bit-identical to
// load_response, whichever thread computes what and in which order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "response/integrand_terms.h"
#include "response/kernel_state.h"
#include "response/kernels.h"
#include "response/layer.h"
#include "response/node_slots.h"

namespace response {

// Finaliser of splitmix64: neighbouring doubles, which differ in their low
// bits only, spread over the whole map.
inline std::uint64_t key_hash(std::uint64_t key) {
  key ^= key >> 30;
  key *= 0xbf58476d1ce4e5b9ULL;
  key ^= key >> 27;
  key *= 0x94d049bb133111ebULL;
  key ^= key >> 31;
  return key;
}

// Open-addressing map for small values. clear() is O(1), so one map serves
// point after point without touching its memory again.
template <class Key, class V>
class bits_map {
 public:
  bits_map() { reset(min_slots); }

  V* find(const Key& key) {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (s.gen != cur_) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  // Adds key, which find() did not return; the reference holds until the
  // next insert.
  V& insert(const Key& key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = home(key);
    while (slots_[i].gen == cur_) i = (i + 1) & mask_;
    slot& s = slots_[i];
    s.key = key;
    s.gen = cur_;
    s.value = V{};
    ++size_;
    return s.value;
  }
  void clear() {
    size_ = 0;
    if (++cur_ == 0) reset(slots_.size());
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t min_slots = 256;
  struct slot {
    Key key{};
    std::uint32_t gen = 0;  // in use when equal to cur_
    V value{};
  };
  std::size_t home(const Key& key) const {
    return static_cast<std::size_t>(key_hash(key) >> shift_);
  }
  void reset(std::size_t n) {
    slots_.assign(n, slot{});
    set_mask(n);
    cur_ = 1;
    size_ = 0;
  }
  void grow() {
    std::vector<slot> old;
    old.swap(slots_);
    const std::uint32_t live = cur_;
    slots_.assign(old.size() * 2, slot{});
    set_mask(slots_.size());
    cur_ = 1;
    for (const slot& o : old) {
      if (o.gen != live) continue;
      std::size_t i = home(o.key);
      while (slots_[i].gen == cur_) i = (i + 1) & mask_;
      slots_[i] = o;
      slots_[i].gen = cur_;
    }
  }
  void set_mask(std::size_t n) {
    mask_ = n - 1;
    shift_ = 64;
    for (std::size_t m = n; m > 1; m >>= 1) --shift_;
  }
  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::uint32_t cur_ = 1;
  std::size_t size_ = 0;
};

// Values computed once per key for all threads: the first thread that asks
// computes and publishes the value. A thread that asks while it is being
// computed forms its own copy in spare() instead of waiting (the values are
// the same doubles): nobody sleeps or spins, and the one computing is never
// held up by the others.
template <class Key, class V>
class shared_memo {
 public:
  shared_memo() : shards_(new shard[shard_count]) {}

  template <class Make, class Spare>
  const V& get(const Key& key, const Make& make, const Spare& spare) {
    shard& sh = shards_[static_cast<std::size_t>((key_hash(key) >> 20) % shard_count)];
    entry* e;
    bool mine = false;
    {
      const std::lock_guard<std::mutex> guard(sh.lock);
      if (entry** f = sh.index.find(key)) {
        e = *f;
      } else {
        e = &sh.items.emplace_back();
        sh.index.insert(key) = e;
        mine = true;
      }
    }
    if (mine) {
      try {
        make(e->value);
      } catch (...) {
        e->error = std::current_exception();
        e->state.store(failed, std::memory_order_release);
        throw;
      }
      e->state.store(ready, std::memory_order_release);
      made_.fetch_add(1, std::memory_order_relaxed);
      return e->value;
    }
    const int st = e->state.load(std::memory_order_acquire);
    if (st == ready) return e->value;
    if (st == failed) std::rethrow_exception(e->error);
    V& own = spare();
    make(own);
    copies_.fetch_add(1, std::memory_order_relaxed);
    return own;
  }
  long long made() const { return made_.load(); }
  long long copies() const { return copies_.load(); }

 private:
  static constexpr int shard_count = 8;
  static constexpr int pending = 0, ready = 1, failed = 2;
  struct entry {
    std::atomic<int> state{pending};
    std::exception_ptr error;
    V value{};
  };
  struct shard {
    std::mutex lock;
    bits_map<Key, entry*> index;
    std::deque<entry> items;
  };
  std::unique_ptr<shard[]> shards_;
  std::atomic<long long> made_{0};
  std::atomic<long long> copies_{0};
};

// Values by node id for all threads, without locks (a thread that holds a
// lock while the host takes its CPU away would stall all the others): slots
// in blocks made as ids are met; the first value placed in a slot stays
// until the table goes. With owns, the table deletes the values placed;
// otherwise they belong to the caller and must outlive the table's use.
template <class T, std::size_t block = 256, bool owns = true>
class id_slots {
 public:
  explicit id_slots(std::size_t ids)
      : ids_(ids), blocks_(new std::atomic<std::atomic<T*>*>[block_count()]()) {}
  ~id_slots() {
    for (std::size_t b = 0; b < block_count(); ++b) {
      std::atomic<T*>* slots = blocks_[b].load();
      if (slots == nullptr) continue;
      if constexpr (owns) {
        for (std::size_t i = 0; i < block; ++i) delete slots[i].load();
      }
      delete[] slots;
    }
  }
  id_slots(const id_slots&) = delete;
  id_slots& operator=(const id_slots&) = delete;

  std::size_t size() const { return ids_; }
  // Bytes of the slots made so far.
  std::size_t bytes() const {
    return (block_count() + made_blocks_.load(std::memory_order_relaxed) * block) * sizeof(void*);
  }
  // The value at id < size(), null if none yet.
  T* find(std::size_t id) const {
    const std::atomic<T*>* slots = blocks_[id / block].load(std::memory_order_acquire);
    return slots == nullptr ? nullptr : slots[id % block].load(std::memory_order_acquire);
  }
  // Places v at id unless another thread was first; the value that stays.
  // v stays the caller's unless placed.
  T* place(std::size_t id, T* v, bool& placed) {
    std::atomic<std::atomic<T*>*>& b = blocks_[id / block];
    std::atomic<T*>* slots = b.load(std::memory_order_acquire);
    if (slots == nullptr) {
      auto* fresh = new std::atomic<T*>[block]();
      if (b.compare_exchange_strong(slots, fresh, std::memory_order_acq_rel)) {
        slots = fresh;
        made_blocks_.fetch_add(1, std::memory_order_relaxed);
      } else {
        delete[] fresh;
      }
    }
    T* seen = nullptr;
    placed = slots[id % block].compare_exchange_strong(seen, v, std::memory_order_acq_rel);
    return placed ? v : seen;
  }

 private:
  std::size_t block_count() const { return (ids_ + block - 1) / block; }
  std::size_t ids_;
  std::unique_ptr<std::atomic<std::atomic<T*>*>[]> blocks_;
  std::atomic<std::size_t> made_blocks_{0};
};

// The depth terms of the kernels at one t for the points at one depth of one
// layer: all but the Bessel factors and the distance from the axis. ep and em
// are set before the entry is handed out; each kernel's terms are formed by
// whoever needs them first and stored by the first to finish, so readers
// never wait and every copy holds the same doubles.
struct depth_entry {
  double ep = 0, em = 0;  // exp(t dz), exp(-(t dz))
  double r[5] = {};       // r[1..4]: row kernels of case 1..4; r[0]: volumetric
  stress_terms st;        // of sigma_r and sigma_theta
  std::atomic<unsigned> state{0};  // bit b: term b stored (5: st); bit 8 + b: claimed
  void set(double t, double dz) {
    ep = std::exp(t * dz);
    em = std::exp(-(t * dz));
    state.store(0, std::memory_order_relaxed);
  }
};

class depth_store;

// Where one thread takes its next entry of one depth store: a block of
// entries of its own, so that making an entry is no allocation and needs no
// lock, and the store frees its entries a block at a time.
struct depth_cursor {
  depth_store* store = nullptr;
  depth_entry* next = nullptr;
  depth_entry* end = nullptr;
};

// The depth entries of one (layer, depth) of a load for all threads: by node
// id (table positions and tail nodes), in blocks made as ids are met; the
// rare nodes without id by t. Entries stay until the store goes.
class depth_store {
 public:
  depth_store(double dz, std::size_t positions, std::atomic<std::size_t>& bytes);
  ~depth_store();
  depth_store(const depth_store&) = delete;
  depth_store& operator=(const depth_store&) = delete;

  // The entry of node t at table position id (-1 or beyond the positions:
  // found by t); a new one comes from the caller's block in this store.
  depth_entry* entry(double t, std::uint64_t bits, int id, depth_cursor& cur);

 private:
  static constexpr std::size_t entries_per_block = 32;
  void refill(depth_cursor& cur);

  // Nodes without id (beyond the table's count), rare: one lock, made when
  // first needed.
  struct by_t {
    bits_map<std::uint64_t, depth_entry*> index;
    std::vector<std::unique_ptr<depth_entry>> items;
  };
  double dz_;
  std::atomic<std::size_t>& bytes_;
  id_slots<depth_entry, 64, false> by_id_;  // a depth meets a scattered tenth of the ids
  std::mutex lock_;  // blocks_ and by_t_
  std::vector<std::unique_ptr<depth_entry[]>> blocks_;
  std::unique_ptr<by_t> by_t_;
};

// What the points of one load share, for every thread: per node t the
// pressure transform and the coefficients A..D of every working layer that
// holds a point, from one matrix2 and one fix2 per such layer.
class load_cache {
 public:
  struct solution {
    pressure_transform load;
    std::unique_ptr<layer_coefficients[]> c;  // by slot of the layer
  };

  // layers: the working layer of every point (any order, repeats allowed).
  // The depths that several points of m share below the top of their layer
  // get a depth store each (up to max_shared_depths of them).
  load_cache(const model::dyn_array& m, const load_key& key, const std::vector<int>& layers);

  const load_key& key() const { return key_; }
  // Unique over the process: tells caches apart that share an address.
  std::uint64_t serial() const { return serial_; }
  // Slot of layer la in solution::c, or -1 if no point of the cache is in it.
  int slot(int la) const {
    return la >= 0 && static_cast<std::size_t>(la) < slot_of_.size()
               ? slot_of_[static_cast<std::size_t>(la)]
               : -1;
  }

  // The solution at t, node id of the kernel's table (-1: none). k is the
  // caller's workspace, set for this load (cr, dp, ar, armax and slp as
  // load_response sets them); its layer arrays are overwritten, its la is
  // kept. If another thread is forming that solution just now, the caller
  // forms its own (in spare for a node without id) and gets that or the
  // other's.
  const solution& solution_at(const model::dyn_array& m, kernel_state& k, double t, int id,
                              std::deque<solution>& spare);

  // Layer solutions formed: once per node, plus the copies of threads that
  // formed one while another did.
  long long solutions() const {
    return solutions_.made() + solutions_.copies() + made_by_id_.load() + copies_by_id_.load();
  }
  long long copies() const { return solutions_.copies() + copies_by_id_.load(); }
  long long layer_fixes() const { return solutions() * static_cast<long long>(layers_.size()); }

  // The depth store of points of layer la at depth dz (in load radii), or
  // null if that depth has none or the stores have taken their budget.
  depth_store* depths_at(int la, double dz);
  std::size_t depth_bytes() const { return depth_bytes_.load(std::memory_order_relaxed); }

 private:
  void solve(const model::dyn_array& m, kernel_state& k, double t, solution& s) const;

  load_key key_;
  std::uint64_t serial_;
  std::vector<int> layers_;   // working layers that hold points, ascending
  std::vector<int> slot_of_;  // (0..nlays), -1 for layers without points
  shared_memo<std::uint64_t, solution> solutions_;  // of nodes without id
  id_slots<solution> by_id_;
  std::atomic<long long> made_by_id_{0}, copies_by_id_{0};
  std::map<std::pair<int, std::uint64_t>, std::unique_ptr<depth_store>> depths_;
  std::atomic<std::size_t> depth_bytes_{0};
  // Memory the depth stores may take; beyond it points form their depth
  // terms alone.
  static constexpr std::size_t depth_budget_ = std::size_t{8} << 20;
};

// The integrand of one thread for one load: f21's value at (k.ncase2,
// k.npolint, t) for the point set in k. A kernel is the product of a depth
// term (the kernel's row of S(z) against the layer coefficients, formed once
// per t for all points and threads at one depth of one layer, in the load's
// depth store) and a Bessel value (kept per t for the last distance from the
// load axis, for the next point at that distance). Through this thread's own
// view of the load's shared cache it takes the layer solution of a t (once
// per t and thread, without locks for nodes with id) and forms the damping.
// Nodes are found by their place in the quadrature table, as intdeo_nodes
// names them, or else by t.
class cached_integrand {
 public:
  cached_integrand(const model::dyn_array& m, load_cache& shared);

  // Serve another load (or the same anew) of model m, keeping the memory
  // already taken.
  void use(const model::dyn_array& m, load_cache& shared);
  // Forget the previous point's nodes; k holds the new point's scalars. Its
  // layer must be one of the cache's (std::invalid_argument otherwise).
  void start_point(const kernel_state& k);
  // The table whose node ids operator() is given: ids from 2 * its size on
  // name tail nodes.
  void use_table(const std::vector<double>& de_table) {
    tail_ids_ = 2 * static_cast<long long>(de_table.size());
  }
  // The same for the node named id by intdeo_nodes (-1: none), which spares
  // looking t up.
  double operator()(kernel_state& k, double t, int id);
  // The same, inlined into the quadrature loop of cached_load_response: one
  // copy per integrand case, chosen by a switch at each evaluation (the case
  // is the same for a whole integral, so the branch is always predicted).
  [[gnu::always_inline]] inline double eval(kernel_state& k, double t, int id);
  template <int kase>
  [[gnu::always_inline]] inline double eval_case(kernel_state& k, double t, int id);

  long long evaluations() const { return evaluations_; }
  long long point_nodes() const { return point_nodes_; }

 private:
  struct t_entry {  // one t of this load, as this thread sees it
    const load_cache::solution* s;
    double L;              // load Bessel factor
    double g[2];           // damping near a layer top, for npolint g_of[i]
    int g_of[2];
    double j0x, j1x;       // J0 and J1 of t dr at distance dr_gen ...
    std::uint32_t j0_gen;  // ... formed when equal to the current one
    std::uint32_t j1_gen;
  };
  // One t of the current point. Each integral meets it once per damping
  // width, so of its kernels only sigma_r and sigma_theta, formed together,
  // are kept; the others are one product of depth term and Bessel value.
  struct node {
    double t;
    double f5, f6;
    depth_entry* d;
    int te;      // into t_entries_
    bool has56;  // f5 and f6 formed
  };
  // The depth entries of a point whose depth has no store: its own, made
  // afresh for each such point in blocks kept from point to point.
  struct scratch_depths {
    std::vector<depth_entry*> by_id;  // by table position, null: none
    bits_map<std::uint64_t, depth_entry*> by_t;  // off the table
    std::vector<int> ids;  // the positions set in by_id
    std::vector<std::unique_ptr<depth_entry[]>> blocks;
    std::size_t used = 0;
    static constexpr std::size_t block = 256;
    depth_entry* make();
    void clear();
  };
  // Where the node of a table position stands: its node of the current
  // point (valid when point_gen is the current one), its t entry (-1: none
  // yet).
  struct id_slot {
    std::uint32_t point_gen;
    int node;
    int te;
  };
  // A new node of the point at t, of t entry te (-1: found by t), at table
  // position id (-1: none; then found by t later on).
  int make_node(kernel_state& k, double t, std::uint64_t bits, int te, int id);
  depth_entry* depth_entry_of(double t, std::uint64_t bits, int id);
  template <int kase>
  [[gnu::always_inline]] inline double kernel(node& n, t_entry& e);

  const model::dyn_array* m_;
  load_cache* shared_;
  std::vector<t_entry> t_entries_;
  bits_map<std::uint64_t, int> front_;  // t -> t_entries_
  std::deque<load_cache::solution> own_solutions_;  // formed while another thread did
  std::vector<node> nodes_;  // the first nodes_used_ belong to the point
  int nodes_used_ = 0;
  bits_map<std::uint64_t, int> point_;  // t -> nodes_
  id_blocks<id_slot> ids_{id_slot{0, -1, -1}};  // by node id
  std::uint32_t point_gen_ = 0;
  long long tail_ids_ = 0;  // scratch entries of ids below this are found by id
  scratch_depths scratch_;
  depth_store* depths_ = nullptr;  // of the current point; null: scratch_
  std::vector<depth_cursor> cursors_;  // one per depth store of the cache met
  std::size_t cursor_ = 0;             // that of depths_
  std::uint64_t cache_serial_ = 0;  // load cache whose values t_entries_ hold
  // The current point.
  int la_ = 0;
  double dr_ = 0, dz_ = 0;
  double nu_ = 0, E_ = 0;  // of the point's layer
  int slot_ = 0;
  bool deep_ = false;
  std::uint64_t dr_bits_ = 0;  // distance whose Bessel values t_entries_ hold
  std::uint32_t dr_gen_ = 0;
  long long evaluations_ = 0;
  long long point_nodes_ = 0;
};

// load_response at the point set in k, through the cached integrand and a
// table from kernel_de_table: the same order of work, the same resp bits.
void cached_load_response(const model::dyn_array& m, kernel_state& k,
                          const std::vector<double>& de_table, cached_integrand& f,
                          model::vec1<double>& resp);

}  // namespace response
