// Concrete classes over the UI shell's interfaces, so that the compiler's class dump names the
// operation in every slot of their virtual tables, pure ones included. Each class of the list gets a
// probe here and a function that makes one, which makes the compiler lay out its table.

#include "UI/View.h"
#include "UI/ViewListener.h"

struct ViewProbe final : Pellix::View
{};

struct ViewListenerProbe final : Pellix::ViewListener
{};

struct AnimationTimerClientProbe final : Pellix::View::AnimationTimerClient
{};

void makeViewProbes()
{
    ViewProbe view;
    ViewListenerProbe viewListener;
    AnimationTimerClientProbe timerClient;
}

#include "UI/Animation.h"
#include "UI/AnimationGroup.h"
#include "UI/Pasteboard.h"

struct AnimationProbe final : Pellix::Animation
{
    AnimationProbe() : Pellix::Animation(0) {}
    void performKeyFrame(double) override {}
};

struct AnimationListenerProbe final : Pellix::AnimationListener
{};

struct AnimationGroupListenerProbe final : Pellix::AnimationGroupListener
{};

struct PasteboardProbe final : Pellix::Pasteboard
{};

void makeAnimationAndPasteboardProbes()
{
    AnimationProbe animation;
    AnimationListenerProbe animationListener;
    AnimationGroupListenerProbe animationGroupListener;
    PasteboardProbe pasteboard;
}

#include "UI/ScrollPane.h"
#include "UI/ScrollPaneListener.h"

struct ScrollPaneProbe final : Pellix::ScrollPane
{};

struct ScrollPaneListenerProbe final : Pellix::ScrollPaneListener
{
    void scrollOffsetChanged(Pellix::ScrollPane*) override {}
};

void makeScrollProbes()
{
    ScrollPaneProbe scrollPane;
    ScrollPaneListenerProbe scrollPaneListener;
}

#include "UI/Application.h"
#include "UI/Window.h"

struct ApplicationProbe final : Pellix::Application
{
    using Pellix::Application::Application;
};

struct WindowEventClientProbe final : Pellix::Window::WindowEventClient
{
    void WindowClosedNotification(Pellix::Window*) override {}
};

void makeApplicationAndWindowProbes()
{
    ApplicationProbe application(Pellix::Application::PlatformParameters(), UString());
    WindowEventClientProbe windowEventClient;
}

// The menus: the popup menu pane and its listener, the dynamic menu and its listener.
#include "UI/DynamicMenu.h"
#include "UI/PopupMenuPane.h"

struct PopupMenuPaneProbe final : Pellix::PopupMenuPane
{};

struct PopupMenuPaneListenerProbe final : Pellix::PopupMenuPaneListener
{
    void popupSelectionChanged(std::shared_ptr<Pellix::PopupMenuPane>, Pellix::OSMenuHandle, short) override
    {}
};

struct DynamicMenuProbe final : Pellix::DynamicMenu
{};

struct MenuItemSelectedListenerProbe final : Pellix::MenuItemSelectedListener
{
    void ItemSelected(Pellix::DynamicMenu*, unsigned short, unsigned int) override {}
};

void makeMenuProbes()
{
    PopupMenuPaneProbe popupMenuPane;
    PopupMenuPaneListenerProbe popupMenuPaneListener;
    DynamicMenuProbe dynamicMenu;
    MenuItemSelectedListenerProbe menuItemSelectedListener;
}

#include "UI/OSTextEdit.h"
#include "UI/OSTextEditImpl.h"

struct OSTextEditImplProbe final : Pellix::OSTextEditImpl
{
    OSTextEditImplProbe() : Pellix::OSTextEditImpl(nullptr, false) {}
};

struct OSTextEditViewClientProbe final : Pellix::OSTextEditViewClient
{
    bool FilterTextEditDoTextInput(Pellix::OSTextEdit*, UString, unsigned int, unsigned char) override
    {
        return true;
    }
};

void makeTextEditProbes()
{
    OSTextEditImplProbe textEdit;
    OSTextEditViewClientProbe textEditViewClient;
}

// The compositor's layers: the CPU-drawn texture layer over the layer interface, its pure operations
// given bodies.

#include "UI/Metal/MetalTextureLayer.h"

struct MetalTextureLayerProbe final : Pellix::MetalTextureLayer
{
    Pellix::Rect getRect() override { return {}; }
    std::vector<std::array<PerfVertex, 3>> getVertices(const std::vector<Pellix::Rect>&, unsigned long,
                                                       double) override
    {
        return {};
    }
    bool isDirty(const Pellix::Region&) override { return false; }
    void drawLayer(const Pellix::Region&) override {}
    bool isOpaque() override { return false; }
};

// The pane layers: the texture layer as the pane subtree's backing manager and the compositor layers
// of the four kinds.

#include "UI/PaneFilterLayerMac.h"
#include "UI/PaneGradientLayerMac.h"
#include "UI/PaneStencilLayerMac.h"
#include "UI/PaneTextureLayerMac.h"

struct PaneTextureLayerProbe final : Pellix::Pane::TextureLayer
{};
struct PaneTextureLayerImplProbe final : Pellix::Pane::TextureLayer::Impl
{
    using Impl::Impl;
};
struct PaneGradientLayerProbe final : Pellix::Pane::GradientLayer
{};
struct PaneGradientLayerImplProbe final : Pellix::Pane::GradientLayer::Impl
{
    using Impl::Impl;
};
struct PaneStencilLayerImplProbe final : Pellix::Pane::StencilLayer::Impl
{
    using Impl::Impl;
};
struct PaneFilterLayerImplProbe final : Pellix::Pane::FilterLayer::Impl
{
    using Impl::Impl;
};

void makeLayerProbes()
{
    MetalTextureLayerProbe layer;
    PaneTextureLayerProbe paneTexture;
    PaneTextureLayerImplProbe paneTextureImpl(nullptr);
    PaneGradientLayerProbe paneGradient;
    PaneGradientLayerImplProbe paneGradientImpl(nullptr);
    PaneStencilLayerImplProbe paneStencilImpl(nullptr);
    PaneFilterLayerImplProbe paneFilterImpl(nullptr);
}
