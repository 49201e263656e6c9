#include "cli/quality_options.h"

#include <limits>

namespace
{

// A limit as a float; one beyond the float range is no limit.
float AsFloatLimit(double limit)
{
    return limit < std::numeric_limits<float>::max() ? static_cast<float>(limit)
                                                     : std::numeric_limits<float>::infinity();
}

}  // namespace

CollapseOptions QualityOptions::InModelFrame(const Normalisation& normalisation, float size) const
{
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
