/*
 * Backs every OnceSlot with one process-wide mutex and condition variable, so a thread woken by
 * another slot's finish must re-read its own state.
 */
#include "binding/once_slot.h"

#include <condition_variable>
#include <mutex>

#include "binding/no_destructor.h"

namespace tx::once_detail {

namespace {
// Never destroyed, so threads still waiting at process exit find them intact.
std::mutex& shared_mutex() {
  static NoDestructor<std::mutex> m;
  return *m;
}
std::condition_variable& shared_cv() {
  static NoDestructor<std::condition_variable> cv;
  return *cv;
}
thread_local char t_identity;
}  // namespace

void lock() { shared_mutex().lock(); }
void unlock() { shared_mutex().unlock(); }
void wait() {
  // The caller already holds the mutex, so it is adopted, not locked again; release() below leaves
  // it locked for the caller's unlock().
  std::unique_lock<std::mutex> lk(shared_mutex(), std::adopt_lock);
  shared_cv().wait(lk);
  lk.release();
}
void notify_all() { shared_cv().notify_all(); }
std::uintptr_t this_thread_id() noexcept { return reinterpret_cast<std::uintptr_t>(&t_identity); }

PendingError reentrant_error() {
  return runtime_error("re-entrant initialisation of a once-only value on the same thread");
}

}  // namespace tx::once_detail
