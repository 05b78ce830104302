// `orvane snapshot` against reference pictures of the editor: the window must look the same,
// pixel by pixel within a small tolerance, at scales 1 and 2, bypassed and not, after the same
// seconds of the same signal, however the editor gets its pixels onto the screen.
//
// The references in tests/golden/ were drawn by the editor that painted every cell and every
// layer afresh at each frame. After an intended change of the picture, regenerate them with
//   UPDATE_GOLDEN=1 build/tests/OrvaneToolTests --gtest_filter='SnapshotCommand.*'
// and review the new PNGs in the diff.

#include "ToolProcess.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{
// The editor may composite its layers in another grouping than one after the other (the texture
// and artwork, or the veil, message and texture, as one layer): premultiplied 8-bit blending then
// rounds differently by up to 3 steps of 255 in a pixel, over most of the window when bypassed.
// Anything that changes the picture (a misplaced cell edge, a trail lost or doubled, a layer
// drawn at the wrong resolution or left out, a knob on another frame) moves pixels by far more.
constexpr int maxChannelDifference = 4;
// Rounding goes both ways and mostly by one step: on average a channel stays well within one step.
constexpr double maxMeanChannelDifference = 1.0;
constexpr double seconds = 3.0;

struct Picture
{
    int width = 0, height = 0;
    std::vector<png_byte> rgba;
};

Picture readPng (const std::filesystem::path& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (! png_image_begin_read_from_file (&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (image));
    if (! png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr))
        return picture;
    picture.width = (int) image.width;
    picture.height = (int) image.height;
    picture.rgba = std::move (pixels);
    return picture;
}

bool writePng (const std::filesystem::path& path, const Picture& picture)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32) picture.width;
    image.height = (png_uint_32) picture.height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file (&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

struct Difference
{
    int maxChannel = 0;
    double meanChannel = 0.0, differingFraction = 0.0;
};

Difference compare (const Picture& a, const Picture& b)
{
    Difference difference;
    size_t differing = 0;
    double sum = 0.0;
    for (size_t pixel = 0; pixel < a.rgba.size() / 4; ++pixel)
    {
        int largest = 0;
        for (size_t channel = 0; channel < 4; ++channel)
        {
            const auto channelDifference = std::abs ((int) a.rgba[4 * pixel + channel] - (int) b.rgba[4 * pixel + channel]);
            largest = std::max (largest, channelDifference);
            sum += channelDifference;
        }
        difference.maxChannel = std::max (difference.maxChannel, largest);
        differing += largest > 0 ? 1 : 0;
    }
    difference.meanChannel = sum / (double) a.rgba.size();
    difference.differingFraction = (double) differing / (double) (a.rgba.size() / 4);
    return difference;
}

/** Colours that are neither black nor grey: a window whose backdrop never lit up shows few. */
int countSaturatedPixels (const Picture& picture)
{
    int count = 0;
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
    {
        const auto [low, high] = std::minmax ({ picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2] });
        count += high - low > 40 ? 1 : 0;
    }
    return count;
}
} // namespace

TEST (SnapshotCommand, EditorLooksLikeItsReferenceAtBothScalesBypassedAndNot)
{
    const struct
    {
        const char* name;
        int scale;
        bool bypass;
    } cases[] = {
        { "editor-scale1.png", 1, false },
        { "editor-scale1-bypassed.png", 1, true },
        { "editor-scale2.png", 2, false },
        { "editor-scale2-bypassed.png", 2, true },
    };

    // Only UPDATE_GOLDEN=1 rewrites the reference pictures, and that run fails, so a regeneration
    // is always looked at before it can pass.
    const char* updateVariable = std::getenv ("UPDATE_GOLDEN");
    const bool update = updateVariable != nullptr && std::string (updateVariable) == "1";
    ScratchFolder scratch;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> args { "snapshot", c.name, "--seconds", std::to_string (seconds), "--scale", std::to_string (c.scale) };
        if (c.bypass)
            args.push_back ("--bypass");
        const auto result = runOrvane (args, scratch.path());
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto snapshot = readPng (scratch / c.name);
        ASSERT_EQ (snapshot.width, 600 * c.scale);
        ASSERT_EQ (snapshot.height, 158 * c.scale);
        // The backdrop has lit up: the test signal drives the compressor within these seconds.
        EXPECT_GT (countSaturatedPixels (snapshot), snapshot.width * snapshot.height / (c.bypass ? 50 : 10));

        const auto referencePath = std::filesystem::path (ORVANE_GOLDEN_DIR) / c.name;
        if (update)
        {
            ASSERT_TRUE (writePng (referencePath, snapshot));
            ADD_FAILURE() << "rewrote " << referencePath << ": review the pictures, then run again without UPDATE_GOLDEN";
            continue;
        }

        const auto reference = readPng (referencePath);
        ASSERT_EQ (reference.width, snapshot.width) << referencePath;
        ASSERT_EQ (reference.height, snapshot.height);
        const auto difference = compare (snapshot, reference);
        EXPECT_LE (difference.maxChannel, maxChannelDifference);
        EXPECT_LE (difference.meanChannel, maxMeanChannelDifference);
        std::cout << c.name << ": largest channel difference " << difference.maxChannel << ", mean " << difference.meanChannel << ", "
                  << 100.0 * difference.differingFraction << " % of the pixels differ\n";
    }
}

