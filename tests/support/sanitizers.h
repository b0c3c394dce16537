// Whether the programs under test were built with AddressSanitizer (the
// sanitize preset builds the tests and the programs with the same flags):
// a few cases measure what the sanitizers change, memory limits and
// descriptor counts, and say so instead of failing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VAULTIX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAULTIX_UNDER_ASAN 1
#endif
#endif
