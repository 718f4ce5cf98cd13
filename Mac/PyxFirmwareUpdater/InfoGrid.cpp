/*
 * Builds and updates the updater's status column: a vertical grid of the device summary, the
 * firmware rows, the update button and a status line, separated by spacers. After init, the
 * controller's notifications drive it. A device arriving or leaving refreshes the rows and asks
 * the current source for its version, and the answer fills the "Update to" row and enables the
 * button. An update swaps the button for a progress bar, which a UI-thread timer polls while
 * acquiring; when the update ends, the button comes back with an outcome message.
 * fStatusShowsOutcome keeps that message through a device removal.
 */
#include "InfoGrid.h"

#include "DownloadCache.h"
#include "UpdaterApp.h"
#include "UpdaterColors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <variant>

namespace {

const UString kNoDeviceText(L"No Pyx in update mode. Hold BACK while powering on device.");
const UString kNoDeviceFirmwareText(L"No Device Connected");
const UString kLoadingText(L"Loading...");
const UString kUpToDateText(L"Up to date!");
const UString kUpdateCompleteText(L"Update complete!");

constexpr double kButtonWidth = 210;
constexpr double kButtonHeight = 35;
constexpr double kWideGap = 30;
constexpr double kGap = 15;

// The firmware server's host, as the engine addresses it.
UString serverHostText()
{
    std::string address = DownloadCache::kVersionAddress;
    const std::string::size_type scheme = address.find("://");
    if (scheme != std::string::npos) {
        address.erase(0, scheme + 3);
    }
    return UString(address.substr(0, address.find('/')), UString::kUTF8);
}

UString sourceText(const UpdateSource& source)
{
    // A file source shows its file name; any other source shows the server host.
    if (const auto* file = std::get_if<Pellix::FileSpecification>(&source.source())) {
        return file->GetName();
    }
    return serverHostText();
}

} // namespace

InfoGrid::InfoGrid()
    : PaneDerivedFrom(GridPane::SizeToFitHeight), fController(UpdaterApp::currentController())
{
    // Without a current controller, the grid registers with nothing and receives no notifications.
    if (fController != nullptr) {
        fController->addListener(this);
    }
}

InfoGrid::~InfoGrid()
{
    // The periodic timer's callback captures this, so the timer is stopped before the grid goes
    // away.
    stopDownloadCheckupTask();
}

void InfoGrid::init(double width)
{
    const std::shared_ptr<UpdateDevice> device = fController != nullptr ? fController->getDevice() : nullptr;
    fDeviceSummaryPane = makeUpdaterTextPane(getDeviceSummaryString(device));
    fCurrentFirmwareRow = std::make_shared<InfoRow>();
    fCurrentFirmwareRow->init(UString(L"Current firmware:"), getInstalledFirmwareString(device));
    fUpdateToRow = std::make_shared<InfoRow>();
    fUpdateToRow->init(UString(L"Update to:"), UString());
    fSourceRow = std::make_shared<InfoRow>();
    fSourceRow->init(UString(L"Source:"), serverHostText());

    auto button = std::make_shared<TextButton>();
    UpdateController* controller = fController;
    // Captures the raw controller pointer, not the grid.
    button->action = [controller] { controller->beginUpdate(); };
    // Starts disabled; only syncUpdateNowButtonUI enables it, once a device is present and a
    // version answer arrives.
    button->Enable(false);
    button->init(UString(L"Update now"), Pellix::Size{kButtonWidth, kButtonHeight});
    fUpdateButtonCenterer = std::make_shared<CenteredRow<TextButton>>();
    fUpdateButtonCenterer->init(button);
    fUpdateButtonCenterer->sizeToFit(GridPane::SizeToFitHeight);

    fStatusCenterer = std::make_shared<CenteredRow<TextPane>>();
    fStatusCenterer->init(makeUpdaterTextPane(UString()));

    ++resizeSuspendCount;
    // Height 1 is a placeholder: with SizeToFitHeight, the vertical layout sets the height to the
    // total of the stacked children.
    SetDimensions(width, 1);
    addPanes(makeSpacer(kGap), fDeviceSummaryPane, makeSpacer(kWideGap), fCurrentFirmwareRow,
             makeSpacer(kGap), fUpdateToRow, makeSpacer(kGap), fSourceRow, makeSpacer(kGap),
             fUpdateButtonCenterer, makeSpacer(kGap), fStatusCenterer, makeSpacer(kGap));
    --resizeSuspendCount;

    // setDevice fills the device texts; updateSourceChanged then fills the source rows and asks
    // for the version.
    setDevice(device);
    updateSourceChanged();
}

