// The host's ceiling for parallel compute: the same fixed floating-point work
// on 1 and on N threads (no memory traffic, no sharing), as the rate of N
// threads over N times the rate of one. Eight busy virtual CPUs of a shared
// host often do less work each than one; this is what a parallel program can
// reach at best there.
//   cpu_ceiling [threads=8] [rounds=5]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A dependent chain of the operations the kernel is made of.
double work(long n, double seed) {
  double x = seed, s = 0.0;
  for (long i = 0; i < n; ++i) {
    x = std::sqrt(x * 1.000001 + 0.25);
    s += std::exp(-x) * std::cos(s * 1e-3 + x);
  }
  return s + x;
}

double rate(int threads, long n) {
  std::vector<std::thread> team;
  std::vector<double> out(threads);
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t)
    team.emplace_back([&, t] { out[t] = work(n, 1.0 + t); });
  for (auto& th : team) th.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double sink = 0.0;
  for (double v : out) sink += v;
  if (sink == 42.0) std::puts("");  // keeps the work
  return threads * static_cast<double>(n) / s;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const long n = 20'000'000;
  for (int r = 0; r < rounds; ++r) {
    const double one = rate(1, n);
    const double many = rate(threads, n);
    std::printf("round %d: 1 thread %.3g /s, %d threads %.3g /s: %.2f of %d x one\n", r + 1, one,
                threads, many, many / (threads * one), threads);
  }
}
