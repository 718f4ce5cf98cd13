/*
 * Default text-field cell hooks. There is no custom field editor, so the window's is used, and
 * endEditing folds an editor's text back into its field and detaches the editor.
 */
#include <AppKit/NSTextField.h>
#include <AppKit/NSTextFieldCell.h>
#include <AppKit/NSTextView.h>

namespace NS {

TextView* TextFieldCell::fieldEditorForView(View*)
{
    return nullptr;
}

void TextFieldCell::endEditing(TextView* editor)
{
    auto* field = dynamic_cast<TextField*>(editor->superview());
    if (field == nullptr || field->fEditor != editor) {
        return;
    }
    field->takeEditedText();
    field->fEditor = nullptr;
    editor->setDelegate(nullptr);
    editor->removeFromSuperview();
}

} // namespace NS
