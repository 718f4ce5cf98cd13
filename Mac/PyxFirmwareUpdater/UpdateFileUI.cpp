/*
 * Builds the offline-file row and the grid that holds it. UpdateFileChooser turns each button
 * press into a source and passes it through offerSource, which hands it to the controller at once.
 * While an update runs, offerSource instead parks it until updateFailed or updateSucceeded ends
 * the update. UpdateFileUIGrid installs the notice callback and shows each notice in place of the
 * hint until the waiting choice is applied.
 */
#include "UpdateFileUI.h"

#include "InfoRow.h"
#include "UpdaterApp.h"

#include <File/FileLocation.h>
#include <File/LoadSaveDialog.h>

#include <variant>

namespace {

constexpr Pellix::Size kButtonSize{100, 25};
constexpr double kButtonGap = 10;
constexpr double kGap = 15;

const wchar_t* const kHint = L"Or choose a file to update offline";
const wchar_t* const kFileWaits = L"The chosen file is used once this update ends";
const wchar_t* const kServerWaits = L"The server is used once this update ends";

} // namespace

UpdateFileChooser::UpdateFileChooser()
    : PaneDerivedFrom(GridPane::SizeToFitWidth | GridPane::SizeToFitHeight),
      fController(UpdaterApp::currentController())
{}

UpdateFileChooser::~UpdateFileChooser() = default;

void UpdateFileChooser::init()
{
    fChooseButton = std::make_shared<TextButton>();
    fChooseButton->action = [this] { chooseFile(); };
    fChooseButton->init(UString(L"Choose File"), kButtonSize);
    fClearButton = std::make_shared<TextButton>();
    fClearButton->action = [this] { clearFile(); };
    fClearButton->init(UString(L"Clear File"), kButtonSize);
    addPanes(fChooseButton, makeSpacer(kButtonGap), fClearButton);
    // Sets the Clear button's state before listening, because no source-change notice will come
    // for the source that is already current.
    syncState();
    if (fController != nullptr) {
        fController->addListener(this);
    }
}

void UpdateFileChooser::syncState()
{
    // syncState is public and may run before init. With no buttons yet there is nothing to update.
    if (!fClearButton) {
        return;
    }
    const std::shared_ptr<UpdateSource> source =
        fController != nullptr ? fController->getUpdateSource() : nullptr;
    // Only a file source enables it; a server source, no source or no controller disables it.
    fClearButton->Enable(source && std::holds_alternative<Pellix::FileSpecification>(source->source()));
}

void UpdateFileChooser::updateSourceChanged()
{
    syncState();
}

void UpdateFileChooser::updateStarted()
{
    // From here until updateEnded clears the flag, offerSource keeps each new choice instead of
    // applying it.
    fUpdating = true;
}

void UpdateFileChooser::updateFailed(UpdateFailure)
{
    updateEnded();
}

void UpdateFileChooser::updateSucceeded()
{
    updateEnded();
}

void UpdateFileChooser::chooseFile()
{
    const Pellix::FileSpecification chosen = Pellix::LoadSaveDialog::DoOpenDialog(
        0, Pellix::FileSpecification(), {Pellix::LoadSaveDialog::FileFilter{0, UString(L"update")}});
    // A chosen path that does not exist, or a missing controller, leaves everything as it was.
    if (!chosen.Exists() || fController == nullptr) {
        return;
    }
    offerSource(std::make_shared<UpdateSource>(chosen), UString(kFileWaits));
}

void UpdateFileChooser::clearFile()
{
    if (fController != nullptr) {
        offerSource(fController->makeServerSource(), UString(kServerWaits));
    }
}

void UpdateFileChooser::offerSource(std::shared_ptr<UpdateSource> source, const UString& notice)
{
    // A later choice during the same update replaces an earlier waiting one, so only the last
    // choice is applied, and each choice shows its own notice.
    if (fUpdating) {
        fWaitingSource = std::move(source);
        if (fShowNotice) {
            fShowNotice(notice);
        }
        return;
    }
    // fController is not null here, because chooseFile and clearFile both check it before calling.
    fController->setUpdateSource(std::move(source));
}

void UpdateFileChooser::updateEnded()
{
    fUpdating = false;
    // An update that ends with no choice waiting leaves both the source and the hint as they are.
    if (!fWaitingSource) {
        return;
    }
    if (fShowNotice) {
        // The empty text tells the grid to put the hint back.
        fShowNotice(UString());
    }
    fController->setUpdateSource(std::move(fWaitingSource));
}

UpdateFileUIGrid::UpdateFileUIGrid() : PaneDerivedFrom(GridPane::Options(0)) {}

UpdateFileUIGrid::~UpdateFileUIGrid() = default;

void UpdateFileUIGrid::init(double width)
{
    fHintCenterer = std::make_shared<CenteredRow<TextPane>>();
    fHintCenterer->init(makeUpdaterTextPane(UString(kHint)));
    fChooserCenterer = std::make_shared<CenteredRow<UpdateFileChooser>>();
    auto chooser = std::make_shared<UpdateFileChooser>();
    // The callback captures the grid's this pointer, so any notice from the chooser relies on the
    // grid still existing.
    chooser->setNoticeShower([this](const UString& notice) { showNotice(notice); });
    fChooserCenterer->initAll(chooser);
    addPanes(makeSpacer(kGap), fHintCenterer, makeSpacer(kGap), fChooserCenterer);
    // setRootView later replaces the height given here with one fitted to the rows, once a view
    // exists.
    SetDimensions(width, 1);
}

void UpdateFileUIGrid::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    // Measuring needs a view, and before init there are no rows to measure.
    if (view == nullptr || !fHintCenterer || !fChooserCenterer) {
        return;
    }
    // The rows' own resizing is held off while the hint and then the grid are fitted. Each row
    // then resizes once, against the final grid size rather than an intermediate one.
    ++fHintCenterer->resizeSuspendCount;
    ++fChooserCenterer->resizeSuspendCount;
    fHintCenterer->centerPane()->sizeToFit();
    sizeToFit(GridPane::SizeToFitHeight);
    --fHintCenterer->resizeSuspendCount;
    --fChooserCenterer->resizeSuspendCount;
    fHintCenterer->doResize();
    fChooserCenterer->doResize();
}

void UpdateFileUIGrid::showNotice(const UString& notice)
{
    const std::shared_ptr<TextPane>& hint = fHintCenterer->centerPane();
    // An empty notice restores the hint, which is the empty text that updateEnded sends.
    hint->setText(notice.empty() ? UString(kHint) : notice);
    // The row is refitted and resized so that it is centred for the new text's width, and Inval
    // redraws it.
    hint->sizeToFit();
    fHintCenterer->doResize();
    fHintCenterer->Inval();
}
