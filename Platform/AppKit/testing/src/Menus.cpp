/*
 * Queues answers for pop-up menus and alerts ahead of time and reads back what they recorded. Each
 * choice or button press goes onto a shared answer script, and an empty optional stands for
 * dismissing a pop-up. The record lists are copied into the public types in their recorded order.
 */
#include <AppKitTesting/Menus.h>

#include "AlertScript.h"
#include "PopUpScript.h"

namespace AppKitTesting {

void choosePopUpItem(long index)
{
    AppKitPlatform::popUpAnswers().queue(index);
}

void dismissPopUp()
{
    AppKitPlatform::popUpAnswers().queue(std::nullopt);
}

std::vector<PopUpTracking> popUpsTracked()
{
    std::vector<PopUpTracking> tracked;
    for (const auto& record : AppKitPlatform::popUpAnswers().records()) {
        tracked.push_back(PopUpTracking{record.fEventType, record.fEventLocation, record.fRect, record.fView,
                                        record.fItemTitles});
    }
    return tracked;
}

void pressAlertButton(long index)
{
    AppKitPlatform::alertAnswers().queue(index);
}

std::vector<Alert> alertsRun()
{
    std::vector<Alert> run;
    for (const auto& record : AppKitPlatform::alertAnswers().records()) {
        run.push_back(Alert{record.fMessageText, record.fInformativeText, record.fButtons, record.fStyle});
    }
    return run;
}

} // namespace AppKitTesting
