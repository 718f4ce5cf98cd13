#pragma once

// A button with a caption on a filled background: the fill lightens while it is pressed with the
// pointer over it, and a bordered highlight fades in while the pointer is over the button and out
// when it leaves. A button that is disabled or leaves its view forgets the pointer.

#include "BorderedPane.h"
#include "Button.h"
#include "FloatAnimatable.h"
#include "SubpaneResizers.h"
#include "TextPane.h"
#include "UpdaterColors.h"

#include <memory>

class TextButton : public AutoSubpaneResizer<Button, 3>
{
public:
    using Highlight = Fadeable<BorderedPane<Pellix::Pane, ButtonClickColor, kAllBorders>>;

    void init(const UString& caption, const Pellix::Size& size);

    void Enable(bool enable) override;
    bool SupportsFeature(Pellix::ViewFeature feature) override;
    void DoMousePosition(MousePosInfo info, const Pellix::Point& p, unsigned int modifiers) override;
    bool DoClick(const Pellix::Point& p, unsigned int modifiers, bool doubleClick) override;
    bool DoTrack(const Pellix::Point& p, unsigned int modifiers) override;
    bool DoMouseUp(const Pellix::Point& p, unsigned int modifiers) override;
    void setRootView(Pellix::View* view) override;

    const std::shared_ptr<TextPane>& label() const { return fLabel; }
    const std::shared_ptr<Highlight>& highlight() const { return fHighlight; }

private:
    // No pointer over the button: the highlight out, at once.
    void forgetPointer();

    std::shared_ptr<TextPane> fLabel;
    std::shared_ptr<Highlight> fHighlight;
    MousePosInfo fLastMousePosition = 1;
};
