#pragma once

// Teardowns that failed once (a hot key that would not unregister, an audio stream that would not go
// away), kept so that they can be retried later instead of being forgotten.

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

namespace zorvik {

class Aufraeumung {
public:
    struct Offen {
        QString name;
        std::function<bool()> abbau; // true when the teardown succeeded this time
    };

    static Aufraeumung& geteilt();

    void merke(const QString& name, std::function<bool()> abbau);
    // Calls every pending teardown once, in order; keeps exactly those that failed again, in order.
    // The teardowns run under the lock: they must not call back into the registry. Its lock comes
    // before the sound server loop's (Sperrordnung): a teardown may take that one, never the reverse.
    void versuche();
    QStringList ausstehend() const;

private:
    mutable std::mutex sperre_;
    std::vector<Offen> offen_;
};

} // namespace zorvik
