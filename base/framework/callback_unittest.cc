/*
 * Checks qbase::Callback and Bind: calling bound free functions, what a null callback does,
 * equality of state and function, and the shared reference-counted storage behind copies. Peek
 * subclasses the callback to read the protected storage reference and see whether it is the last
 * holder. One test copies and releases a callback on four threads to show that the count ends
 * where it began. Another shows that lambdas and member functions bound through Bind keep their
 * captures alive until the last copy is gone.
 */
#include "base/framework/callback.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qbase {
namespace {

struct Param {
  int value = 0;
  int calls = 0;
};

void Double(Param* p) {
  p->value *= 2;
  ++p->calls;
}
void Negate(Param* p) { p->value = -p->value; }
int Add(int a, int b) { return a + b; }

std::atomic<int> g_runs{0};
void CountRun(Param*) { g_runs.fetch_add(1, std::memory_order_relaxed); }

using ParamCallback = Callback<void(Param*)>;

// Reaches the shared state to see how many holders it has.
struct Peek : ParamCallback {
  explicit Peek(const ParamCallback& cb) : ParamCallback(cb) {}
  // HasOneRef is true only when no other copy shares the storage.
  bool only_holder() const { return storage_->HasOneRef(); }
};

TEST(CallbackTest, RunsTheBoundFunction) {
  ParamCallback cb = Bind(&Double);
  ASSERT_FALSE(cb.is_null());
  Param p;
  p.value = 21;
  cb.Run(&p);
  EXPECT_EQ(42, p.value);
  EXPECT_EQ(1, p.calls);

  Callback<int(int, int)> add = Bind(&Add);
  EXPECT_EQ(5, add.Run(2, 3));
}

TEST(CallbackTest, NullResetAndEquality) {
  ParamCallback empty;
  EXPECT_TRUE(empty.is_null());
  Param p;
  p.value = 3;
  empty.Run(&p);  // does nothing
  EXPECT_EQ(3, p.value);
  // A null callback returns a value-initialised int, which is 0.
  EXPECT_EQ(0, Callback<int(int, int)>().Run(1, 2));

  ParamCallback a = Bind(&Double);
  ParamCallback copy = a;
  ParamCallback other = Bind(&Double);
  ParamCallback negate = Bind(&Negate);
  EXPECT_TRUE(a.Equals(copy));
  // Each Bind call makes new storage, so equal functions still differ.
  EXPECT_FALSE(a.Equals(other));  // same function, different state
  EXPECT_FALSE(a.Equals(negate));
  EXPECT_TRUE(empty.Equals(ParamCallback()));

  copy.Reset();
  EXPECT_TRUE(copy.is_null());
  EXPECT_TRUE(copy.Equals(empty));
  a.Run(&p);
  EXPECT_EQ(6, p.value);
}

TEST(CallbackTest, CopiesShareOneStorage) {
  // The temporary made by Bind is gone once the constructor returns, so first holds the only
  // reference.
  Peek first(Bind(&Double));
  EXPECT_TRUE(first.only_holder());
  {
    ParamCallback second = first;
    ParamCallback third;
    third = second;
    EXPECT_FALSE(first.only_holder());
  }
  EXPECT_TRUE(first.only_holder());
}

TEST(CallbackTest, CopiedAndReleasedOnOtherThreads) {
  Peek shared(Bind(&CountRun));
  g_runs = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 500; ++i) {
        ParamCallback copy = shared;
        copy.Run(nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads times 500 runs gives 2000. Once every copy is released, the count is back to one.
  EXPECT_EQ(2000, g_runs.load());
  EXPECT_TRUE(shared.only_holder());
}

// Callbacks that carry their object: a lambda's captures, a bound member
// function; the captures live as long as the last copy.
TEST(CallbackTest, CarriesItsObject) {
  struct Window {
    int seen = 0;
    void OnResult(Param* p) { seen += p->value; }
  };
  Window window;
  Param p;
  p.value = 5;

  ParamCallback member = Bind(&Window::OnResult, &window);
  member.Run(&p);
  EXPECT_EQ(5, window.seen);

  auto state = std::make_shared<int>(0);
  std::weak_ptr<int> watch = state;
  {
    // Once state is reset, only the lambda's captured pointer keeps the int alive. The 10 comes
    // from two runs that each add 5, and the weak pointer expires when the last copy goes.
    ParamCallback lambda = [state](Param* q) { *state += q->value; };
    state.reset();
    ParamCallback copy = lambda;
    copy.Run(&p);
    lambda.Run(&p);
    EXPECT_EQ(10, *watch.lock());
  }
  EXPECT_TRUE(watch.expired());

  Callback<int(int, int)> adder = std::function<int(int, int)>(&Add);
  EXPECT_EQ(5, adder.Run(2, 3));
  EXPECT_TRUE(ParamCallback(std::function<void(Param*)>()).is_null());
}

}  // namespace
}  // namespace qbase
