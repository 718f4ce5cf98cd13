/*
 * Puts a native text field over the view's host view and keeps it in step with the view: enabling,
 * resizing, text, alignment, font and colour calls go to the field, while the view draws the
 * background colour itself. The constructor wires the field editor to the client and to this edit,
 * and the destructor unwires both before the field leaves the host view; the remaining interface
 * calls only log.
 */
#include "OSTextEditImpl.h"

#include "DrawingContext.h"
#include "ViewMacCocoa.h"

#include "UString/UStringConvertMac.h"

#include <AppKit/NSWindow.h>
#include <CoreText/CTFontDescriptor.h>
#include <os/log.h>

namespace Pellix {

namespace {

void LogNotImplemented(const char* operation)
{
    os_log(OS_LOG_DEFAULT, "%s not implemented", operation);
}

NS::TextAlignment NativeAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case kTextAlignCenter:
        return NS::TextAlignmentCenter;
    case kTextAlignRight:
        return NS::TextAlignmentRight;
    default:
        return NS::TextAlignmentLeft;
    }
}

} // namespace

OSTextEditImpl::OSTextEditImpl(OSTextEditViewClient* client, bool handlesEditCommands)
    : OSTextEdit(client, handlesEditCommands), fTextField(NSTF::create())
{
    // The field draws nothing behind its text, so the fill from DoDraw shows through.
    getHostView()->addSubview(fTextField.get());
    fTextField->setBackgroundColor(NS::Color::clearColor());
    fTextField->setDrawsBackground(false);
    fTextField->setBezeled(false);
    // Both are plain pointers to the client and to this object, which is why the destructor clears
    // them.
    fTextField->fieldEditor()->setClient(this->client());
    fTextField->fieldEditor()->setTextEdit(this);
}

OSTextEditImpl::~OSTextEditImpl()
{
    // Whoever still holds the field or its editor can no longer reach this edit or its client.
    fTextField->fieldEditor()->setClient(nullptr);
    fTextField->fieldEditor()->setTextEdit(nullptr);
    fTextField->removeFromSuperview();
}

void OSTextEditImpl::Enable(bool enable)
{
    View::Enable(enable);
    // Editable and selectable follow the enabled state together, after View::Enable records it.
    fTextField->setEditable(enable);
    fTextField->setSelectable(enable);
}

void OSTextEditImpl::SetRect(const Rect& rect)
{
    // The view's rectangle is set first; the field then takes its size at origin 0,0 of the host
    // view, so a 100 by 30 view gets a field frame of (0, 0, 100, 30).
    View::SetRect(rect);
    const Size size = GetDimensions();
    fTextField->setFrame(NS::MakeRect(0, 0, size.width, size.height));
}

void OSTextEditImpl::SetDimensions(float width, float height)
{
    View::SetDimensions(width, height);
    // Only the size changes; the field keeps the origin SetRect gave it.
    fTextField->setFrameSize(NS::Size{width, height});
}

bool OSTextEditImpl::SupportsFeature(ViewFeature feature)
{
    // Nothing asks for feature 1; it is answered with the click and the transparency.
    return feature == kViewFeatureClick || feature == 1 || feature == kViewFeatureTransparency;
}

void OSTextEditImpl::DoDraw(DrawingContext& context)
{
    // White and opaque until SetBackgroundColor changes it.
    context.FillRect(GetLocalRect(), fBackgroundColor);
}

void OSTextEditImpl::SetText(const UString& text)
{
    fTextField->setStringValue(UStringToCF(text).get());
}

UString OSTextEditImpl::GetText() const
{
    return CFToUString(fTextField->stringValue());
}

void OSTextEditImpl::Activate()
{
    fTextField->becomeFirstResponder();
}

void OSTextEditImpl::Deactivate()
{
    // While the field is edited its field editor, not the field, is the window's first responder:
    // the editing ends when the editor gives that place up.
    NS::Window* window = fTextField->window();
    // Nothing happens when the field is outside a window or not being edited.
    if (window != nullptr && fTextField->currentEditor() != nullptr) {
        window->makeFirstResponder(nullptr);
    }
}

void OSTextEditImpl::SetAlignment(TextAlignment alignment)
{
    fTextField->setAlignment(NativeAlignment(alignment));
}

void OSTextEditImpl::SetFont(FontID font, unsigned int size)
{
    const auto_cfref<CFDictionaryRef> attributes(CreateFontDescriptorAttributes(font, float(size)));
    // The font table's attributes give the display name; the same size goes to the native lookup.
    const auto name =
        static_cast<CFStringRef>(CFDictionaryGetValue(attributes.get(), kCTFontDisplayNameAttribute));
    if (const std::optional<NS::Font> native = NS::Font::fontWithName(name, size)) {
        fTextField->setFont(*native);
    }
}

void OSTextEditImpl::SetBackgroundColor(const RGBAColor& color)
{
    // Only stored; it appears when the view next draws.
    fBackgroundColor = color;
}

void OSTextEditImpl::SetDefaultForegroundColor(const RGBAColor& color)
{
    // Components pass across unchanged in red, green, blue, alpha order.
    fTextField->setForeColor(NS::Color::colorWithRed(color.red, color.green, color.blue, color.alpha));
}

bool OSTextEditImpl::DoTextInput(const UString&, unsigned int, unsigned char)
{
    LogNotImplemented("DoTextInput");
    return false;
}

void OSTextEditImpl::DoClick(const Point&, unsigned int, bool)
{
    LogNotImplemented("DoClick");
}

void OSTextEditImpl::DoTrack(const Point&, unsigned int)
{
    LogNotImplemented("DoTrack");
}

void OSTextEditImpl::DoKeyFocusStateChanged(bool)
{
    LogNotImplemented("DoKeyFocusStateChanged");
}

void OSTextEditImpl::InsertText(const UString&)
{
    LogNotImplemented("InsertText");
}

void OSTextEditImpl::Cut()
{
    LogNotImplemented("Cut");
}

void OSTextEditImpl::Copy()
{
    LogNotImplemented("Copy");
}

void OSTextEditImpl::Paste()
{
    LogNotImplemented("Paste");
}

void OSTextEditImpl::Delete()
{
    LogNotImplemented("Delete");
}

bool OSTextEditImpl::HasSelection() const
{
    LogNotImplemented("HasSelection");
    return false;
}

void OSTextEditImpl::SelectAll()
{
    LogNotImplemented("SelectAll");
}

void OSTextEditImpl::SetSelection(unsigned int, unsigned int)
{
    LogNotImplemented("SetSelection");
}

void OSTextEditImpl::GetSelection(unsigned int&, unsigned int&) const
{
    LogNotImplemented("GetSelection");
}

double OSTextEditImpl::Width() const
{
    LogNotImplemented("Width");
    return 0;
}

double OSTextEditImpl::Height() const
{
    LogNotImplemented("Height");
    return 0;
}

double OSTextEditImpl::LineHeight() const
{
    LogNotImplemented("LineHeight");
    return 0;
}

} // namespace Pellix
