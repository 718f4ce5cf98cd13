#pragma once

// The offline-file area's panes: a hint line above two buttons, "Choose File" (an open panel; the
// chosen file becomes the update source) and "Clear File" (back to the firmware server), the latter
// enabled only while a file is the source. A file chosen or cleared while an update runs becomes the
// source when the update ends, so that the window goes on showing what is being written; the hint
// line says so meanwhile.

#include "Centerer.h"
#include "ConstDirGridPane.h"
#include "SubpaneResizers.h"
#include "TextButton.h"
#include "TextPane.h"
#include "UpdateController.h"

#include <UI/PaneDerivedFrom.h>

#include <functional>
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
    // Told the notice while a choice waits for the end of the update, and an empty text when the
    // choice is made.
    void setNoticeShower(std::function<void(const UString&)> show) { fShowNotice = std::move(show); }

    void updateStarted() override;
    void updateProgress() override {}
    void updateFailed(UpdateFailure) override;
    void updateSucceeded() override;
    void updateSourceChanged() override;

    const std::shared_ptr<TextButton>& chooseButton() const { return fChooseButton; }
    const std::shared_ptr<TextButton>& clearButton() const { return fClearButton; }

private:
    void chooseFile();
    void clearFile();
    // Makes the source current, or keeps it for the end of a running update.
    void offerSource(std::shared_ptr<UpdateSource> source, const UString& notice);
    void updateEnded();

    UpdateController* fController = nullptr;
    std::shared_ptr<TextButton> fChooseButton;
    std::shared_ptr<TextButton> fClearButton;
    bool fUpdating = false;
    std::shared_ptr<UpdateSource> fWaitingSource;
    std::function<void(const UString&)> fShowNotice;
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
    // The notice, or the hint when it is empty.
    void showNotice(const UString& notice);

    std::shared_ptr<CenteredRow<TextPane>> fHintCenterer;
    std::shared_ptr<CenteredRow<UpdateFileChooser>> fChooserCenterer;
};
