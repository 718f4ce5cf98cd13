#pragma once

// Panes whose float values move along an animation of the root view: at most one transition runs at
// a time, a new one cancels the one running, and a cancelled transition stops where it is. A
// fadeable pane fades its alpha in and out that way.

#include <UI/Animation.h>
#include <UI/AnimationGroup.h>
#include <UI/AnimationManager.h>
#include <UI/Interpolation.h>
#include <UI/Metal/PaneLayers.h>
#include <UI/Pane.h>
#include <UI/View.h>

#include <Basics/SystemTime.h>

#include <functional>
#include <memory>
#include <optional>

struct alpha_fade_transtion_disambiguator
{};

template <typename Base, typename Tag>
class FloatAnimatable : public Base
{
public:
    using Base::Base;

    // Stops the running transition where it is: its group drops it at the next frame without a last
    // key frame, and its end value is never applied.
    void cancelFloatTransition()
    {
        if (const std::shared_ptr<Pellix::Animation> running = fCurrentTransition.lock()) {
            running->cancelled = true;
        }
        fCurrentTransition.reset();
    }

    // Moves a value from `from` to `to` over `ms` milliseconds through `setter`, then calls
    // `completion`; nothing (and no completion) when the two are equal or the pane is in no view.
    void doFloatTransition(double from, double to, unsigned long long ms,
                           std::function<void(const double&)> setter, std::function<void()> completion)
    {
        cancelFloatTransition();
        Pellix::View* view = this->getRootView();
        if (from == to || view == nullptr) {
            return;
        }
        Pellix::AnimationManager& manager = view->getAnimationManager();
        manager.beginAnimationGroup();
        auto transition = std::make_shared<Pellix::Interpolation<double, Pellix::DoubleInterpolator>>(
            Pellix::NanosecondsToSystemTime(ms * 1000000), from, to, std::move(setter));
        fCurrentTransition = transition;
        const std::shared_ptr<Pellix::AnimationGroup> group = manager.getCurrentAnimationGroup();
        group->addAnimation(transition);
        group->setCompletionHandler([completion](Pellix::AnimationGroup*) { completion(); });
        if (const std::shared_ptr<Pellix::Pane::TextureLayer> layer = this->getTextureLayer()) {
            layer->animationWillBegin();
        }
        manager.endAnimationGroup();
    }

private:
    std::weak_ptr<Pellix::Animation> fCurrentTransition;
};

template <typename Base>
class Fadeable : public FloatAnimatable<Base, alpha_fade_transtion_disambiguator>
{
public:
    using FloatAnimatable<Base, alpha_fade_transtion_disambiguator>::FloatAnimatable;

    void fadeIn(unsigned long long ms, std::optional<std::function<void()>> done = std::nullopt)
    {
        doFadeTransition(this->GetAlpha(), 1.0, ms, std::move(done));
    }
    void fadeOut(unsigned long long ms, std::optional<std::function<void()>> done = std::nullopt)
    {
        doFadeTransition(this->GetAlpha(), 0.0, ms, std::move(done));
    }

    // Each step sets the pane's alpha and asks its view for a frame, while the pane and the view are
    // there.
    void doFadeTransition(double from, double to, unsigned long long ms,
                          std::optional<std::function<void()>> done)
    {
        Pellix::View* view = this->getRootView();
        if (view == nullptr) {
            return;
        }
        std::weak_ptr<Pellix::Pane> pane = this->weak_from_this();
        this->doFloatTransition(
            from, to, ms,
            [pane](const double& value) {
                if (const std::shared_ptr<Pellix::Pane> alive = pane.lock()) {
                    alive->SetAlpha(float(value));
                    if (Pellix::View* root = alive->getRootView()) {
                        root->requestScreenUpdate();
                    }
                }
            },
            [done = std::move(done)] {
                if (done) {
                    (*done)();
                }
            });
    }
};
