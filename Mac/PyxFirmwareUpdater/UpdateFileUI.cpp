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
    syncState();
    if (fController != nullptr) {
        fController->addListener(this);
    }
}

void UpdateFileChooser::syncState()
{
    if (!fClearButton) {
        return;
    }
    const std::shared_ptr<UpdateSource> source =
        fController != nullptr ? fController->getUpdateSource() : nullptr;
    fClearButton->Enable(source && std::holds_alternative<Pellix::FileSpecification>(source->source()));
}

void UpdateFileChooser::updateSourceChanged()
{
    syncState();
}

void UpdateFileChooser::chooseFile()
{
    const Pellix::FileSpecification chosen = Pellix::LoadSaveDialog::DoOpenDialog(
        0, Pellix::FileSpecification(), {Pellix::LoadSaveDialog::FileFilter{0, UString(L"update")}});
    if (!chosen.Exists() || fController == nullptr) {
        return;
    }
    fController->setUpdateSource(std::make_shared<UpdateSource>(chosen));
}

void UpdateFileChooser::clearFile()
{
    if (fController != nullptr) {
        fController->setUpdateSource(fController->makeServerSource());
    }
}

UpdateFileUIGrid::UpdateFileUIGrid() : PaneDerivedFrom(GridPane::Options(0)) {}

UpdateFileUIGrid::~UpdateFileUIGrid() = default;

void UpdateFileUIGrid::init(double width)
{
    fHintCenterer = std::make_shared<CenteredRow<TextPane>>();
    fHintCenterer->init(makeUpdaterTextPane(UString(L"Or choose a file to update offline")));
    fChooserCenterer = std::make_shared<CenteredRow<UpdateFileChooser>>();
    fChooserCenterer->initAll(std::make_shared<UpdateFileChooser>());
    addPanes(makeSpacer(kGap), fHintCenterer, makeSpacer(kGap), fChooserCenterer);
    SetDimensions(width, 1);
}

void UpdateFileUIGrid::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    if (view == nullptr || !fHintCenterer || !fChooserCenterer) {
        return;
    }
    ++fHintCenterer->resizeSuspendCount;
    ++fChooserCenterer->resizeSuspendCount;
    fHintCenterer->centerPane()->sizeToFit();
    sizeToFit(GridPane::SizeToFitHeight);
    --fHintCenterer->resizeSuspendCount;
    --fChooserCenterer->resizeSuspendCount;
    fHintCenterer->doResize();
    fChooserCenterer->doResize();
}
