/*
 * Keeps one folder for the run and checks it anew at each startordner, so a folder that is missing
 * for a while is not forgotten.
 */
#include "Shell/Dateiwahl.hpp"

#include <QFileInfo>

namespace zorvik::Dateiwahl {

namespace {
// Main thread only, like the choosers.
QString& gemerkt() {
    static QString ordner;
    return ordner;
}
} // namespace

QString startordner(const QString& vorgabe) {
    const QString& ordner = gemerkt();
    return !ordner.isEmpty() && QFileInfo(ordner).isDir() ? ordner : vorgabe;
}

void merke(const QString& ordner) {
    if (!ordner.isEmpty())
        gemerkt() = ordner;
}

} // namespace zorvik::Dateiwahl
