/*
 * Creates the platform window and installs this view at the fixed size. It then places the pane
 * stack inside the view, and closing the window quits the application.
 */
#include "UpdaterWindow.h"

#include "UIContainers.h"
#include "UIThread.h"
#include "UpdaterColors.h"

#include <UI/Application.h>
#include <UI/DrawingContext.h>

#include <memory>

UpdaterWindow::UpdaterWindow() = default;

UpdaterWindow::~UpdaterWindow() = default;

void UpdaterWindow::open()
{
    // Binds the UI dispatcher to the main thread before any pane posts to it.
    UIThread::Get();
    fWindow = Pellix::Window::Create(*this, UString(L"Vork Pyx Firmware Updater"), 550, 325,
                                     Pellix::Window::kMiniaturizable);
    fWindow->GetRootView()->addView(this);
    SetDimensions(WindowSize);
    fWindow->ShowHide(true);

    // The stack is built only after this view is in the window's root view, so its panes can reach
    // a root view as they are placed.
    fStack = std::make_shared<UIStack>();
    fStack->init(WindowSize);
    fStack->PlaceInView(this, 0, 0);
}

void UpdaterWindow::DoDraw(Pellix::DrawingContext& context)
{
    context.FillRect(GetLocalRect(), LightWindowColor);
}

void UpdaterWindow::WindowClosedNotification(Pellix::Window*)
{
    Pellix::Application::gApp->Quit();
}
