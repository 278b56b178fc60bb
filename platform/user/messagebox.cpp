// MessageBox without a window manager: nobody can be asked, so the box
// answers its default button at once, unless a host or a test has installed
// an answerer.
#include "user.h"

namespace {
user::MessageBoxHook g_hook = nullptr;
}

namespace user {

void set_message_box_hook(MessageBoxHook hook) { g_hook = hook; }

int16_t message_box_default_answer(UINT type) {
    static const int16_t kButtons[6][3] = {
        {IDOK, IDOK, IDOK},             // MB_OK
        {IDOK, IDCANCEL, IDOK},         // MB_OKCANCEL (a missing third button: the first)
        {IDABORT, IDRETRY, IDIGNORE},   // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},        // MB_YESNOCANCEL
        {IDYES, IDNO, IDYES},           // MB_YESNO
        {IDRETRY, IDCANCEL, IDRETRY},   // MB_RETRYCANCEL
    };
    UINT kind = type & MB_TYPEMASK;
    if (kind > MB_RETRYCANCEL) kind = MB_OK;
    UINT def = (type & MB_DEFMASK) >> 8;
    if (def > 2) def = 0;
    return kButtons[kind][def];
}

}  // namespace user

int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (g_hook) return g_hook(owner, text, caption, type);
    return user::message_box_default_answer(type);
}
