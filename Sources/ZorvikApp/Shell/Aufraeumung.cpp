#include "Shell/Aufraeumung.hpp"

#include "Shell/Sperrordnung.hpp"

namespace zorvik {

Aufraeumung& Aufraeumung::geteilt() {
    static Aufraeumung registratur;
    return registratur;
}

void Aufraeumung::merke(const QString& name, std::function<bool()> abbau) {
    Sperrordnung::Halte rang(Sperrordnung::Rang::aufraeumung);
    std::lock_guard lock(sperre_);
    offen_.push_back({name, std::move(abbau)});
}

void Aufraeumung::versuche() {
    Sperrordnung::Halte rang(Sperrordnung::Rang::aufraeumung);
    std::lock_guard lock(sperre_);
    std::size_t behalten = 0;
    for (std::size_t i = 0; i < offen_.size(); ++i) {
        if (offen_[i].abbau && offen_[i].abbau())
            continue;
        if (behalten != i)
            offen_[behalten] = std::move(offen_[i]);
        ++behalten;
    }
    offen_.resize(behalten);
}

QStringList Aufraeumung::ausstehend() const {
    Sperrordnung::Halte rang(Sperrordnung::Rang::aufraeumung);
    std::lock_guard lock(sperre_);
    QStringList namen;
    for (const auto& o : offen_)
        namen << o.name;
    return namen;
}

} // namespace zorvik
