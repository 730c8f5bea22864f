// The user's box: MessageBoxA with no owner window. The texts are Big5 and
// go to the ANSI call as they are.
#include <windows.h>

#include "upload/binding/message_box.h"

namespace tarvex::binding {

void ShowMessageBox(void *, const char *text, const char *caption, uint32_t flags) {
    (void)MessageBoxA(nullptr, text, caption, flags);
}

}  // namespace tarvex::binding
