#include "Sitzung/Einhaengen.hpp"

#include "Einhaengetabelle.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace zorvik {

Einhaengen::Einhaengen(QObject* eltern) : QObject(eltern) {
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    // A change shows as an exceptional condition (POLLPRI) on the open file.
    melder_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(melder_, &QSocketNotifier::activated, this, &Einhaengen::gemeldet);
    gemeldet();
}

Einhaengen::~Einhaengen() {
    delete melder_;
    if (fd_ >= 0)
        ::close(fd_);
}

Einhaengen* Einhaengen::standard() {
    static Einhaengen* instanz = new Einhaengen; // lives as long as the process
    return instanz;
}

QStringList Einhaengen::punkte(const QByteArray& tabelle) {
    QStringList liste;
    for (const QByteArray& zeile : tabelle.split('\n')) {
        // ID, parent ID, major:minor, root, then the mount point; blanks and the like come as \ooo.
        const QList<QByteArray> felder = zeile.split(' ');
        if (felder.size() < 5)
            continue;
        liste.append(QString::fromLocal8Bit(Einhaengetabelle::pfad(felder[4])));
    }
    return liste;
}

bool Einhaengen::betrifft(const QStringList& punkte, const std::vector<std::filesystem::path>& orte) {
    if (punkte.isEmpty())
        return true;
    for (const QString& punkt : punkte) {
        const std::filesystem::path p = std::filesystem::path(punkt.toStdString()).lexically_normal();
        for (const auto& ort : orte) {
            const std::filesystem::path o = ort.lexically_normal();
            // At or below the point, compared by whole names.
            auto a = p.begin(), b = o.begin();
            while (a != p.end() && b != o.end() && *a == *b)
                ++a, ++b;
            if (a == p.end() || (std::next(a) == p.end() && a->empty()))
                return true;
        }
    }
    return false;
}

void Einhaengen::gemeldet() {
    // The flag stays raised until the file is read again from its start.
    QByteArray tabelle;
    char puffer[4096];
    ::lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd_, puffer, sizeof puffer)) > 0;)
        tabelle.append(puffer, n);
    QStringList jetzt = punkte(tabelle);
    jetzt.sort();
    // What came or went: a point in one table and not in the other, as often as it differs (a second
    // mount on the same point counts too).
    QStringList anders;
    std::set_symmetric_difference(bekannt_.begin(), bekannt_.end(), jetzt.begin(), jetzt.end(),
                                  std::back_inserter(anders));
    anders.removeDuplicates();
    bekannt_ = std::move(jetzt);
    if (melder_ && sender() == melder_ && !anders.isEmpty())
        emit geaendert(anders);
}

} // namespace zorvik
