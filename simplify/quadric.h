#pragma once

// Added to the cost of an edge whose ends do not share exactly two neighbours; no cost of this
// much or more ever enters the cost queue.
inline constexpr double TopologyPenalty = 99999;
