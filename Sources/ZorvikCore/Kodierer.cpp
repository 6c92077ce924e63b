/*
 * Starts tools by name under a time limit held per thread, which a ZeitlimitBindung replaces for
 * as long as it lives.
 */
#include "Kodierer.hpp"

#include "Werkzeug.hpp"

namespace zorvik::Kodierer {

namespace {
thread_local std::chrono::duration<double> gebunden = standardZeitlimit;
} // namespace

std::chrono::duration<double> zeitlimit() {
    return gebunden;
}

ZeitlimitBindung::ZeitlimitBindung(std::chrono::duration<double> limit) : vorher_(gebunden) {
    gebunden = limit;
}
// Nested bindings must end in reverse order, on the thread that made them, or a stale limit stays
// behind.
ZeitlimitBindung::~ZeitlimitBindung() {
    gebunden = vorher_;
}

std::int32_t starte(const QString& name, const std::vector<QString>& argumente,
                    const std::set<std::int32_t>& erlaubt) {
    return Werkzeug::starte(Werkzeug::url(name), argumente, erlaubt, gebunden);
}

} // namespace zorvik::Kodierer
