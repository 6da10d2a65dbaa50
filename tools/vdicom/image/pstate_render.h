// An image shown through a Grayscale Softcopy Presentation State as a
// viewer shows it (PS3.4 N.2): the state's modality and VOI
// transformations, its presentation LUT, display shutters, spatial
// transformation and displayed area, and the graphic layers' overlays,
// graphic and text objects drawn over the result.
#pragma once

#include <string>
#include <vector>

#include "image/png_file.h"
#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace tool::render {

constexpr const char *kGrayscalePresentationState = "1.2.840.10008.5.1.4.1.1.11.1";

struct PresentationInput {
    VDicomDS *image = nullptr;
    VDicomDS *state = nullptr;
    const _DICOMIMAGE *info = nullptr;     // of the frame
    const std::vector<double> *stored = nullptr;  // the frame's stored values, rows top down
    uint32_t frame = 0;                    // from 0
    // The display, or 0 x 0: then the picture is the displayed area, one
    // image pixel to a picture pixel (times a magnification, non-square
    // pixels stretched); with a display the area is centred in it, SCALE
    // TO FIT scaled to fit.
    uint32_t viewWidth = 0, viewHeight = 0;
    // When given, a line for each step applied (for -v).
    std::vector<std::string> *notes = nullptr;
};

// Why a state cannot be applied to the image, or an empty text: the state
// is no Grayscale Softcopy Presentation State, the image is not grey, or
// the state references neither the image nor (when it lists frames) the
// frame.
std::string CheckPresentationState(VDicomDS &image, VDicomDS &state, const _DICOMIMAGE &info, uint32_t frame);

// The picture: 8-bit grey, or RGB when a layer asks for a colour. Parts of
// the state that are not applied (TRUE SIZE without a display, mask
// subtraction) are named in warnings. False with the reason in error.
bool RenderPresentation(const PresentationInput &input, Picture &picture, std::vector<std::string> &warnings,
                        std::string &error);

}  // namespace tool::render
