/*
 * Finds relaunch shells and their sleeping children by reading /proc, without any help from the
 * processes themselves. One walk collects pids and arguments, by which the helpers are picked; a
 * second walk looks for a sleep whose parent is one of them. The walks run one after the other, so
 * processes may come and go in between.
 */
#include "Neustart.hpp"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

namespace zorvik::test {

namespace {
// Every process's pid with its command line's arguments.
std::vector<std::pair<pid_t, QList<QByteArray>>> prozesse() {
    std::vector<std::pair<pid_t, QList<QByteArray>>> alle;
    std::error_code fehler;
    for (auto it = std::filesystem::directory_iterator("/proc", fehler); !fehler && it != decltype(it)();
         it.increment(fehler)) {
        const std::string name = it->path().filename().native();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end during the walk; its file then fails to open and it is left out.
        QFile datei(QString::fromStdString((it->path() / "cmdline").native()));
        if (datei.open(QIODevice::ReadOnly))
            alle.emplace_back(pid_t(std::stoi(name)), datei.readAll().split('\0'));
    }
    return alle;
}

// The parent's pid and the command name of a process, from its stat line.
std::optional<std::pair<pid_t, QByteArray>> elternUndName(pid_t pid) {
    QFile datei(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!datei.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray zeile = datei.readAll();
    // The name may itself hold spaces or parentheses, hence the last ')'. In "4711 (sleep) S 4700
    // ..." the rest starts at the state, and rest[1] is the parent, 4700.
    const qsizetype auf = zeile.indexOf('('), zu = zeile.lastIndexOf(')');
    if (auf < 0 || zu < auf)
        return std::nullopt;
    const QList<QByteArray> rest = zeile.mid(zu + 2).split(' ');
    if (rest.size() < 2)
        return std::nullopt;
    return std::pair{pid_t(rest[1].toInt()), zeile.mid(auf + 1, zu - auf - 1)};
}
} // namespace

std::vector<pid_t> neustartHelfer(std::optional<qint64> pid) {
    // sh -c <script> zorvik-neustart <pid> <drive> <app>; the exec of the app replaces the line.
    std::vector<pid_t> helfer;
    for (const auto& [p, argumente] : prozesse())
        if (argumente.size() > 4 && argumente[3] == "zorvik-neustart" &&
            (!pid || argumente[4] == QByteArray::number(*pid)))
            helfer.push_back(p);
    return helfer;
}

bool neustartWartetAuf(qint64 pid) {
    const std::vector<pid_t> helfer = neustartHelfer(pid);
    // With no helper found, no parent can match and the answer is false.
    for (const auto& [p, argumente] : prozesse()) {
        const auto stat = elternUndName(p);
        if (stat && stat->second == "sleep" &&
            std::find(helfer.begin(), helfer.end(), stat->first) != helfer.end())
            return true;
    }
    return false;
}

} // namespace zorvik::test
