#pragma once

// The end of the app that nothing cancels: Qt's own quit gives up while a window refuses to close (the
// tour only hides), so our windows are closed first and the event loop is then left whatever they did.

namespace zorvik {

// Queued: the button or menu entry that asks may still be inside its own signal. The quit steps run as
// on any other end of the event loop.
void beendeApp(int code = 0);

} // namespace zorvik
