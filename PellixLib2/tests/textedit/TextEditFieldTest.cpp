/*
 * Tests the text field that the edit wraps. It checks the field's setup and how its frame follows
 * the edit's size, its removal when the edit is destroyed, and whole-text round trips including
 * non-ASCII text. It also checks how alignment values map, the colours, the background drawing,
 * the features the edit supports, and how a font is chosen from a localised table. The font test
 * builds a fixture bundle and installs it as the main bundle inside a child process, whose boolean
 * result decides the test.
 */
#include "TextEditFixture.h"

#include "ChildProcess.h"
#include "DrawingCanvas.h"
#include "FixtureBundle.h"

#include <CoreFoundationTesting/MainBundle.h>
#include <CoreTextTesting/Fonts.h>

#include <filesystem>
#include <iostream>

namespace TextEditTests {
namespace {

TEST_F(TextEditTest, TheFieldFillsTheHostViewWithoutBezelOrBackground)
{
    // The host view holds the field as its one and only subview.
    ASSERT_EQ(fEdit->getHostView()->subviews(), std::vector<NS::View*>{field()});
    EXPECT_FALSE(field()->isBezeled());
    EXPECT_FALSE(field()->drawsBackground());
    EXPECT_EQ(field()->backgroundColor(), NS::Color::clearColor());
    EXPECT_TRUE(field()->isEnabled());
    EXPECT_TRUE(field()->isEditable());
    EXPECT_TRUE(field()->isSelectable());
    EXPECT_EQ(field()->frame(), NS::MakeRect(0, 0, 200, 22));

    // The field's frame is in host-view coordinates, so its origin stays at 0,0: an edit at (5, 6,
    // 120, 30) gives the field (0, 0, 120, 30).
    fEdit->SetRect(Pellix::Rect{{5, 6}, 120, 30});
    EXPECT_EQ(field()->frame(), NS::MakeRect(0, 0, 120, 30));
    auto& impl = static_cast<Pellix::OSTextEditImpl&>(*fEdit);
    // SetDimensions changes only the size. The edit keeps its origin x of 5 and takes the width of
    // 80.
    impl.SetDimensions(80.0f, 18.0f);
    EXPECT_EQ(field()->frame(), NS::MakeRect(0, 0, 80, 18));
    EXPECT_EQ(fEdit->GetRect().origin.x, 5);
    EXPECT_EQ(fEdit->GetRect().width, 80);
}

TEST_F(TextEditTest, DestroyingTheEditTakesTheFieldOutOfTheHostView)
{
    Pellix::NSTF* kept = field();
    // The extra retain keeps the field alive after the edit is destroyed, so it can be inspected;
    // the release at the end balances it.
    kept->retain();
    fEdit->Activate();
    // Destroying an edit while it is active must detach the field, give focus back to the window,
    // and clear the editor's client and edit.
    fEdit.reset();
    EXPECT_EQ(kept->superview(), nullptr);
    EXPECT_EQ(fWindow->firstResponder(), fWindow);
    EXPECT_EQ(kept->fieldEditor()->client(), nullptr);
    EXPECT_EQ(kept->fieldEditor()->textEdit(), nullptr);
    kept->release();
}

TEST_F(TextEditTest, TextSetAndReadBackWhole)
{
    EXPECT_EQ(text(), "");
    // A null string value reads back as empty text.
    field()->setStringValue(nullptr);
    EXPECT_EQ(text(), "");
    // The samples cover multi-byte UTF-8 and a character outside the BMP; the empty sample comes
    // last.
    for (const char* sample : {"plain", "Grüße, ∑ und 😀", ""}) {
        fEdit->SetText(UString(sample, UString::kUTF8));
        EXPECT_EQ(text(), sample);
        EXPECT_EQ(NS::UTF8String(field()->stringValue()), sample);
    }
}

TEST_F(TextEditTest, TypedTextOutsideAsciiIsReadBackWhole)
{
    click();
    AppKitTesting::typeText(fWindow, "ñ😀");
    EXPECT_EQ(text(), "ñ😀");
    typeKey(13, NS::KeyCodeReturn);
    EXPECT_EQ(text(), "ñ😀");
}

TEST_F(TextEditTest, AlignmentIsCentredOrRightOnlyForThoseValues)
{
    // Only the centre and right values keep their own alignment. Natural, left and an unnamed
    // value all become left.
    const std::pair<Pellix::TextAlignment, NS::TextAlignment> rows[] = {
        {Pellix::kTextAlignCenter, NS::TextAlignmentCenter},
        {Pellix::kTextAlignNatural, NS::TextAlignmentLeft},
        {Pellix::kTextAlignRight, NS::TextAlignmentRight},
        {Pellix::kTextAlignLeft, NS::TextAlignmentLeft},
        {Pellix::TextAlignment(7), NS::TextAlignmentLeft},
    };
    for (const auto& [alignment, expected] : rows) {
        SCOPED_TRACE(alignment);
        fEdit->SetAlignment(alignment);
        EXPECT_EQ(field()->alignment(), expected);
    }
}

TEST_F(TextEditTest, TheForegroundColourColoursTheTextAndTheInsertionPoint)
{
    // One colour is expected on both the text and the insertion point.
    fEdit->SetDefaultForegroundColor(Pellix::RGBAColor{0.25, 0.5, 0.75, 0.5});
    const NS::Color expected = NS::Color::colorWithRed(0.25, 0.5, 0.75, 0.5);
    EXPECT_EQ(field()->textColor(), expected);
    EXPECT_EQ(field()->fieldEditor()->insertionPointColor(), expected);
}

TEST_F(TextEditTest, DrawingFillsTheViewWithTheBackgroundColourWhiteAtFirst)
{
    fEdit->SetRect(Pellix::Rect{{0, 0}, 12, 5});
    DrawingTests::Canvas first(12, 5, 1);
    // A 12 x 5 view drawn at scale 1 covers 60 pixels, and every one must be opaque white before
    // any background is set.
    fEdit->DoDraw(first.context());
    EXPECT_EQ(first.count(DrawingTests::Pixel{255, 255, 255, 255}), 60u);

    fEdit->SetBackgroundColor(DrawingTests::kOpaqueBlue);
    // The canvas is larger than the view, so onlyBoxIs also checks that the blue fill stays inside
    // the view's 12 x 5 box.
    DrawingTests::Canvas second(14, 6, 1);
    fEdit->DoDraw(second.context());
    EXPECT_TRUE(second.onlyBoxIs(DrawingTests::PixelBox{0, 0, 12, 5}, DrawingTests::kBlue));
}

TEST_F(TextEditTest, ClicksAndTransparencyAreTheFeaturesOfTheEdit)
{
    // Walks features 0 to 6 and expects true only for 0, 1 and 5.
    for (int feature = 0; feature <= 6; ++feature) {
        SCOPED_TRACE(feature);
        EXPECT_EQ(fEdit->SupportsFeature(Pellix::ViewFeature(feature)),
                  feature == 0 || feature == 1 || feature == 5);
    }
}

// The localised font entries of the fixture bundle.
const char* const kLocalisedFonts = "<resource_list><XSET name='strings'>"
                                    "<XSET name='Font1'><TEXT name='FontFamilyName'>DejaVu Sans</TEXT>"
                                    "<TEXT name='FontFace'>Condensed Bold</TEXT></XSET>"
                                    "<XSET name='Font2'><TEXT name='FontFamilyName'>DejaVu Sans</TEXT>"
                                    "<TEXT name='FontFace'>Bold Oblique</TEXT></XSET>"
                                    "</XSET></resource_list>";

TEST(TextEditFont, TheFontTableNamesTheFieldsFontAndIdsBeyondTheTableTakeTheSecondEntry)
{
    RunInChildProcess([] {
        FixtureBundle bundle("org.tide.pellix.tests.textedit", {{"LocalizableStrings.xml", kLocalisedFonts}});
        // The main bundle is the directory two levels above the fixture bundle's resources
        // directory.
        CoreFoundationTesting::setMainBundle(
            std::filesystem::path(bundle.resources()).parent_path().parent_path());
        DrawingTests::pinDejaVu();
        const std::unique_ptr<Pellix::OSTextEdit> edit = Pellix::OSTextEdit::Create(nullptr, false);
        const Pellix::NSTF* field = static_cast<Pellix::OSTextEditImpl&>(*edit).textField();
        const struct
        {
            Pellix::FontID font;
            unsigned int size;
            NS::Font expected;
        } rows[] = {
            {Pellix::FontID(9), 15, NS::Font("DejaVu Sans Bold Oblique", 15)},
            {Pellix::kFontBoldLocalizable, 11, NS::Font("DejaVu Sans Condensed Bold", 11)},
            {Pellix::kFontBoldCondensedLocalizable, 12, NS::Font("DejaVu Sans Bold Oblique", 12)},
        };
        bool passed = true;
        for (const auto& row : rows) {
            edit->SetFont(row.font, row.size);
            // A mismatch is written to standard error and clears the returned flag, since the
            // child process reports through that flag.
            if (!(field->font() == row.expected)) {
                std::cerr << "FontID " << row.font << " gave " << field->font().familyName() << " at "
                          << field->font().pointSize() << std::endl;
                passed = false;
            }
        }
        return passed;
    });
}

} // namespace
} // namespace TextEditTests
