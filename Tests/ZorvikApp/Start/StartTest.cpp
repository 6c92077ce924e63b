#include "Start/Start.hpp"

#include "Island/Island.hpp"
#include "Kit/Darstellung.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Kit/Design.hpp"
#include "Shell/Ablage.hpp"
#include "Shell/Sprache.hpp"
#include "Sitzung/Automatik.hpp"
#include "Sitzung/Sitzung.hpp"
#include "Testordner.hpp"

#include "../Automatik/Warten.hpp"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace zorvik::test;

// The one settings store of the process is made here, on this test's home; no other test of this
// executable may use it.
TEST(Start, EinstellungenWirkenNachJederAenderung) {
    Testordner ordner;
    Start start;
    // Not on the shared session bus: a real zorvik of another test would take this one for the running
    // Zorvik.
    for (Start::Schritt& schritt : start.aufbau)
        if (schritt.name == QLatin1String("dienst"))
            schritt.tue = [] {};
    start.richteEin(false);
    const auto waechterOrdner = [&]() -> std::optional<Pfad> {
        const Waechter* w = start.automatik()->waechter();
        return w ? std::optional<Pfad>(w->ordner()) : std::nullopt;
    };
    ASSERT_TRUE(warteBis([&] { return waechterOrdner() == echterPfad(ordner / "home/Desktop"); }));

    Einstellungen& einstellungen = *Ablage::aktuell().einstellungen;
    einstellungen.setze(QStringLiteral("automatik"), false);
    ASSERT_TRUE(warteBis([&] { return !waechterOrdner(); }));

    const Pfad andere = ordner / "Bilder";
    std::filesystem::create_directories(andere);
    einstellungen.setze(QStringLiteral("automatikOrdner"), QString::fromStdString(andere.native()));
    einstellungen.setze(QStringLiteral("automatik"), true);
    ASSERT_TRUE(warteBis([&] { return waechterOrdner() == echterPfad(andere); }));

    // The kit follows the stored appearance and speaks the app's language.
    einstellungen.setze(QStringLiteral("erscheinungsbild"), QStringLiteral("dunkel"));
    ASSERT_TRUE(warteBis([] { return Darstellung::instanz().erzwungen() == Erscheinungsbild::dunkel; }));
    {
        const Sprache::Vorgabe englisch(QStringLiteral("en"));
        EXPECT_EQ(uebersetze(QStringLiteral("In der Warteschlange")), QStringLiteral("Queued"));
    }

    // The overlay listens to the session and to the PDF collection's results.
    ASSERT_TRUE(start.island());
    start.sitzung().poste(meldung::Hinweis{Hinweis{QStringLiteral("Neu")}});
    EXPECT_TRUE(start.island()->inhalt() &&
                std::holds_alternative<inhalt::Hinweis>(*start.island()->inhalt()));
    PDFErgebnis pdf;
    pdf.ziel = ordner / "home/Desktop/Vertrag.pdf";
    PDFSammlung::aktuell().fertig(pdf);
    EXPECT_TRUE(warteBis([&] { return start.island()->inhalt() == IslandInhalt(inhalt::PdfFertig{pdf}); }));

    start.beende();
    start.beende();
}
