/*
 * Pins down the exact wording of the error type and its equality. One test builds an error from a
 * case with its values and expects the same sentence from `text()` and `what()`; the other
 * compares errors built separately.
 */
#include "Zorvik.hpp"

#include <gtest/gtest.h>

using namespace zorvik;

TEST(ZorvikFehler, TexteWieVorgegeben) {
    using F = ZorvikFehler;
    // The values land unchanged in the sentence: `{"pngquant", 98, "x"}` gives "pngquant endete
    // mit Exit-Code 98: x", and an exit code of -1 keeps its sign.
    const std::pair<F, const char*> faelle[] = {
        {F(F::ZielExistiert{"/tmp/a b/ü.jpg"}), "Ziel existiert schon: /tmp/a b/ü.jpg"},
        {F(F::WerkzeugFehlt{"cjpegli"}), "Werkzeug fehlt im Paket: cjpegli"},
        {F(F::WerkzeugFehler{"pngquant", 98, "x"}), "pngquant endete mit Exit-Code 98: x"},
        {F(F::WerkzeugFehler{"oxipng", -1, "y"}), "oxipng endete mit Exit-Code -1: y"},
        {F(F::Metadaten{"kaputt"}), "Metadaten-Nachzug fehlgeschlagen: kaputt"},
        {F(F::UnklarerZustand{"/x"}), "Tausch nicht eindeutig, nichts angefasst: /x"},
        {F(F::NichtErreichbar{"/mnt/usb"}), "Laufwerk oder Ordner nicht erreichbar: /mnt/usb"},
        {F(F::KeinZugriff{"/root"}), "Kein Zugriff auf den Ordner: /root"},
        {F(F::ZielgroesseNichtErreicht{}), "Zielgrösse auch nach 3 Durchgängen nicht erreicht"},
        {F(F::DateiGeaendert{}), "Datei wurde inzwischen geändert"},
        {F(F::ErgebnisVeraendert{}), "Am Ort liegt nicht mehr Zorviks Ergebnis"},
        {F(F::OriginalNichtImPapierkorb{}), "Original nicht mehr im Papierkorb"},
        {F(F::KeinTausch{}), "Kein Tausch im Journal"},
    };
    for (const auto& [fehler, text] : faelle) {
        EXPECT_EQ(fehler.text(), QString::fromUtf8(text));
        // Compares the UTF-8 bytes; `EXPECT_EQ` on two `const char*` would compare addresses.
        EXPECT_STREQ(fehler.what(), text);
    }
}

TEST(ZorvikFehler, GleichheitNachFallUndWerten) {
    EXPECT_EQ(ZorvikFehler(ZorvikFehler::ZielExistiert{"/a"}), ZorvikFehler(ZorvikFehler::ZielExistiert{"/a"}));
    // Same case, other path: the values count too, not just the kind of error.
    EXPECT_NE(ZorvikFehler(ZorvikFehler::ZielExistiert{"/a"}), ZorvikFehler(ZorvikFehler::ZielExistiert{"/b"}));
    EXPECT_NE(ZorvikFehler(ZorvikFehler::DateiGeaendert{}), ZorvikFehler(ZorvikFehler::KeinTausch{}));
}
