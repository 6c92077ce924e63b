// A program that died of a signal never succeeded, even when its signal number is one of the exit codes
// the caller accepts (qpdf's 3 is SIGQUIT's number).

#include "Werkzeug/Werkzeug.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace zorvik;
using namespace std::chrono_literals;

TEST(WerkzeugSignal, TodDurchSignalIstNieErfolg) {
    for (const int signal : {SIGQUIT, SIGTERM}) {
        const std::set<std::int32_t> erlaubt{0, signal};
        try {
            const auto code = Werkzeug::starte(
                "/bin/sh", {QStringLiteral("-c"), QStringLiteral("kill -s %1 $$").arg(signal)}, erlaubt,
                300s);
            ADD_FAILURE() << "Signal " << signal << " als Exit-Code " << code << " angenommen";
        } catch (const ZorvikFehler& f) {
            ASSERT_TRUE(f.ist<ZorvikFehler::WerkzeugFehler>());
            EXPECT_EQ(f.als<ZorvikFehler::WerkzeugFehler>()->code, signal);
        }
    }
}
