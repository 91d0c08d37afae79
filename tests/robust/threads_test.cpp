// Calls from many host threads at once, and `out` the same buffer as
// `series`. The library keeps no state and takes no locks, so sixteen threads
// making mixed calls must get exactly what one thread gets, with nothing for
// ThreadSanitizer to report.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "robust.h"

namespace robust {
namespace {

struct job {
  family f;
  call c;
};
void PrintTo(const job &j, std::ostream *os) { *os << name(j.f) << " " << describe(j.c); }

// Mixed shapes: both exports, short and long series, small and clamped
// windows, zero pivots, non-finite values, empty ranges, out-of-domain calls.
const job jobs[] = {
    {family::walk, {false, 120, 20, 0, 0}},    {family::walk, {true, 300, 40, 0, 6}},
    {family::smallint, {true, 80, 16, 2, 9}},  {family::walk, {false, 250, 300, 3, 0}},
    {family::quietnan, {true, 64, 8, 0, 3}},   {family::tiny, {false, 90, 30, 1, 0}},
    {family::walk, {true, 50, 10, 6, 2}},      {family::walk, {false, 40, 41, 0, 0}},
    {family::zeros, {false, 33, 4, 0, 0}},     {family::huge, {true, 70, 12, 0, 20}},
    {family::walk, {false, 1, 1, 0, 0}},       {family::smallint, {false, 24, 12, 30, 0}},
};
constexpr int njobs = sizeof jobs / sizeof jobs[0];

std::vector<double> seriesof(const job &j) { return makeseries(j.f, j.c.n, 0x7e4du + j.c.n); }

TEST(Threads, SixteenThreadsMatchOneThread) {
  constexpr int nthreads = 16, rounds = 3;
  std::vector<std::vector<double>> inputs, single;
  for (const job &j : jobs) {
    inputs.push_back(seriesof(j));
    single.emplace_back(j.c.n, canary());
    run(j.c, inputs.back().data(), single.back().data());
  }

  // Every thread runs every job, each from its own starting place, into its
  // own output. Odd threads read their own copies of the series; even ones
  // share one copy, since reading a series from several calls at once is allowed.
  std::vector<std::vector<std::vector<double>>> outs(nthreads), own(nthreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < nthreads; ++t) {
    outs[t].resize(static_cast<std::size_t>(njobs) * rounds);
    own[t] = inputs;
    const std::vector<std::vector<double>> &from = t % 2 ? own[t] : inputs;
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < nthreads) std::this_thread::yield();
      for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < njobs; ++i) {
          const int k = (i + t + r) % njobs;
          std::vector<double> &out = outs[t][static_cast<std::size_t>(r) * njobs + k];
          out.assign(jobs[k].c.n, canary());
          run(jobs[k].c, from[k].data(), out.data());
        }
    });
  }
  for (std::thread &th : pool) th.join();

  for (int t = 0; t < nthreads; ++t)
    for (int r = 0; r < rounds; ++r)
      for (int k = 0; k < njobs; ++k) {
        const std::vector<double> &out = outs[t][static_cast<std::size_t>(r) * njobs + k];
        EXPECT_EQ(firstdiff(out.data(), single[k].data(), jobs[k].c.n), -1)
            << "thread " << t << ", round " << r << ": " << describe(jobs[k].c);
      }
  for (int k = 0; k < njobs; ++k)
    EXPECT_EQ(firstdiff(inputs[k].data(), seriesof(jobs[k]).data(), jobs[k].c.n), -1) << "series was written";
}

// A host thread with a small stack (64 KiB): the library keeps its
// workspaces on the heap, so every job still completes with the same bits.
TEST(Threads, SmallStackMatchesMainThread) {
  struct work {
    std::vector<std::vector<double>> outs;
  } w;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t th;
  auto body = [](void *p) -> void * {
    auto *w = static_cast<work *>(p);
    for (const job &j : jobs) {
      w->outs.emplace_back(j.c.n, canary());
      run(j.c, seriesof(j).data(), w->outs.back().data());
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &w), 0);
  ASSERT_EQ(pthread_join(th, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(w.outs.size(), static_cast<std::size_t>(njobs));
  for (int k = 0; k < njobs; ++k) {
    std::vector<double> want(jobs[k].c.n, canary());
    run(jobs[k].c, seriesof(jobs[k]).data(), want.data());
    EXPECT_EQ(firstdiff(w.outs[k].data(), want.data(), jobs[k].c.n), -1) << describe(jobs[k].c);
  }
}

class InPlace : public ::testing::TestWithParam<job> {};

TEST_P(InPlace, SameBufferSameResult) {
  const job &j = GetParam();
  const std::vector<double> series = seriesof(j);
  std::vector<double> separate(j.c.n, canary()), inplace = series;
  run(j.c, series.data(), separate.data());
  run(j.c, inplace.data(), inplace.data());
  EXPECT_EQ(firstdiff(inplace.data(), separate.data(), j.c.n), -1);
}

INSTANTIATE_TEST_SUITE_P(Robust, InPlace, ::testing::ValuesIn(jobs),
                         [](const ::testing::TestParamInfo<job> &info) {
                           return "job" + std::to_string(info.index) + "_" + name(info.param.f) +
                                  (info.param.c.grouped ? "_fastsingular" : "_ssapca");
                         });

}  // namespace
}  // namespace robust
