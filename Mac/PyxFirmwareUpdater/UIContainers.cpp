#include "UIContainers.h"

#include "UpdaterColors.h"

#include <UI/DrawingContext.h>

namespace {

// The information grid leaves this much of the window's width free, half on each side.
constexpr double kInfoGridMargins = 160;
// The window content's height; the offline-file area takes what the status area leaves of it.
constexpr double kContentHeight = 325;

} // namespace

UIContainer::UIContainer() : PaneDerivedFrom(GridPane::Options(0)) {}

UIContainer::~UIContainer() = default;

void UIContainer::init(const Pellix::Size& size)
{
    fInfoGrid = std::make_shared<InfoGrid>();
    fInfoGrid->init(size.width - kInfoGridMargins);
    setIgnorePanes(fInfoGrid);
    addPanes(makeSpacer(1), fInfoGrid, makeSpacer(1));
    SetDimensions(size);
}

void UIContainer::DoDraw(Pellix::DrawingContext& context, const Pellix::Region&)
{
    context.FillRect(GetLocalRect(), WindowColor);
}

void UIContainer::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    ++resizeSuspendCount;
    sizeToFit(GridPane::SizeToFitHeight);
    --resizeSuspendCount;
    doResize();
}

void UIContainer::recalcLayout()
{
    PaneDerivedFrom::recalcLayout();
    // The information grid grows while an update runs (the progress bar with its text is taller
    // than the button): the status area follows it.
    sizeToFit(GridPane::SizeToFitHeight);
}

FileChooserContainer::FileChooserContainer() = default;

FileChooserContainer::~FileChooserContainer() = default;

void FileChooserContainer::init(double width)
{
    initAll(std::make_shared<UpdateFileUIGrid>(), width);
    SetDimensions(width, 1);
}

void FileChooserContainer::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    if (view != nullptr) {
        performActionsThatRequireRootView();
    }
    doResize();
}

UIStack::UIStack() : PaneDerivedFrom(GridPane::SizeToFitWidth | GridPane::SizeToFitHeight) {}

UIStack::~UIStack() = default;

void UIStack::init(const Pellix::Size& size)
{
    fUIContainer = std::make_shared<UIContainer>();
    fUIContainer->init(size);
    fFileChooserContainer = std::make_shared<FileChooserContainer>();
    fFileChooserContainer->init(size.width);
    addPanes(fUIContainer, fFileChooserContainer);
}

void UIStack::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    fillRestWithFileArea();
}

void UIStack::recalcLayout()
{
    {
        // Sized without telling the stack again: the layout that follows places it.
        const WithSubpanesSilenced silenced(*this);
        fillRestWithFileArea();
    }
    PaneDerivedFrom::recalcLayout();
}

void UIStack::fillRestWithFileArea()
{
    if (fUIContainer && fFileChooserContainer) {
        fFileChooserContainer->SetDimensions(fFileChooserContainer->GetRect().width,
                                             kContentHeight - fUIContainer->GetRect().height);
    }
}
