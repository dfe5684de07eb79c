#pragma once
// Lock rules the compiler checks. Under clang with -Wthread-safety these
// macros are the thread-safety attributes; under any other compiler they
// expand to nothing, so they cost nothing and change no behaviour.
//
//   CAPABILITY(kind)        a class whose objects are locks (TMutex, TChannels)
//   SCOPED_CAPABILITY       a guard that holds a lock for its lifetime
//   GUARDED_BY(lock)        a field read or written only with `lock` held
//   PT_GUARDED_BY(lock)     the same for what a pointer field points to
//   REQUIRES(locks...)      the caller holds them
//   ACQUIRE / RELEASE       a function takes / gives up a lock
//   ACQUIRE_SHARED / REQUIRES_SHARED   the same for a reader's share of one
//   EXCLUDES(locks...)      the caller must not hold them (it would deadlock)
//   RETURN_CAPABILITY(lock) a getter that answers that lock, so that callers
//                           can name it (REQUIRES(db.Mutex()))
//
// The analysis works one function at a time: a rule that cannot be said with
// these words (a lock taken again further down the call chain, the order of
// two locks in different objects) stays prose in the class comment.

#if defined(__clang__)
#define HALVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HALVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) HALVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY HALVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) HALVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) HALVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) HALVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) HALVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HALVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) HALVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) HALVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) HALVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) HALVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) HALVANE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS HALVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
