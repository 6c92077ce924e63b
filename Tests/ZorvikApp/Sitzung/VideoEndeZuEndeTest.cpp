// A movie dropped on the session goes through the real video shrinker: it is replaced in place, its
// original lies in the Trash, and undo brings the original back byte for byte.

#include "Tausch/Dateien.hpp"
#include "Reihenaufbau.hpp"
#include "Videofixtures.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using namespace test;

TEST(VideoEndeZuEnde, FilmSchrumpftAmOrtUndKommtZurueck) {
    Reihenaufbau a;
    // Nearly lossless H.264 with sound: far above what the "teilen" preset keeps.
    const Pfad film = sdrFilm(a.ordner, "Ferien.mp4",
                              [] {
                                  Filmwunsch w = mitTon({"-crf", "2"});
                                  w.breite = 640;
                                  w.hoehe = 360;
                                  w.dauer = 2.0;
                                  return w;
                              }());
    const QByteArray original = liesDatei(film);

    auto s = a.bereiteSitzung();
    s->lege({film}, false);
    ASSERT_TRUE(warteBis([&] { return ruhig(*s); }, 120));
    ASSERT_EQ(s->alle().size(), 1);
    const Eintrag e = s->alle()[0];
    ASSERT_TRUE(std::holds_alternative<zustand::Verkleinert>(e.zustand)) << e.zeile().toStdString();
    const auto& v = std::get<zustand::Verkleinert>(e.zustand);
    EXPECT_EQ(v.vorher, original.size());
    EXPECT_EQ(groesse(film), v.nachher);
    EXPECT_LT(v.nachher, v.vorher);
    EXPECT_TRUE(istErgebnis(film));
    EXPECT_EQ(liesDatei(v.imPapierkorb), original);
    EXPECT_EQ(s->heute().verkleinert, 1);

    const auto aufgabe = s->rueckgaengig(e.id);
    ASSERT_TRUE(aufgabe);
    ASSERT_TRUE(warteBis([&] { return aufgabe->fertig(); }));
    EXPECT_EQ(liesDatei(film), original);
    EXPECT_FALSE(istErgebnis(film));
    EXPECT_TRUE(s->alle().isEmpty());
}

} // namespace
} // namespace zorvik
