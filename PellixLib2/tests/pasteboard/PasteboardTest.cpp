// The library's pasteboard, its byte buffers, the read-only pasteboard over a native one, and the
// drag hooks that receive them.

#include "UI/Pasteboard.h"
#include "UI/CocoaReceiverPasteboard.h"
#include "UI/Pane.h"
#include "UI/PaneDerivedFrom.h"
#include "UI/View.h"
#include "Utf8Text.h"

#include <AppKit/NSPasteboard.h>
#include <AppKitTesting/Application.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Pellix;

namespace {

// A pane that overrides nothing of the drag hooks.
class PlainPane : public PaneDerivedFrom<PlainPane, Pane>
{};

// Copies GetLength bytes starting at GetBytes into a vector, so stored data can be compared with
// the test's own bytes.
std::vector<std::uint8_t> BytesOf(const Data& data)
{
    return std::vector<std::uint8_t>(data.GetBytes(), data.GetBytes() + data.GetLength());
}

TEST(PasteboardTest, TypeNamesAreThePlatformsStringAndTIFFTypes)
{
    // The constants are the platform's legacy string and TIFF pasteboard type names, compared as
    // UStrings.
    EXPECT_EQ(Pasteboard::kStringType, U("NSStringPboardType"));
    EXPECT_EQ(Pasteboard::kImageType, U("NeXT TIFF v4.0 pasteboard type"));
}

TEST(PasteboardTest, GetStringOfAnUnsetTypeAnswersFalseAndLeavesTheString)
{
    Pasteboard pasteboard;
    pasteboard.SetString(U("other"), U("x"));
    UString value = U("kept");
    // Only "other" is set, so the lookup fails and the out parameter keeps its old value.
    EXPECT_FALSE(pasteboard.GetString(Pasteboard::kStringType, value));
    EXPECT_EQ(value, U("kept"));
}

TEST(PasteboardTest, ASecondSetStringReplacesTheFirst)
{
    Pasteboard pasteboard;
    pasteboard.SetString(Pasteboard::kStringType, U("first"));
    pasteboard.SetString(Pasteboard::kStringType, U("zweite Größe"));
    UString value;
    EXPECT_TRUE(pasteboard.GetString(Pasteboard::kStringType, value));
    EXPECT_EQ(value, U("zweite Größe"));
    // Strings are keyed by type, so the second set replaced the entry instead of adding one.
    EXPECT_EQ(pasteboard.GetStringMap().size(), 1u);
    pasteboard.ClearStrings();
    EXPECT_FALSE(pasteboard.GetString(Pasteboard::kStringType, value));
}

TEST(PasteboardTest, SetDataStoresACopyOfTheBytes)
{
    Pasteboard pasteboard;
    std::vector<std::uint8_t> bytes = {1, 2, 3, 0, 255};
    {
        const Data source(bytes.data(), std::uint32_t(bytes.size()));
        pasteboard.SetData(Pasteboard::kImageType, source);
    }
    const Data* stored = pasteboard.GetData(Pasteboard::kImageType);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(BytesOf(*stored), bytes);
    EXPECT_EQ(pasteboard.GetData(Pasteboard::kStringType), nullptr);
}

TEST(PasteboardTest, SetDataReplacesTheEarlierValueAlsoWithItself)
{
    Pasteboard pasteboard;
    const std::vector<std::uint8_t> first = {7, 7};
    const std::vector<std::uint8_t> second = {9};
    pasteboard.SetData(U("t"), Data(first.data(), 2));
    // Stores the pasteboard's own stored Data back under the same type; the bytes must survive
    // this.
    pasteboard.SetData(U("t"), *pasteboard.GetData(U("t")));
    EXPECT_EQ(BytesOf(*pasteboard.GetData(U("t"))), first);
    pasteboard.SetData(U("t"), Data(second.data(), 1));
    EXPECT_EQ(BytesOf(*pasteboard.GetData(U("t"))), second);
    EXPECT_EQ(pasteboard.GetDataMap().size(), 1u);
}

TEST(PasteboardTest, ADataCopyHasItsOwnBytes)
{
    const std::vector<std::uint8_t> bytes = {4, 5, 6};
    auto original = std::make_unique<Data>(bytes.data(), 3);
    const Data copy(*original);
    // The copy gets a distinct buffer, and it still reads the same bytes after the original is
    // freed.
    EXPECT_NE(copy.GetBytes(), original->GetBytes());
    original.reset();
    EXPECT_EQ(BytesOf(copy), bytes);
}

TEST(PasteboardTest, AfterClearDataGetDataIsNull)
{
    Pasteboard pasteboard;
    const std::uint8_t byte = 1;
    pasteboard.SetData(Pasteboard::kImageType, Data(&byte, 1));
    pasteboard.SetString(Pasteboard::kStringType, U("stays"));
    // Clears only the data map; the string entry stays.
    pasteboard.ClearData();
    EXPECT_EQ(pasteboard.GetData(Pasteboard::kImageType), nullptr);
    EXPECT_TRUE(pasteboard.GetDataMap().empty());
    EXPECT_EQ(pasteboard.GetStringMap().size(), 1u);
}

class CocoaReceiverPasteboardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        AppKitTesting::resetApplication();
        fNative = NS::Pasteboard::generalPasteboard();
        // Three types are declared but only two get strings, so the colour type is declared with
        // no value.
        const void* declared[] = {NS::PasteboardTypeString, NS::PasteboardTypeColor,
                                  NS::PasteboardTypeFilenames};
        // CFArrayCreate with the CFType callbacks retains the elements. The array returned by this
        // Create call is released once declareTypes has used it.
        NS::Array types = CFArrayCreate(nullptr, declared, 3, &kCFTypeArrayCallBacks);
        fNative->declareTypes(types, nullptr);
        CFRelease(types);
        fNative->setString(CFSTR("grün"), NS::PasteboardTypeString);
        fNative->setString(CFSTR("/tmp/a"), NS::PasteboardTypeFilenames);
    }
    void TearDown() override { AppKitTesting::resetApplication(); }

    NS::Pasteboard* fNative = nullptr;
    // Asked for: two present, one declared without a string, one never declared.
    const std::vector<UString> fTypes = {Pasteboard::kStringType, U("NSFilenamesPboardType"),
                                         U("NSColorPboardType"), U("public.png")};
};

