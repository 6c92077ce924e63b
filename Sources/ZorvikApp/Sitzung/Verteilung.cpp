#include "Sitzung/Verteilung.hpp"

#include "Sitzung/Sitzung.hpp"

#include <algorithm>

namespace zorvik {

bool zumZusammenfuegen(const QList<Pfad>& dateien) {
    return dateien.size() >= 2 && std::all_of(dateien.begin(), dateien.end(), [](const Pfad& p) {
               return QString::fromStdString(p.extension().string()).toLower() == QLatin1String(".pdf");
           });
}

void verteile(Sitzung& sitzung, const QList<Pfad>& dateien) {
    if (dateien.isEmpty())
        return;
    if (zumZusammenfuegen(dateien))
        sitzung.legePDF(dateien);
    else
        sitzung.lege(dateien, false);
}

} // namespace zorvik
