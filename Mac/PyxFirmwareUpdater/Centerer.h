#pragma once

// A row that centres one content pane between two spacers: the content keeps its width, the spacers
// share the rest, and once attached to a view the row takes the height of its tallest child.

#include "ConstDirGridPane.h"
#include "SubpaneResizers.h"
#include "TextPane.h"

#include <UI/View.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

template <typename Resizer, typename Content>
class Centerer : public Resizer
{
public:
    Centerer() : Resizer(GridPane::Options(0)) {}

    bool doesDraw() const override { return false; }

    // Adds the leading and the trailing spacer.
    void init()
    {
        fLeadingSpacer = this->makeSpacer(1);
        fTrailingSpacer = this->makeSpacer(1);
        this->addPane(fLeadingSpacer);
        this->addPane(fTrailingSpacer);
    }

    void init(std::shared_ptr<Content> content)
    {
        init();
        setPane(std::move(content));
    }

    // Initialises the content with `args` before it is placed.
    template <typename... Args>
    void initAll(std::shared_ptr<Content> content, Args&&... args)
    {
        init();
        if (content) {
            content->init(std::forward<Args>(args)...);
        }
        setPane(std::move(content));
    }

    // Puts `content` between the spacers in place of the current one; null leaves the row empty.
    void setPane(std::shared_ptr<Content> content)
    {
        resetCenterPane();
        fCenterPane = std::move(content);
        if (fCenterPane) {
            this->setIgnorePanes(fCenterPane);
            this->addPaneBefore(fCenterPane, fTrailingSpacer);
        }
    }

    void resetCenterPane()
    {
        if (fCenterPane) {
            this->removePane(std::exchange(fCenterPane, nullptr));
        }
    }

    void setRootView(Pellix::View* view) override
    {
        Pellix::Pane::setRootView(view);
        if (view != nullptr) {
            performActionsThatRequireRootView();
        }
    }

    // Sizes the row to its tallest child and centres the content. A text pane is first sized to its
    // text, or an empty one to a full line; a row without one is left as it is.
    void performActionsThatRequireRootView()
    {
        if constexpr (std::is_same_v<Content, TextPane>) {
            if (!fCenterPane) {
                return;
            }
            ++this->resizeSuspendCount;
            const UString& text = fCenterPane->getText();
            fCenterPane->sizeToFitString(text.empty() ? fCenterPane->getMetricsReferenceText() : text);
            Pellix::Pane::calcLayout();
        } else {
            ++this->resizeSuspendCount;
        }
        this->sizeToFit(GridPane::SizeToFitHeight);
        this->resizeSuspendCount = std::max(this->resizeSuspendCount, 1u) - 1;
        this->doResize();
    }

    const std::shared_ptr<Content>& centerPane() const { return fCenterPane; }

private:
    std::shared_ptr<Pellix::Pane> fLeadingSpacer;
    std::shared_ptr<Pellix::Pane> fTrailingSpacer;
    std::shared_ptr<Content> fCenterPane;
};

// The row of this system's centred panes.
template <typename Content>
using CenteredRow = Centerer<SelectiveSubpaneResizer<ConstDirGridPane<GridPane::Horizontal>, 1>, Content>;
