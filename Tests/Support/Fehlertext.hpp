#pragma once

// What a call's failure says, for tables of expected error texts.

#include "Zorvik.hpp"

#include <QString>

#include <functional>

namespace zorvik::test {

// The detail of the metadata error `tue` throws, "anderer Fall: …" for another error, "kein Fehler" when
// it throws nothing.
QString metadatenText(const std::function<void()>& tue);

} // namespace zorvik::test
