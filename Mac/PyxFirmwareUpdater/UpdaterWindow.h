#pragma once

// The updater's one window: a fixed 550 x 325 view painted the light window colour, holding the
// status area above the offline-file area. Closing it quits the application.

#include <UI/Geometry.h>
#include <UI/View.h>
#include <UI/Window.h>

#include <memory>

class UIStack;

class UpdaterWindow : public Pellix::View, public Pellix::Window::WindowEventClient
{
public:
    static constexpr Pellix::Size WindowSize{550, 325};

    UpdaterWindow();
    ~UpdaterWindow() override;
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;

    void open();

    void DoDraw(Pellix::DrawingContext& context) override;
    void WindowClosedNotification(Pellix::Window* window) override;

    Pellix::Window* window() const { return fWindow; }
    const std::shared_ptr<UIStack>& stack() const { return fStack; }

private:
    Pellix::Window* fWindow = nullptr;
    std::shared_ptr<UIStack> fStack;
};
