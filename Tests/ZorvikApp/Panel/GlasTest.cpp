// The panel's glass over whatever lies behind it: every text of ours stays legible over the worst
// desktops (fine black text on white, white on black) where no compositor blurs, and over a plain black or
// white window where one does; and each tab drawn on a busy desktop, light and dark, in every material.

#include "Kit/Kitstil.hpp"
#include "Fenster/AufnahmeKnoepfe.hpp"
#include "PDF/PDFReiter.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Sitzung/Bildschirmfotoordner.hpp"
#include "Zorvik.hpp"

#include "../Kit/Kontrast.hpp"
#include "Kitfixtures.hpp"
#include "Panelhilfe.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <tuple>

namespace zorvik {
namespace {

using namespace test;

struct Tab {
    const char* name;
    Reiter reiter;
};

constexpr Tab tabs[] = {{"kompression", Reiter::kompression}, {"liste", Reiter::kompression},
                        {"aufnahme", Reiter::aufnahme}, {"pdf", Reiter::pdf}};

std::unique_ptr<Fenster> panel(Panelaufbau& a, Sitzung& s, const Tab& tab) {
    a.ablage.einstellungen->setze(QStringLiteral("reiter"), rohwert(tab.reiter));
    auto f = a.fenster(s);
    f->setzeReiterbau(Reiter::pdf, [](QWidget* eltern) -> QWidget* {
        return new PDFReiter(PDFSammlung::aktuell(), [] {}, [] {}, eltern);
    });
    f->show();
    f->adjustSize();
    QCoreApplication::processEvents();
    return f;
}

QList<Eintrag> eintraege(Panelaufbau& a) {
    return {Eintrag::neu(schreibeBild(a.ordner / "Sonnenuntergang am See.jpg", 400, 260, QColor(0xE0, 0x70, 0x40)),
                         zustand::Verkleinert{1200000, 310000, {}}),
            Eintrag::neu(a.ordner / "Bildschirmfoto 2.png", zustand::Uebersprungen{})};
}

// dunkel, material, the compositor blurs
using Lage = std::tuple<bool, const char*, bool>;

class Glaspanel : public ::testing::TestWithParam<Lage> {
protected:
    void SetUp() override {
        const auto [dunkel, material, unschaerfe] = GetParam();
        setzeErscheinung(dunkel, false, false, false, QString::fromUtf8(material), unschaerfe);
        // The app's own look for scroll bars and combo boxes, as the program applies it.
        Kitstil::wendeAn();
    }
    void TearDown() override {
        setzeErscheinung(false);
        qApp->setStyleSheet(QString());
    }
};

TEST_P(Glaspanel, JederTextBleibtLesbar) {
    const auto [dunkel, material, unschaerfe] = GetParam();
    // Behind a blur, whatever lies there arrives smeared: the worst is a plain black or white window.
    std::vector<std::pair<const char*, QImage>> gruende;
    if (unschaerfe) {
        QImage schwarz(QSize(800, 1400), QImage::Format_ARGB32_Premultiplied), weiss = schwarz;
        schwarz.fill(Qt::black);
        weiss.fill(Qt::white);
        gruende = {{"schwarz", schwarz}, {"weiss", weiss}};
    } else {
        gruende = {{"schwarzAufWeiss", schriftgrund(QSize(800, 1400), true)},
                   {"weissAufSchwarz", schriftgrund(QSize(800, 1400), false)}};
    }
    for (const Tab& tab : tabs) {
        Panelaufbau a;
        auto s = a.sitzung(QLatin1String(tab.name) == QLatin1String("liste") ? eintraege(a) : QList<Eintrag>{});
        auto f = panel(a, *s, tab);
        int gemessen = 0;
        for (const auto& [grundName, grund] : gruende)
            for (const Textkontrast& k : textkontraste(*f, grund)) {
                ++gemessen;
                EXPECT_GE(k.wert, 4.5) << tab.name << " over " << grundName << ": \"" << k.text.toStdString()
                                       << "\"";
            }
        EXPECT_GT(gemessen, 0) << tab.name;
        if (!unschaerfe)
            aufBelebtemGrund(*f).save(bildordner() + QStringLiteral("/glas-%1-%2-%3.png")
                                                         .arg(QLatin1String(tab.name), QLatin1String(material),
                                                              dunkel ? "dunkel" : "hell"));
    }
}

INSTANTIATE_TEST_SUITE_P(Materialien, Glaspanel,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("glas", "getoent", "deckend"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Lage>& info) {
                             return std::string(std::get<0>(info.param) ? "dunkel" : "hell") + "_" +
                                    std::get<1>(info.param) +
                                    (std::get<2>(info.param) ? "_unscharf" : "_ohneUnschaerfe");
                         });

} // namespace
} // namespace zorvik
