#pragma once

#include "Shell/Protokoll.hpp"

namespace zorvik {

// The log of the sound layer.
inline const Protokoll& tonProtokoll() {
    static const Protokoll p(QStringLiteral("ton"));
    return p;
}

} // namespace zorvik
