/*
 * Translates quality settings between the command line, the collapse engine and the reports. Error
 * limits are rescaled from the file's frame to the model's, stop reasons become fixed words, and a
 * text list of weights is parsed into the caller's struct. No state is kept between calls.
 */
#include "cli/quality_options.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{

// A limit as a float; one beyond the float range is no limit.
float AsFloatLimit(double limit)
{
    // The range is tested before the cast, since converting a double beyond the float range is
    // undefined: 1e300 becomes infinity.
    return limit < std::numeric_limits<float>::max() ? static_cast<float>(limit)
                                                     : std::numeric_limits<float>::infinity();
}

}  // namespace

CollapseOptions QualityOptions::InModelFrame(const Normalisation& normalisation, float size) const
{
    // With a factor of 0.5, an absolute limit of 4 file units becomes 2 here; with neither limit
    // given, maxError keeps its default.
    CollapseOptions options;
    options.keepBorders = keepBorders;
    options.noFlips = noFlips;
    options.maxNormalChangeDegrees = static_cast<float>(maxNormalChange);
    options.accumulateQuadrics = accumulateQuadrics;
    // The normalisation scales uniformly, so a share of the diagonal is the same share of the
    // model's diagonal, and a length of the file is factor times as long in the model.
    if (maxError)
        options.maxError = AsFloatLimit(*maxError * size);
    else if (maxErrorAbs)
        options.maxError = AsFloatLimit(*maxErrorAbs * normalisation.factor);
    return options;
}

const char* StopReasonName(StopReason reason)
{
    switch (reason)
    {
        case StopReason::TargetReached:
            return "target";
        case StopReason::ErrorLimit:
            return "error limit";
        case StopReason::NoCollapseLeft:
            break;
    }
    return "no collapse left";
}

// Weights are stored as items are read, so after "uv=2,color=x" fails, uv is already 2. A repeated
// name keeps its last value.
std::string ParseAttributeWeights(const std::string& text, AttributeWeights& weights)
{
    std::size_t start = 0;
    for (;;)
    {
        // The last item has no comma after it, so its end is clamped to the text's length, which
        // also ends the loop. An empty text or a trailing comma yields an empty item and is
        // refused.
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        const std::size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        double* weight = name == "normal"                      ? &weights.normal
                         : name == "uv"                        ? &weights.uv
                         : name == "color" || name == "colour" ? &weights.color
                                                               : nullptr;
        if (weight == nullptr)
            return "'" + item + "' is not normal=W, uv=W or color=W";
        const std::string number = equals == std::string::npos ? "" : item.substr(equals + 1);
        char* stop = nullptr;
        const double value = std::strtod(number.c_str(), &stop);
        // strtod also accepts "inf" and "nan", hence the finite test; checking where it stopped
        // refuses trailing characters such as "1x".
        if (number.empty() || *stop != '\0' || !std::isfinite(value) || value < 0.0)
            return "'" + item + "' needs a weight of at least 0";
        *weight = value;
        if (end == text.size())
            return "";
        start = end + 1;
    }
}
