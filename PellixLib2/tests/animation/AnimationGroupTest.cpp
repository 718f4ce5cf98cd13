// Animation groups frame by frame at given system times: key frames, completion and the changes
// made while a frame runs.

#include "UI/AnimationGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Pellix;

namespace {

// Records every call, in order, into a shared journal.
class RecordingAnimation : public Animation
{
public:
    // Linear progress, so that the journal shows the elapsed share itself.
    RecordingAnimation(unsigned long long duration, std::vector<std::string>& journal, bool repeats = false)
        : Animation(duration), fJournal(journal), fRepeats(repeats)
    {
        // With no curve the group passes the raw elapsed share to the key frame; a test that needs
        // shaping sets its own curve after construction.
        timingCurve = nullptr;
    }

    void animationDidFinish() override { fJournal.push_back("animationDidFinish"); }
    // Records the progress before running the hook, so a hook that changes the group still leaves
    // that frame's value in fProgress.
    void performKeyFrame(double progress) override
    {
        fProgress.push_back(progress);
        if (fOnKeyFrame) {
            fOnKeyFrame();
        }
    }
    bool doesRepeat() const override { return fRepeats; }

    std::vector<double> fProgress;
    // Runs inside the group's frame, which lets tests add, remove or throw while the group is
    // iterating.
    std::function<void()> fOnKeyFrame;

private:
    std::vector<std::string>& fJournal;
    bool fRepeats;
};

// One object implements both listener interfaces, so broadcasts from an animation and from its
// group land in the same journal in the order they happen.
class JournalListener : public AnimationListener, public AnimationGroupListener
{
public:
    explicit JournalListener(std::vector<std::string>& journal) : fJournal(journal) {}
    void animationFinished(std::shared_ptr<Animation>) override { fJournal.push_back("animationFinished"); }
    void animationGroupFinished(std::shared_ptr<AnimationGroup>) override
    {
        fJournal.push_back("animationGroupFinished");
    }

private:
    std::vector<std::string>& fJournal;
};

// Returns a fixed value whatever the input, so a test can see how the group clamps out-of-range
// output.
class ConstantCurve : public TimingFunction
{
public:
    explicit ConstantCurve(double value) : fValue(value) {}
    double getTransformedProgress(double) const override { return fValue; }

private:
    double fValue;
};

class AnimationTest : public testing::Test
{
protected:
    // Returns the shared pointer so the test keeps its own reference, which some tests check
    // through use_count.
    std::shared_ptr<RecordingAnimation> add(unsigned long long duration, bool repeats = false)
    {
        auto animation = std::make_shared<RecordingAnimation>(duration, fJournal, repeats);
        fGroup->addAnimation(animation);
        return animation;
    }
    void countCompletions()
    {
        fGroup->setCompletionHandler([this](AnimationGroup*) { ++fCompletions; });
    }

