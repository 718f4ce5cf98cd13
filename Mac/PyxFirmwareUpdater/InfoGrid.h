#pragma once

// The status area of the updater window: which device is connected and what it runs, what an update
// would install and from where, the "Update now" button (a progress bar while an update runs), and
// one status line for the outcome. It follows the update controller's notifications and the version
// answers of the current source.

#include "Centerer.h"
#include "ConstDirGridPane.h"
#include "InfoRow.h"
#include "ProgressBarWithText.h"
#include "SubpaneResizers.h"
#include "TextButton.h"
#include "TextPane.h"
#include "UIThread.h"
#include "UpdateController.h"

#include <UI/PaneDerivedFrom.h>
#include <UString/UString.h>

#include <memory>

class InfoGrid
    : public Pellix::PaneDerivedFrom<InfoGrid, AutoSubpaneResizer<ConstDirGridPane<GridPane::Vertical>, 1>>,
      public UpdateControllerListener
{
public:
    InfoGrid();
    ~InfoGrid() override;

    void init(double width);
    void setRootView(Pellix::View* view) override;

    void updateStarted() override;
    void updateProgress() override;
    void updateFailed(UpdateFailure failure) override;
    void updateSucceeded() override;
    void updateSourceChanged() override;
    void updateDeviceArrived() override;
    void updateDeviceRemoved() override;
    void updateDeviceCameBackOnline() override;

    static UString getDeviceSummaryString(const std::shared_ptr<UpdateDevice>& device);
    static UString getInstalledFirmwareString(const std::shared_ptr<UpdateDevice>& device);
    static UString getAvailableFirmwareString(const std::shared_ptr<UpdateSource>& source);
    // The text of the progress bar for a busy state and its numbers.
    static UString progressText(USBUpdater::EBusyState busy, unsigned long done, unsigned long total);
    static UString failureText(const UpdateFailure& failure);
    bool isUpToDate() const;

    const std::shared_ptr<TextPane>& deviceSummaryPane() const { return fDeviceSummaryPane; }
    const std::shared_ptr<InfoRow>& currentFirmwareRow() const { return fCurrentFirmwareRow; }
    const std::shared_ptr<InfoRow>& updateToRow() const { return fUpdateToRow; }
    const std::shared_ptr<InfoRow>& sourceRow() const { return fSourceRow; }
    const std::shared_ptr<CenteredRow<TextButton>>& updateButtonCenterer() const
    {
        return fUpdateButtonCenterer;
    }
    const std::shared_ptr<CenteredRow<ProgressBarWithText>>& progressCenterer() const
    {
        return fProgressCenterer;
    }
    const std::shared_ptr<CenteredRow<TextPane>>& statusCenterer() const { return fStatusCenterer; }
    bool downloadCheckupRunning() const { return fDownloadCheckupTimer != nullptr; }

private:
    void setDevice(const std::shared_ptr<UpdateDevice>& device);
    void syncUpdateNowButtonUI();
    void versionInfoAnswered(UpdateSource* source, const std::optional<AcquisitionError>& error);
    void setStatus(const UString& text);
    // The status line tells how the last update ended, until a device is set or an update starts.
    void showOutcome(const UString& text);
    void putButtonBack();
    void startDownloadCheckupTask();
    void stopDownloadCheckupTask();

    UpdateController* fController = nullptr;
    std::shared_ptr<TextPane> fDeviceSummaryPane;
    std::shared_ptr<InfoRow> fCurrentFirmwareRow;
    std::shared_ptr<InfoRow> fUpdateToRow;
    std::shared_ptr<InfoRow> fSourceRow;
    std::shared_ptr<CenteredRow<TextButton>> fUpdateButtonCenterer;
    std::shared_ptr<CenteredRow<ProgressBarWithText>> fProgressCenterer;
    std::shared_ptr<UpdateSource> fUpdateSource;
    std::shared_ptr<CenteredRow<TextPane>> fStatusCenterer;
    bool fStatusShowsOutcome = false;
    std::shared_ptr<UIThread::Dispatcher::Timer> fDownloadCheckupTimer;
};
