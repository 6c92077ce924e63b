#pragma once

// Locks that one thread may take while holding another follow one order: the cleanup registry's lock
// first, the sound server loop's lock second. Each thread notes which of them it holds; a lock taken
// against that order could freeze two threads for good, so it is logged and counted (tests check the
// count stays zero).

namespace zorvik::Sperrordnung {

enum class Rang { aufraeumung = 0, tonschleife = 1 };

// Call right before taking the lock of `rang` and right after giving it back.
void nimm(Rang rang);
void gib(Rang rang);
// Locks taken against the order since the program started.
int verstoesse();

class Halte {
public:
    explicit Halte(Rang rang) : rang_(rang) { nimm(rang_); }
    ~Halte() { gib(rang_); }
    Halte(const Halte&) = delete;
    Halte& operator=(const Halte&) = delete;

private:
    Rang rang_;
};

} // namespace zorvik::Sperrordnung
