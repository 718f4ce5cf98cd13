#pragma once

// The cell of a text field: it names the field editor that edits its field and takes it back when
// the editing ends.

#include <Foundation/NSObject.h>

namespace NS {

class TextView;
class View;

class TextFieldCell : public Object
{
public:
    static TextFieldCell* create() { return new TextFieldCell; }

    // The editor for the view; NULL asks for the window's shared editor.
    virtual TextView* fieldEditorForView(View* view);
    // Detaches the editor from the field it edited. Harmless when it no longer edits one.
    void endEditing(TextView* editor);

protected:
    TextFieldCell() = default;
    ~TextFieldCell() override = default;
};

} // namespace NS