    std::vector<std::string> fJournal;
    std::shared_ptr<AnimationGroup> fGroup = std::make_shared<AnimationGroup>();
    int fCompletions = 0;
};

// A zero-length animation is dropped on its first frame: no key frame, no finish call, no handler,
// and done stays false.
TEST_F(AnimationTest, DurationZeroIsErasedWithoutKeyFrameOrCompletion)
{
    auto animation = add(0);
    int handled = 0;
    animation->completionHandler = [&](Animation*) { ++handled; };
    fGroup->performAnimations(1000);
    EXPECT_TRUE(animation->fProgress.empty());
    EXPECT_TRUE(fJournal.empty());
    EXPECT_EQ(handled, 0);
    EXPECT_FALSE(animation->done);
    EXPECT_TRUE(fGroup->isEmpty());
}

// The first frame sets startTime to 5000. At 5250, (5250 - 5000) / 1000 = 0.25, and at 5999 the
// share is 0.999, so the animation is still running.
TEST_F(AnimationTest, ProgressIsTheElapsedShareFromTheFirstFrame)
{
    auto animation = add(1000);
    fGroup->performAnimations(5000);
    fGroup->performAnimations(5250);
    fGroup->performAnimations(5999);
    EXPECT_EQ(animation->startTime, 5000u);
    EXPECT_EQ(animation->fProgress, (std::vector<double>{0.0, 0.25, 0.999}));
    EXPECT_FALSE(fGroup->isEmpty());
}

// At 9500 the elapsed 4500 overshoots the duration 1000, yet only one key frame of 1.0 follows and
// the animation leaves the group; the frame at 12000 adds nothing.
TEST_F(AnimationTest, AnOverrunGivesExactlyOneLastKeyFrame)
{
    auto animation = add(1000);
    fGroup->performAnimations(5000);
    fGroup->performAnimations(9500);
    fGroup->performAnimations(12000);
    EXPECT_EQ(animation->fProgress, (std::vector<double>{0.0, 1.0}));
    EXPECT_TRUE(animation->done);
    EXPECT_TRUE(fGroup->isEmpty());
}

// With duration 100, the frame at 1250 is 250 past 1000, so the start moves to 1200 and progress
// is (1250 - 1200) / 100 = 0.5. At 1300 exactly one period has passed, so the start becomes 1300
// and progress is 0. At 100000, 98700 elapsed is 987 whole periods, which gives 0 again. The
// animation never finishes.
TEST_F(AnimationTest, ARepeatingAnimationRestartsInPhaseAndWrapsToZero)
{
    auto animation = add(100, true);
    fGroup->performAnimations(1000);
    fGroup->performAnimations(1050);
    fGroup->performAnimations(1250);
    EXPECT_EQ(animation->startTime, 1200u);
    fGroup->performAnimations(1300);
    EXPECT_EQ(animation->startTime, 1300u);
    fGroup->performAnimations(100000);
    EXPECT_EQ(animation->fProgress, (std::vector<double>{0.0, 0.5, 0.5, 0.0, 0.0}));
    EXPECT_FALSE(animation->done);
    EXPECT_TRUE(fJournal.empty());
    EXPECT_FALSE(fGroup->isEmpty());
}

TEST_F(AnimationTest, TheTimingCurveShapesProgressWithinZeroAndOne)
{
    struct Row
    {
        double curveValue;
        double keyFrame;
    };
    // Curve output is clamped into 0 to 1: 1.5 gives 1.0 and -0.5 gives 0.0. Each row's animation
    // is removed before the next one, so every row gets its own first frame at 2000.
    for (const Row& row : {Row{0.3, 0.3}, Row{1.5, 1.0}, Row{-0.5, 0.0}}) {
        auto animation = add(1000);
        animation->timingCurve = std::make_shared<ConstantCurve>(row.curveValue);
        fGroup->performAnimations(2000);
        EXPECT_EQ(animation->fProgress, (std::vector<double>{row.keyFrame})) << row.curveValue;
        fGroup->removeAnimation(animation);
    }
}

TEST_F(AnimationTest, CompletionRunsInOrderFinishHandlerThenListeners)
{
    auto animation = add(10);
    JournalListener listener(fJournal);
    animation->AddDependentImpl(&listener);
    fGroup->AddDependentImpl(&listener);
    animation->completionHandler = [&](Animation* finished) {
        EXPECT_EQ(finished, animation.get());
        fJournal.push_back("handler");
    };
    fGroup->setCompletionHandler([&](AnimationGroup* group) {
        EXPECT_EQ(group, fGroup.get());
        fJournal.push_back("groupHandler");
    });
    fGroup->performAnimations(0);
    fGroup->performAnimations(10);
    // The order on completion is: the animation's own finish, its handler, its listeners, then the
    // group's handler and the group's listeners.
    EXPECT_EQ(fJournal, (std::vector<std::string>{"animationDidFinish", "handler", "animationFinished",
                                                  "groupHandler", "animationGroupFinished"}));
}

TEST_F(AnimationTest, AnAnimationNotOwnedBySharedPtrFinishesWithoutBroadcast)
{
    RecordingAnimation animation(10, fJournal);
    JournalListener listener(fJournal);
    animation.AddDependentImpl(&listener);
    animation.setIsDone();
    // Outside a shared_ptr, setIsDone still calls animationDidFinish, but the registered listener
    // is not told.
    EXPECT_EQ(fJournal, (std::vector<std::string>{"animationDidFinish"}));
}

TEST_F(AnimationTest, AGroupCompletesOnce)
{
    add(10);
    add(20);
    countCompletions();
    fGroup->performAnimations(0);
    fGroup->performAnimations(10);
    EXPECT_EQ(fCompletions, 0);
    // At 10 only the 10-length animation has finished, so the group has not completed. At 20 the
    // last one ends and the group completes; the frame at 30 does not complete it again.
    fGroup->performAnimations(20);
    fGroup->performAnimations(30);
    EXPECT_EQ(fCompletions, 1);
}

TEST_F(AnimationTest, CancelledAnimationsLeaveWithoutALastKeyFrame)
{
    auto cancelled = add(100);
    auto other = add(100);
    fGroup->performAnimations(0);
    cancelled->cancelled = true;
    fGroup->performAnimations(50);
    EXPECT_EQ(cancelled->fProgress, (std::vector<double>{0.0}));
    EXPECT_EQ(other->fProgress, (std::vector<double>{0.0, 0.5}));
    countCompletions();
    // With cancelAll, the remaining animation leaves without a key frame or finish call, yet the
    // group's completion handler still runs once.
    fGroup->cancelAll = true;
    fGroup->performAnimations(60);
    EXPECT_EQ(other->fProgress.size(), 2u);
    EXPECT_TRUE(fGroup->isEmpty());
    EXPECT_TRUE(fJournal.empty());
    EXPECT_EQ(fCompletions, 1);
}

TEST_F(AnimationTest, AnAddDuringAKeyFrameIsIgnored)
{
    auto animation = add(100);
    auto late = std::make_shared<RecordingAnimation>(100, fJournal);
    animation->fOnKeyFrame = [&] { fGroup->addAnimation(late); };
    fGroup->performAnimations(0);
    fGroup->performAnimations(10);
    // The add made during the first frame is dropped, not deferred: even the frame at 10 does not
    // run the late animation.
    EXPECT_TRUE(late->fProgress.empty());
}

TEST_F(AnimationTest, ARemovalDuringAKeyFrameTakesEffectAtTheEndOfTheFrame)
{
    auto first = add(100);
    auto second = add(100);
    // Whichever comes first in address order removes both.
    for (const auto& animation : {first, second}) {
        animation->fOnKeyFrame = [&] {
            fGroup->removeAnimation(first);
            fGroup->removeAnimation(second);
        };
    }
    countCompletions();
    fGroup->performAnimations(0);
    // Exactly one key frame runs in total, and after the frame the group is empty and has
    // completed once.
    EXPECT_EQ(first->fProgress.size() + second->fProgress.size(), 1u);
    EXPECT_TRUE(fGroup->isEmpty());
    EXPECT_EQ(fCompletions, 1);
}

TEST_F(AnimationTest, AnAnimationRemovedDuringAFrameAndAddedAgainRunsOnTheNextFrame)
{
    auto animation = add(100);
    animation->fOnKeyFrame = [&] { fGroup->removeAnimation(animation); };
    fGroup->performAnimations(0);
    EXPECT_TRUE(fGroup->isEmpty());
    // A use_count of 1 shows the group released its reference at the end of the frame.
    EXPECT_EQ(animation.use_count(), 1);
    animation->fOnKeyFrame = nullptr;
    fGroup->addAnimation(animation);
    fGroup->performAnimations(30);
    // The re-added animation keeps its original start of 0, so the frame at 30 gives 30 / 100 =
    // 0.3.
    EXPECT_EQ(animation->fProgress, (std::vector<double>{0.0, 0.3}));
}

TEST_F(AnimationTest, AGroupThatThrowsFromAKeyFrameStillAcceptsChanges)
{
    auto animation = add(100);
    animation->fOnKeyFrame = [&] {
        fGroup->removeAnimation(animation);
        throw std::runtime_error("key frame");
    };
    // The exception leaves performAnimations, but the removal made before the throw still takes
    // effect, and the group accepts adds afterwards.
    EXPECT_THROW(fGroup->performAnimations(0), std::runtime_error);
    EXPECT_TRUE(fGroup->isEmpty());
    animation->fOnKeyFrame = nullptr;
    fGroup->addAnimation(animation);
    EXPECT_FALSE(fGroup->isEmpty());
}

TEST_F(AnimationTest, ASetButEmptyHandlerRaisesBadFunctionCall)
{
    auto animation = add(10);
    // An assigned but empty std::function counts as a handler, and calling it on completion throws
    // std::bad_function_call; the group behaves the same way.
    animation->completionHandler = std::function<void(Animation*)>();
    fGroup->performAnimations(0);
    EXPECT_THROW(fGroup->performAnimations(10), std::bad_function_call);

    auto group = std::make_shared<AnimationGroup>();
    group->addAnimation(std::make_shared<RecordingAnimation>(10, fJournal));
    group->setCompletionHandler(AnimationGroup::CompletionHandler());
    group->performAnimations(0);
    EXPECT_THROW(group->performAnimations(10), std::bad_function_call);
}

TEST_F(AnimationTest, AGroupNotOwnedBySharedPtrRaisesBadWeakPtrOnCompletion)
{
    AnimationGroup group;
    int completions = 0;
    group.addAnimation(std::make_shared<RecordingAnimation>(10, fJournal));
    group.setCompletionHandler([&](AnimationGroup*) { ++completions; });
    group.performAnimations(0);
    // The handler runs before the throw, so completions is 1; the later step needs the group to be
    // owned by a shared_ptr and throws std::bad_weak_ptr.
    EXPECT_THROW(group.performAnimations(10), std::bad_weak_ptr);
    EXPECT_EQ(completions, 1);
}

TEST_F(AnimationTest, AHandlerThatSetsANewHandlerKeepsIt)
{
    add(10);
    int second = 0;
    fGroup->setCompletionHandler(
        [&](AnimationGroup* group) { group->setCompletionHandler([&](AnimationGroup*) { ++second; }); });
    fGroup->performAnimations(0);
    fGroup->performAnimations(10);
    EXPECT_EQ(second, 0);
    fGroup->performAnimations(20);
    EXPECT_EQ(second, 1);
}

} // namespace
