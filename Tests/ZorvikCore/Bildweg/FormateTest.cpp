/*
 * Checks with literal paths and byte counts which names count as compressible, when a smaller file
 * is worth keeping and how the saving is worded; no fixture file is needed.
 */
#include "Bildweg/Formate.hpp"

#include <QStringList>

#include <gtest/gtest.h>

using namespace zorvik;

TEST(Formate, TabelleUndEndungen) {
    QStringList namen;
    for (const auto& [name, endungen] : formate())
        namen << name;
    EXPECT_EQ(namen, QStringList({"JPG", "PNG", "HEIC", "WEBP", "AVIF", "MOV", "MP4"}));
    EXPECT_EQ(komprimierbareEndungen(),
              Endungen({"jpg", "jpeg", "png", "heic", "heif", "webp", "avif", "mov", "mp4"}));

    // Case is ignored and only the last suffix counts, so b.png.txt fails; a bare .png is a
    // dotfile name without an extension.
    const std::pair<const char*, bool> faelle[] = {
        {"/a/b.JPG", true},      {"/a/b.jpeg", true},  {"/a/B.Png", true},    {"/a/b.HEIF", true},
        {"/a/b.webp", true},     {"/a/b.avif", true},  {"/a/film.MOV", true}, {"/a/film.mp4", true},
        {"/a/b.gif", false},     {"/a/b.tiff", false}, {"/a/ohne", false},    {"/a/.png", false},
        {"/a/b.png.txt", false},
    };
    for (const auto& [pfad, erwartet] : faelle)
        EXPECT_EQ(istKomprimierbar(pfad), erwartet) << pfad;
}

TEST(Formate, EinProzentGenauAnDerGrenze) {
    // The bound is inclusive: 99000 of 100000 saves exactly 1 % and passes, one byte more fails. 0
    // to 0 passes, since 0 is 99 % of 0.
    const struct {
        std::int64_t vorher, nachher;
        bool lohnt;
    } faelle[] = {
        {100000, 99000, true},
        {100000, 99001, false},
        {100000, 100000, false},
        {100, 99, true},
        {101, 99, true},
        {200, 199, false},
        {0, 0, true},
        {1, 0, true},
        // Sizes whose products overflow 64 bits must not flip the answer.
        {INT64_MAX, INT64_MAX / 100 * 99, true},
        {INT64_MAX, INT64_MAX - 1, false},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(lohntSich(f.vorher, f.nachher), f.lohnt) << f.vorher << " → " << f.nachher;
}

TEST(Formate, ErsparnisText) {
    // Savings carry U+2212, not the ASCII hyphen; growth takes a plain plus.
    const QString minus(QChar(0x2212));
    EXPECT_EQ(ersparnis(200, 150), minus + "25.0 %");
    EXPECT_EQ(ersparnis(100, 125), "+25.0 %");
    EXPECT_EQ(ersparnis(3, 2), minus + "33.3 %");
    // With 0 bytes before there is nothing to divide by, so the text falls back to 0.0.
    EXPECT_EQ(ersparnis(0, 10), minus + "0.0 %");
    EXPECT_EQ(ersparnis(100, 100), minus + "0.0 %");
}
