#pragma once

// What the menu suites share: a request handler that records the commands it is offered, and a
// fixture that leaves the process-wide menu list and the application as it found them.

#include "CommandSystem/ChainOfCommand.h"
#include "UI/DynamicMenu.h"
#include "UI/OSMenuHandleRegistries.h"
#include "UString/UStringConvertMac.h"

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Menus.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace MenuTests {

inline UString text(const char* utf8)
{
    return UString(utf8, UString::kUTF8);
}

inline std::string utf8(const UString& string)
{
    return NS::UTF8String(UStringToCF(string).get());
}

// A dynamic menu of the items a, b and c with the values 10, 20 and 30.
inline std::unique_ptr<Pellix::DynamicMenu> makeABCMenu()
{
    auto menu = std::make_unique<Pellix::DynamicMenu>();
    menu->AppendItem(text("a"), 10);
    menu->AppendItem(text("b"), 20);
    menu->AppendItem(text("c"), 30);
    return menu;
}

// The user's answer to the next popup: the index of an item, or a dismissal.
inline void queueAnswer(std::optional<long> choice)
{
    if (choice) {
        AppKitTesting::choosePopUpItem(*choice);
    } else {
        AppKitTesting::dismissPopUp();
    }
}

// Takes every command it is asked about when `fTakes` says so, and records what it handled.
class RecordingHandler : public Pellix::RequestHandler
{
public:
    explicit RecordingHandler(Pellix::RequestHandler* successor = nullptr) : Pellix::RequestHandler(successor)
    {}

    bool StopBeingGopher() override { return fGivesWay; }
    bool CanHandle(const Pellix::CommandSpecifier& command) override { return fTakes(command); }
    bool HandleCommand(const Pellix::CommandSpecifier& command) override
    {
        fHandled.push_back(command);
        return true;
    }

    std::function<bool(const Pellix::CommandSpecifier&)> fTakes = [](const Pellix::CommandSpecifier&) {
        return true;
    };
    bool fGivesWay = true;
    std::vector<Pellix::CommandSpecifier> fHandled;
};

class MenuFixture : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Pellix::GetMenuList().empty()); }
    void TearDown() override
    {
        EXPECT_TRUE(Pellix::GetMenuList().empty());
        Pellix::ChainOfCommand::Instance().SetGopher(nullptr);
        AppKitTesting::resetApplication();
    }
};

} // namespace MenuTests
