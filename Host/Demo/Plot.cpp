/*
 * Draws a run as a 1200x800 PNG with cairo: a title line, a signal panel and a timing panel. Panel
 * maps data values to pixels inside a rectangle. DrawAxes draws a panel's frame, grid and labels,
 * and Legend draws the colour keys. DrawPlot paints the background and title, then hands a
 * rectangle to DrawSignal and to DrawTiming. Each of those sets its panel's data ranges before
 * drawing, and DrawPlot finally writes the surface to the file.
 */
#include "Plot.h"

#include "DemoRun.h"
#include "TestSignal.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace Demo {

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr double kLeft = 90;
constexpr double kRight = 30;
// The signal panel shows 20 ms, which is 960 frames at 48000 Hz.
constexpr double kWindowSeconds = 0.020;
// Half-width of the shaded timing band. The timing panel's vertical scale is never smaller than
// three times this.
constexpr double kTimingWindowUs = 100;

// A pixel rectangle together with the data ranges it shows.
struct Panel
{
    double x;
    double y;
    double width;
    double height;
    double xMin;
    double xMax;
    double yMin;
    double yMax;

    // Linear map from data to pixels. With x 90, width 1080 and range 0..20, the value 10 maps to
    // 90 + 540 = 630.
    double px(double value) const { return x + (value - xMin) / (xMax - xMin) * width; }
    // Inverted because cairo's y grows downward: yMin lands on the bottom edge and yMax on the
    // top.
    double py(double value) const { return y + height - (value - yMin) / (yMax - yMin) * height; }
};

void Text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold = false)
{
    // Uses cairo's toy font API and whatever source colour is current, so callers set the colour
    // first.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

std::string Number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// The frame, grid, tick labels and axis titles of a panel.
void DrawAxes(cairo_t* cr, const Panel& panel, const std::string& title, const std::string& xTitle,
              const std::string& yTitle, int xDecimals, int yDecimals)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, panel.x, panel.y - 12, title, 16, true);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, panel.x, panel.y, panel.width, panel.height);
    cairo_stroke(cr);
    // Five intervals give six grid lines and labels including both ends. The range 0..20 is
    // labelled 0, 4, 8, 12, 16, 20.
    constexpr int kTicks = 5;
    for (int tick = 0; tick <= kTicks; ++tick) {
        const double xValue = panel.xMin + (panel.xMax - panel.xMin) * tick / kTicks;
        const double yValue = panel.yMin + (panel.yMax - panel.yMin) * tick / kTicks;
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, panel.px(xValue), panel.y);
        cairo_line_to(cr, panel.px(xValue), panel.y + panel.height);
        cairo_move_to(cr, panel.x, panel.py(yValue));
        cairo_line_to(cr, panel.x + panel.width, panel.py(yValue));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        Text(cr, panel.px(xValue) - 14, panel.y + panel.height + 16, Number(xValue, xDecimals), 11);
        Text(cr, panel.x - 60, panel.py(yValue) + 4, Number(yValue, yDecimals), 11);
    }
    Text(cr, panel.x + panel.width / 2 - 40, panel.y + panel.height + 34, xTitle, 12);
    // Save and restore keep the rotation, which turns the y title to read upward, from affecting
    // later drawing.
    cairo_save(cr);
    cairo_translate(cr, panel.x - 68, panel.y + panel.height / 2 + 40);
    cairo_rotate(cr, -M_PI / 2);
    Text(cr, 0, 0, yTitle, 12);
    cairo_restore(cr);
}

void Legend(cairo_t* cr, double x, double y, double r, double g, double b, const std::string& text)
{
    cairo_set_source_rgb(cr, r, g, b);
    // The colour swatch is a short 18x4 bar placed level with the legend text.
    cairo_rectangle(cr, x, y - 9, 18, 4);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x + 24, y - 3, text, 11);
}

struct Colour
{
    double r;
    double g;
    double b;
};

// How the signal panel shows a silence of each cause, and names it.
struct CauseLook
{
    SilenceCause cause;
    Colour colour;
    const char* name;
};

