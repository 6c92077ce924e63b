#pragma once

// Sanitizer reports of the programs a test starts. A faulty child stops at its first fault, but a test
// that only waits for the child's output, or ends it when the test closes, would not notice: in a
// sanitizer build the children write their reports into a folder of this process instead, and the test
// fails when one is there.

#include <string>

namespace zorvik::test {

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
