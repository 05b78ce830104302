#pragma once

#include <OrvaneBinaryData.h>

/** The images and fonts compiled into the plug-in (resources/), under the names the editor and the
    look-and-feel use. Each is its first byte and its length in bytes; any thread may read them. */
namespace resources
{
struct EmbeddedResource
{
    // A reference to the generated pointer rather than a copy of it: these constants may be used
    // during static initialisation, before the generated pointers are guaranteed to be set.
    const char* const& data;
    int size;
};

/** The window's artwork at twice the window's size: 1200 x 316 RGBA PNG. */
inline const EmbeddedResource BackgroundImage { OrvaneBinaryData::BackgroundImage_png, OrvaneBinaryData::BackgroundImage_pngSize };

/** The faint pastel grain laid over the whole window: 341 x 341 RGBA PNG. */
inline const EmbeddedResource GradientTexture { OrvaneBinaryData::GradientTexture_png, OrvaneBinaryData::GradientTexture_pngSize };

/** 128 frames of the knob, 128 x 128 each, stacked top to bottom: 128 x 16384 RGBA PNG. */
inline const EmbeddedResource KnobFilmStrip { OrvaneBinaryData::KnobFilmStrip_png, OrvaneBinaryData::KnobFilmStrip_pngSize };

/** Inter, style Bold (OpenType): the face of the knobs' value bubbles. */
inline const EmbeddedResource InterBoldTypeface { OrvaneBinaryData::InterBold_otf, OrvaneBinaryData::InterBold_otfSize };

/** Noto Sans Mono, style Bold (TrueType): the face of the readouts and of "BYPASSED". */
inline const EmbeddedResource MonoBoldTypeface { OrvaneBinaryData::NotoSansMonoBold_ttf, OrvaneBinaryData::NotoSansMonoBold_ttfSize };
} // namespace resources
