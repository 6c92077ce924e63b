/*
 * Keeps its own copy of the session's entries and serves it to views row by row. Each change
 * signal from the session leads to abgleichen, which compares a fresh list with that copy: the
 * same ids in the same order give updates for just the rows that differ, while any other sequence
 * resets the model. Reads by data go through eintrag, which does the bounds check.
 */
#include "Sitzung/EintraegeModell.hpp"

#include "Shell/Sprache.hpp"
#include "Sitzung/Sitzung.hpp"

namespace zorvik {

EintraegeModell::EintraegeModell(Sitzung* sitzung, QObject* eltern)
    : QAbstractListModel(eltern), sitzung_(sitzung),
      zeilen_(sitzung ? sitzung->eintraege() : QList<Eintrag>{}) {
    // A null session is allowed: the model then starts empty and stays so.
    if (sitzung)
        connect(sitzung, &Sitzung::alleGeaendert, this, &EintraegeModell::abgleichen);
}

int EintraegeModell::rowCount(const QModelIndex& eltern) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return eltern.isValid() ? 0 : int(zeilen_.size());
}

const Eintrag* EintraegeModell::eintrag(int zeile) const {
    return zeile >= 0 && zeile < zeilen_.size() ? &zeilen_[zeile] : nullptr;
}

QVariant EintraegeModell::data(const QModelIndex& index, int rolle) const {
    const Eintrag* e = index.isValid() ? eintrag(index.row()) : nullptr;
    if (!e)
        return {};
    switch (rolle) {
    case IdRolle:
        return e->id;
    case DateiRolle:
        return pfadText(e->datei);
    case Qt::DisplayRole:
    case ZeileRolle:
        return t(e->zeile());
    case EintragRolle:
        return QVariant::fromValue(*e);
    default:
        return {};
    }
}

QHash<int, QByteArray> EintraegeModell::roleNames() const {
    return {{IdRolle, "id"}, {DateiRolle, "datei"}, {ZeileRolle, "zeile"}, {EintragRolle, "eintrag"}};
}

void EintraegeModell::abgleichen() {
    if (!sitzung_)
        return;
    QList<Eintrag> neu = sitzung_->eintraege();
    bool gleicheReihe = neu.size() == zeilen_.size();
    for (qsizetype i = 0; gleicheReihe && i < neu.size(); ++i)
        gleicheReihe = neu[i].id == zeilen_[i].id;
    if (!gleicheReihe) {
        // Rows came, went or moved: views rebuild (keeping a progress tick from resetting them).
        beginResetModel();
        zeilen_ = std::move(neu);
        endResetModel();
        return;
    }
    // The sizes are equal here, so one index serves both lists.
    for (qsizetype i = 0; i < neu.size(); ++i) {
        if (neu[i] == zeilen_[i])
            continue;
        zeilen_[i] = neu[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

} // namespace zorvik
