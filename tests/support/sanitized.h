// TESTS_SANITIZED: this build runs under the address or the thread sanitizer, which makes its programs
// many times slower and gives them shadow memory far larger than the program. gcc says so with
// __SANITIZE_*__, clang through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESTS_SANITIZED 1
#endif
#endif
