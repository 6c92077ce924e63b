#pragma once

// Reports the start of a new local day: a real-time timer armed at the next local midnight, which the
// kernel also fires when the wall clock is set (suspend, NTP steps, manual changes). Receivers compare
// dates themselves: a report only means "check the day now".

#include <QDateTime>
#include <QObject>

class QSocketNotifier;

namespace zorvik {

class Tageswechsel : public QObject {
    Q_OBJECT
public:
    explicit Tageswechsel(QObject* eltern = nullptr);
    ~Tageswechsel() override;

    // The process-wide instance, made on the main thread on first use.
    static Tageswechsel* standard();
    static QDateTime naechsteMitternacht(const QDateTime& jetzt);

signals:
    void tagGewechselt();

private:
    void stelle();
    void ausgeloest();

    int fd_ = -1;
    QSocketNotifier* melder_ = nullptr;
};

} // namespace zorvik
