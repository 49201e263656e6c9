#pragma once

#include <cstddef>

// Asks for the cache lines of the object at p, of the given size, without waiting for them. The
// records a step of the shrink reads lie anywhere in memory; asking for a whole ring of them
// before reading any lets their misses overlap. A hint only: any address may be given.
template <class T>
void Prefetch(const T* p, std::size_t bytes = sizeof(T))
{
    constexpr std::size_t Line = 64;
    const char* const first = reinterpret_cast<const char*>(p);
    for (std::size_t offset = 0; offset < bytes; offset += Line) __builtin_prefetch(first + offset);
}

// The most edges a vertex may have for the walks ahead of a shrink step or a vertex split to
// visit its ring. A vertex of hundreds of edges (a cone's apex) is read in order by the step
// itself, which the hardware streams, and walking its ring ahead would cost as much as
// the step it is meant to speed.
inline constexpr std::size_t MaxPrefetchedDegree = 48;
