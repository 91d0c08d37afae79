// Calls from many host threads at once. The library keeps no state and takes
// no locks, so sixteen threads making mixed calls must get exactly what one
// thread gets, with nothing for ThreadSanitizer to report.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "support/support.h"

namespace robust {
namespace {

using namespace tt;

// The mixed calls of the test support, each with its own series.
const std::vector<call> &jobs = mixed();
const int njobs = static_cast<int>(mixed().size());

TEST(Threads, SixteenThreadsMatchOneThread) {
  constexpr int nthreads = 16, rounds = 3;
  std::vector<std::vector<double>> inputs, single;
  for (const call &j : jobs) {
    inputs.push_back(j.series);
    single.emplace_back(j.n, sentinel());
    run(j, library(), inputs.back().data(), single.back().data());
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
          out.assign(jobs[k].n, sentinel());
          run(jobs[k], library(), from[k].data(), out.data());
        }
    });
  }
  for (std::thread &th : pool) th.join();

  for (int t = 0; t < nthreads; ++t)
    for (int r = 0; r < rounds; ++r)
      for (int k = 0; k < njobs; ++k) {
        const std::vector<double> &out = outs[t][static_cast<std::size_t>(r) * njobs + k];
        EXPECT_EQ(firstmismatch(out.data(), single[k].data(), jobs[k].n), -1)
            << "thread " << t << ", round " << r << ": " << describe(jobs[k]);
      }
  for (int k = 0; k < njobs; ++k)
    EXPECT_EQ(firstmismatch(inputs[k].data(), jobs[k].series.data(), jobs[k].n), -1) << "series was written";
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
    for (const call &j : mixed()) {
      w->outs.emplace_back(j.n, sentinel());
      run(j, library(), j.series.data(), w->outs.back().data());
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &w), 0);
  ASSERT_EQ(pthread_join(th, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(w.outs.size(), static_cast<std::size_t>(njobs));
  for (int k = 0; k < njobs; ++k) {
    std::vector<double> want(jobs[k].n, sentinel());
    run(jobs[k], library(), jobs[k].series.data(), want.data());
    EXPECT_EQ(firstmismatch(w.outs[k].data(), want.data(), jobs[k].n), -1) << describe(jobs[k]);
  }
}

}  // namespace
}  // namespace robust