TEST_F(CocoaReceiverPasteboardTest, StringMapListsExactlyTheTypesPresent)
{
    CocoaReceiverPasteboard pasteboard(fNative, fTypes);
    const Pasteboard::StringMap expected = {{Pasteboard::kStringType, U("grün")},
                                            {U("NSFilenamesPboardType"), U("/tmp/a")}};
    // Only requested types that hold a string appear: public.png was never declared and the colour
    // type has no string.
    EXPECT_EQ(pasteboard.GetStringMap(), expected);
    fNative->setString(CFSTR("red"), NS::PasteboardTypeColor);
    // Setting the colour afterwards grows the map to three, so the map is read from the native
    // pasteboard on each call rather than kept from construction.
    EXPECT_EQ(pasteboard.GetStringMap().size(), 3u);
}

TEST_F(CocoaReceiverPasteboardTest, ReadsStringsAndIgnoresEveryChange)
{
    CocoaReceiverPasteboard pasteboard(fNative, fTypes);
    UString value = U("kept");
    EXPECT_FALSE(pasteboard.GetString(U("NSColorPboardType"), value));
    EXPECT_EQ(value, U("kept"));
    EXPECT_TRUE(pasteboard.GetString(Pasteboard::kStringType, value));
    EXPECT_EQ(value, U("grün"));

    // Every mutator is ignored: no data is stored, the colour string is not set, and ClearStrings
    // leaves the native string readable.
    const std::uint8_t byte = 3;
    pasteboard.SetData(Pasteboard::kImageType, Data(&byte, 1));
    pasteboard.SetString(U("NSColorPboardType"), U("blue"));
    pasteboard.ClearStrings();
    EXPECT_EQ(pasteboard.GetData(Pasteboard::kImageType), nullptr);
    EXPECT_TRUE(pasteboard.GetDataMap().empty());
    EXPECT_FALSE(pasteboard.GetString(U("NSColorPboardType"), value));
    EXPECT_TRUE(pasteboard.GetString(Pasteboard::kStringType, value));
}

TEST_F(CocoaReceiverPasteboardTest, WithoutANativePasteboardThereIsNothing)
{
    // With a null native pasteboard every read reports nothing.
    CocoaReceiverPasteboard pasteboard(nullptr, fTypes);
    UString value;
    EXPECT_FALSE(pasteboard.GetString(Pasteboard::kStringType, value));
    EXPECT_TRUE(pasteboard.GetStringMap().empty());
}

TEST(PasteboardDragHooksTest, TheBaseHooksOfPaneAndViewRefuseEveryDrag)
{
    Pasteboard pasteboard;
    pasteboard.SetString(Pasteboard::kStringType, U("dropped"));
    std::vector<UString> types = {Pasteboard::kStringType};
    const Point point{5.0, 5.0};

    const auto pane = std::make_shared<PlainPane>();
    // PlainPane keeps Pane's base hooks, which refuse both the drop and the drag operation.
    EXPECT_FALSE(pane->DoDragDestination(pasteboard, types, 0, point, 0));
    EXPECT_FALSE(pane->PerformDragOperation(pasteboard, point));

    View view;
    // The View base answers 0 whether the fourth argument is 0 or 1.
    EXPECT_EQ(view.DoDragDestination(pasteboard, types, 0, point, 0), 0u);
    EXPECT_EQ(view.DoDragDestination(pasteboard, types, 1, point, 0), 0u);
    EXPECT_FALSE(view.PerformDragOperation(pasteboard, point));
}

} // namespace
