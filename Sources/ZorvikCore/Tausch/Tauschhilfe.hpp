#pragma once

// What the swap and the settling of its records share: the tests of a file's identity and the few moves
// both make. For Tausch.cpp and Abschluss.cpp only.

#include "Tausch/Tausch.hpp"

#include <optional>
#include <sys/stat.h>

namespace zorvik::tauschhilfe {

bool existiert(const Pfad& pfad);
// The file at `pfad` is the original as measured: inode, size and modification time.
bool passtZumOriginal(const Pfad& pfad, const Tausch& t);
bool originalIntakt(const Tausch& t);
// The original's very file, also when a program that held it open has written through it since: the same
// inode, whatever its size and time now.
bool originalDatei(const Pfad& pfad, const Tausch& t);
// The original's file, rewritten in place since it was measured.
bool umgeschrieben(const Pfad& pfad, const Tausch& t);
// The first of the record's paths that cannot be examined.
std::optional<Pfad> unerreichbar(const Tausch& t);
[[noreturn]] void unklar(const Pfad& pfad);
[[noreturn]] void geaendert();
// Exchanges the two names in one step; false where the file system cannot.
bool tauscheNamen(const Pfad& a, const Pfad& b);
std::optional<struct stat> lstatVon(const Pfad& pfad);
// Whether the Trash name is only a second name of the file at `pfad`: then taking it out loses nothing.
bool zweitnameVon(const Pfad& imPapierkorb, const Pfad& pfad);
// Where the Trash holds the original rewritten in place; none when it holds it as measured, or not at all.
std::optional<Pfad> umgeschriebenImPapierkorb(const Tausch& t, const Papierkorb& papierkorb);

// A program that held the original open saved through it after it had gone to the Trash: the Trash copy
// holds the user's new bytes. Before the swap counts as done, their version takes the path back (in one
// exchange with the result where the file system allows it) and the swap is given up; the result goes with
// the work folder.
[[noreturn]] void gibUmgeschriebenesZurueck(const Tausch& t, const Pfad& imKorb, Journal& journal,
                                            const Papierkorb& papierkorb);

} // namespace zorvik::tauschhilfe
