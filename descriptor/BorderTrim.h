#pragma once

#include "ColorDescriptor.h"

namespace hm {

// The widths of the strips of one colour along each edge of a picture.
struct Borders
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool none() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool operator==(const Borders&) const = default;
};

// Finds the strips of one colour (any colour) that a screen capture or a drawn region leaves
// around a picture: a desktop, a window's frame, a border added by an editor. A pair of black
// strips of one width on opposite sides is kept: that is a film's own letterbox, which the
// index knows. Finds none when trimming would leave less than half of either side, as in a
// uniform picture, whose inside cannot be told from its border.
Borders FindUniformBorders(const PixelView& picture);

// The stricter trim that the client applies to a pasted or opened picture, and the upload API
// to an upload, so that both describe the same pixels: FindUniformBorders taken only where its
// strips end at a sharp edge (a film's own plain background fades into its subject, or meets it
// along part of the line only, and stays), plus a window's title bar; repeated inwards up to
// three times (a desktop, a window's frame, its title bar). None when less than half of either
// side would be left.
Borders FindCaptureBorders(const PixelView& picture);

// The picture inside the borders (the same pixels, no copy).
PixelView Inside(const PixelView& picture, const Borders& borders);

} // namespace hm
