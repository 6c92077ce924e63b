#pragma once

// The relaunch a move or an update leaves behind (a shell that waits for the old process to end), seen
// from outside through /proc.

#include <QtGlobal>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace zorvik::test {

// The relaunch helpers that have not started the app yet: those waiting for `pid` to end, or all of them.
std::vector<pid_t> neustartHelfer(std::optional<qint64> pid = std::nullopt);
// Whether a relaunch helper found `pid` running and now sleeps until it looks again: the app it starts
// cannot have been started before that look.
bool neustartWartetAuf(qint64 pid);

} // namespace zorvik::test
