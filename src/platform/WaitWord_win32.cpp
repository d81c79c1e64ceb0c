#include "platform/WaitWord.h"

#include <condition_variable>
#include <mutex>

namespace {

// One lock and one condition for every word: the waker touches only these,
// never the word's object, and wakes every sleeper, each of which looks at
// its own word. Few threads ever sleep on a word at once (one per connection
// handing work to the main thread).
std::mutex WordsLock;
std::condition_variable WordChanged;

}  // namespace

void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t value) {
  std::unique_lock guard(WordsLock);
  WordChanged.wait(guard, [&] { return word.load(std::memory_order_acquire) != value; });
}

// The change was stored before the lock is taken, so a sleeper either saw it
// or was already waiting when the notice comes.
void WakeOneWaiter(std::atomic<uint32_t>&) {
  { std::lock_guard guard(WordsLock); }
  WordChanged.notify_all();
}
