// The layer collector: call sequences on fake layers and filters, each giving its passes in drawing
// order as (kind and op, stencil pass ID, [layers with slots]); the render op of every kind of pass;
// and the scope property over random balanced sequences.

#include "LayerCollectorScript.h"

#include "UI/Metal/RenderPassLayerList.h"
#include "UI/Region.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using CollectorScript::ScriptRun;
using Pellix::LayerCollector;

struct Sequence
{
    const char* name;
    // The maximum, then the calls, top-most pane first (see LayerCollectorScript.h).
    const char* script;
    // Compared with describe() as it stands; an empty string means the sequence gives no passes at
    // all, as in ClosesMakeNoEmptyPasses.
    const char* passes;
};

// These rows are also the seeds of the collector's fuzz corpus.
const Sequence kSequences[] = {
    {"WorkedExample", "9 T [ K | X ] U", "c0/0[U:1024] c1/1[K:1024] c0/1[X:1024] c2/1[K:1024] c0/0[T:1024]"},
    {"BudgetOfThree", "3 A1 B2 C3 D4", "c0/0[D4:3] c0/0[C3:1 B2:2 A1:3]"},
    {"TextureOfThePassTakesNoBudget", "3 A1 B2 C1 D3 E1", "c0/0[E1:3] c0/0[D3:1 C1:3 B2:2 A1:3]"},
    {"UntexturedLayersCloseNothing", "1 A B C D1 E", "c0/0[E:1024] c0/0[D1:1 C:1024 B:1024 A:1024]"},
    {"SameLayerTwice", "9 A1 A1", "c0/0[A1:9 A1:9]"},
    {"ClosesMakeNoEmptyPasses", "9 / [ | / ] /", ""},
    {"CloseSplitsPasses", "9 A1 / B1 / /", "c0/0[B1:9] c0/0[A1:9]"},
    {"EmptyScopePushThenPop", "9 A [ K | ] B", "c0/0[B:1024] c1/1[K:1024] c2/1[K:1024] c0/0[A:1024]"},
    {"NestedScopes", "9 [ K | X [ M | Y ] Z ] W",
     "c0/0[W:1024] c1/1[K:1024] c0/1[Z:1024] c1/2[M:1024] c0/2[Y:1024] c2/2[M:1024] c0/1[X:1024] "
     "c2/1[K:1024]"},
    {"MaskOverTwoPasses", "2 [ K1 L2 M3 | X ]",
     "c1/1[M3:2] c1/1[L2:1 K1:2] c0/1[X:1024] c2/1[M3:2] c2/1[L2:1 K1:2]"},
    {"ScopeStartsAFreshBudget", "3 A1 [ K1 | B1 ]", "c1/1[K1:3] c0/1[B1:3] c2/1[K1:3] c0/0[A1:3]"},
    {"FilterContents", "9 A {F B C } D",
     "c0/0[D:1024] f1/0:F[] c0/0[C:1024 B:1024] f2/0:F[F:0] c0/0[A:1024]"},
    {"FilterBeneath", "9 A <F B } D", "c0/0[D:1024] f3/0:F[] c0/0[B:1024] c0/0[A:1024]"},
    {"FilterOnEmptyListEndsLast", "9 {F B } A", "c0/0[A:1024] f1/0:F[] c0/0[B:1024] f2/0:F[F:0]"},
    {"FilterInsideStencilCarriesLevel", "9 [ K | {F B } ]",
     "c1/1[K:1024] f1/1:F[] c0/1[B:1024] f2/1:F[F:0] c2/1[K:1024]"},
    {"NestedFilters", "9 {F <G A } }", "f1/0:F[] f3/0:G[] c0/0[A:1024] f2/0:F[F:0]"},
    {"PopsWithoutScopesCloseNothing", "9 A ] } B", "c0/0[B:1024 A:1024]"},
    {"OpenStencilScopeLeftOut", "9 A [ K | X", "c0/1[X:1024] c0/0[A:1024]"},
    {"OpenMaskLeftOut", "9 A [ K", "c0/0[A:1024]"},
    {"OpenFilterScopeLeftOut", "9 A {F B", "c0/0[B:1024] c0/0[A:1024]"},
    {"MaximumZeroCountsAsOne", "0 A1 B2", "c0/0[B2:1] c0/0[A1:1]"},
};

// GoogleTest prints a failing parameter with this, so the script in quotes shows rather than the
// struct's raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* out)
{
    *out << '"' << sequence.script << '"';
}

class LayerCollectorSequence : public testing::TestWithParam<Sequence>
{};

