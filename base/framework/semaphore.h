// Counting semaphore private to the process.
#ifndef BASE_FRAMEWORK_SEMAPHORE_H_
#define BASE_FRAMEWORK_SEMAPHORE_H_

#include <semaphore.h>

namespace qbase {

// A counting semaphore. It is always unnamed: nothing outside the process can
// open or change it. The name given to Init is accepted for callers' sake
// and not used.
class Semaphore {
 public:
  Semaphore() = default;
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // False when |initial| > |maximum| or the semaphore is already set up.
  bool Init(const char* name, unsigned initial, unsigned maximum);
  // Blocks until the count can be taken; false when not set up.
  bool Wait();
  // Up to |attempts| tries, each followed by a 1 ms sleep when it fails;
  // false with 0 attempts or when not set up.
  bool TryWait(unsigned attempts);
  // Adds |count|; true when every post succeeded.
  bool Post(unsigned count = 1);

  unsigned initial_count() const { return initial_count_; }

 private:
  unsigned initial_count_ = 0;
  bool initialized_ = false;
  sem_t sem_;
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_SEMAPHORE_H_
