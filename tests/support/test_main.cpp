// The main of every test program: GoogleTest's, with the process's memory
// bounded first, so that a broken build fails in seconds with a failed
// allocation instead of growing until the machine has none left.
//   - Linux: the address space (RLIMIT_AS), which every allocation counts
//     against at once; KAVRI_TEST_MEMORY_LIMIT_MB sets another bound in MB,
//     0 none.
//   - Under AddressSanitizer, which reserves terabytes of address space for
//     its shadow: its own limit of resident memory instead
//     (hard_rss_limit_mb, which ASAN_OPTIONS may set otherwise, 0 for none).
//   - Windows: none (Wine, which runs that suite here, keeps no job memory
//     limit); the native suite meets such a fault first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KAVRI_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRI_TEST_UNDER_ASAN 1
#endif
#endif

// Well above what any test program takes (each passes within 1 GB of
// address space), and a small share of a developer's machine.
#define KAVRI_TEST_MEMORY_LIMIT_MB 4096

#if defined(KAVRI_TEST_UNDER_ASAN)
// Read as the sanitizer starts, before ASAN_OPTIONS: a constant, since no
// library call may run that early; visible, so that the sanitizer's library
// finds it in place of its own (the build hides symbols by default).
#define KAVRI_TEST_TEXT(value) #value
#define KAVRI_TEST_RSS_OPTION(value) "hard_rss_limit_mb=" KAVRI_TEST_TEXT(value)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return KAVRI_TEST_RSS_OPTION(KAVRI_TEST_MEMORY_LIMIT_MB);
}
#elif !defined(_WIN32)
#define KAVRI_TEST_BOUNDS_ADDRESS_SPACE 1
namespace {

void BoundAddressSpace() {
  unsigned long long megabytes = KAVRI_TEST_MEMORY_LIMIT_MB;
  if (const char* chosen = std::getenv("KAVRI_TEST_MEMORY_LIMIT_MB"); chosen != nullptr && *chosen != '\0') {
    char* end = nullptr;
    megabytes = std::strtoull(chosen, &end, 10);
    if (*end != '\0') {
      std::fprintf(stderr, "test main: KAVRI_TEST_MEMORY_LIMIT_MB is not a number of MB: %s\n", chosen);
      std::exit(2);
    }
  }
  rlimit limit{};
  if (megabytes == 0 || getrlimit(RLIMIT_AS, &limit) != 0) return;
  // Never above a bound the caller set.
  const auto bytes = static_cast<rlim_t>(megabytes << 20);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= bytes) return;
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::perror("test main: cannot bound the address space");
}

}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(KAVRI_TEST_BOUNDS_ADDRESS_SPACE)
  BoundAddressSpace();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
