/*
 * Tests NS::NotificationCenter::defaultCenter with NotifiedListener observers. Their static heard
 * callback appends "label:name" to the shared sHeard log and may remove another observer in the
 * middle of a post. The Notifications fixture clears the log in SetUp. In TearDown it removes and
 * releases its three listeners before releasing the two senders, because the center is
 * process-wide and would otherwise carry registrations into the next test. A stress test then
 * posts from several threads while another thread keeps adding and removing short-lived observers.
 */
#include <Foundation/NSNotification.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// An observer that records what it hears, and may remove another observer when it does.
struct NotifiedListener : NS::Object
{
    explicit NotifiedListener(std::string label) : fLabel(std::move(label)) {}

    // The center calls this with the registered observer as an NS::Object, so the static_cast
    // holds only while NotifiedListener objects alone are registered with this callback.
    static void heard(NS::Object* observer, NS::Notification* notification)
    {
        auto* listener = static_cast<NotifiedListener*>(observer);
        sHeard.push_back(listener->fLabel + ":" +
                         CFStringGetCStringPtr(notification->name(), kCFStringEncodingUTF8));
        if (listener->fRemoves != nullptr) {
            // Removing an observer during a post lets the second test check that an observer taken
            // out mid-delivery is skipped for the rest of that post.
            NS::NotificationCenter::defaultCenter().removeObserver(listener->fRemoves);
        }
    }

    std::string fLabel;
    NotifiedListener* fRemoves = nullptr;
    // It is static so the plain function callback can reach it. It is not locked, so only the
    // single-threaded tests use it.
    static inline std::vector<std::string> sHeard;
};

class Notifications : public testing::Test
{
protected:
    void SetUp() override { NotifiedListener::sHeard.clear(); }
    void TearDown() override
    {
        for (NotifiedListener* listener : {fAll, fCloseOfSender, fCloseOfAny}) {
            NS::NotificationCenter::defaultCenter().removeObserver(listener);
            listener->release();
        }
        fSender->release();
        fOther->release();
    }

    NotifiedListener* fAll = new NotifiedListener("all");
    NotifiedListener* fCloseOfSender = new NotifiedListener("close-of-sender");
    NotifiedListener* fCloseOfAny = new NotifiedListener("close-of-any");
    // The senders only need to be distinct NS::Object identities; they are never registered as
    // observers.
    NS::Object* fSender = new NotifiedListener("sender");
    NS::Object* fOther = new NotifiedListener("other");
};

TEST_F(Notifications, ReachTheObserversOfTheirNameAndSenderInRegistrationOrder)
{
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(fCloseOfSender, NotifiedListener::heard, CFSTR("Close"), fSender);
    center.addObserver(fAll, NotifiedListener::heard, nullptr, nullptr);
    center.addObserver(fCloseOfAny, NotifiedListener::heard, CFSTR("Close"), nullptr);

    center.postNotificationName(CFSTR("Close"), fSender);
    center.postNotificationName(CFSTR("Close"), fOther);
    center.postNotificationName(CFSTR("Open"), fSender);

    // Registration order decides delivery order. The first post matches all three observers, the
    // Close from fOther skips the sender-bound observer, and Open reaches only the catch-all.
    EXPECT_EQ(NotifiedListener::sHeard,
              (std::vector<std::string>{"close-of-sender:Close", "all:Close", "close-of-any:Close",
                                        "all:Close", "close-of-any:Close", "all:Open"}));
}

TEST_F(Notifications, AnObserverRemovedDuringAPostIsNotCalledAndNotCalledAgain)
{
    auto& center = NS::NotificationCenter::defaultCenter();
    fAll->fRemoves = fCloseOfAny;
    center.addObserver(fAll, NotifiedListener::heard, nullptr, nullptr);
    center.addObserver(fCloseOfAny, NotifiedListener::heard, CFSTR("Close"), nullptr);

    // fAll is registered first, so it hears Close and removes fCloseOfAny before that observer's
    // turn, and nothing from fCloseOfAny is logged. The second post comes after fAll has been
    // removed too, so it logs nothing.
    center.postNotificationName(CFSTR("Close"), fSender);
    fAll->fRemoves = nullptr;
    center.removeObserver(fAll);
    center.postNotificationName(CFSTR("Close"), fSender);

    EXPECT_EQ(NotifiedListener::sHeard, (std::vector<std::string>{"all:Close"}));
}

TEST_F(Notifications, TheNotificationKeepsItsSenderWhileItLives)
{
    NS::Notification* notification = NS::Notification::notificationWithName(CFSTR("Close"), fSender);
    // The fixture holds one reference and the notification holds a second, which the
    // notification's release gives back.
    EXPECT_EQ(fSender->retainCount(), 2u);
    EXPECT_EQ(notification->object(), fSender);
    notification->release();
    EXPECT_EQ(fSender->retainCount(), 1u);
}

} // namespace

namespace {

struct CountingObserver : NS::Object
{
    static void heard(NS::Object* observer, NS::Notification*)
    {
        static_cast<CountingObserver*>(observer)->fHeard++;
    }
    std::atomic<int> fHeard{0};
};

// Threads post while another adds and removes observers, each released as soon as its removal
// returned (a later call would touch freed memory, which the sanitizers report); an observer
// registered throughout hears every post.
TEST(NotificationStress, PostsAddsAndRemovesFromManyThreads)
{
    constexpr int kPosters = 2;
    constexpr int kPosts = 2000;
    auto& center = NS::NotificationCenter::defaultCenter();
    auto* steady = new CountingObserver;
    center.addObserver(steady, CountingObserver::heard, CFSTR("Stress"), nullptr);
    std::atomic<bool> posting{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPosters; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kPosts; ++n) {
                center.postNotificationName(CFSTR("Stress"), nullptr);
            }
        });
    }
    threads.emplace_back([&] {
        while (posting.load()) {
            auto* passing = new CountingObserver;
            center.addObserver(passing, CountingObserver::heard, CFSTR("Stress"), nullptr);
            center.removeObserver(passing);
            passing->release();
        }
    });
    for (int i = 0; i < kPosters; ++i) {
        threads[size_t(i)].join();
    }
    posting = false;
    threads.back().join();
    // steady is never removed while posting goes on, so each of the 2 × 2000 posts reaches it
    // once, for 4000 calls.
    EXPECT_EQ(steady->fHeard.load(), kPosters * kPosts);
    center.removeObserver(steady);
    steady->release();
}

} // namespace