void InfoGrid::setRootView(Pellix::View* view)
{
    Pellix::Pane::setRootView(view);
    ++resizeSuspendCount;
    // The summary is sized only after the base call has set the root view, and the grid is resized
    // once at the end.
    if (fDeviceSummaryPane) {
        fDeviceSummaryPane->sizeToFit();
    }
    --resizeSuspendCount;
    doResize();
}

UString InfoGrid::getDeviceSummaryString(const std::shared_ptr<UpdateDevice>& device)
{
    if (!device) {
        return kNoDeviceText;
    }
    const DeviceDescription description = device->getDescription();
    // E.g. "Device Connected: <name> (Serial: <serial>)", with both fields read as UTF-8.
    UString summary(L"Device Connected: ");
    summary.append(description.name, UString::kUTF8);
    summary.append(L" (Serial: ");
    summary.append(description.serial, UString::kUTF8);
    summary.append(L")");
    return summary;
}

UString InfoGrid::getInstalledFirmwareString(const std::shared_ptr<UpdateDevice>& device)
{
    if (!device) {
        // Empty when there is no device; setDevice shows kNoDeviceFirmwareText instead.
        return UString();
    }
    return UString(device->getDescription().version.toString(), UString::k8Bit);
}

UString InfoGrid::getAvailableFirmwareString(const std::shared_ptr<UpdateSource>& source)
{
    if (!source) {
        return UString();
    }
    return UString(source->getVersionInfo(), UString::k8Bit);
}

UString InfoGrid::progressText(USBUpdater::EBusyState busy, unsigned long done, unsigned long total)
{
    UString text;
    switch (busy) {
    case USBUpdater::BusyAcquiring:
        text = UString(L"Acquiring: ");
        break;
    case USBUpdater::BusyChecking:
        text = UString(L"Checking device: ");
        break;
    case USBUpdater::BusyUpdating:
        text = UString(L"Updating: ");
        break;
    case USBUpdater::BusyVerifying:
        text = UString(L"Verifying: ");
        break;
    // Any other state, such as NotBusy, gets no label, so only the percentage is left.
    default:
        break;
    }
    // An unknown total, as a download of unknown length reports, shows the label alone.
    if (total == 0) {
        return text;
    }
    // Rounded to the nearest percent and clamped: done 1 of 3 gives 33.33, shown as "33%"; a done
    // above total still shows 100%.
    const double percent = std::clamp(std::round(double(done) * 100.0 / double(total)), 0.0, 100.0);
    return text.append(std::to_string(long(percent)) + "%", UString::kUTF8);
}

UString InfoGrid::failureText(const UpdateFailure& failure)
{
    struct Texts
    {
        UString operator()(USBUpdater::ErrIOFailed) const
        {
            return UString(L"An error occured while installing the update.");
        }
        UString operator()(USBUpdater::ErrDeviceRemoved) const
        {
            return UString(L"Device was removed before update completed.");
        }
        UString operator()(USBUpdater::ErrVerifyFailed) const
        {
            return UString(L"Firmware verification failed");
        }
        UString operator()(USBUpdater::ErrNoRunImage) const
        {
            return UString(L"Could not acquire firmware update");
        }
        UString operator()(USBUpdater::ErrRebootTimeout) const
        {
            return UString(L"Timed out while waiting for device to reboot");
        }
    };
    // std::visit needs a Texts overload for every alternative of UpdateFailure, so a new kind of
    // failure won't compile until it has a message.
    return std::visit(Texts{}, failure);
}

bool InfoGrid::isUpToDate() const
{
    // Not up to date when the controller, the device or the stored source is missing.
    if (fController == nullptr || !fController->getDevice() || !fUpdateSource) {
        return false;
    }
    const std::string installed =
        getInstalledFirmwareString(fController->getDevice()).string(UString::k8Bit, ' ', false);
    // An exact text match of the installed version against the version info of fUpdateSource, the
    // last source that was current.
    return installed == fUpdateSource->getVersionInfo();
}

