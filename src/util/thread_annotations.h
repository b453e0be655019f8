// Clang thread-safety attributes behind macros that are empty for other compilers.
#pragma once

#if defined(__clang__)
// The single switch for the macros below: they all expand through it, so other compilers see plain
// declarations.
#define UV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define UV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) UV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY UV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) UV_THREAD_ANNOTATION(guarded_by(x))
// GUARDED_BY protects the member itself, this one the data a pointer member points to.
#define PT_GUARDED_BY(x) UV_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) UV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) UV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) UV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) UV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) UV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) UV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// The caller must not already hold the lock; suits functions that take a non-re-entrant lock
// themselves.
#define EXCLUDES(...) UV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Turns the checks off for the body of one function only.
#define NO_THREAD_SAFETY_ANALYSIS UV_THREAD_ANNOTATION(no_thread_safety_analysis)