// This order also sets the order of the signal panel's legend.
constexpr CauseLook kCauseLooks[] = {
    {SilenceCause::DroppedPacket, {1, 0.6, 0}, "repaired drop"},
    {SilenceCause::LateBus, {0.2, 0.6, 0.9}, "late bus"},
    {SilenceCause::LateCycle, {0.7, 0.3, 0.8}, "late cycle"},
    {SilenceCause::LateTransfer, {0.3, 0.7, 0.3}, "late transfer"},
    {SilenceCause::Lost, {0.3, 0.3, 0.3}, "lost"},
};

// Every cause passed in is expected to appear in kCauseLooks, because the find_if result is
// dereferenced directly.
const CauseLook& LookOf(SilenceCause cause)
{
    return *std::find_if(std::begin(kCauseLooks), std::end(kCauseLooks),
                         [&](const CauseLook& look) { return look.cause == cause; });
}

void DrawSignal(cairo_t* cr, const PlotInput& input, const Panel& frame)
{
    const RunResult& run = input.run;
    const Recorder::Trace& trace = input.trace;
    const uint32_t rate = run.options.rate;
    // The window in frames: 0.020 x 48000 = 960.
    const auto window = int64_t(kWindowSeconds * rate);
    const auto recorded = int64_t(trace.samples.size());
    int64_t centre = trace.start + recorded / 2;
    const auto& silences = run.loopback.silences;
    // The window centres on the first silence only when that silence starts before the trace ends;
    // otherwise it centres on the trace's middle.
    if (!silences.empty() && silences.front().start < trace.start + recorded) {
        centre = silences.front().start + silences.front().frames / 2;
    }
    // Keeps the window inside the trace. With start 1000, 4800 recorded and a window of 960, a
    // centre of 5500 gives 5020, which is clamped to 4840. A trace shorter than the window starts
    // at trace.start.
    const int64_t first = std::clamp<int64_t>(
        centre - window / 2, trace.start, std::max<int64_t>(trace.start, trace.start + recorded - window));
    Panel panel = frame;
    panel.xMin = 0;
    panel.xMax = kWindowSeconds * 1000;
    panel.yMin = -1;
    panel.yMax = 1;
    DrawAxes(cr, panel,
             "Signal: channel 0, played and recorded (latency " + std::to_string(run.loopback.latencyFrames) +
                 " frames)",
             "time (ms)", "level (full scale)", 1, 1);
    std::vector<SilenceCause> shown;
    // Silences are paired with causes by index, and only as many as both lists hold are shaded.
    for (size_t index = 0; index < silences.size() && index < run.silenceCauses.size(); ++index) {
        const SilentStretch& silence = silences[index];
        // Frames are converted to ms relative to the window: 48 frames at 48000 Hz is 1 ms.
        const double from = double(silence.start - first) * 1000 / rate;
        const double to = double(silence.start + silence.frames - first) * 1000 / rate;
        // Silences lying wholly outside the window are skipped; partial ones are clipped to the
        // panel below.
        if (to < 0 || from > panel.xMax) {
            continue;
        }
        const CauseLook& look = LookOf(run.silenceCauses[index]);
        // Records each cause on first sight, so the legend names only the causes actually shaded.
        if (std::find(shown.begin(), shown.end(), look.cause) == shown.end()) {
            shown.push_back(look.cause);
        }
        cairo_set_source_rgba(cr, look.colour.r, look.colour.g, look.colour.b, 0.3);
        cairo_rectangle(cr, panel.px(std::max(from, 0.0)), panel.y,
                        panel.px(std::min(to, panel.xMax)) - panel.px(std::max(from, 0.0)), panel.height);
        cairo_fill(cr);
    }
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgb(cr, 0.6, 0.75, 1);
    for (int64_t index = 0; index < window; ++index) {
        const double x = panel.px(double(index) * 1000 / rate);
        // The played curve is regenerated from the signal at `latencyFrames` earlier, so it lines
        // up with the recording at the measured latency.
        const double y =
            panel.py(ToFloat(SignalValue(kSineChannel, first + index - run.loopback.latencyFrames, rate)));
        index == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.2);
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
    bool started = false;
    // The recorded line stops at the end of the trace, even if that falls short of the window.
    for (int64_t index = 0; index < window && first - trace.start + index < recorded; ++index) {
        const double x = panel.px(double(index) * 1000 / rate);
        const double y = panel.py(trace.samples[size_t(first - trace.start + index)]);
        started ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
        started = true;
    }
    cairo_stroke(cr);
    Legend(cr, panel.x + 10, panel.y + 20, 0.6, 0.75, 1, "played");
    Legend(cr, panel.x + 100, panel.y + 20, 0.8, 0.1, 0.1, "recorded");
    // Cause keys start 200 px in and are spaced 120 px apart.
    double legend = panel.x + 200;
    for (const CauseLook& look : kCauseLooks) {
        if (std::find(shown.begin(), shown.end(), look.cause) != shown.end()) {
            Legend(cr, legend, panel.y + 20, look.colour.r, look.colour.g, look.colour.b, look.name);
            legend += 120;
        }
    }
}