void InfoGrid::setDevice(const std::shared_ptr<UpdateDevice>& device)
{
    fDeviceSummaryPane->setText(getDeviceSummaryString(device));
    // The row's resizeSuspendCount is raised around the two text changes, and doResize runs after
    // it drops.
    ++fCurrentFirmwareRow->resizeSuspendCount;
    fDeviceSummaryPane->sizeToFit();
    fCurrentFirmwareRow->valuePane()->setText(device ? getInstalledFirmwareString(device)
                                                     : kNoDeviceFirmwareText);
    fCurrentFirmwareRow->valuePane()->sizeToFit();
    --fCurrentFirmwareRow->resizeSuspendCount;
    fCurrentFirmwareRow->doResize();

    // Cleared before the version is asked for again, whose answer may come at once and set it.
    if (device) {
        setStatus(UString());
    }
    // With a source, the version is asked for again, and its answer enables the button if a device
    // is present; without one, the button is disabled.
    if (fController != nullptr && fController->getUpdateSource()) {
        updateSourceChanged();
    } else {
        fUpdateButtonCenterer->centerPane()->Enable(false);
    }
    doResize();
    Inval();
}

void InfoGrid::updateDeviceArrived()
{
    setDevice(fController->getDevice());
}

void InfoGrid::updateDeviceRemoved()
{
    // A removal doesn't clear the status line, so an outcome or error stays shown.
    setDevice(nullptr);
}

void InfoGrid::updateDeviceCameBackOnline()
{
    const std::shared_ptr<UpdateDevice> device = fController->getDevice();
    // Only the firmware row is refreshed; the source isn't asked again and the status stays.
    fCurrentFirmwareRow->setValue(device ? getInstalledFirmwareString(device) : kNoDeviceFirmwareText);
    doResize();
    Inval();
}

void InfoGrid::updateSourceChanged()
{
    const std::shared_ptr<UpdateSource> source =
        fController != nullptr ? fController->getUpdateSource() : nullptr;
    // The previous fUpdateSource stays stored, so isUpToDate still compares against it.
    if (!source) {
        fUpdateButtonCenterer->centerPane()->Enable(false);
        return;
    }
    fUpdateSource = source;
    // Resets any warning colour left by a failed request.
    fUpdateToRow->valuePane()->setTextColor(TextColor);
    fUpdateToRow->setValue(kLoadingText);
    fSourceRow->setValue(sourceText(*source));
    Inval();

    // The answer may arrive after the grid is gone; the weak pointer is checked before this is
    // used.
    const std::weak_ptr<Pellix::Pane> alive = weak_from_this();
    source->acquireVersionInfo([this, alive](UpdateSource* answering, std::optional<AcquisitionError> error) {
        if (alive.lock()) {
            versionInfoAnswered(answering, error);
        }
    });
}

void InfoGrid::versionInfoAnswered(UpdateSource* source, const std::optional<AcquisitionError>& error)
{
    // Answers from a source that has since been replaced are dropped.
    if (source != fUpdateSource.get()) {
        return;
    }
    const std::shared_ptr<TextPane>& value = fUpdateToRow->valuePane();
    if (error) {
        // A failed request shows its description in the warning colour, in place of a version.
        value->setTextColor(WarningTextColor);
        value->setText(error->getDescription());
    } else {
        value->setTextColor(TextColor);
        value->setText(getAvailableFirmwareString(fUpdateSource));
    }
    value->sizeToFit();
    // The answer can change isUpToDate, so the button and the status line are synced before the
    // row is resized.
    syncUpdateNowButtonUI();
    fUpdateToRow->doResize();
    Inval();
}

void InfoGrid::syncUpdateNowButtonUI()
{
    // Does nothing until init has built both panes.
    if (!fUpdateButtonCenterer || !fStatusCenterer) {
        return;
    }
    const bool upToDate = isUpToDate();
    const bool hasDevice = fController != nullptr && fController->getDevice() != nullptr;
    // Enabled whenever a device is present, even when it is already up to date.
    fUpdateButtonCenterer->centerPane()->Enable(hasDevice);
    const UString text = upToDate ? kUpToDateText : UString();
    // Without a device the outcome of the last update stays: a failure as much as "Update complete!",
    // or the removal that ended an update would be cleared by the version answer it brings.
    if (fStatusShowsOutcome && !hasDevice) {
        return;
    }
    // Only a changed text is set, because setStatus also clears the outcome flag and resizes the
    // grid.
    if (!(text == fStatusCenterer->centerPane()->getText())) {
        setStatus(text);
    }
}

