#pragma once

// Resampling with the linear (triangle) filter: the page fit's scaler for reductions by less
// than half, where averaging whole blocks would blur too little and skip samples.
//
// Synchronous and CPU-bound: callers run it on the blocking pool. Pure and thread-safe.

#include "infrastructure/image/alpha.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/image/image_size.hpp"

namespace tolvane::infrastructure::image {

// `image` (straight alpha) resampled to `target` (both sides at least 1) in its own pixel format,
// its colours in `form`. An image with alpha is filtered premultiplied, so that transparent
// pixels lend no colour to their neighbours; its alpha is filtered as any channel. Per axis,
// with r = source / target, target pixel i is centred on source position c = (i + 0.5) r - 0.5
// and weighs source pixel n by max(0, 1 - |n - c| / max(r, 1)), positions past the edges taken
// from the edge pixel, the weights normalised to sum 1. Computed in fixed point: each sample
// within 1 of the exact result. Throws std::bad_alloc when the copy cannot be had.
[[nodiscard]] DecodedImage resample_triangle(const DecodedImage& image, ImageSize target,
                                             AlphaForm form = AlphaForm::kStraight);

}  // namespace tolvane::infrastructure::image
