#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

// Jobs that wait at a gate until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    int done = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        ++done;
        changed.notify_all();
    }
    bool wait_for(auto predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), predicate);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

bool eventually(auto predicate) {
    for (int i = 0; i < 1000; ++i) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(WorkerPool, GrowsToItsBoundWhileJobsBlockAndShrinksWhenIdle) {
    Gate gate;
    util::WorkerPool pool(1, 3, std::chrono::milliseconds(50));
    EXPECT_EQ(pool.thread_count(), 1u);
    for (int i = 0; i < 5; ++i) pool.post([&] { gate.pass(); });
    // Three run at once (the bound); the other two wait in line rather than on new threads.
    ASSERT_TRUE(gate.wait_for([&] { return gate.waiting == 3; }));
    EXPECT_EQ(pool.thread_count(), 3u);
    gate.release();
    ASSERT_TRUE(gate.wait_for([&] { return gate.done == 5; }));
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
    // A shrunk pool still takes work.
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(WorkerPool, FinishesQueuedJobsBeforeItIsDestroyed) {
    std::atomic<int> count{0};
    {
        util::WorkerPool pool(1, 2, std::chrono::milliseconds(10));
        for (int i = 0; i < 20; ++i)
            pool.post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++count;
            });
    }
    EXPECT_EQ(count.load(), 20);
}

// A job that waits on work done elsewhere lends its place: the jobs queued behind it run on a thread of their
// own meanwhile, as many places as the pool may lend and no more, and the pool is back within its bound after.
TEST(WorkerPool, AJobThatLendsItsPlaceLetsTheQueuedJobsRun) {
    Gate gate;
    util::WorkerPool pool(1, 2, std::chrono::milliseconds(50), 1);
    std::atomic<int> lent{0}, refused{0};
    auto lending = [&] {
        if (pool.lend_place()) {
            ++lent;
            gate.pass();
            pool.take_place_back();
        } else {
            ++refused;
            gate.pass();
        }
    };
    for (int i = 0; i < 3; ++i) pool.post(lending);
    // Two places and one lent: three jobs wait at once, one of them in its own place.
    ASSERT_TRUE(gate.wait_for([&] { return gate.waiting == 3; }));
    EXPECT_EQ(lent.load(), 1);
    EXPECT_EQ(refused.load(), 2);
    EXPECT_EQ(pool.thread_count(), 3u);
    // Every place taken and none left to lend: a fourth job waits in line.
    std::atomic<bool> fourth{false};
    pool.post([&] { fourth = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fourth.load());
    gate.release();
    ASSERT_TRUE(gate.wait_for([&] { return gate.done == 3; }));
    EXPECT_TRUE(eventually([&] { return fourth.load(); }));
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
}

// The serve adapter stops its pool while a connection's job still steps aside and back through it (the
// command that asked the program to quit among them): the pool must stay usable to that job, lend no more
// places, and start no thread it would never join.
TEST(WorkerPool, AJobStillRunningWhileThePoolStopsLendsNoPlaceAndTakesItsOwnBack) {
    util::WorkerPool pool(1, 1, std::chrono::seconds(30), 2);
    std::atomic<bool> lent{false}, refused_while_stopping{false};
    std::atomic<bool> queued_after_stop_ran{false};
    pool.post([&] {
        lent = pool.lend_place();
        // Lend and take back until the pool refuses: that is the stop under way.
        for (int i = 0; i < 1000 && !refused_while_stopping; ++i) {
            if (!pool.lend_place()) {
                refused_while_stopping = true;
                break;
            }
            pool.take_place_back();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A job posted now is finished by this thread, not by one started behind the stop's back.
        pool.post([&] { queued_after_stop_ran = true; });
        pool.take_place_back();
    });
    ASSERT_TRUE(eventually([&] { return lent.load(); }));
    pool.stop();
    EXPECT_TRUE(refused_while_stopping.load());
    EXPECT_TRUE(queued_after_stop_ran.load());
    EXPECT_EQ(pool.thread_count(), 0u);
    pool.stop();  // a second stop, and the destructor's, do nothing
}