void InfoGrid::setStatus(const UString& text)
{
    // Any plain status replaces an outcome; showOutcome sets the flag again afterwards.
    fStatusShowsOutcome = false;
    fStatusCenterer->centerPane()->setText(text);
    fStatusCenterer->performActionsThatRequireRootView();
    doResize();
    fStatusCenterer->Inval();
}

void InfoGrid::showOutcome(const UString& text)
{
    setStatus(text);
    // Set after setStatus, which clears it.
    fStatusShowsOutcome = true;
}

void InfoGrid::updateStarted()
{
    // Made once, as wide as the button and kButtonHeight tall, then reused by later updates.
    if (!fProgressCenterer) {
        fProgressCenterer = std::make_shared<CenteredRow<ProgressBarWithText>>();
        fProgressCenterer->initAll(
            std::make_shared<ProgressBarWithText>(),
            Pellix::Size{fUpdateButtonCenterer->centerPane()->GetRect().width, kButtonHeight});
    }
    // Reset so a reused bar doesn't show where the previous update ended.
    fProgressCenterer->centerPane()->bar()->setRatio(0);
    replacePane(fUpdateButtonCenterer, fProgressCenterer);
    // Also clears a previous outcome.
    setStatus(UString());
    doResize();
    Inval();
    // Polls progress while acquiring; updateProgress stops the polling once the state moves on.
    startDownloadCheckupTask();
}

void InfoGrid::updateProgress()
{
    // Nothing to show before the first update has started.
    if (!fProgressCenterer) {
        return;
    }
    USBUpdater::EBusyState busy = USBUpdater::NotBusy;
    unsigned long done = 0;
    unsigned long total = 0;
    fController->getUpdateProgress(busy, done, total);
    const std::shared_ptr<ProgressBarWithText>& bar = fProgressCenterer->centerPane();
    // A total not known yet leaves the bar where it is.
    if (total != 0) {
        // E.g. done 25 of a total of 100 gives a ratio of 0.25.
        bar->bar()->setRatio(double(done) / double(total));
    }
    if (busy != USBUpdater::BusyAcquiring) {
        // Polling is needed only while acquiring; after that, the bar moves when updateProgress
        // arrives as a listener notification.
        stopDownloadCheckupTask();
    }
    const std::shared_ptr<CenteredRow<TextPane>>& label = bar->label();
    label->centerPane()->setText(progressText(busy, done, total));
    label->centerPane()->sizeToFit();
    label->doResize();
    // The grid is laid out again after the label row has been resized.
    Pellix::Pane::calcLayout();
    label->Inval();
}

void InfoGrid::putButtonBack()
{
    // A progress row exists only after updateStarted; before that there is nothing to swap.
    if (fUpdateButtonCenterer && fProgressCenterer) {
        replacePane(fProgressCenterer, fUpdateButtonCenterer);
    }
}

void InfoGrid::updateFailed(UpdateFailure failure)
{
    stopDownloadCheckupTask();
    putButtonBack();
    // Shown as an outcome, so a removal that follows keeps it on screen.
    showOutcome(failureText(failure));
    Inval();
}

void InfoGrid::updateSucceeded()
{
    stopDownloadCheckupTask();
    putButtonBack();
    showOutcome(kUpdateCompleteText);
    Inval();
}

void InfoGrid::startDownloadCheckupTask()
{
    if (fDownloadCheckupTimer) {
        return;
    }
    // 33 ms is about 30 polls a second; a timer that is already running is kept rather than
    // doubled.
    fDownloadCheckupTimer =
        UIThread::Get()->postPeriodic(std::chrono::milliseconds(33), [this] { updateProgress(); });
}

void InfoGrid::stopDownloadCheckupTask()
{
    if (!fDownloadCheckupTimer) {
        return;
    }
    // The member is cleared before the timer stops, so downloadCheckupRunning reads false and a
    // later start makes a new timer.
    UIThread::Get()->stopTimer(std::exchange(fDownloadCheckupTimer, nullptr));
}
