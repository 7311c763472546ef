#include "parallel/team.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "textio/console.h"
#include "textio/report_file.h"

namespace parallel {

int available_cpus() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) {
    const unsigned h = std::thread::hardware_concurrency();
    n = h > 0 ? static_cast<int>(h) : 1;
  }
  return n;
}

namespace {

// A thread with a small stack of fixed size. The default is the stack limit
// (often 8 MB), reserved for every thread: under a limit on the address
// space, 15 of them leave no room for the run's arrays. The kernels keep
// their work arrays on the heap, so their frames are small.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t team_stack = std::size_t{4} << 20;  // redzones around every local
#else
constexpr std::size_t team_stack = std::size_t{1} << 20;
#endif

class team_thread {
 public:
  // Throws std::system_error when the system gives no thread (or no stack).
  explicit team_thread(std::function<void()> body)
      : body_(std::make_unique<std::function<void()>>(std::move(body))) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::system_error(EAGAIN, std::generic_category());
    pthread_attr_setstacksize(&attr, team_stack);
    // The signals that end a run are taken by the thread that started the
    // team, never by a team thread: the starter can then hold them off while
    // it puts the reports in place.
    int e;
    {
      const textio::ending_signals_held held;
      e = pthread_create(&id_, &attr, &team_thread::start, body_.get());
    }
    pthread_attr_destroy(&attr);
    if (e != 0) throw std::system_error(e, std::generic_category(), "thread not started");
    joinable_ = true;
  }
  team_thread(team_thread&& o) noexcept
      : id_(o.id_), body_(std::move(o.body_)), joinable_(std::exchange(o.joinable_, false)) {}
  team_thread(const team_thread&) = delete;
  team_thread& operator=(const team_thread&) = delete;
  team_thread& operator=(team_thread&&) = delete;
  ~team_thread() { join(); }

  void join() {
    if (joinable_) pthread_join(id_, nullptr);
    joinable_ = false;
  }
  // Leaves the thread to the end of the process.
  void detach() {
    if (joinable_) pthread_detach(id_);
    joinable_ = false;
  }

 private:
  static void* start(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
  }
  pthread_t id_{};
  std::unique_ptr<std::function<void()>> body_;
  bool joinable_ = false;
};

// Threads kept for the whole run: starting a thread costs about a
// millisecond on a virtual machine, and a run asks for a team once per load
// and per step of its points. run() gives work(w) to w = 1..n-1 of the team
// and calls work(0) itself; a second caller while a team is busy (tests that
// start passes side by side) gets threads of its own. A team larger than the
// system gives (threads or their stacks refused) works with the threads it
// has: every unit is still taken by one of them, so only the time changes.
class worker_pool {
 public:
  static worker_pool& instance() {
    static worker_pool pool;
    return pool;
  }

  void run(int nthreads, const std::function<void(int)>& work) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) {
      run_alone(nthreads, work);
      return;
    }
    const int helpers = grow(nthreads - 1);
    {
      const std::lock_guard<std::mutex> guard(lock_);
      job_ = &work;
      wanted_ = helpers;
      remaining_ = wanted_;
      ++generation_;
    }
    start_.notify_all();
    work(0);
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return remaining_ == 0; });
    job_ = nullptr;
  }

  // At the end of the process a team may still work for another thread (a
  // daemon thread of an embedding interpreter): its threads are left to the
  // exit rather than waited for.
  ~worker_pool() {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (busy.owns_lock()) {
      stop_parked();
    } else {
      for (auto& t : threads_) t.detach();
    }
  }

  // Ends the parked threads, giving back their stacks; a later team starts
  // new ones. Not while a team is busy (then nothing happens).
  void release() {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return;
    stop_parked();
  }

 private:
  worker_pool() = default;

  // With busy_ held: the parked threads end and are joined.
  void stop_parked() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    const std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
  }

  static void run_alone(int nthreads, const std::function<void(int)>& work) {
    std::vector<team_thread> team;
    for (int w = 1; w < nthreads; ++w) {
      try {
        team.emplace_back([&work, w] { work(w); });
      } catch (...) {
        break;  // fewer threads: the same results, later
      }
    }
    work(0);
    for (auto& t : team) t.join();
  }

  // Up to n parked threads; how many there are (fewer if the system refuses more).
  int grow(int n) {
    while (static_cast<int>(threads_.size()) < n) {
      const int index = static_cast<int>(threads_.size()) + 1;
      try {
        threads_.reserve(threads_.size() + 1);
        unsigned long now = 0;
        {
          const std::lock_guard<std::mutex> guard(lock_);
          now = generation_;
        }
        // A new thread waits for the next team, not the one before it.
        threads_.emplace_back([this, index, now] { serve(index, now); });
      } catch (...) {
        break;
      }
    }
    return std::min(n, static_cast<int>(threads_.size()));
  }

  void serve(int index, unsigned long seen) {
    for (;;) {
      const std::function<void(int)>* job = nullptr;
      {
        std::unique_lock<std::mutex> guard(lock_);
        start_.wait(guard, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        if (index > wanted_) continue;
        job = job_;
      }
      (*job)(index);
      const std::lock_guard<std::mutex> guard(lock_);
      if (--remaining_ == 0) done_.notify_one();
    }
  }

  std::mutex busy_;  // one team at a time
  std::mutex lock_;
  std::condition_variable start_, done_;
  std::vector<team_thread> threads_;
  const std::function<void(int)>* job_ = nullptr;
  int wanted_ = 0;
  int remaining_ = 0;
  unsigned long generation_ = 0;
  bool stopping_ = false;
};

}  // namespace

void release_parked_threads() { worker_pool::instance().release(); }

std::vector<std::vector<int>> consecutive_units(int first, int last, int per_unit) {
  std::vector<std::vector<int>> units;
  for (int k = first; k <= last; k += per_unit) {
    std::vector<int> u;
    for (int i = k; i < k + per_unit && i <= last; ++i) u.push_back(i);
    units.push_back(std::move(u));
  }
  return units;
}

void for_each_point(int nthreads, const std::vector<std::vector<int>>& units,
                    const std::function<void(int, int)>& body) {
  std::atomic<std::size_t> next{0};
  // The first failing point in point order, where the plain pass would stop.
  std::mutex lock;
  std::atomic<int> failed_at{INT_MAX};
  std::exception_ptr error;

  auto work = [&](int w) {
    for (;;) {
      const std::size_t u = next.fetch_add(1, std::memory_order_relaxed);
      if (u >= units.size()) break;
      for (const int k : units[u]) {
        if (k > failed_at.load()) continue;
        // An interrupt: the threads leave their units; the caller stops below.
        if (textio::stop_requested()) return;
        try {
          body(w, k);
        } catch (...) {
          const std::lock_guard<std::mutex> guard(lock);
          if (k < failed_at.load()) {
            failed_at.store(k);
            error = std::current_exception();
          }
        }
      }
    }
  };

  worker_pool::instance().run(nthreads, work);
  textio::stop_if_requested();
  if (error) std::rethrow_exception(error);
}

int team_size(int threads, int items) {
  const int n = threads > 0 ? threads : available_cpus();
  return std::max(1, std::min(n, items));
}

void for_each_in_runs(int nthreads, int items, const std::function<void(int, int)>& body) {
  const int run = std::max(1, items / (4 * nthreads));
  for_each_point(nthreads, consecutive_units(1, items, run), body);
}

}  // namespace parallel
