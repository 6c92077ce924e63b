// The build's identity on its own: a program linked from the same libraries can carry the other one.

#include "Zorvik.hpp"

namespace zorvik {

QString bundleKennung() {
#ifdef ZORVIK_RELEASE
    return QString::fromLatin1(releaseKennung);
#else
    return QString::fromLatin1(releaseKennung) + QStringLiteral(".entwicklung");
#endif
}

bool istEntwicklung() {
#ifdef ZORVIK_RELEASE
    return false;
#else
    return true;
#endif
}

} // namespace zorvik
