#pragma once

#include <utility>

namespace http {

// Whether this build's thread_local objects are destroyed safely as their thread ends. Not with
// mingw-w64 (CMakeLists.txt): its emulated thread-local storage frees the storage of a thread's
// thread_local objects before their destructors run, so a destructor that lets go of what its
// object holds reads freed memory, and the heap is corrupt by the time the thread has ended.
inline constexpr bool kThreadLocalDestructorsSafe = STATIC_SERVER_THREAD_LOCAL_DESTRUCTORS != 0;

namespace detail {

// One cache that the calling thread has made and must free (see thread_cache).
struct ThreadCacheEntry {
  void (*release)() = nullptr;
  ThreadCacheEntry* next = nullptr;
};

void add_thread_cache(ThreadCacheEntry& entry);

}  // namespace detail

// What a thread keeps for itself from one request to the next (blocks, spare storage, scratch
// text): the calling thread's object of type T, made at its first call. Each use has a type of
// its own, so that two uses never share an object.
//
// Where thread_local destructors are not safe, the object lives on the heap behind a plain
// thread_local pointer, which needs no destructor, and a thread frees its objects itself with
// release_thread_caches() before it ends; one that does not leaves them behind.
template <typename T>
T& thread_cache() {
  if constexpr (kThreadLocalDestructorsSafe) {
    thread_local T instance;
    return instance;
  } else {
    thread_local T* instance = nullptr;
    thread_local detail::ThreadCacheEntry entry;
    if (instance == nullptr) {
      instance = new T();
      entry.release = [] { delete std::exchange(instance, nullptr); };
      detail::add_thread_cache(entry);
    }
    return *instance;
  }
}

// Frees the calling thread's caches, last made first, where they do not end with the thread on
// their own; does nothing elsewhere. A thread calls it last, once nothing it runs uses them any
// more.
void release_thread_caches();

}  // namespace http
