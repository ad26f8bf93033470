// QM_TEST_ASAN is defined when this build runs under AddressSanitizer, with
// either compiler (GCC says so with a macro, Clang with a feature test), so
// a test can read the sanitizer's own state or its heap count.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_TEST_ASAN 1
#endif
#endif
