#pragma once

// The window's content: a column of the status area (the information grid centred on the dark
// window colour) above the offline-file area, which fills the rest of the window's height.

#include "Centerer.h"
#include "ConstDirGridPane.h"
#include "InfoGrid.h"
#include "SubpaneResizers.h"
#include "UpdateFileUI.h"

#include <UI/Geometry.h>
#include <UI/PaneDerivedFrom.h>

#include <memory>

class UIContainer
    : public Pellix::PaneDerivedFrom<UIContainer,
                                     SelectiveSubpaneResizer<ConstDirGridPane<GridPane::Horizontal>, 1>>
{
public:
    UIContainer();
    ~UIContainer() override;

    void init(const Pellix::Size& size);
    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region& region) override;
    void setRootView(Pellix::View* view) override;
    // Then takes the information grid's height.
    void recalcLayout() override;

    const std::shared_ptr<InfoGrid>& infoGrid() const { return fInfoGrid; }

private:
    std::shared_ptr<InfoGrid> fInfoGrid;
};

class FileChooserContainer
    : public Pellix::PaneDerivedFrom<
          FileChooserContainer,
          Centerer<SelectiveSubpaneResizer<ConstDirGridPane<GridPane::Horizontal>, 1>, UpdateFileUIGrid>>
{
public:
    FileChooserContainer();
    ~FileChooserContainer() override;

    void init(double width);
    void setRootView(Pellix::View* view) override;
};

class UIStack : public Pellix::PaneDerivedFrom<UIStack, ConstDirGridPane<GridPane::Vertical>>
{
public:
    UIStack();
    ~UIStack() override;

    void init(const Pellix::Size& size);
    void setRootView(Pellix::View* view) override;
    // The offline-file area first takes what the status area leaves of the content's height.
    void recalcLayout() override;

    const std::shared_ptr<UIContainer>& uiContainer() const { return fUIContainer; }
    const std::shared_ptr<FileChooserContainer>& fileChooserContainer() const
    {
        return fFileChooserContainer;
    }

private:
    void fillRestWithFileArea();

    std::shared_ptr<UIContainer> fUIContainer;
    std::shared_ptr<FileChooserContainer> fFileChooserContainer;
};
