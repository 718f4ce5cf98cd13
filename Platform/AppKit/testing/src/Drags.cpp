/*
 * Passes drag queries and moves from tests to the platform's drag session, and copies each
 * recorded message into a public DragAnswer with its answer and view, keeping the recorded order.
 */
#include <AppKitTesting/Drags.h>

#include "DragSession.h"

namespace AppKitTesting {

bool dragInProgress()
{
    return AppKitPlatform::dragInProgress();
}

void moveDrag(NS::Window* window, NS::Point point)
{
    AppKitPlatform::moveDrag(window, point);
}

void dropDrag(NS::Window* window, NS::Point point)
{
    AppKitPlatform::dropDrag(window, point);
}

std::vector<DragAnswer> dragAnswers()
{
    std::vector<DragAnswer> answers;
    for (const auto& record : AppKitPlatform::dragRecords()) {
        answers.push_back(DragAnswer{record.fMessage, record.fAnswer, record.fView});
    }
    return answers;
}

} // namespace AppKitTesting
