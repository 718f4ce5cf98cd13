#pragma once

// The offline-file area's panes: a hint line above two buttons, "Choose File" (an open panel; the
// chosen file becomes the update source) and "Clear File" (back to the firmware server), the latter
// enabled only while a file is the source.

#include "Centerer.h"
#include "ConstDirGridPane.h"
#include "SubpaneResizers.h"
#include "TextButton.h"
#include "TextPane.h"
#include "UpdateController.h"

#include <UI/PaneDerivedFrom.h>

#include <memory>

class UpdateFileChooser
    : public Pellix::PaneDerivedFrom<UpdateFileChooser, ConstDirGridPane<GridPane::Horizontal>>,
      public UpdateControllerListener
{
public:
    UpdateFileChooser();
    ~UpdateFileChooser() override;

    void init();
    void syncState();

    void updateStarted() override {}
    void updateProgress() override {}
    void updateFailed(UpdateFailure) override {}
    void updateSucceeded() override {}
    void updateSourceChanged() override;

    const std::shared_ptr<TextButton>& chooseButton() const { return fChooseButton; }
    const std::shared_ptr<TextButton>& clearButton() const { return fClearButton; }

private:
    void chooseFile();
    void clearFile();

    UpdateController* fController = nullptr;
    std::shared_ptr<TextButton> fChooseButton;
    std::shared_ptr<TextButton> fClearButton;
};

class UpdateFileUIGrid
    : public Pellix::PaneDerivedFrom<UpdateFileUIGrid,
                                     AutoSubpaneResizer<ConstDirGridPane<GridPane::Vertical>, 1>>
{
public:
    UpdateFileUIGrid();
    ~UpdateFileUIGrid() override;

    void init(double width);
    void setRootView(Pellix::View* view) override;

    const std::shared_ptr<CenteredRow<TextPane>>& hintCenterer() const { return fHintCenterer; }
    const std::shared_ptr<CenteredRow<UpdateFileChooser>>& chooserCenterer() const
    {
        return fChooserCenterer;
    }

private:
    std::shared_ptr<CenteredRow<TextPane>> fHintCenterer;
    std::shared_ptr<CenteredRow<UpdateFileChooser>> fChooserCenterer;
};
