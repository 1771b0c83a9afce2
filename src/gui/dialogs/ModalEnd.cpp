#include "ModalEnd.h"

ModalEnd::ModalEnd(wxDialog& dialog) : dialog(dialog) { Register(); }

void ModalEnd::end(int result) {
    if (above > 0) {
        pending = true;
        pendingResult = result;
        return;
    }
    if (dialog.IsModal()) dialog.EndModal(result);
}

int ModalEnd::Enter(wxDialog* other) {
    if (other != &dialog && dialog.IsModal()) ++above;
    return wxID_NONE;
}

void ModalEnd::Exit(wxDialog* other) {
    if (other == &dialog || above == 0) return;
    if (--above > 0 || !pending) return;
    pending = false;
    // Run from this dialog's own loop, now that the one above has returned.
    dialog.CallAfter([this, result = pendingResult] { end(result); });
}
