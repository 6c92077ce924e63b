#include "Fehlertext.hpp"

namespace zorvik::test {

QString metadatenText(const std::function<void()>& tue) {
    try {
        tue();
    } catch (const ZorvikFehler& f) {
        if (const auto* m = f.als<ZorvikFehler::Metadaten>())
            return m->detail;
        return "anderer Fall: " + f.text();
    }
    return "kein Fehler";
}

} // namespace zorvik::test
