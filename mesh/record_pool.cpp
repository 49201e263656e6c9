/*
 * Serves a request from the free list of its size class, else from the unused end of that class's
 * latest block, else from a new block. Allocation and release each work out the class from the
 * size they are given, so a cell must come back with a size of the class it was requested for.
 */
#include "mesh/record_pool.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MESHLOD_RECORDS_APART 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MESHLOD_RECORDS_APART 1
#endif
#endif

namespace
{

// Cells are multiples of this, which is also the alignment of every block.
constexpr std::size_t CellStep = 16;
constexpr std::size_t CellSizes = 16;  // cells of 16, 32, ... 256 bytes
constexpr std::size_t BlockBytes = std::size_t{1} << 16;

struct FreeCell
{
    FreeCell* next;
};

struct Pools
{
    std::mutex mutex;
    FreeCell* freeCells[CellSizes] = {};
    // The unused end of the latest block of each size.
    std::byte* fresh[CellSizes] = {};
    std::byte* freshEnd[CellSizes] = {};
    std::vector<std::unique_ptr<std::byte[]>> blocks;
};

// Never destroyed: records of a mesh that outlives static destruction still give their cells
// back.
Pools& ThePools()
{
    static Pools* const pools = new Pools;
    return *pools;
}

std::size_t SizeClass(std::size_t size)
{
    // Sizes 1 to 16 give class 0, 80 gives 4 and 256 gives 15. Size 0 wraps to a huge value and
    // 257 gives 16, so both fall outside the classes.
    return (size + CellStep - 1) / CellStep - 1;
}

}  // namespace

void* AllocateRecord(std::size_t size)
{
#ifdef MESHLOD_RECORDS_APART
    return ::operator new(size);
#else
    const std::size_t kind = SizeClass(size);
    if (size == 0 || kind >= CellSizes)
        return ::operator new(size);
    Pools& pools = ThePools();
    const std::lock_guard<std::mutex> lock(pools.mutex);
    if (FreeCell* cell = pools.freeCells[kind])
    {
        pools.freeCells[kind] = cell->next;
        return cell;
    }
    const std::size_t cellBytes = (kind + 1) * CellStep;
    if (pools.fresh[kind] == pools.freshEnd[kind])
    {
        // For 80-byte cells this is 819 cells in 65520 bytes: the block ends exactly on a cell,
        // which the equality test above relies on.
        const std::size_t cells = BlockBytes / cellBytes;
        pools.blocks.push_back(std::make_unique<std::byte[]>(cells * cellBytes));
        pools.fresh[kind] = pools.blocks.back().get();
        pools.freshEnd[kind] = pools.fresh[kind] + cells * cellBytes;
    }
    void* cell = pools.fresh[kind];
    pools.fresh[kind] += cellBytes;
    return cell;
#endif
}

void FreeRecord(void* cell, std::size_t size) noexcept
{
    if (cell == nullptr)
        return;
#ifdef MESHLOD_RECORDS_APART
    (void)size;
    ::operator delete(cell);
#else
    const std::size_t kind = SizeClass(size);
    if (size == 0 || kind >= CellSizes)
    {
        ::operator delete(cell);
        return;
    }
    Pools& pools = ThePools();
    const std::lock_guard<std::mutex> lock(pools.mutex);
    // The link is written into the cell itself, over the old record. The last cell freed is the
    // first reused.
    auto* freed = ::new (cell) FreeCell{pools.freeCells[kind]};
    pools.freeCells[kind] = freed;
#endif
}
