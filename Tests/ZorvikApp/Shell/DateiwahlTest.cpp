// The file choosers as the user meets them: in a German session Qt's own parts of the dialogs (labels,
// "Cancel", the folder chooser's title) speak German from the system's catalogue, in an English session
// English; and every chooser opens where the user last chose something, while that folder exists.

#include "../Kit/KitHilfe.hpp"
#include "Einstellungen/Zeilen.hpp"
#include "PDF/PDFSammlung.hpp"
#include "Shell/Dateiwahl.hpp"
#include "Shell/Sprache.hpp"
#include "Testordner.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace zorvik;
using namespace zorvik::test;

namespace {

QString bilderOrdner() {
    const QString ordner = QCoreApplication::applicationDirPath() + QStringLiteral("/dateiwahl-bilder");
    QDir().mkpath(ordner);
    return ordner;
}

QString abbrechenText(const QFileDialog& dialog) {
    const auto* knoepfe = dialog.findChild<QDialogButtonBox*>();
    if (!knoepfe)
        return {};
    for (QAbstractButton* knopf : knoepfe->buttons())
        if (knoepfe->buttonRole(knopf) == QDialogButtonBox::RejectRole)
            return knopf->text();
    return {};
}

QString beschriftung(const QFileDialog& dialog, const char* name) {
    const auto* l = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString();
}

struct Wahl {
    const char* name;
    std::function<std::unique_ptr<QFileDialog>()> dialog;
};

TEST(Dateiwahl, OrdnerUndPDFWahlSprechenDieSpracheDerSitzung) {
    Testordner ordner;
    const Pfad start = ordner / "Bilder";
    std::filesystem::create_directories(start);
    const std::vector<Wahl> wahlen{
        {"ordner", [&] { return OrdnerWahl::dialog(start, false); }},
        {"pdf", [] { return PDFSammlung::dialog(); }},
    };
    for (const char* sprache : {"de", "en"}) {
        Sprache::Vorgabe vorgabe{QString::fromLatin1(sprache)};
        ASSERT_TRUE(Sprache::ladeQtTexte()) << sprache;
        const bool deutsch = QLatin1String(sprache) == QLatin1String("de");
        // Qt's own table for its stock texts; in English it has nothing to say.
        const QString abbrechen = QCoreApplication::translate("QPlatformTheme", "Cancel");
        const QString suchenIn = QCoreApplication::translate("QFileDialog", "Look in:");
        EXPECT_EQ(abbrechen != QLatin1String("Cancel"), deutsch) << sprache;
        EXPECT_EQ(suchenIn != QLatin1String("Look in:"), deutsch) << sprache;
        for (const Wahl& w : wahlen) {
            SCOPED_TRACE(std::string(sprache) + " " + w.name);
            const auto dialog = w.dialog();
            dialog->resize(720, 460);
            dialog->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(abbrechenText(*dialog), abbrechen);
            EXPECT_EQ(beschriftung(*dialog, "lookInLabel"), suchenIn);
            if (QLatin1String(w.name) == QLatin1String("pdf")) {
                EXPECT_EQ(beschriftung(*dialog, "fileTypeLabel"),
                          QCoreApplication::translate("QFileDialog", "Files of type:"));
                EXPECT_EQ(dialog->windowTitle(), t(QString::fromUtf8("PDFs auswählen")));
            } else {
                EXPECT_EQ(dialog->windowTitle(),
                          QCoreApplication::translate("QFileDialog", "Find Directory"));
                EXPECT_EQ(dialog->windowTitle() != QLatin1String("Find Directory"), deutsch);
            }
            if (!deutsch)
                continue;
            for (const bool dunkel : {false, true}) {
                setzeErscheinung(dunkel);
                QCoreApplication::processEvents();
                const QString datei = QStringLiteral("%1/dateiwahl-%2-%3.png")
                                          .arg(bilderOrdner(), QLatin1String(w.name),
                                               dunkel ? QStringLiteral("dunkel") : QStringLiteral("hell"));
                EXPECT_TRUE(dialog->grab().save(datei)) << datei.toStdString();
            }
            setzeErscheinung(false);
        }
    }
    // The session's own language again for the tests after this one.
    Sprache::ladeQtTexte();
}

TEST(Dateiwahl, OeffnetWoZuletztGewaehltWurde) {
    Testordner ordner;
    const Pfad zuletzt = ordner / "Rechnungen";
    std::filesystem::create_directories(zuletzt);
    const QString vorgabe = QDir::homePath();
    Dateiwahl::merke(pfadText(zuletzt));
    EXPECT_EQ(Dateiwahl::startordner(vorgabe), pfadText(zuletzt));
    EXPECT_EQ(PDFSammlung::dialog()->directory().absolutePath(), pfadText(zuletzt));
    // An empty answer changes nothing; a folder that went is no place to open.
    Dateiwahl::merke(QString());
    EXPECT_EQ(Dateiwahl::startordner(vorgabe), pfadText(zuletzt));
    std::filesystem::remove_all(zuletzt);
    EXPECT_EQ(Dateiwahl::startordner(vorgabe), vorgabe);
}

} // namespace
