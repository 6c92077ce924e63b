#pragma once

// Sanitizer reports of the programs a test starts. A faulty child stops at its first fault, but a test
// that only waits for the child's output, or ends it when the test closes, would not notice: in a
// sanitizer build the children write their reports into a folder of this process instead, and the test
// fails when one is there.

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZORVIK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVIK_SANITIZER 1
#endif
#endif

namespace zorvik::test {

// Instrumented programs run a few times slower: checks of timing between threads get room there.
#ifdef ZORVIK_SANITIZER
inline constexpr bool unterSanitizern = true;
#else
inline constexpr bool unterSanitizern = false;
#endif

class Sanitizerberichte {
public:
    Sanitizerberichte();
    ~Sanitizerberichte();
    Sanitizerberichte(const Sanitizerberichte&) = delete;
    Sanitizerberichte& operator=(const Sanitizerberichte&) = delete;

    // Prints every report the children left to standard error; true when there was none.
    bool keine() const;

private:
    std::string ordner_;
};

} // namespace zorvik::test