void DrawTiming(cairo_t* cr, const PlotInput& input, const Panel& frame)
{
    const TimingResult& timing = input.run.timing;
    // Times are host nanoseconds measured from the first cycle's scheduled time; dividing by 1e9
    // gives seconds.
    const uint64_t origin = input.cycles.empty() ? 0 : input.cycles.front().scheduled;
    // The x range is at least 1 s, so a short or empty run still has a non-empty axis.
    double end = 1;
    for (const CyclePoint& cycle : input.cycles) {
        end = std::max(end, double(cycle.scheduled - origin) / 1e9);
    }
    // The window and the zero timestamps set the scale; a wake-up later than that is drawn at the edge.
    double top = kTimingWindowUs * 3;
    // The scale grows to 1.2 times the largest error magnitude: a 500 µs error gives ±600 µs, with
    // ±300 µs as the floor.
    for (const auto& [host, error] : timing.errorsUs) {
        top = std::max(top, std::abs(error) * 1.2);
    }
    Panel panel = frame;
    panel.xMin = 0;
    panel.xMax = end;
    panel.yMin = -top;
    panel.yMax = top;
    DrawAxes(cr, panel, "Timing: zero-timestamp error and IO cycle wake-up lateness", "time (s)",
             "error, lateness (µs)", 1, 0);
    cairo_set_source_rgba(cr, 0.2, 0.7, 0.2, 0.15);
    // The shaded band spans -100 to +100 µs.
    cairo_rectangle(cr, panel.x, panel.py(kTimingWindowUs), panel.width,
                    panel.py(-kTimingWindowUs) - panel.py(kTimingWindowUs));
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 0.8);
    bool started = false;
    for (const CyclePoint& cycle : input.cycles) {
        const double x = panel.px(double(cycle.scheduled - origin) / 1e9);
        // Lateness is converted from ns to µs and clamped, so outliers are drawn at the panel's
        // edge.
        const double y = panel.py(std::clamp(double(cycle.wakeLatenessNs) / 1000, -top, top));
        started ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
        started = true;
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.8);
    for (const auto& [host, error] : timing.errorsUs) {
        // Errors stamped before the first cycle are skipped, since they would fall left of the
        // axis.
        if (host < origin) {
            continue;
        }
        cairo_arc(cr, panel.px(double(host - origin) / 1e9), panel.py(error), 3.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    Legend(cr, panel.x + 10, panel.y + 20, 0.1, 0.2, 0.8, "zero-timestamp error");
    Legend(cr, panel.x + 190, panel.y + 20, 0.55, 0.55, 0.55, "cycle wake-up lateness");
    Legend(cr, panel.x + 390, panel.y + 20, 0.2, 0.7, 0.2, "±100 µs window");
}

} // namespace

bool DrawPlot(const std::string& path, const PlotInput& input)
{
    // The image has no alpha, and the white paint below gives it its background.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const RunResult& run = input.run;
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, kLeft, 32,
         KorvanInterface::modelInfo(run.options.model).product + std::string(" ") + run.serial + ", " +
             std::to_string(run.options.rate) + " Hz, " + std::to_string(run.options.bufferFrames) +
             "-frame buffer, " + run.driver + (run.throughAdapter ? " through the adapter" : ""),
         18, true);
    const double width = kWidth - kLeft - kRight;
    // The data ranges given here are replaced by each panel's drawer.
    DrawSignal(cr, input, Panel{kLeft, 80, width, 280, 0, 1, 0, 1});
    DrawTiming(cr, input, Panel{kLeft, 460, width, 280, 0, 1, 0, 1});
    // The context is released before the write, and the surface is kept until the PNG is written.
    cairo_destroy(cr);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

} // namespace Demo
