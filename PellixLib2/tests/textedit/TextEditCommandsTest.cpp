/*
 * Tests how the text edit answers commands and the operations it does not offer. A table of
 * command specifiers and the line each one logs drives a test run once for each value of the
 * handles-edit-commands flag. For each row, CanHandle and HandleCommand must agree, and the
 * capture must hold exactly the row's line when the command is served, or nothing otherwise. A
 * second test calls each unoffered operation inside its own log capture and checks that it logs
 * one line, answers false or zero, and leaves the text and the selection arguments unchanged.
 */
#include "TextEditFixture.h"

#include "CommandSystem/CommandID.h"

#include <DarwinTesting/LogCapture.h>

namespace TextEditTests {
namespace {

using Pellix::CommandSpecifier;

// One command to offer the edit, paired with the log line that shows it was served.
struct CommandRow
{
    CommandSpecifier command;
    // The line the command's operation logs when the edit handles edit commands; empty for a
    // command the edit refuses.
    const char* line;
};

const CommandRow kCommands[] = {
    {CommandSpecifier(1, 3), "Cut not implemented"},
    {CommandSpecifier(1, 4), "Copy not implemented"},
    {CommandSpecifier(1, 5), "Paste not implemented"},
    {CommandSpecifier(1, 7), "SelectAll not implemented"},
    // What the delete keys offer the command chain in a view: the edit takes it as Paste.
    {CommandSpecifier(0x10005), "Paste not implemented"},
    {CommandSpecifier(1, 6), ""},
    {CommandSpecifier(1, 2), ""},
    {CommandSpecifier(2, 3), ""},
    {CommandSpecifier(0, 5), ""},
};

class EditCommands : public TextEditTest, public testing::WithParamInterface<bool>
{
protected:
    // The fixture is built with a client and takes the test parameter as its handles-edit-commands
    // flag.
    EditCommands() : TextEditTest(true, GetParam()) {}
};

TEST_P(EditCommands, AreServedOnlyWhenTheFlagIsSet)
{
    const bool handlesEditCommands = GetParam();
    for (const CommandRow& row : kCommands) {
        SCOPED_TRACE(row.command.Value());
        // A row is served only when the flag is set and the row has a line. With the flag set, the
        // Cut row is served and the (1, 6) row is not; with the flag clear, no row is served.
        const bool served = handlesEditCommands && *row.line != '\0';
        // A fresh capture for each row keeps one row's log apart from the next. The capture spans
        // both calls, so CanHandle must log nothing and HandleCommand's operation gives the single
        // line.
        const DarwinTesting::LogCapture capture;
        EXPECT_EQ(fEdit->CanHandle(row.command), served);
        EXPECT_EQ(fEdit->HandleCommand(row.command), served);
        EXPECT_EQ(capture.texts(DarwinTesting::LogSource::OSLog),
                  served ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    }
}

// Names the two instances after the flag, so a failure shows which mode broke.
INSTANTIATE_TEST_SUITE_P(Flag, EditCommands, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "HandlesEditCommands" : "IgnoresEditCommands";
});

TEST_F(TextEditTest, TheEditHasNoSuccessorInTheCommandChain)
{
    EXPECT_EQ(fEdit->GetSuccessor(), nullptr);
}

TEST_F(TextEditTest, EveryOperationTheFieldDoesNotOfferLogsItsLineAndAnswersNeutrally)
{
    Pellix::OSTextEdit& edit = *fEdit;
    // Sentinel values that GetSelection must leave as they are; they are checked after the loop.
    const UString sample("x", UString::kUTF8);
    unsigned int start = 7;
    unsigned int end = 9;
    struct Row
    {
        const char* line;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"SelectAll not implemented", [&] { edit.SelectAll(); }},
        {"InsertText not implemented", [&] { edit.InsertText(sample); }},
        {"Cut not implemented", [&] { edit.Cut(); }},
        {"Copy not implemented", [&] { edit.Copy(); }},
        {"Paste not implemented", [&] { edit.Paste(); }},
        {"Delete not implemented", [&] { edit.Delete(); }},
        {"HasSelection not implemented", [&] { EXPECT_FALSE(edit.HasSelection()); }},
        {"SetSelection not implemented", [&] { edit.SetSelection(1, 2); }},
        {"GetSelection not implemented", [&] { edit.GetSelection(start, end); }},
        {"Width not implemented", [&] { EXPECT_EQ(edit.Width(), 0); }},
        {"Height not implemented", [&] { EXPECT_EQ(edit.Height(), 0); }},
        {"LineHeight not implemented", [&] { EXPECT_EQ(edit.LineHeight(), 0); }},
        {"DoTextInput not implemented", [&] { EXPECT_FALSE(edit.DoTextInput(sample, 0, 13)); }},
        {"DoClick not implemented",
         [&] {
             edit.DoClick(Pellix::Point{1, 1}, 0, false);
         }},
        {"DoTrack not implemented",
         [&] {
             edit.DoTrack(Pellix::Point{1, 1}, 0);
         }},
        {"DoKeyFocusStateChanged not implemented", [&] { edit.DoKeyFocusStateChanged(true); }},
    };
    // The text is set before the loop, outside any capture, so the last check shows that no Cut,
    // Paste, Delete or InsertText call changed it.
    fEdit->SetText(sample);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const DarwinTesting::LogCapture capture;
        // Rows with an EXPECT inside their lambda also check the neutral answer (false or 0)
        // alongside the logged line.
        row.call();
        EXPECT_EQ(capture.texts(DarwinTesting::LogSource::OSLog), std::vector<std::string>{row.line});
    }
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(end, 9u);
    EXPECT_EQ(text(), "x");
}

} // namespace
} // namespace TextEditTests
