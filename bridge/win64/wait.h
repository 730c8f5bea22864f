/*
 * wait.h - the wait for the surrogate on the host's calling thread.
 */
#ifndef KY_BRIDGE_WAIT_H
#define KY_BRIDGE_WAIT_H

#include <windows.h>

namespace kybridge {

// Waits until process has ended, calling poll(ctx) at least every 50 ms
// meanwhile; returns false, with the process still running, as soon as
// poll does. A thread with a message queue handles its sent and posted
// messages all the while, as during a modal box, so that its windows keep
// answering; a WM_QUIT it takes is posted again once the wait is over. A
// thread without one only waits: nothing here gives it a queue, and user32
// is never loaded for it.
bool WaitForSurrogate(HANDLE process, bool (*poll)(void *ctx), void *ctx);

}  // namespace kybridge

#endif