TEST_P(LayerCollectorSequence, GivesItsPasses)
{
    const CollectorScript::Script script = CollectorScript::parse(GetParam().script);
    const ScriptRun run(script);
    EXPECT_EQ(run.describe(), GetParam().passes);
    EXPECT_EQ(run.formFaults(), std::vector<std::string>{});
    if (CollectorScript::isBalanced(script)) {
        EXPECT_EQ(run.scopeFaults(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LayerCollectorSequence, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) {
                             return std::string(info.param.name);
                         });

// "9 {F A }" gives a begin, a content and an end pass, as in FilterContents; the end pass draws
// the filter's result as layer F.
TEST(LayerCollectorTest, FilterResultIsDrawnFromSlotZeroOverTheFilterRect)
{
    const ScriptRun run(CollectorScript::parse("9 {F A }"));
    ASSERT_EQ(run.passes().size(), 3u);
    const LayerCollector::RenderPass& end = run.passes().back();
    ASSERT_EQ(end.getLayers().size(), 1u);
    const LayerCollector::LayerData& result = end.getLayers().front();
    EXPECT_EQ(result.layer->getDebugName(), "F");
    // Only x and width are compared, so the result spans the filter rect horizontally; its
    // vertical extent is not checked here.
    EXPECT_EQ(result.region->GetBoundingBox().origin.x, end.getFilterRect().origin.x);
    EXPECT_EQ(result.region->GetBoundingBox().width, end.getFilterRect().width);
    // Two triangles cover the rectangle, and every vertex samples slot 0 at full alpha.
    ASSERT_EQ(result.vertices.size(), 2u);
    for (const auto& triangle : result.vertices) {
        for (const PerfVertex& vertex : triangle) {
            EXPECT_EQ(vertex.textureIndex, 0u);
            EXPECT_EQ(vertex.alpha, 1.0f);
        }
    }
}

struct RenderOpRow
{
    LayerCollector::RenderPass pass;
    // Empty where the pass maps to no render op.
    std::optional<int> op;
};

TEST(LayerCollectorTest, RenderOpOfEveryKindOfPass)
{
    // Content at stencil level 0 maps to 0 and at any other level to 1; push and pop map to 2 and
    // 3; filter begin, end and beneath map to 4, 5 and 6; a filter pass with op 0 maps to nothing.
    const std::vector<RenderOpRow> rows = {
        {LayerCollector::CompositePass{LayerCollector::kStencilContent, 0, {}}, 0},
        {LayerCollector::CompositePass{LayerCollector::kStencilContent, 2, {}}, 1},
        {LayerCollector::CompositePass{LayerCollector::kStencilPush, 1, {}}, 2},
        {LayerCollector::CompositePass{LayerCollector::kStencilPop, 1, {}}, 3},
        {LayerCollector::FilterPass{LayerCollector::kFilterBegin, nullptr, {}, {}, 0}, 4},
        {LayerCollector::FilterPass{LayerCollector::kFilterEnd, nullptr, {}, {}, 0}, 5},
        {LayerCollector::FilterPass{LayerCollector::kFilterBeneath, nullptr, {}, {}, 0}, 6},
        {LayerCollector::FilterPass{0, nullptr, {}, {}, 0}, std::nullopt},
    };
    for (const RenderOpRow& row : rows) {
        // Both ops are streamed so a failing row can be told apart from the others.
        EXPECT_EQ(Pellix::renderOpFor(row.pass), row.op)
            << "stencil op " << row.pass.getStencilOp() << ", filter op " << row.pass.getFilterOp();
    }
}

TEST(LayerCollectorTest, ScopeCheckFlagsAMaskNeverDrawn)
{
    // The stencil scope is never closed, so the mask K is never drawn and the check names it.
    const ScriptRun run(CollectorScript::parse("9 A [ K | X"));
    EXPECT_EQ(run.scopeFaults(), std::vector<std::string>{"call 1 (K) drawn 0 + 0 + 0 times"});
}

// A balanced sequence as the panes make it: layers, pass closes, stencil scopes with their masks and
// filter scopes, nested at most three deep.
std::string balancedCalls(std::mt19937& random, int depth)
{
    // Gives a value in [0, bound); bound must be positive.
    const auto below = [&](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
    // A letter A–H, half the time followed by a digit 1–4, with a trailing space as the script's
    // separator.
    const auto layerToken = [&]() {
        std::string token(1, static_cast<char>('A' + below(8)));
        if (below(2) == 0) {
            token += static_cast<char>('1' + below(4));
        }
        return token + ' ';
    };
    std::string calls;
    // Zero to four items per level, so empty scopes and empty scripts occur too.
    const int items = below(5);
    for (int item = 0; item < items; ++item) {
        // Kinds 0–3 give a layer, 4 a close, 5–6 a stencil scope, 7 a filter scope; at depth 3 the
        // draw is from 0–4 only, so no scope opens and nesting stops at three.
        const int kind = below(depth < 3 ? 8 : 5);
        if (kind < 4) {
            calls += layerToken();
        } else if (kind == 4) {
            calls += "/ ";
        } else if (kind < 7) {
            calls += "[ ";
            // Zero to three mask calls, each a close one time in four, otherwise a layer.
            for (int masks = below(4); masks > 0; --masks) {
                calls += below(4) == 0 ? "/ " : layerToken();
            }
            // The content is a fresh balanced sequence one level deeper, closed by the scope's ].
            calls += "| " + balancedCalls(random, depth + 1) + "] ";
        } else {
            // Either a filter over its contents ({) or a filter beneath (<), named by one letter
            // and closed by }.
            calls += (below(2) == 0 ? "{" : "<") + std::string(1, static_cast<char>('A' + below(8))) + ' ' +
                     balancedCalls(random, depth + 1) + "} ";
        }
    }
    return calls;
}

TEST(LayerCollectorTest, BalancedSequencesKeepTheirScopes)
{
    // A fixed seed makes the 400 rounds the same on each run, so a failing script can be replayed
    // from its printed text.
    std::mt19937 random(20261212);
    for (int round = 0; round < 400; ++round) {
        // A maximum of 1 to 5 keeps budgets small, so textured layers often close passes inside
        // scopes (see BudgetOfThree).
        const std::string text = std::to_string(1 + random() % 5) + ' ' + balancedCalls(random, 0);
        const CollectorScript::Script script = CollectorScript::parse(text);
        // Guards the generator itself: an unbalanced script here would make the scope check below
        // meaningless.
        ASSERT_TRUE(CollectorScript::isBalanced(script)) << text;
        const ScriptRun run(script);
        // ASSERT stops at the first failing round, printing the script and the passes it gave.
        ASSERT_EQ(run.formFaults(), std::vector<std::string>{}) << text << "\n" << run.describe();
        ASSERT_EQ(run.scopeFaults(), std::vector<std::string>{}) << text << "\n" << run.describe();
    }
}

} // namespace
