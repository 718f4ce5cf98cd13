#pragma once

// The field editor of a text edit's field. Each key-down is first offered to the edit's client with
// the key code of text-input filters; a key the client swallows goes no further. Enter, Return and
// Escape end the editing; every other key is edited as the platform's field editor edits it.

#include <AppKit/NSTextView.h>

namespace Pellix {

class OSTextEdit;
class OSTextEditViewClient;

class NSTV : public NS::TextView
{
public:
    // Retained once for the caller.
    static NSTV* create() { return new NSTV; }

    // Not owned; either may be NULL.
    OSTextEditViewClient* client() const { return fClient; }
    void setClient(OSTextEditViewClient* client) { fClient = client; }
    OSTextEdit* textEdit() const { return fTextEdit; }
    void setTextEdit(OSTextEdit* edit) { fTextEdit = edit; }

    void keyDown(NS::Event* event) override;

private:
    NSTV() : NS::TextView(NS::Rect{}) {}

    OSTextEditViewClient* fClient = nullptr;
    OSTextEdit* fTextEdit = nullptr;
};

} // namespace Pellix
