// Message boxes through the AppKit model's scripted alerts, with localised button titles from a
// fixture bundle.

#include "UI/MessageBox.h"
#include "FixtureBundle.h"
#include "LoggedLines.h"
#include "ResourceAccess/ResourceAccess.h"
#include "Utf8Text.h"

#include <AppKitTesting/Application.h>
#include <AppKitTesting/Menus.h>
#include <DarwinTesting/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Pellix;

namespace {

// The localised titles differ from the plain "OK" of the standard box, so each row shows whether a
// title came from this table.
const char* const kStrings = "<resource_list><XSET name='strings'>"
                             "<TEXT name='MBOK'>Gut</TEXT>"
                             "<TEXT name='MBCancel'>Abbrechen</TEXT>"
                             "<TEXT name='MBYes'>Ja</TEXT>"
                             "<TEXT name='MBNo'>Nein</TEXT>"
                             "</XSET></resource_list>";

// The localised texts are read once per process: the bundle is chosen before the first test.
class LocalisedBundle : public testing::Environment
{
public:
    // Writes kStrings as LocalizableStrings.xml into a fixture bundle and points ResourceAccess at
    // that bundle's identifier before any box is shown.
    void SetUp() override
    {
        fBundle = std::make_unique<FixtureBundle>(
            "org.tide.pellix.tests.messagebox",
            std::initializer_list<std::pair<std::string, std::string>>{{"LocalizableStrings.xml", kStrings}});
        ResourceAccess::Instance().SetBundleID(U(fBundle->identifier()));
    }
    void TearDown() override { fBundle.reset(); }

private:
    std::unique_ptr<FixtureBundle> fBundle;
};

// Registered during static initialisation, before any test runs; googletest owns the environment
// and calls SetUp once before the first test and TearDown after the last.
const auto* const gBundle = testing::AddGlobalTestEnvironment(new LocalisedBundle);

// One scripted case: the flags passed to MessageBox, the zero-based button the model presses, the
// expected titles, alert style and return value, and whether the unknown-type line is logged.
struct Row
{
    unsigned int flags;
    long pressed;
    std::vector<std::string> buttons;
    NS::AlertStyle style;
    int answer;
    bool logsUnknownType;
};

class MessageBoxTest : public testing::TestWithParam<Row>
{
protected:
    // Resets on both sides so the scripted press and the recorded alerts of one row never reach
    // the next.
    void SetUp() override { AppKitTesting::resetApplication(); }
    void TearDown() override { AppKitTesting::resetApplication(); }
};

TEST_P(MessageBoxTest, ShowsTheButtonSetAndStyleAndAnswersThePressedButton)
{
    const Row& row = GetParam();
    DarwinTesting::LogCapture capture;
    // Queued before the call, because the alert is run and answered inside MessageBox.
    AppKitTesting::pressAlertButton(row.pressed);
    EXPECT_EQ(MessageBox(U("The body"), U("The heading"), row.flags), row.answer);

    const std::vector<AppKitTesting::Alert> alerts = AppKitTesting::alertsRun();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].fMessageText, "The heading");
    EXPECT_EQ(alerts[0].fInformativeText, "The body");
    EXPECT_EQ(alerts[0].fButtons, row.buttons);
    EXPECT_EQ(alerts[0].fStyle, row.style);
    EXPECT_EQ(LoggedLineStartingWith(capture, "Unknown message box type"), row.logsUnknownType);
}

const std::vector<std::string> kOKCancel = {"Gut", "Abbrechen"};
const std::vector<std::string> kYesNo = {"Ja", "Nein"};
const std::vector<std::string> kStandard = {"OK"};

// In every row the answer is the pressed index plus one: pressing 1 on the 0x31 box gives 2. Low
// nibble 1 expects OK and Cancel, 4 expects Yes and No, and 0 or 2 expects the single OK, with
// only 2 logging. Only 0x31 and 0x34 expect the critical style.
INSTANTIATE_TEST_SUITE_P(Flags, MessageBoxTest,
                         testing::Values(Row{0x31, 1, kOKCancel, NS::AlertStyleCritical, 2, false},
                                         Row{0x31, 0, kOKCancel, NS::AlertStyleCritical, 1, false},
                                         Row{0x04, 1, kYesNo, NS::AlertStyleWarning, 2, false},
                                         Row{0x04, 0, kYesNo, NS::AlertStyleWarning, 1, false},
                                         Row{0x00, 0, kStandard, NS::AlertStyleWarning, 1, false},
                                         Row{0x02, 0, kStandard, NS::AlertStyleWarning, 1, true},
                                         Row{0x11, 1, kOKCancel, NS::AlertStyleWarning, 2, false},
                                         Row{0x21, 1, kOKCancel, NS::AlertStyleWarning, 2, false},
                                         Row{0x34, 0, kYesNo, NS::AlertStyleCritical, 1, false},
                                         Row{0x70, 0, kStandard, NS::AlertStyleWarning, 1, false}),
                         [](const testing::TestParamInfo<Row>& info) {
                             // Row {0x31, 1, …} is named Flags31Pressing1; googletest needs
                             // distinct names, and no two rows share both flags and pressed
                             // button.
                             char name[32];
                             std::snprintf(name, sizeof name, "Flags%02XPressing%ld", info.param.flags,
                                           info.param.pressed);
                             return std::string(name);
                         });

// Outside the parameterised fixture, so it resets the model itself at both ends. The heading mixes
// accented Latin, CJK and an emoji beyond the Basic Multilingual Plane, so any truncation would
// show in the recorded texts.
TEST(MessageBoxTextTest, ANonASCIIHeadingAndTextAreShownWhole)
{
    AppKitTesting::resetApplication();
    AppKitTesting::pressAlertButton(0);
    const std::string heading = "Größe ändern? 日本語 🎹";
    const std::string text = "Überschreiben — ja/nein";
    EXPECT_EQ(MessageBox(U(text), U(heading), 0), 1);
    const std::vector<AppKitTesting::Alert> alerts = AppKitTesting::alertsRun();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].fMessageText, heading);
    EXPECT_EQ(alerts[0].fInformativeText, text);
    AppKitTesting::resetApplication();
}

} // namespace
