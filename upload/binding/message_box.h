/*
 * message_box.h - the ShowMessage slot of each platform: MessageBoxA on
 * Windows, a Big5 -> UTF-8 line on standard output natively.
 */
#ifndef TARVEX_BINDING_MESSAGE_BOX_H
#define TARVEX_BINDING_MESSAGE_BOX_H

#include <cstdint>

namespace tarvex::binding {

// Shows a modal box with no owner window; the box's result is not used.
void ShowMessageBox(void *ctx, const char *text, const char *caption, uint32_t flags);

}  // namespace tarvex::binding

#endif
