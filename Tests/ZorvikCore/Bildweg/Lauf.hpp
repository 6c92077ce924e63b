#pragma once

// The world of one image-road test: a folder, a private journal and a folder standing in for the Trash.

#include "Bildwegfixtures.hpp"
#include "Tausch/Ersatzordner.hpp"
#include "Bildweg/Ersetze.hpp"
#include "Tausch/Papierkorb.hpp"
#include "Tausch/Tausch.hpp"
#include "Testordner.hpp"

#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace zorvik::test {

struct Lauf {
    Testordner ordner;
    Journal journal{ordner / "journal" / "journal.json", 1000, QStringLiteral("zorvik-test")};
    OrdnerPapierkorb korb{ordner / "korb"};

    Lauf() { std::filesystem::create_directories(ordner / "korb"); }

    Ersetzung ersetze(const Pfad& datei, bool position = true, bool halbieren = false,
                      std::optional<int> kante = std::nullopt, bool heic = false) {
        return zorvik::ersetze(datei, position, halbieren, kante, heic, QUuid::createUuid(), korb, journal);
    }

    // No work folder is left behind, neither in the cache nor beside the file.
    void nichtsZurueck(const Pfad& neben) const {
        EXPECT_EQ(bildweg::inhalt(cacheOrdner() / "arbeit"), QStringList());
        for (const auto& eintrag : std::filesystem::directory_iterator(neben))
            EXPECT_FALSE(eintrag.path().filename().string().starts_with(".zorvik-")) << eintrag.path();
    }
};

} // namespace zorvik::test
