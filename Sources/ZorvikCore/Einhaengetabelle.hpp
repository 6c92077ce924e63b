#pragma once

// The mount table in the format of /proc/self/mountinfo: the kernel writes a blank, a tab, a line break and
// a backslash inside a path field as an octal escape (\040, \011, \012, \134), so that blanks can part the
// fields.

#include <QByteArray>

namespace zorvik::Einhaengetabelle {

// A path field (root or mount point) with its escapes resolved; other backslashes stay as they are.
QByteArray pfad(const QByteArray& feld);

} // namespace zorvik::Einhaengetabelle