// With the defaults: a PNG of the editor's size, opaque, with the artwork on it and the backdrop
// lit. And the picture depends on the seconds of signal played, not on how fast the machine ran them.
TEST (SnapshotCommand, WritesTheEditorAsAnOpaquePngAndTheSameArgumentsGiveTheSameImage)
{
    ScratchFolder scratch;
    for (const auto* name : { "first.png", "second.png" })
    {
        const auto result = runOrvane ({ "snapshot", name, "--seconds", "1.5" }, scratch.path());
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (result.err, "");
    }

    const auto first = readPng (scratch / "first.png");
    const auto second = readPng (scratch / "second.png");
    ASSERT_EQ (first.width, 600);
    ASSERT_EQ (first.height, 158);
    ASSERT_EQ (second.width, 600);
    ASSERT_EQ (second.height, 158);
    EXPECT_EQ (compare (first, second).maxChannel, 0);

    int translucent = 0, whiteInTitle = 0;
    for (int y = 0; y < first.height; ++y)
        for (int x = 0; x < first.width; ++x)
        {
            const auto* pixel = &first.rgba[4 * (size_t) (y * first.width + x)];
            translucent += pixel[3] != 255 ? 1 : 0;
            // The title's white contours, top left (12-464 x 12-46).
            const bool inTitle = x >= 12 && x < 464 && y >= 12 && y < 46;
            whiteInTitle += inTitle && std::min ({ pixel[0], pixel[1], pixel[2] }) > 230 ? 1 : 0;
        }
    EXPECT_EQ (translucent, 0);
    EXPECT_GT (whiteInTitle, 1000);
    EXPECT_GT (countSaturatedPixels (first), first.width * first.height / 10);
}

// What reaches the screen: the plug-in's own window, hosted through the VST3 interface (whose
// wrapper scales the editor on a HiDPI screen), shows what the editor paints, every pixel of it.
// After a few seconds of silence the picture holds still, so the window read back from the X
// server and the snapshot after the same silence must agree within the tolerance above. A frame
// painted over stale or uncleared pixels, the wrapper's background drawn over the editor or an
// edge left unpainted would not. Needs an X display: CTest runs it under xvfb-run.
TEST (HostedEditorWindow, ShowsWhatTheEditorPaintsAtBothScalesBypassedAndNot)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (CTest runs this under xvfb-run)";

    for (const int scale : { 1, 2 })
        for (const bool bypass : { false, true })
        {
            SCOPED_TRACE ("scale " + std::to_string (scale) + (bypass ? ", bypassed" : ""));
            ScratchFolder scratch;
            std::vector<std::string> window { "editor", "--silence", "--seconds", "3", "--scale", std::to_string (scale),
                                              "--plugin", ORVANE_TEST_BUNDLE, "--screenshot", "window.png" };
            std::vector<std::string> snapshot { "snapshot", "snapshot.png", "--silence", "--seconds", "3", "--scale", std::to_string (scale) };
            if (bypass)
            {
                window.push_back ("--bypass");
                snapshot.push_back ("--bypass");
            }
            const auto shown = runOrvane (window, scratch.path());
            ASSERT_EQ (shown.exitCode, 0) << shown.out << shown.err;
            const auto painted = runOrvane (snapshot, scratch.path());
            ASSERT_EQ (painted.exitCode, 0) << painted.err;

            const auto onScreen = readPng (scratch / "window.png");
            const auto expected = readPng (scratch / "snapshot.png");
            ASSERT_EQ (onScreen.width, 600 * scale) << shown.out;
            ASSERT_EQ (onScreen.height, 158 * scale);
            ASSERT_EQ (expected.width, onScreen.width);
            ASSERT_EQ (expected.height, onScreen.height);
            const auto difference = compare (onScreen, expected);
            EXPECT_LE (difference.maxChannel, maxChannelDifference);
            EXPECT_LE (difference.meanChannel, maxMeanChannelDifference);
            std::cout << "scale " << scale << (bypass ? ", bypassed" : "") << ": largest channel difference " << difference.maxChannel
                      << ", mean " << difference.meanChannel << ", " << 100.0 * difference.differingFraction << " % of the pixels differ\n";
        }
}
